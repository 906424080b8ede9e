// How many repeaters re-sent each of our own sent pieces. The radio's receive log hears the
// copies that repeaters send back; each names the transmission by its msg_hash (the sender's
// timestamp and text, so a repeated "R" of another line never counts here) and carries the path
// it travelled. A repeater is counted by the first hop's hash (path_hash_size bytes), once per
// piece, for WINDOW_SECS after the radio took the piece; a piece whose window ends without a
// copy was not heard by a repeater (a direct neighbour may still have heard it).
//
// No clock inside: the owner injects one (seconds, monotonic). Window thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

// A copy of one of our transmissions as the radio heard it come back.
struct HeardCopy {
    std::uint32_t msg_hash = 0;
    std::vector<std::uint8_t> path;  // hop hashes, first hop first, path_hash_size bytes each
    int path_hash_size = 1;
    std::optional<double> snr;
    std::optional<int> rssi;
};

// One repeater that re-sent a piece: its hash (lower-case hex), and the closest copy heard from it.
struct RepeaterHeard {
    std::string hash;
    int hops = 0;
    std::optional<double> snr;
    std::optional<int> rssi;
};

struct PieceRepeats {
    std::uint32_t msg_hash = 0;
    double since = 0;                      // when the radio took the piece
    std::vector<RepeaterHeard> repeaters;  // in the order first heard
    bool closed = false;                   // its window has ended
};

class RepeatCounter {
public:
    static constexpr double WINDOW_SECS = 60.0;
    // Copies that came before their piece was known (kept WINDOW_SECS at most).
    static constexpr std::size_t EARLY_MAX = 256;

    explicit RepeatCounter(std::function<double()> clock, double window_secs = WINDOW_SECS);

    // The radio took `piece` as transmission `msg_hash`: its copies count from now on.
    void watch(std::uint64_t piece, std::uint32_t msg_hash);
    // A copy came back. Returns the pieces whose repeaters changed.
    std::vector<std::uint64_t> heard(const HeardCopy& copy);
    // Closes every piece whose window has ended and hands over its final state.
    std::vector<std::pair<std::uint64_t, PieceRepeats>> close_due();
    // When the next window ends, if any piece is open.
    std::optional<double> next_due() const;

    const PieceRepeats* find(std::uint64_t piece) const;
    std::size_t open() const { return pieces_.size(); }
    double window_secs() const { return window_; }

private:
    bool count(PieceRepeats& p, const HeardCopy& copy) const;

    std::function<double()> clock_;
    double window_;
    std::map<std::uint64_t, PieceRepeats> pieces_;
    std::multimap<std::uint32_t, std::uint64_t> by_hash_;
    std::deque<std::pair<double, HeardCopy>> early_;
};

// "1 repeater", "2 repeaters": how a piece's count reads.
std::string repeaters_text(std::size_t n);
// One line per repeater for a tooltip: "a7  1 hop  SNR 7.25 dB  RSSI -85 dBm".
std::string repeater_line(const RepeaterHeard& r);

}  // namespace velkor
