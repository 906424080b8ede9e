// The developer tool's two-station simulator command: --sim [busfile].
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/sync_tool/sim_window.h"

namespace velkor {

// `args` are the operands after "--sim". Prints the bus file, shows the window and runs
// the window toolkit's event loop until it is closed; returns the exit status.
int run_sim_command(const std::vector<std::string>& args, std::ostream& out,
                    const BusTransportFactory& make_bus);

}  // namespace velkor
