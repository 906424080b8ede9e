// The UI event queue: (kind, argument) events posted by any thread, drained on the window thread.
#pragma once

#include <any>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace velkor {

struct UiEvent {
    std::string kind;
    std::any arg;
};

// Unbounded first-in first-out queue, safe for many producers. Posting never waits for the
// consumer and never fails; the lock is held only to link the event in.
class UiQueue {
public:
    void post(std::string kind, std::any arg = {});
    // The oldest event, or nothing when the queue is empty; never waits.
    std::optional<UiEvent> try_take();
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::deque<UiEvent> q_;
};

}  // namespace velkor
