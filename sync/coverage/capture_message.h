// What a captured channel message ("Sender Name: text") is to the coverage report: its
// sync line, the station that sent it, whether it is one of ours, the radio that sent it.
// Pure functions over text; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The sync line inside a message: from the first record marker ("v1|"), else the first
// heartbeat marker, else the first chat marker; without any, the text after the first
// ": ", or the whole message.
std::string_view wire_text(std::string_view message);

// The station field of the message's sync line, trimmed; empty when it carries none.
std::string station_of(std::string_view message);

// True when the message carries a sync marker anywhere.
bool is_sync_message(std::string_view message);

// The sender name before the first ": ", trimmed, when that ": " starts at character
// 1 to 40; empty otherwise.
std::string device_of(std::string_view message);

}  // namespace velkor
