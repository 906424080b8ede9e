/*
 * Passes events between threads in the order their posts took the lock.
 */
#include "app/window/ui_queue.h"

#include <utility>

namespace velkor {

void UiQueue::post(UiEvent e) {
    std::lock_guard lock(mu_);
    q_.push_back(std::move(e));
}

std::optional<UiEvent> UiQueue::try_take() {
    std::lock_guard lock(mu_);
    if (q_.empty()) return std::nullopt;
    UiEvent e = std::move(q_.front());
    q_.pop_front();
    return e;
}

// Only a snapshot: another thread may post before the caller uses the count.
std::size_t UiQueue::size() const {
    std::lock_guard lock(mu_);
    return q_.size();
}

}  // namespace velkor
