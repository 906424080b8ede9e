/*
 * Counts which repeaters passed on each piece of our own transmission, within a time window that
 * starts when the piece is watched. watch() registers a piece under its message hash, heard()
 * matches incoming copies to pieces by that hash, and close_due() hands out the pieces whose
 * window is over. Copies that match no piece wait in early_, where a later watch() picks them up.
 */
#include "app/engine/repeat_counter.h"

#include <algorithm>

#include "app/engine/station_list.h"

namespace velkor {

namespace {

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

}  // namespace

RepeatCounter::RepeatCounter(std::function<double()> clock, double window_secs)
    : clock_(std::move(clock)), window_(window_secs) {}

bool RepeatCounter::count(PieceRepeats& p, const HeardCopy& copy) const {
    // At least 1, so that the division for the hops below can't divide by zero.
    const std::size_t size = static_cast<std::size_t>(std::max(1, copy.path_hash_size));
    // A copy without a whole first hop came from no repeater.
    if (copy.path.size() < size) return false;
    const std::string first = hex(copy.path.data(), size);
    // With 2-byte hashes, a path of 6 bytes means 3 hops, and its first 2 bytes name the repeater.
    const int hops = static_cast<int>(copy.path.size() / size);
    auto it = std::find_if(p.repeaters.begin(), p.repeaters.end(),
                           [&](const RepeaterHeard& r) { return r.hash == first; });
    if (it == p.repeaters.end()) {
        p.repeaters.push_back({first, hops, copy.snr, copy.rssi});
        return true;
    }
    // The same repeater again, further along: the closest copy tells most about it.
    if (hops >= it->hops) return false;
    *it = {first, hops, copy.snr, copy.rssi};
    return true;
}

void RepeatCounter::watch(std::uint64_t piece, std::uint32_t msg_hash) {
    const double now = clock_();
    PieceRepeats& p = pieces_[piece];
    // Starts from an empty list of repeaters, with the window counted from now.
    p = PieceRepeats{msg_hash, now, {}, false};
    by_hash_.emplace(msg_hash, piece);
    // Matching copies stay in early_, so another piece with the same hash can count them as well.
    // Each copy's age is measured from its own arrival.
    for (const auto& [at, copy] : early_)
        if (copy.msg_hash == msg_hash && now - at < window_) count(p, copy);
}

std::vector<std::uint64_t> RepeatCounter::heard(const HeardCopy& copy) {
    const double now = clock_();
    std::vector<std::uint64_t> changed;
    auto [lo, hi] = by_hash_.equal_range(copy.msg_hash);
    for (auto it = lo; it != hi; ++it) {
        auto p = pieces_.find(it->second);
        // A piece whose window has passed may still be here until close_due() runs; it takes no
        // more copies.
        if (p == pieces_.end() || now - p->second.since >= window_) continue;
        if (count(p->second, copy)) changed.push_back(it->second);
    }
    // Kept only when no piece has this hash; a copy that matched but changed nothing is dropped.
    if (lo == hi) {
        // The radio's answer to the send may come after its first copies.
        while (!early_.empty() && (now - early_.front().first >= window_ || early_.size() >= EARLY_MAX))
            early_.pop_front();
        // Appending in order of arrival keeps the oldest copy in front, so the loop above needs to
        // look only there.
        early_.emplace_back(now, copy);
    }
    return changed;
}

std::vector<std::pair<std::uint64_t, PieceRepeats>> RepeatCounter::close_due() {
    const double now = clock_();
    std::vector<std::pair<std::uint64_t, PieceRepeats>> out;
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (now - it->second.since < window_) {
            ++it;
            continue;
        }
        // Several pieces may share one hash, so only the entry that names this piece goes. The
        // break is needed because erase() invalidates h.
        auto [lo, hi] = by_hash_.equal_range(it->second.msg_hash);
        for (auto h = lo; h != hi; ++h)
            if (h->second == it->first) {
                by_hash_.erase(h);
                break;
            }
        it->second.closed = true;
        out.emplace_back(it->first, std::move(it->second));
        // erase() returns the next piece, so the loop advances without touching the removed one.
        it = pieces_.erase(it);
    }
    return out;
}

// The earliest end of a window among the watched pieces, or nothing when none is watched.
std::optional<double> RepeatCounter::next_due() const {
    std::optional<double> due;
    for (const auto& [id, p] : pieces_)
        if (!due || p.since + window_ < *due) due = p.since + window_;
    return due;
}

// The pointer is good only until close_due() removes the piece.
const PieceRepeats* RepeatCounter::find(std::uint64_t piece) const {
    auto it = pieces_.find(piece);
    return it == pieces_.end() ? nullptr : &it->second;
}

std::string repeaters_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " repeater" : " repeaters");
}

std::string repeater_line(const RepeaterHeard& r) {
    const std::string signal = signal_text(r.snr, r.rssi);
    return r.hash + "  " + hops_text(r.hops) + (signal.empty() ? "" : "  " + signal);
}

}  // namespace velkor
