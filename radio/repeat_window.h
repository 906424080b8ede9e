// Suppression of repeated copies of a net message: a mesh delivers the same (sender, body) more
// than once (repeaters, the operator's own echo through them), and each copy should be heard
// once. No clock inside: the caller passes the wall-clock time in seconds.
//
// Used on one thread only (the radio link's loop thread).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace velkor {

class RepeatWindow {
public:
    static constexpr double WINDOW_SECS = 30.0;
    // Pairs kept before old ones are pruned.
    static constexpr std::size_t PRUNE_ABOVE = 200;

    // Records that the pair was heard at `now` and tells whether it is a repeat: heard before,
    // less than WINDOW_SECS ago. Every copy refreshes the time, so copies that keep coming
    // less than WINDOW_SECS apart stay suppressed.
    bool heard(const std::string& sender, const std::string& body, double now);
    // Drops every pair last heard WINDOW_SECS or more before `now`, when more than
    // PRUNE_ABOVE pairs are held.
    void prune(double now);

    std::size_t size() const { return last_.size(); }

private:
    std::map<std::pair<std::string, std::string>, double> last_;
};

}  // namespace velkor
