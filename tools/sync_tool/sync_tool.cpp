/*
 * Turns the tool's arguments into one command, runs it and returns its exit status. Parsing comes
 * first, and a refused command line ends there with its complaint on the error stream. Otherwise a
 * single switch picks the command, passing on the streams and the replaceable parts that make the
 * bus and radio transports. The shorter overloads fill in the default parts and the standard error
 * stream.
 */
#include "tools/sync_tool/sync_tool.h"

#include <iostream>
#include <ostream>

#include "sync/self_test.h"
#include "sync/transports/fake_mesh.h"
#include "tools/sync_tool/command_line.h"
#include "tools/sync_tool/coverage_command.h"
#include "tools/sync_tool/sim_command.h"

namespace velkor {

// The simulator gets a file bus from make_bus, called once for each station with the bus path and
// the poll interval in seconds. Nothing is opened here: the lambda runs only when a command asks
// for a transport.
SyncToolParts default_tool_parts() {
    SyncToolParts parts;
    parts.make_bus = [](const std::string& bus, double poll) -> std::unique_ptr<Transport> {
        return std::make_unique<FakeMesh>(bus, poll);
    };
    parts.radio = default_radio_parts();
    return parts;
}

std::string sync_tool_description() {
    return "velkor-sync-tool: the record sync module for race check-in stations.\n"
           "\n"
           "  - a compact one-line wire format for each check-in event\n"
           "    (v1|station|seq|ts|bib|tent|in|out|csend|comment)\n"
           "  - a merge engine: the newest stamp wins, equal stamps are broken by station id\n"
           "  - a transport abstraction: the file bus, UDP, MeshChat, the relay and the\n"
           "    MeshCore radio all carry the same lines\n"
           "\n"
           "Usage:\n"
           "  velkor-sync-tool --selftest          headless check of codec and merge\n"
           "  velkor-sync-tool --sim [busfile]     two-station window demo on a bus file\n"
           "  velkor-sync-tool --radio PORT [CHANNEL [listen]] [--pin PIN]\n"
           "                                       radio test on a serial port: a ping every 5s\n"
           "                                       (or listen only), prints every line heard\n"
           "  velkor-sync-tool --bridge PORT CHANNEL BUSFILE\n"
           "                                       radio bridge between a serial port and a bus file\n"
           "  velkor-sync-tool --coverage CAPTURE [--station NAME] [--tents A,B,C]\n"
           "                                       coverage report of a routing capture\n"
           "\n"
           "CHANNEL is the radio's channel slot (default 0). Ctrl-C stops the radio test and the bridge.\n"
           "PORT ble:ADDRESS reaches a radio over Bluetooth LE; ble: scans for one (several: a list to\n"
           "choose from). Its PIN is --pin's, or asked for when the radio wants one.\n";
}

int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const SyncToolParts& parts) {
    const ParsedToolArgs parsed = parse_tool_args(args);
    // No request means that parsing has already settled the outcome, so its text and status are
    // passed on unchanged.
    if (!parsed.request) {
        err << parsed.complaint << std::flush;
        return parsed.status;
    }
    const ToolRequest& r = *parsed.request;
    switch (r.command) {
        case ToolCommand::describe:
            out << sync_tool_description() << std::flush;
            return 0;
        case ToolCommand::help:
            out << sync_tool_help() << std::flush;
            return 0;
        case ToolCommand::version:
            out << sync_tool_version() << "\n" << std::flush;
            return 0;
        case ToolCommand::selftest: {
            const SelfTestResult result = run_sync_selftest();
            out << selftest_report(result) << std::flush;
            // A failed self-test shows in the exit status too, so scripts need not read the
            // report.
            return result.ok ? 0 : 1;
        }
        case ToolCommand::sim:
            return run_sim_command(r.operands, out, parts.make_bus);
        case ToolCommand::radio:
        case ToolCommand::bridge: {
            // The parts are const and shared with the caller, so the PIN goes into a copy. Without
            // --pin, a PIN already set in the parts stays in force.
            RadioCommandParts radio = parts.radio;
            if (r.pin) radio.pin = r.pin;
            return r.command == ToolCommand::radio ? run_radio_test(r.operands, out, err, radio)
                                                   : run_bridge(r.operands, out, err, radio);
        }
        case ToolCommand::coverage:
            return run_coverage_command(r.coverage, out, err);
    }
    // Each case above returns, so this is reached only by a value outside the listed commands.
    return 0;
}

int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_sync_tool(args, out, err, default_tool_parts());
}

// Complaints go to standard error even when the caller captures the normal output in a stream of
// its own.
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out) {
    return run_sync_tool(args, out, std::cerr);
}

}  // namespace velkor
