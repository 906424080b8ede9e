// The net's files as text: "net.json", which holds an open net (roster, hand changes and log) so
// that a crash or a restart during a net resumes it, and the two files handed in when it closes:
// the roster as CSV and the communications log as plain text in the manner of an ICS-309 form.
// Writing them is the caller's (through a temporary file and a rename, as config.json is).
//
// Pure; any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "app/engine/net_roster.h"

namespace velkor {

inline constexpr std::string_view NET_FILE = "net.json";

// net.json's text for a roster.
std::string net_json(const NetRoster& roster);
// Reads net.json's text into `roster`; false (the roster untouched) when the text is not a net
// file this program wrote. A station of an unknown status is read as "heard".
bool read_net_json(std::string_view text, NetRoster& roster);

// One row per station, every column, quoted where a field holds a comma, a quote or a line end.
std::string roster_csv(const NetRoster& roster);
// The communications log: the net's name, the NCS, the opening and closing times, then one line
// per message (time, from, to, text).
std::string net_log_text(const NetRoster& roster);

// "net-<name>-<YYYY-MM-DD-HHMM>" (local time of `at`): the name without path separators and the
// characters Windows refuses in a file name, and without the trailing dots and blanks it drops.
// (The prefix keeps a net named after a device, "CON" or "COM1", from naming one.)
std::string net_file_stem(std::string_view name, std::time_t at);

}  // namespace velkor
