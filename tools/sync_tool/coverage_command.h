// The developer tool's coverage command: prints the coverage report of a capture file.
//   --coverage CAPTURE [--station NAME] [--tents A,B,C]
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velkor {

// `args` are the operands after "--coverage". Returns the exit status: 0 after printing
// the report, 2 for bad operands, 1 when the capture cannot be read.
int run_coverage_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "A, B,,C" -> {"A", " B", "", "C"}; the report trims and skips blanks itself.
std::vector<std::string> split_tents(const std::string& list);

}  // namespace velkor
