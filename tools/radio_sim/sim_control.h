// The simulator's line-based control commands (standard input and the
// control TCP port): inspect radios, inject outside traffic, switch faults.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkor::radiosim {

class SimCore;

struct ControlResult {
    // Output lines; the last is "ok", "ok: ..." or "error: ...".
    std::vector<std::string> lines;
    bool quit = false;
};

// Runs one command line on the io_context thread. Never throws: every
// problem becomes an "error: ..." line.
ControlResult run_control_command(SimCore& core, std::string_view line);

// The command reference printed by "help" and --help.
std::string control_help();

}  // namespace velkor::radiosim
