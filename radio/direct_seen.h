// The direct messages already passed on, so that none is shown twice. A direct message is its
// sender's key prefix, its text and the sender's timestamp: every copy the radio queues of one
// message (the sender repeats a message whose acknowledgement it missed) carries all three
// unchanged, while a message sent again is stamped anew. No clock: a copy may be read long after
// the first (a queue drained at the next connect), so the newest KEEP messages are remembered
// however old they are.
//
// Used on one thread only (the radio link's loop thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <tuple>

namespace velkor {

struct DirectId {
    std::string pubkey_prefix;
    std::string text;
    std::uint32_t sender_timestamp = 0;

    auto operator<=>(const DirectId&) const = default;
};

class DirectSeen {
public:
    static constexpr std::size_t KEEP = 512;

    // True the first time a message is seen; false for every later copy of it.
    bool first_time(const DirectId& id);

    std::size_t size() const { return order_.size(); }

private:
    std::set<DirectId> seen_;
    std::deque<DirectId> order_;  // oldest first, for forgetting beyond KEEP
};

}  // namespace velkor
