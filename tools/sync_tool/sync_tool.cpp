#include "tools/sync_tool/sync_tool.h"

#include <iostream>
#include <ostream>

#include "sync/self_test.h"
#include "tools/sync_tool/coverage_command.h"

namespace velkor {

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
           "  velkor-sync-tool --coverage CAPTURE [--station NAME] [--tents A,B,C]\n"
           "                                       coverage report of a routing capture\n";
}

int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? std::string() : args[0];
    if (command == "--selftest") {
        SelfTestResult r = run_sync_selftest();
        out << selftest_report(r) << std::flush;
        return r.ok ? 0 : 1;
    }
    if (command == "--coverage") return run_coverage_command({args.begin() + 1, args.end()}, out, err);
    out << sync_tool_description() << std::flush;
    return 0;
}

int run_sync_tool(const std::vector<std::string>& args, std::ostream& out) {
    return run_sync_tool(args, out, std::cerr);
}

}  // namespace velkor
