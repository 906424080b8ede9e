/*
 * Turns paddle moves into timed key edges on a separate thread. The control thread queues moves
 * and settings under m_ and wakes run(), which swaps the queue out, feeds the moves to the keyer
 * in order and pushes the formed edges into ring_ for the consumer. Between rounds it sleeps until
 * the next edge is due, or until woken when none is.
 */
#include "audio/keyer_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velkor {

namespace {

// A speed below 1 counts as 1 WPM, so zero never divides; 20 WPM gives 1.2e9 / 20 = 60,000,000 ns.
std::int64_t dit_ns(double wpm) {
    return static_cast<std::int64_t>(std::llround(1.2e9 / std::max(1.0, wpm)));
}

}  // namespace

double KeyerThread::seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t KeyerThread::ticks(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// thread_ is the last member declared, so the lock, queue and ring that run() uses exist before it
// starts.
KeyerThread::KeyerThread(Clock clock) : clock_(clock), thread_([this] { run(); }) {}

KeyerThread::~KeyerThread() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void KeyerThread::configure(bool on, KeyerMode mode, double wpm) {
    {
        std::lock_guard lock(m_);
        on_ = on;
        mode_ = mode;
        dit_ns_ = dit_ns(wpm);
        cfg_changed_ = true;
        if (!on) {
            // Whatever is held counts as let go from now, here too: a release that comes while
            // switched off changes nothing, and the next press after it is a press.
            const std::int64_t now = ticks(clock_());
            for (Paddle p : {Paddle::Dit, Paddle::Dah}) {
                bool& held = paddles_[static_cast<int>(p)];
                if (held) moves_.push_back({p, false, now});
                held = false;
            }
        }
    }
    cv_.notify_all();
}

void KeyerThread::paddle(Paddle p, bool down, double t) {
    {
        std::lock_guard lock(m_);
        bool& held = paddles_[static_cast<int>(p)];
        if (held == down) return;
        held = down;
        if (!on_) return;
        moves_.push_back({p, down, ticks(t)});
        if (down) busy_ = true;
    }
    cv_.notify_all();
}

bool KeyerThread::busy() const {
    std::lock_guard lock(m_);
    return busy_;
}

void KeyerThread::drain(Keyer& k, std::int64_t until, bool& run_on) {
    while (auto e = k.next(until)) {
        ring_.push(KeyerReport::edge(*e, double(e->at) * 1e-9));
        if (e->down) run_on = true;
    }
}

void KeyerThread::run() {
    // Time starts at the first paddle move; the moves' own times place every element.
    Keyer k(KeyerMode::IambicB, dit_ns_, 0);
    bool run_on = false;
    std::vector<Move> moves;
    std::unique_lock lock(m_);
    for (;;) {
        if (stop_) return;
        if (cfg_changed_) {
            k.set_mode(mode_);
            k.set_dit(dit_ns_);
            cfg_changed_ = false;
        }
        moves.swap(moves_);
        lock.unlock();

        for (const Move& mv : moves) {
            // Edges due before the move are formed first. A move can be stamped earlier than the
            // keyer has already run to; max keeps the time from going back.
            drain(k, std::max(mv.at, k.now()), run_on);
            k.paddle(mv.p, mv.down);
        }
        moves.clear();
        drain(k, ticks(clock_()), run_on);
        const bool idle = k.idle();
        // run_on limits this to one Idle per run; otherwise every wake-up of an idle keyer would
        // report another.
        if (idle && run_on) {
            run_on = false;
            ring_.push(KeyerReport::idle(k.now(), double(k.now()) * 1e-9));
        }
        const std::optional<std::int64_t> due = k.next_due();

        lock.lock();
        // A press queued while the lock was free has set busy_ again, and idle does not know of it
        // yet.
        if (idle && moves_.empty()) busy_ = false;
        if (!moves_.empty() || cfg_changed_ || stop_) continue;
        if (due) {
            // An edge that fell due meanwhile gives a negative difference; 0 makes the loop go
            // round at once.
            const auto wait = std::chrono::nanoseconds(std::max<std::int64_t>(0, *due - ticks(clock_())));
            cv_.wait_for(lock, wait, [this] { return stop_ || cfg_changed_ || !moves_.empty(); });
        } else {
            cv_.wait(lock, [this] { return stop_ || cfg_changed_ || !moves_.empty(); });
        }
    }
}

}  // namespace velkor
