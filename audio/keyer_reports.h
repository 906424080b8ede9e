// What a paddle keyer tells the window: each key edge it formed and the moment it fell idle, in
// order, through a fixed ring that one thread fills and one other thread empties without locks
// or allocation (the filling thread may be the audio thread). A run can also end lost: the stream
// whose blocks formed it stopped, so its last edges will never come and an element still down is
// to be discarded.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "morse/keyer.h"

namespace velkor {

struct KeyerReport {
    enum class Kind : std::uint8_t { Down, Up, Idle, Lost };
    Kind kind = Kind::Idle;
    KeyerElement element = KeyerElement::Dit;
    std::int64_t tick = 0;  // on the keyer's own clock (samples of the stream, or nanoseconds)
    double t = 0;           // seconds on the caller's monotonic clock

    // The report of a key edge, and of the keyer falling idle, at time t.
    static KeyerReport edge(const KeyerEdge& e, double t) {
        return {e.down ? Kind::Down : Kind::Up, e.element, e.at, t};
    }
    static KeyerReport idle(std::int64_t tick, double t) { return {Kind::Idle, KeyerElement::Dit, tick, t}; }
    static KeyerReport lost(double t) { return {Kind::Lost, KeyerElement::Dit, 0, t}; }
};

class KeyerReportRing {
public:
    static constexpr std::size_t CAPACITY = 512;  // far more than a window beat's worth

    // Producer thread. A full ring drops the report and counts it.
    void push(const KeyerReport& r) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t next = (head + 1) % CAPACITY;
        if (next == tail_.load(std::memory_order_acquire)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        slots_[head] = r;
        head_.store(next, std::memory_order_release);
    }
    // Consumer thread: takes up to `max` reports, oldest first.
    std::size_t pop(KeyerReport* out, std::size_t max) noexcept {
        std::size_t n = 0;
        std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        while (n < max && tail != head) {
            out[n++] = slots_[tail];
            tail = (tail + 1) % CAPACITY;
        }
        tail_.store(tail, std::memory_order_release);
        return n;
    }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    std::array<KeyerReport, CAPACITY> slots_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace velkor
