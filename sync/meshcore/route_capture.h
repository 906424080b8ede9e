// The routing capture: an optional, append-only, time-stamped record of what a radio transport
// sees (every received packet with its signal and route fields, every line it sends, every
// other radio event), read later by the coverage report.
//
// It writes only when it was given a path and only between resume() and pause(); it starts
// paused. resume(), pause() and capturing() may be called from any thread; the entry writers
// run on the owning transport's loop thread only, so the file has one writer and no lock.
// Every write opens, appends to and closes the file; a failure loses the entry and nothing
// else.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/value.h"

namespace velkor {

class RouteCapture {
public:
    // A path that is empty after trimming counts as none: the capture is then off for good.
    explicit RouteCapture(std::optional<std::string> path = std::nullopt);

    const std::optional<std::string>& path() const { return path_; }
    bool has_path() const { return path_.has_value(); }

    void resume() { paused_ = false; }
    void pause() { paused_ = true; }
    bool capturing() const { return path_ && !paused_; }

    // One entry: the local time, two spaces, the text and a line end.
    void write(std::string_view entry) const;

    // "=== routing log started  channel=%d name=%r ===".
    void header(int channel, std::string_view channel_name) const;
    // "route catch-all subscribe failed: <text>".
    void subscribe_failed(std::string_view error_text) const;
    // An event of any kind but the receive log: "[EVT NAME] <payload>".
    void event(std::string_view kind_name, const Value& payload) const;
    // A line the send worker has sent: "[TX] channel=%d | msg=%r", the line cut to 80 characters.
    void tx(int channel, std::string_view line) const;
    // A receive-log payload: the summary line and the raw line (or one "[RX] payload=%r").
    void rx(const Value& payload) const;

private:
    std::optional<std::string> path_;
    std::atomic<bool> paused_{true};
};

}  // namespace velkor
