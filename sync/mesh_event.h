// The check-in event and its one-line text form, the record line:
//   v1|station|seq|ts|bib|tent|intime|outtime|csend|comment
// Text fields are escaped so that a record line never holds more than nine "|".
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velkor {

inline constexpr std::string_view PROTO = "v1";
inline constexpr std::size_t MAX_COMMENT = 50;  // characters, see MeshNode
inline constexpr std::array<std::string_view, 4> MESH_FIELDS = {"Tent", "InTime", "OutTime", "Comment"};

struct MeshEvent {
    std::string station;   // issuing station; also the merge's tie-break key
    std::int64_t seq = 0;  // the issuing station's sequence number
    std::int64_t ts = 0;   // wall clock of the issuing station, whole seconds since the epoch
    std::string bib;
    std::string tent;
    std::string intime;
    std::string outtime;
    std::string comment;
    int csend = 1;  // 1: the comment travels and a winning event sets Comment; 0: withheld

    bool operator==(const MeshEvent&) const = default;
};

// The one error parse reports: the line is not a well-formed record line.
class MalformedLine : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Field escaping: "\" -> "\\", "|" -> "\p", CR -> "\r", LF -> "\n"; all else unchanged.
std::string esc(std::string_view value);
// The inverse; "\" + other character gives that character, a trailing "\" stays.
std::string unesc(std::string_view text);

// The record line of an event, without a line end.
std::string serialize(const MeshEvent& ev);

// Reads a record line (already stripped of line end and surrounding white space).
// Throws MalformedLine with "expected 10 fields, got N", "unknown protocol 'x'" or
// "bad seq/ts/csend".
MeshEvent parse(std::string_view line);

}  // namespace velkor
