/*
 * Looks ids up in a set and forgets them in the queue's arrival order.
 */
#include "radio/direct_seen.h"

namespace velkor {

bool DirectSeen::first_time(const DirectId& id) {
    if (!seen_.insert(id).second) return false;
    order_.push_back(id);
    if (order_.size() > KEEP) {
        // Must precede the pop, which destroys the key used here.
        seen_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

}  // namespace velkor
