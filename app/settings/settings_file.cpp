/*
 * Moves the settings between a JSON document on disk and the typed record the window works with.
 * Reading lays the file's values over a full set of defaults, then turns the result into a record,
 * tolerating values of the wrong type. Saving normalises the record back into the same document,
 * which keeps keys the record does not know, and writes it to a temporary file that then replaces
 * the real one. Nothing is held here between calls: the caller keeps the document, and must set a
 * refused file aside before the first save replaces it.
 */
#include "app/settings/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/settings/choice_texts.h"
#include "app/settings/number_settings.h"
#include "app/settings/numbers.h"
#include "app/settings/setting_choices.h"
#include "app/system/os_error.h"
#include "app/system/platform.h"
#include "common/diag.h"
#include "common/repr.h"
#include "common/unicode.h"

namespace velkor {

namespace fs = std::filesystem;

// Goes through the same conversion as a save, so a default has the type and rounding of a saved
// value: the text "15" becomes the integer 15. The object starts empty and a new key goes to its
// end, so the order of the assignments in fill_from_record becomes the key order of the file.
Json defaults() {
    // The record's own defaults, in the file's key order.
    Json d = Json::object();
    fill_from_record(d, Settings{});
    return d;
}

// Assigning to a key already in cfg changes its value in place, so a loaded document keeps its
// order and its extra keys.
void fill_from_record(Json& cfg, const Settings& c) {
    // Whole-number settings are saved truncated, the letter gap rounded to a tenth.
    const auto whole = [](double v) { return static_cast<long long>(v); };
    // Reading clamps before the cast, so the cast gets a small finite value: "inf" gives 40,
    // "12.9" gives 12 and "abc" gives 15. This has to be known before the Farnsworth speed, which
    // uses it as both fallback and ceiling: with 12 here, "abc" or "25" there gives 12, while "8"
    // stays 8.
    const long long wpm = whole(WPM_SETTING.read(c.wpm));
    // The character speed is never above the speed it is spread to.
    const long long fwpm = std::min(wpm, whole(FWPM_SETTING.read(c.fwpm, static_cast<double>(wpm))));
    const long long tone = whole(TONE_SETTING.read(c.tone));
    const long long volume = whole(VOLUME_SETTING.read(c.volume));
    // Going through text yields the double nearest to the written tenth: "2.25" is written as
    // "2.2" and parsed back as 2.2.
    const double gap =
        parse_number(one_decimal(LETTER_GAP_SETTING.read(c.letter_gap))).value_or(LETTER_GAP_SETTING.def);
    std::string rx(rx_renamed(c.rx_mode));
    // A text that is no mode even after renaming is saved as Both, which is also how rx_mode_of
    // reads an unknown text.
    if (!one_of(RX_MODES, rx)) rx = RX_BOTH;

    cfg["callsign"] = to_upper(trim(c.callsign));
    cfg[std::string(WPM_SETTING.key)] = wpm;
    cfg[std::string(FWPM_SETTING.key)] = fwpm;
    cfg[std::string(TONE_SETTING.key)] = tone;
    cfg[std::string(VOLUME_SETTING.key)] = volume;
    cfg["rx_mode"] = rx;
    cfg["key_input"] = c.key_input;
    cfg[std::string(LETTER_GAP_SETTING.key)] = gap;
    cfg["debug"] = c.debug;
    cfg["timing_bar"] = c.timing_bar;
    cfg["link"] = std::string(link_text(c.link));
    cfg["link_addr"] = trim(c.link_addr);
    cfg["channel"] = trim(c.channel);
    // Added after the thirteen, so that older copies, which keep unknown keys, carry them through.
    cfg["letter_gap_auto"] = c.letter_gap_auto;
    cfg["audio_buffer"] = std::string(audio_buffer_text(c.audio_buffer));
    cfg[std::string(KEYER_WPM_SETTING.key)] = whole(KEYER_WPM_SETTING.read(c.keyer_wpm));
    cfg["paddle_swap"] = c.paddle_swap;
    cfg["stations_panel"] = c.stations_panel;
    cfg["reconnect"] = c.reconnect;
}

namespace {

void put_u16(std::string& out, unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
    out += buf;
}

// Works on code points, not bytes, because an escape stands for a UTF-16 unit. The named cases end
// in continue, which goes on to the next character; only default reaches the range checks below.
void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (char32_t cp : to_u32(s)) {
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp < 0x20) {
            put_u16(out, cp);
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            put_u16(out, cp);
        } else {
            const char32_t v = cp - 0x10000;
            put_u16(out, 0xD800 + (v >> 10));
            put_u16(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

// The caller has already written whatever precedes the value on its line, so indent serves only
// the lines inside a container and its closing bracket. Each nested container costs one more
// recursive call; for a loaded file the depth limit in load_config_from bounds that.
void write_value(std::string& out, const Json& v, int indent) {
    const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    const std::string close_pad(static_cast<std::size_t>(indent), ' ');
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ",\n";
                first = false;
                out += pad;
                write_string(out, it.key());
                out += ": ";
                write_value(out, it.value(), indent + 2);
            }
            out += "\n" + close_pad + "}";
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ",\n";
                first = false;
                out += pad;
                write_value(out, e, indent + 2);
            }
            out += "\n" + close_pad + "]";
            return;
        }
        case Json::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        // Both integer kinds occur: the parser stores a non-negative whole number as unsigned,
        // while fill_from_record assigns signed ones.
        case Json::value_t::number_integer:
            out += std::to_string(v.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<std::uint64_t>());
            return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            if (std::isnan(d))
                out += "NaN";
            else if (std::isinf(d))
                out += d < 0 ? "-Infinity" : "Infinity";
            else
                out += repr_real(d);
            return;
        }
        default:
            out += "null";
            return;
    }
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        if ((c & 0xE0) == 0xC0)
            len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0)
            len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            len = 4, cp = c & 0x07;
        else
            return false;
        // Must come before the loop below, which reads the bytes after the lead byte: a sequence
        // cut short by the end of the text stops here.
        if (i + static_cast<std::size_t>(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Refuses a character written in more bytes than it needs, a surrogate, and a value beyond
        // Unicode. The bytes C0 AF, for example, decode to 0x2F, which belongs in one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Deeper nesting than this is refused like any other unreadable file.
constexpr int MAX_DEPTH = 500;

// Compares the absolute paths as text, with "." and ".." folded, so neither file has to exist. Two
// paths that meet only through a symbolic link count as different.
bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

}  // namespace

// Every key read here must be present, since looking up a missing key in a const document is
// undefined behaviour; a document that began as defaults() meets this. Unsuitable values do not
// fail: a wpm of "fast" is shown as "fast" and becomes 15 at the next save.
Settings record_of(const Json& cfg) {
    Settings s;
    s.callsign = text_of(cfg["callsign"]);
    s.wpm = shown_text(cfg[std::string(WPM_SETTING.key)]);
    s.fwpm = shown_text(cfg[std::string(FWPM_SETTING.key)]);
    s.tone = shown_text(cfg[std::string(TONE_SETTING.key)]);
    s.volume = shown_text(cfg[std::string(VOLUME_SETTING.key)]);
    s.letter_gap = shown_text(cfg[std::string(LETTER_GAP_SETTING.key)]);
    s.rx_mode = shown_rx_mode(cfg["rx_mode"]);
    s.key_input = text_of(cfg["key_input"]);
    s.letter_gap_auto = truth(cfg["letter_gap_auto"]);
    s.debug = truth(cfg["debug"]);
    s.timing_bar = truth(cfg["timing_bar"]);
    s.link = link_from_text(shown_link(cfg["link"]));
    s.link_missing = link_missing(cfg["link"]);
    s.link_addr = text_of(cfg["link_addr"]);
    s.channel = text_of(cfg["channel"]);
    s.audio_buffer = audio_buffer_of(shown_audio_buffer(cfg["audio_buffer"]));
    s.keyer_wpm = shown_text(cfg[std::string(KEYER_WPM_SETTING.key)]);
    s.paddle_swap = truth(cfg["paddle_swap"]);
    s.stations_panel = truth(cfg["stations_panel"]);
    s.reconnect = truth(cfg["reconnect"]);
    return s;
}

std::string settings_text(const Json& cfg) {
    std::string out;
    write_value(out, cfg, 0);
    return out;
}

Json load_config_from(const fs::path& path, const std::vector<fs::path>& old_paths, std::string* refused) {
    Json cfg = defaults();
    std::error_code ec;
    fs::path chosen = path;
    // Old files are considered only when the current one is absent. A current file that exists but
    // is refused gives the defaults, not an older file's settings.
    if (!fs::exists(path, ec)) {
        chosen.clear();
        for (const auto& old : old_paths) {
            if (fs::exists(old, ec) && !same_file(old, path)) {
                chosen = old;
                diag("[CONFIG] migrating settings from " + old.string());
                break;
            }
        }
        if (chosen.empty()) return cfg;
    }
    // Only the current file is reported: an old one is never written over.
    auto refuse = [&](const std::string& reason) {
        // At each call cfg still holds the plain defaults, because the file's values are copied in
        // only after the last check. Keep that order, or a refused file could leave some of its
        // values behind.
        if (refused && chosen == path) *refused = reason;
        return cfg;
    };
    std::ifstream f(chosen, std::ios::binary);
    if (!f) return refuse("it cannot be opened");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return refuse("it cannot be read");
    // Needs its own test before parsing: these three bytes are valid UTF-8, and the parser would
    // skip them silently.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return refuse("it starts with a byte-order mark");
    if (!valid_utf8(text)) return refuse("it is not UTF-8 text");
    bool too_deep = false;
    // Returning false makes the parser discard values but not stop, so the flag carries the
    // verdict past the parse.
    Json::parser_callback_t depth_check = [&](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_DEPTH) too_deep = true;
        return !too_deep;
    };
    Json file;
    try {
        file = Json::parse(text, depth_check, true);
    } catch (const Json::exception& e) {
        return refuse(std::string("it is not JSON: ") + e.what());
    }
    // Tested before the object check, because a discarded document is no longer an object and
    // would be refused for the wrong reason.
    if (too_deep) return refuse("it is nested too deeply");
    if (!file.is_object()) return refuse("it does not hold an object");
    // Known keys take the file's value in their default position and other keys are appended. A
    // file holding x and then wpm gives wpm in its usual place and x after reconnect. Nested
    // values are replaced whole, not merged.
    for (auto it = file.begin(); it != file.end(); ++it) cfg[it.key()] = it.value();
    return cfg;
}

