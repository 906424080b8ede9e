/*
 * Reads a whole capture file into memory and prints the report built from it, or writes the reason
 * it cannot be read and returns 1.
 */
#include "tools/sync_tool/coverage_command.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "sync/coverage/coverage_report.h"

namespace velkor {

std::vector<std::string> split_tents(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        // Empty pieces are kept: "A," gives {"A", ""}, and an empty list gives one empty name.
        start = comma + 1;
    }
    return out;
}

int run_coverage_command(const CoverageRequest& request, std::ostream& out, std::ostream& err) {
    const std::string& capture = request.capture;
    std::error_code ec;
    // A directory can open as a stream on some platforms, so it is refused first. With the error
    // code a missing path yields false instead of throwing, and the open below reports it.
    if (std::filesystem::is_directory(capture, ec)) {
        err << "cannot read " << capture << ": " << std::strerror(EISDIR) << "\n" << std::flush;
        return 1;
    }
    std::ifstream in(capture, std::ios::binary);
    if (!in) {
        err << "cannot read " << capture << ": " << std::strerror(errno) << "\n" << std::flush;
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        err << "cannot read " << capture << "\n" << std::flush;
        return 1;
    }
    out << build_coverage_report(text.str(), capture, request.tents, request.station) << "\n" << std::flush;
    return 0;
}

}  // namespace velkor
