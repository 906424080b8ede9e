/*
 * Turns a net roster into JSON, CSV and a plain-text log, and reads the JSON back; it works on
 * strings and opens no files. net_json() and read_net_json() are a pair and must agree on keys and
 * version, while the CSV and the log are for export only. The reader gathers stations and log
 * lines in local vectors and hands them over in a single restore() call, so a text that fails to
 * parse leaves the roster as it was.
 */
#include "app/engine/net_record.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/engine/station_list.h"
#include "common/local_time.h"

namespace velkor {

namespace {

using NetJson = nlohmann::ordered_json;

// read_net_json() refuses any other number, so raising it shuts out files saved before.
constexpr int kNetFileVersion = 1;

// Zero or less means "no time" and gives empty text. So does a result that does not fit the 32
// bytes, because strftime() then returns 0.
std::string net_local_text(double unix_seconds, const char* format) {
    if (unix_seconds <= 0) return "";
    const std::tm tm = local_tm(static_cast<std::time_t>(unix_seconds));
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

std::string net_when(double unix_seconds) {
    return net_local_text(unix_seconds, "%Y-%m-%d %H:%M:%S");
}

std::string status_csv_cell(const RosterEntry& e) {
    std::string s(roster_status_text(e.status));
    if (e.status == RosterStatus::Traffic && e.traffic) s += " (" + std::to_string(*e.traffic) + ")";
    return s;
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: say "hi" becomes "say ""hi""".
std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// An absent key and a null both read as no value; a value of the wrong type throws, and
// read_net_json() then refuses the text.
template <typename T>
std::optional<T> json_optional(const NetJson& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// Leaves the key out when there is no value, which json_optional() reads back as none.
template <typename T>
void json_put_optional(NetJson& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

// Pads to the width plus a gap of two blanks: "ab" at width 4 becomes six characters. Longer text
// is not cut and still gets the gap. Widths count bytes, not letters.
std::string log_padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + "  " : s + std::string(width + 2 - s.size(), ' ');
}

}  // namespace

std::string net_json(const NetRoster& roster) {
    NetJson j;
    j["version"] = kNetFileVersion;
    j["name"] = roster.name();
    j["ncs"] = roster.ncs();
    j["open"] = roster.is_open();
    j["opened_at"] = roster.opened_at();
    j["closed_at"] = roster.closed_at();
    NetJson stations = NetJson::array();
    for (const RosterEntry& e : roster.entries()) {
        NetJson s;
        s["station"] = e.station;
        s["status"] = std::string(roster_status_text(e.status));
        json_put_optional(s, "traffic", e.traffic);
        json_put_optional(s, "checked_in_at", e.checked_in_at);
        s["messages"] = e.messages;
        s["last_heard"] = e.last_heard;
        json_put_optional(s, "hops", e.hops);
        json_put_optional(s, "snr", e.snr);
        json_put_optional(s, "rssi", e.rssi);
        s["remarks"] = e.remarks;
        stations.push_back(std::move(s));
    }
    j["stations"] = std::move(stations);
    NetJson log = NetJson::array();
    for (const NetLogEntry& l : roster.log())
        log.push_back(NetJson{{"time", l.time}, {"from", l.from}, {"text", l.text}});
    j["log"] = std::move(log);
    return j.dump(2) + "\n";
}

bool read_net_json(std::string_view text, NetRoster& roster) {
    try {
        const NetJson j = NetJson::parse(text);
        // A missing version reads as 0 and is refused too.
        if (!j.is_object() || j.value("version", 0) != kNetFileVersion) return false;
        std::vector<RosterEntry> entries;
        for (const NetJson& s : j.at("stations")) {
            RosterEntry e;
            e.station = s.at("station").get<std::string>();
            // An empty name drops just this row; a missing "station" key throws and refuses the
            // whole text.
            if (e.station.empty()) continue;
            // An unknown or absent status becomes Heard, so the row is kept.
            e.status = roster_status_of(s.value("status", "")).value_or(RosterStatus::Heard);
            e.traffic = json_optional<int>(s, "traffic");
            e.checked_in_at = json_optional<double>(s, "checked_in_at");
            e.messages = s.value("messages", 0);
            e.last_heard = s.value("last_heard", 0.0);
            e.hops = json_optional<int>(s, "hops");
            e.snr = json_optional<double>(s, "snr");
            e.rssi = json_optional<int>(s, "rssi");
            e.remarks = s.value("remarks", "");
            entries.push_back(std::move(e));
        }
        std::vector<NetLogEntry> log;
        for (const NetJson& l : j.at("log"))
            log.push_back({l.at("time").get<double>(), l.at("from").get<std::string>(),
                           l.at("text").get<std::string>()});
        // The at() keys are required and throw when absent; closed_at may be missing and is then
        // 0, which prints as empty text. These arguments are evaluated before restore() runs, so a
        // throw here still leaves the roster alone.
        roster.restore(j.at("name").get<std::string>(), j.at("ncs").get<std::string>(),
                       j.at("opened_at").get<double>(), j.value("closed_at", 0.0), j.at("open").get<bool>(),
                       std::move(entries), std::move(log));
        return true;
    } catch (const NetJson::exception&) {
        return false;
    }
}

std::string roster_csv(const NetRoster& roster) {
    std::string out = "Station,Status,Checked in at,Messages,Last heard,Path,Signal,Remarks\r\n";
    for (const RosterEntry& e : roster.entries()) {
        // The order must match the header line above.
        const std::array<std::string, 8> cells = {e.station,
                                                  status_csv_cell(e),
                                                  e.checked_in_at ? net_when(*e.checked_in_at) : "",
                                                  std::to_string(e.messages),
                                                  net_when(e.last_heard),
                                                  hops_text(e.hops),
                                                  signal_text(e.snr, e.rssi),
                                                  e.remarks};
        for (std::size_t i = 0; i < cells.size(); ++i) out += (i ? "," : "") + csv_cell(cells[i]);
        out += "\r\n";
    }
    return out;
}

std::string net_log_text(const NetRoster& roster) {
    std::string out = "COMMUNICATIONS LOG\n";
    out += "Net: " + roster.name() + "\n";
    out += "Net control: " + roster.ncs() + "\n";
    out += "Opened: " + net_when(roster.opened_at()) + "\n";
    out += "Closed: " + (roster.is_open() ? std::string("(open)") : net_when(roster.closed_at())) + "\n\n";
    // The columns start at the width of their headings, 4 for "From" and 2 for "To", and grow to
    // the longest entry.
    std::size_t from_w = 4;
    for (const NetLogEntry& l : roster.log()) from_w = std::max(from_w, l.from.size());
    const std::size_t to_w = std::max<std::size_t>(2, roster.name().size());
    out += log_padded("Time", 8) + log_padded("From", from_w) + log_padded("To", to_w) + "Message\n";
    for (const NetLogEntry& l : roster.log())
        out += log_padded(net_local_text(l.time, "%H:%M:%S"), 8) + log_padded(l.from, from_w) +
               log_padded(roster.name(), to_w) + l.text + "\n";
    return out;
}

// Builds a file name without extension from the net's name and local time: "A/B: net." gives
// "net-A_B_ net-" and then the time. The time stops at the minute, so the same name within one
// minute gives the same stem.
std::string net_file_stem(std::string_view name, std::time_t at) {
    std::string clean;
    for (char c : name) {
        // Unsigned, so that the bytes of UTF-8 letters, negative in a signed char, are not taken
        // for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            clean += '_';
        } else {
            clean += c;
        }
    }
    // Windows drops trailing dots and blanks; leading ones make hidden or odd names elsewhere.
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    while (!clean.empty() && (clean.front() == '.' || clean.front() == ' ')) clean.erase(clean.begin());
    // A name of nothing but dots and blanks ends up here, as does an empty one.
    if (clean.empty()) clean = "net";
    return "net-" + clean + "-" + net_local_text(static_cast<double>(at), "%Y-%m-%d-%H%M");
}

}  // namespace velkor
