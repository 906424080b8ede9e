// Helpers for client tests: a loop thread that runs the client, a way to run
// a coroutine there and wait, and a thread-safe log of received events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/companion_client.h"
#include "radio/meshcore/loop_thread.h"

namespace velkor::meshcore::testing {

using namespace std::chrono_literals;

// Runs f() on the loop and waits (generously: tests never assert timings).
template <class T>
T on_loop(LoopThread& loop, std::function<asio::awaitable<T>()> f, std::chrono::milliseconds wait = 20s) {
    return run_on_loop<T>(loop.executor(), std::move(f), wait);
}

inline void on_loop_sync(LoopThread& loop, std::function<void()> f) {
    run_on_loop_sync(loop.executor(), std::move(f), 20s);
}

// Collects events (from the loop thread) for checks on the test thread. The
// handler shares the log's state, so it stays safe after the log is gone.
class EventLog {
public:
    CompanionClient::Handler handler() {
        return [st = st_](const Event& ev) {
            {
                std::lock_guard lock(st->mu);
                st->events.push_back(ev);
            }
            st->cv.notify_all();
        };
    }

    std::vector<Event> events() const {
        std::lock_guard lock(st_->mu);
        return st_->events;
    }

    std::vector<Event> of(EventType t) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.type == t) out.push_back(e);
        return out;
    }

    // Waits for the first event (from index `from`) that satisfies pred.
    std::optional<Event> wait_for(std::function<bool(const Event&)> pred,
                                  std::chrono::milliseconds timeout = 10s, std::size_t from = 0) const {
        std::unique_lock lock(st_->mu);
        std::optional<Event> found;
        st_->cv.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < st_->events.size(); ++i)
                if (pred(st_->events[i])) {
                    found = st_->events[i];
                    return true;
                }
            return false;
        });
        return found;
    }

    std::optional<Event> wait_for_type(EventType t, std::chrono::milliseconds timeout = 10s) const {
        return wait_for([t](const Event& e) { return e.type == t; }, timeout);
    }

    std::size_t size() const {
        std::lock_guard lock(st_->mu);
        return st_->events.size();
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<Event> events;
    };
    std::shared_ptr<State> st_ = std::make_shared<State>();
};

inline std::string text_field(const Event& e, std::string_view key) {
    const Value* v = e.get(key);
    return v && v->is_text() ? v->as_text() : std::string();
}

inline std::optional<std::int64_t> int_field(const Event& e, std::string_view key) {
    const Value* v = e.get(key);
    if (v && v->is_int()) return v->as_int();
    return std::nullopt;
}

}  // namespace velkor::meshcore::testing
