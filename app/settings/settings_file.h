// The settings file config.json as the settings store keeps it: a JSON document, its exact bytes
// on disk, reading with migration, and the typed record read from it and written into it. Only
// the store (settings_store.cpp) and its tests use these.
//
// The document is an ordered JSON object: the thirteen keys of the defaults in their order and
// letter_gap_auto, audio_buffer, keyer_wpm, paddle_swap, stations_panel and reconnect after them,
// then any other keys the file held, in the file's order, carried through untouched.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings.h"

namespace velkor {

using Json = nlohmann::ordered_json;

// A fresh copy of the defaults, in key order.
Json defaults();

// Fills the thirteen keys of cfg from the record as the controls show it: trimmed upper-case
// call sign; numbers read by their entry in app/settings/number_settings.h (Farnsworth falls back to the
// WPM), whole numbers truncated, the letter gap rounded to a tenth; the receive mode renamed and
// checked; the address and channel trimmed; then letter_gap_auto from its box, the audio buffer,
// the keyer speed (a whole number, read by its entry), the paddle swap and the Stations and
// Reconnect boxes. Other keys stay where they are.
void fill_from_record(Json& cfg, const Settings& s);

// The record the window starts from: each value as its control shows it (shown_text, text_of,
// shown_rx_mode, shown_link, truth below).
Settings record_of(const Json& cfg);

// The file's exact text: two-space indent, keys in record order, ": " and ",", ASCII only with
// lower-case \u escapes (surrogate pairs beyond U+FFFF), letter_gap with one decimal, no final
// line end.
std::string settings_text(const Json& cfg);

// Reads a settings file given its path and the earlier files to migrate from (newest first).
// Prints "[CONFIG] migrating settings from <path>" when an old file is taken. A missing,
// unreadable or malformed file (a byte-order mark counts as malformed), or one that does not hold
// an object, leaves the defaults in force. When the file at `path` itself exists but is refused,
// the reason goes to *refused (when given), so that the file can be kept before the first save
// writes over it.
Json load_config_from(const std::filesystem::path& path, const std::vector<std::filesystem::path>& old_paths,
                      std::string* refused = nullptr);

// Keeps a refused settings file beside itself as <path>.bad (replacing an older one) and prints
// "[CONFIG] unreadable settings kept as <path>.bad: <reason>". When the copy cannot be made it
// prints nothing and returns the system's description of why; the caller reports it.
std::optional<std::string> keep_refused_config(const std::filesystem::path& path, const std::string& reason);

// Writes the record to path, replacing the file. On failure prints
// "[CONFIG] save failed: <description>" and returns false.
bool save_config_to(const Json& cfg, const std::filesystem::path& path);

// How the window reads stored values.
bool truth(const Json& v);              // false, 0, "", null, [] and {} are false
std::string shown_text(const Json& v);  // text of a stored value as a control shows it
std::string text_of(const Json& v);     // a text value, or its shown text when not a text
// The receive mode to show: renamed, and "Both" when then not a mode.
std::string shown_rx_mode(const Json& v);
// The link to show: "Offline (loopback)" when not a link choice.
std::string shown_link(const Json& v);
// The stored link when it is one this build lacks ("MeshCore BLE" without Bluetooth), else "".
std::string link_missing(const Json& v);
// The audio buffer to show: "Auto" when not a choice.
std::string shown_audio_buffer(const Json& v);

}  // namespace velkor
