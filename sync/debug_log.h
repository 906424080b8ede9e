// The sync module's debug log: single lines on standard output and in "mesh_debug.log" under
// the "Corvane" folder of APPDATA (or the home folder), written only when the environment
// variable MESH_DEBUG held a non-empty value when the module was first used.
//
// Threads: dlog may be called from any thread; lines from different threads never interleave
// within a line. Every failure inside is swallowed.
#pragma once

#include <functional>
#include <sstream>
#include <string>

namespace velkor {

// True when MESH_DEBUG is set and not empty; read once per process.
bool mesh_debug();

// The debug file's path, computed once (the folder is created then); empty when it cannot be
// made, which stays for the rest of the run.
std::string dlog_path();

// Writes one already-joined line (see dlog below).
void dlog_line(const std::string& line);

// True while lines are wanted: MESH_DEBUG is on or a test observes the log.
bool dlog_wanted();

// Joins the values with single blanks and writes the line. Does nothing at all while
// MESH_DEBUG is off (and no test observes the log).
template <typename... Args>
void dlog(const Args&... values) {
    if (!dlog_wanted()) return;
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " ") << values, first = false), ...);
    dlog_line(out.str());
}

// For tests: every line written by dlog_line also goes to this observer (empty: none).
// Lets a test check what a transport would log without touching the real log file.
void dlog_observe(std::function<void(const std::string&)> observer);

}  // namespace velkor
