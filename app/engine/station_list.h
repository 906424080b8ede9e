// The stations heard on the net in this session: each sender's call sign, when it was last
// heard, how many of its messages came, and the last message's hop count and signal when the
// radio reported them. Newest first. Kept in memory only.
//
// No clock inside: the owner injects one (seconds, monotonic). Window thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velkor {

// What one heard message tells about its sender.
struct HeardFrom {
    std::string call;
    std::optional<int> hops;  // 0: direct
    std::optional<double> snr;
    std::optional<int> rssi;
};

struct Station {
    std::string call;
    double last_heard = 0;
    int messages = 0;
    std::optional<int> hops;
    std::optional<double> snr;
    std::optional<int> rssi;
};

class StationList {
public:
    explicit StationList(std::function<double()> clock) : clock_(std::move(clock)) {}

    // A message from a station: it moves to the top. Returns its row before the move (none for a
    // new station), so that a view can move one row instead of rebuilding.
    std::optional<std::size_t> heard(const HeardFrom& h);
    const std::vector<Station>& stations() const { return stations_; }
    double now() const { return clock_(); }

private:
    std::function<double()> clock_;
    std::vector<Station> stations_;  // newest first
};

// How long ago, as the panel says it: "just now" (under 10 s), "40 s ago", "2 min ago", "1 h ago".
std::string ago_text(double seconds);
// "direct", "1 hop", "3 hops", or "" when not known.
std::string hops_text(std::optional<int> hops);
// "SNR 7.25 dB  RSSI -85 dBm", either part left out when not known.
std::string signal_text(std::optional<double> snr, std::optional<int> rssi);

}  // namespace velkor
