// What a net message says about its sender's place in the net: a check-in, traffic, a check-out,
// or nothing the roster can use. Read against the sender's own name, the way a net control
// station reads a line by ear: the forms below are recognised, anything else is only "heard",
// and a message that names another station's call never changes anything (we would rather miss
// a check-in than put the wrong call on the roster).
//
//   check-in   "K1ABC QNI", "QNI K1ABC", "W1AW DE K1ABC QNI", "DE K1ABC", "K1ABC"
//   traffic    any message holding "QTC" or "TFC", with an optional count ("QTC 2", "TFC2")
//   check-out  "QNX", "73" or "SK" ("<SK>"), alone or with the sender's own call
//   remarks    "NAME x" or "OP x", and "QTH y" (up to the next keyword)
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor {

enum class CheckinKind {
    Heard,     // nothing recognised: the station only transmitted
    CheckIn,   // a check-in by its own call
    Traffic,   // the station has traffic (a check-in too when it is the first word of it)
    CheckOut,  // the station leaves the net (counts only when it had checked in)
    Foreign,   // the message names another station's call: no row, no change
};

struct Checkin {
    CheckinKind kind = CheckinKind::Heard;
    std::optional<int> traffic;  // the count given with QTC / TFC
    std::string name;            // given as "NAME x" or "OP x"
    std::string qth;             // given as "QTH y"
};

Checkin read_checkin(std::string_view call, std::string_view text);

// A word that looks like an amateur call sign: letters and digits with at least one of each,
// 3 to 10 characters, portable suffixes with "/" allowed ("K1ABC", "2E0XYZ", "DL1ABC/P").
bool looks_like_call(std::string_view word);

}  // namespace velkor
