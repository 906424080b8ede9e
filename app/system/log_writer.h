// The log file VELKOR.log (packaged build): rotation at start-up and the stamped writer. The
// log's life in the terminal (started, routed, stopped) is log_session.h's.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velkor {

// The log is rotated once it grows past this many bytes.
inline constexpr long long LOG_MAX = 1048576;

// Writes text to the log file, stamping every line with the local time "%Y-%m-%d %H:%M:%S  ".
// A line written in several calls gets one stamp. Safe for many threads: each call is written as
// one unit and flushed. Write failures are ignored.
class LogWriter {
public:
    explicit LogWriter(std::FILE* file);  // takes ownership
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    void write(std::string_view text);
    void flush();
    bool isatty() const { return false; }

    // The stamp written before a line; replaceable for tests.
    static std::string stamp();

private:
    std::mutex mu_;
    std::FILE* file_;
    bool at_line_start_ = true;
};

// Moves `log` to `log` + ".old" (replacing an older one) when it is strictly larger than
// max_bytes. False when the move failed.
bool rotate_log(const std::filesystem::path& log, long long max_bytes);

// The text of a leveled diagnostic record as it reaches the log: "LEVEL:component:message".
std::string record_line(std::string_view level, std::string_view component, std::string_view message);

}  // namespace velkor
