// Reading a routing capture (the timestamped log a radio transport writes) back into
// entries: sends, receptions (raw and summary lines kept apart), events, the number of
// capture headers and the first and last timestamps.
//
// Pure text processing, deterministic, no clock; safe to call from any thread. Nothing
// in the input makes it fail: unknown lines are skipped and unreadable values are absent.
// Every text in the entries is a view into the capture text, which must outlive them: a
// capture of a day's site walk holds millions of fields, and copying each was most of the
// cost of reading one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor {

struct CaptureSend {
    std::string_view ts;       // "%Y-%m-%d %H:%M:%S", empty when the line had none
    std::string_view message;  // as written inside the quotes (escapes kept), empty when not found
};

struct CaptureReception {
    std::string ts;
    std::optional<double> snr;
    std::optional<double> rssi;
    std::string path;  // empty: heard directly
    std::int64_t path_len = 0;
    std::string message;                  // as written inside the quotes (escapes kept)
    std::optional<std::string> msg_hash;  // decimal digits without leading zeros; raw lines only
};

struct CaptureEvent {
    std::string_view ts;
    std::string_view text;  // the entry text, from "[EVT" on
};

struct Capture {
    std::size_t headers = 0;  // "=== routing log started" lines: the report's sessions
    std::string_view first_ts;
    std::string_view last_ts;
    std::vector<CaptureSend> sends;
    std::vector<CaptureReception> raw;      // from "[RX-RAW]" lines
    std::vector<CaptureReception> summary;  // from "[RX]" lines; read only when there are no raw lines
    std::vector<CaptureEvent> events;
};

// With `all_summaries` the summary lines are read even when raw lines are present (the
// report does not need them then).
Capture read_capture(std::string_view text, bool all_summaries = false);

// The field readers for one entry text (the part of a line after the timestamp).
// A send or summary message may be in single or double quotes.
std::string_view read_quoted_message(std::string_view body);
CaptureReception read_raw_reception(std::string_view body);
CaptureReception read_summary_reception(std::string_view body);

}  // namespace velkor
