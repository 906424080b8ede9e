// Heartbeat lines: how many runners a station has processed and a checksum of which.
//   hb1|station|count|checksum
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/record_table.h"

namespace velkor {

inline constexpr std::string_view HB_PROTO = "hb1";

struct Heartbeat {
    std::string station;  // as on the line ("|" in the id shows as "/")
    std::int64_t count = 0;
    std::string checksum;  // as on the line

    bool operator==(const Heartbeat&) const = default;
};

// Bibs whose trimmed InTime or OutTime is non-empty: all-digit bibs first by numeric
// value (equal values keep table order), then the others in code point order.
std::vector<std::string> checked_in_bibs(const RecordTable& rows_by_bib);

// CRC-32 (zlib) of the bibs sorted by code point and joined with ",", as eight
// lower-case hex digits. Independent of the order the bibs are given in.
std::string bibset_checksum(const std::vector<std::string>& bibs);

// The station id as a heartbeat carries it: every "|" replaced by "/".
std::string heartbeat_station(std::string_view station);

std::string make_heartbeat(std::string_view station, const RecordTable& rows_by_bib);

// Reads a heartbeat line; none when the line is not one.
std::optional<Heartbeat> parse_heartbeat(std::string_view line);

}  // namespace velkor