// An empty result means success. The file is copied, not moved, so the original stays in place
// until a save replaces it.
std::optional<std::string> keep_refused_config(const fs::path& path, const std::string& reason) {
    fs::path bad = path;
    bad += ".bad";
    std::error_code ec;
    fs::copy_file(path, bad, fs::copy_options::overwrite_existing, ec);
    if (ec) return os_error_description(ec.value());
    diag("CONFIG", "unreadable settings kept as " + bad.string() + ": " + reason);
    return std::nullopt;
}

// The text goes to a temporary file beside the target, so a failed write leaves the existing
// settings as they were.
bool save_config_to(const Json& cfg, const fs::path& path) {
    const std::string text = settings_text(cfg);
    fs::path tmp = path;
    tmp += ".tmp";
    // Cleared so that a later non-zero value comes from this save. Where a call fails without
    // setting it, EIO stands in, since a zero err means success.
    errno = 0;
    FILE* f = platform::open_file(tmp, "wb");
    int err = 0;
    if (!f) {
        err = errno ? errno : EIO;
    } else {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) err = errno ? errno : EIO;
        // Closing flushes buffered data, so a full disk may show up only here. It runs even after
        // a short write, to release the file, but keeps the first error.
        if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
        // Only a completely written and closed file may take the place of the old one.
        if (!err) err = platform::replace_file(tmp, path);
        if (err) {
            std::error_code ec;
            // The removal has its own error code, so the message below still gives the reason the
            // save failed.
            fs::remove(tmp, ec);
        }
    }
    if (err) {
        diag("[CONFIG] save failed: " + os_error_description(err));
        return false;
    }
    return true;
}

