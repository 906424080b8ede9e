// The sync module's developer command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/sync_tool/radio_commands.h"
#include "tools/sync_tool/sim_window.h"

namespace velkor {

// What the commands run on; tests put their own radio and interrupt in.
struct SyncToolParts {
    BusTransportFactory make_bus;  // the simulator's stations
    RadioCommandParts radio;       // the radio test and the bridge
};

// The file bus for the simulator and the MeshCore radio with the console interrupt.
SyncToolParts default_tool_parts();

// What the tool prints when it is run without a command.
std::string sync_tool_description();

// Runs the tool with its operands (program name excluded); returns the exit status.
// Reports and results go to `out` (--help and --version too), complaints about the operands to
// `err` (the command line is read as command_line.h describes).
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const SyncToolParts& parts);
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out);

}  // namespace velkor
