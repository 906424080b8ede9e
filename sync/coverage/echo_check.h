// The echo check of the coverage report: which of this station's sends were heard coming
// back through the mesh. Each send takes the first unused reception in timestamp order
// whose sync line equals the send's line and which was heard from 1 second before to
// ECHO_WINDOW seconds after the send; a reception serves one send only.
//
// Pure and deterministic (the capture's timestamps are its only clock); any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sync/coverage/capture_reader.h"

namespace velkor {

inline constexpr double ECHO_WINDOW = 120.0;  // seconds

// A capture timestamp ("%Y-%m-%d %H:%M:%S", local time) in seconds since the epoch;
// 0 when it does not read as one (an empty one included).
std::int64_t capture_time(std::string_view ts);

// The sends that found no echo in `pool`, in the order the check took them (timestamp
// order, file order among equal timestamps).
std::vector<const CaptureSend*> sends_without_echo(const std::vector<CaptureSend>& sends,
                                                   const std::vector<const CaptureReception*>& pool);

}  // namespace velkor