// A string counts by whether it is empty, not by what it says, so a stored "false" or "0" is true.
bool truth(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return v.get<bool>();
        case Json::value_t::number_integer:
            return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return v.get<double>() != 0.0;
        case Json::value_t::string:
            return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
            return !v.empty();
        default:
            return false;
    }
}

// The words for booleans and null do not parse as numbers, so a number setting holding one returns
// to its fallback at the next save: a wpm of true shows "True" and is saved as 15.
std::string shown_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return v.get<std::string>();
        case Json::value_t::number_integer:
            return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return repr_real(v.get<double>());
        case Json::value_t::boolean:
            return v.get<bool>() ? "True" : "False";
        case Json::value_t::null:
            return "None";
        default:
            return v.dump();
    }
}

std::string text_of(const Json& v) {
    return shown_text(v);
}

std::string shown_rx_mode(const Json& v) {
    std::string mode(rx_renamed(text_of(v)));
    // The check follows the renaming, so an old text is judged by its new name.
    if (!v.is_string() || !one_of(RX_MODES, mode)) return std::string(RX_BOTH);
    return mode;
}

// Complements shown_link: when LINKS lacks the Bluetooth choice, that one shows Offline while this
// returns the stored text. Other unknown links are not remembered.
std::string link_missing(const Json& v) {
    const std::string link = v.is_string() ? v.get<std::string>() : std::string();
    return link == LINK_BLE && !one_of(LINKS, link) ? link : std::string();
}

std::string shown_link(const Json& v) {
    const std::string link = v.is_string() ? v.get<std::string>() : std::string();
    return one_of(LINKS, link) ? link : std::string(LINK_OFF);
}

// Going from text to enum and back turns an unknown text into the one for Auto.
std::string shown_audio_buffer(const Json& v) {
    return std::string(
        audio_buffer_text(audio_buffer_of(v.is_string() ? v.get<std::string>() : std::string())));
}

}  // namespace velkor
