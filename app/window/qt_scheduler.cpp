/*
 * Runs callbacks on single-shot timers drawn from a pool of slots that grows only when no slot is
 * free. Firing and cancelling both hand the slot back through release(), which zeroes its id.
 */
#include "app/window/qt_scheduler.h"

#include <QTimer>
#include <utility>

namespace velkor {

struct QtScheduler::Slot {
    QTimer timer;
    TimerId id = 0;  // 0: free
    std::function<void()> fn;
};

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() {
    for (auto& s : slots_) s->timer.stop();
}

TimerId QtScheduler::after(int ms, std::function<void()> fn) {
    Slot* s = nullptr;
    if (!free_.empty()) {
        s = free_.back();
        free_.pop_back();
    } else {
        slots_.push_back(std::make_unique<Slot>());
        s = slots_.back().get();
        s->timer.setSingleShot(true);
        s->timer.setTimerType(Qt::PreciseTimer);
        // Connected once per slot and kept for every reuse. The captured pointer stays good while
        // slots_ grows, because each slot is its own allocation.
        QObject::connect(&s->timer, &QTimer::timeout, &s->timer, [this, s]() {
            // Free before running: the function may ask for a timer (the beat re-arms itself).
            std::function<void()> run = std::exchange(s->fn, nullptr);
            release(*s);
            if (run) run();
        });
    }
    // Ids are not reused with the slot: after timer 1 ran and its slot became 2, cancel(1) matches
    // nothing.
    s->id = next_++;
    s->fn = std::move(fn);
    s->timer.start(ms);
    return s->id;
}

void QtScheduler::cancel(TimerId id) {
    if (id == 0) return;
    for (auto& s : slots_) {
        if (s->id != id) continue;
        s->timer.stop();
        s->fn = nullptr;
        release(*s);
        return;
    }
}

void QtScheduler::release(Slot& s) {
    s.id = 0;
    free_.push_back(&s);
}

}  // namespace velkor
