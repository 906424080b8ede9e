/*
 * Writes log text with a stamp at each line start, moves an oversized log aside, and joins the
 * parts of a diagnostic record.
 */
#include "app/system/log_writer.h"

#include <system_error>

#include "app/system/clock_text.h"
#include "common/unicode.h"

namespace velkor {

namespace fs = std::filesystem;

LogWriter::LogWriter(std::FILE* file) : file_(file) {}

LogWriter::~LogWriter() {
    if (file_) std::fclose(file_);
}

std::string LogWriter::stamp() {
    return log_stamp();
}

void LogWriter::write(std::string_view text) {
    if (text.empty()) return;
    // The lock covers at_line_start_ as well as the file, because the stamping of one call depends
    // on how the previous one ended.
    std::lock_guard lock(mu_);
    if (!file_) return;
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (at_line_start_) out += stamp();
        out.append(text.substr(pos, end - pos));
        // Carried into the next call: write("ab") and then write("c\nd") put one stamp before
        // "abc" and another before "d".
        at_line_start_ = text[end - 1] == '\n';
        pos = end;
    }
    std::fwrite(out.data(), 1, out.size(), file_);
    std::fflush(file_);
}

void LogWriter::flush() {
    std::lock_guard lock(mu_);
    if (file_) std::fflush(file_);
}

bool rotate_log(const fs::path& log, long long max_bytes) {
    std::error_code ec;
    if (!fs::exists(log, ec)) return true;
    const auto size = fs::file_size(log, ec);
    if (ec) return false;
    // A log of exactly max_bytes stays: with LOG_MAX, 1048576 bytes are kept and 1048577 are
    // moved.
    if (static_cast<long long>(size) <= max_bytes) return true;
    fs::path old = log;
    old += ".old";
    fs::rename(log, old, ec);
    return !ec;
}

std::string record_line(std::string_view level, std::string_view component, std::string_view message) {
    std::string s(level);
    s += ':';
    s += component;
    s += ':';
    s += message;
    return s;
}

}  // namespace velkor
