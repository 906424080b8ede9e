// The UI event queue: events posted by any thread, drained on the window thread.
//
// Threads: post() from any thread; try_take() and size() from the window thread (size() from any
// thread is safe too). Nothing here blocks beyond a short lock held only to link an event in or
// out. The window owns the queue through a shared pointer and hands copies of that pointer to
// every worker that posts (the player's completions, radio callbacks), so a worker that finishes
// after the window has gone posts into a queue that nobody drains instead of freed memory.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "app/window/ui_events.h"

namespace velkor {

// Unbounded first-in first-out queue, safe for many producers. Posting never waits for the
// consumer and never fails.
class UiQueue {
public:
    void post(UiEvent e);
    // The oldest event, or nothing when the queue is empty; never waits.
    std::optional<UiEvent> try_take();
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::deque<UiEvent> q_;
};

}  // namespace velkor
