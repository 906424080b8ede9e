// Suppression of repeated copies of one transmission: a mesh delivers the same packet more than
// once (several repeaters, the radio's receive log and its message queue), and each transmission
// should be heard once. A transmission is its sender, body and the sender's timestamp, which every
// copy carries unchanged; a station that sends the same text again stamps it anew, and that new
// transmission passes. No clock inside: the caller passes the wall-clock time in seconds.
//
// Used on one thread only (the radio link's loop thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace velkor {

// One transmission as its copies share it. Without a timestamp (a radio that reports none) the
// sender and body alone stand for it.
struct Transmission {
    std::string sender;
    std::string body;
    std::optional<std::uint32_t> sender_timestamp;

    auto operator<=>(const Transmission&) const = default;
};

class RepeatWindow {
public:
    static constexpr double WINDOW_SECS = 30.0;
    // Transmissions kept before old ones are pruned.
    static constexpr std::size_t PRUNE_ABOVE = 200;

    // Records that a copy of the transmission was heard at `now` and tells whether it is a
    // repeat: heard before, less than WINDOW_SECS ago. Every copy refreshes the time, so copies
    // that keep coming less than WINDOW_SECS apart stay suppressed.
    bool heard(const Transmission& t, double now);
    // Drops every transmission last heard WINDOW_SECS or more before `now`, when more than
    // PRUNE_ABOVE are held.
    void prune(double now);

    std::size_t size() const { return last_.size(); }

private:
    std::map<Transmission, double> last_;
};

}  // namespace velkor
