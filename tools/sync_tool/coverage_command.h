// The developer tool's coverage command: prints the coverage report of a capture file.
//   --coverage CAPTURE [--station NAME] [--tents A,B,C]
// The command line is read by the tool's parser (command_line.h); this runs the report.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velkor {

// What the report is asked for: the capture file, this station's name (blank: taken from the
// capture's sends) and the stations expected to be heard.
struct CoverageRequest {
    std::string capture;
    std::string station;
    std::vector<std::string> tents;
};

// The command's usage line, printed with every complaint about its operands.
inline constexpr const char* COVERAGE_USAGE =
    "usage: velkor-sync-tool --coverage CAPTURE [--station NAME] [--tents A,B,C]\n";

// Prints the report of the capture on `out`. Returns the exit status: 0 after printing the
// report, 1 when the capture cannot be read (the reason on `err`).
int run_coverage_command(const CoverageRequest& request, std::ostream& out, std::ostream& err);

// "A, B,,C" -> {"A", " B", "", "C"}; the report trims and skips blanks itself.
std::vector<std::string> split_tents(const std::string& list);

}  // namespace velkor
