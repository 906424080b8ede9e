// The sync module's debug log: "[TAG] text" lines on standard output and, stamped, in
// "mesh_debug.log" under the "Corvane" folder. Off (nothing printed, no folder made) unless the
// environment variable MESH_DEBUG held a non-empty value when the log was first consulted.
//
// Any thread may write; each line goes out in one write, so lines of several threads never
// interleave. Every failure is swallowed: a debug log never disturbs what it watches.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/repr.h"
#include "common/value.h"

namespace velkor {

// MESH_DEBUG as read once per process.
bool mesh_debug();

// The debug file's path, computed once per process: APPDATA (or the home folder when it is
// absent or empty), subfolder "Corvane" (made with its parents), file "mesh_debug.log". An
// empty text when the folder cannot be made; no file is written then.
std::string dlog_path();

// Writes one finished line (when MESH_DEBUG is on).
void dlog_line(std::string_view line);

// For tests: while an observer is set, every line also goes to it, MESH_DEBUG or not, so that a
// test can check what would be logged without a log file. Empty: none (the default).
void dlog_observe(std::function<void(const std::string&)> observer);
// True while lines are wanted: MESH_DEBUG is on or an observer is set.
bool dlog_wanted();

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_stamp();

namespace detail {
inline std::string dlog_text(std::string_view s) {
    return std::string(s);
}
inline std::string dlog_text(const char* s) {
    return s ? std::string(s) : std::string("None");
}
inline std::string dlog_text(const std::string& s) {
    return s;
}
inline std::string dlog_text(const Value& v) {
    return v.is_text() ? v.as_text() : repr(v);
}
inline std::string dlog_text(bool b) {
    return b ? "True" : "False";
}
inline std::string dlog_text(double d) {
    return repr_real(d);
}
template <class T>
requires std::is_integral_v<T> std::string dlog_text(T n) {
    return std::to_string(n);
}
}  // namespace detail

// Each value turned into text (a text as itself, a number in decimal, any other value in its
// printed form), joined by single spaces, written as one debug line.
template <class... Parts>
void dlog(const Parts&... parts) {
    if (!dlog_wanted()) return;
    std::string line;
    ((line += (line.empty() ? "" : " "), line += detail::dlog_text(parts)), ...);
    dlog_line(line);
}

}  // namespace velkor
