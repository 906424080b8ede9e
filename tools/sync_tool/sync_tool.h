// The sync module's developer command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velkor {

// What the tool prints when it is run without a command it knows.
std::string sync_tool_description();

// Runs the tool with its operands (program name excluded); returns the exit status.
// Reports and results go to `out`, complaints about the operands to `err`.
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_sync_tool(const std::vector<std::string>& args, std::ostream& out);

}  // namespace velkor
