/*
 * Sums up a station's processed bibs as one short line and reads such lines back. make_heartbeat
 * filters the table, then adds the count and a checksum of the same list, so two stations can
 * compare their sets without sending them.
 */
#include "sync/heartbeat.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "sync/wire_fields.h"

namespace velkor {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares two digit runs by numeric value, whatever their length.
bool numeric_less(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

}  // namespace

std::vector<std::string> checked_in_bibs(const RecordTable& rows_by_bib) {
    std::vector<std::string> numeric, other;
    for (const auto& [bib, rec] : rows_by_bib) {
        if (!is_processed(rec)) continue;
        (all_digits(bib) ? numeric : other).push_back(bib);
    }
    // Stable because different texts such as "07" and "7" compare equal and must keep their table
    // order.
    std::stable_sort(numeric.begin(), numeric.end(), numeric_less);
    std::sort(other.begin(), other.end());
    numeric.insert(numeric.end(), std::make_move_iterator(other.begin()),
                   std::make_move_iterator(other.end()));
    return numeric;
}

std::string bibset_checksum(const std::vector<std::string>& bibs) {
    // Sorts views by text, not by number, and leaves the caller's list alone: 9 and 10 are joined
    // as "10,9". An empty list gives "00000000".
    std::vector<std::string_view> sorted(bibs.begin(), bibs.end());
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i) joined += ',';
        joined += sorted[i];
    }
    uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(joined.data()), joined.size());
    char hex[9];
    // Exactly eight digits and the terminator fit; the mask matters where unsigned long has 64
    // bits.
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc & 0xffffffffUL));
    return hex;
}

std::string heartbeat_station(std::string_view station) {
    std::string s(station);
    // A "|" left in the name would add a fifth field, and parse_heartbeat would reject the line.
    std::replace(s.begin(), s.end(), '|', '/');
    return s;
}

std::string make_heartbeat(std::string_view station, const RecordTable& rows_by_bib) {
    const auto bibs = checked_in_bibs(rows_by_bib);
    std::string line(HB_PROTO);
    line += '|';
    line += heartbeat_station(station);
    line += '|';
    line += std::to_string(bibs.size());
    line += '|';
    line += bibset_checksum(bibs);
    return line;
}

// Checks the prefix, the four fields and the count; the checksum is taken as it stands, whatever
// its form.
std::optional<Heartbeat> parse_heartbeat(std::string_view line) {
    if (!line.starts_with("hb1|")) return std::nullopt;
    const auto f = split_fields(line);
    if (f.size() != 4) return std::nullopt;
    auto count = read_whole_number(f[2]);
    if (!count) return std::nullopt;
    return Heartbeat{std::string(f[1]), *count, std::string(f[3])};
}

}  // namespace velkor
