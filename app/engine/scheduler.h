// One-shot timers on the window thread, behind an interface so that tests can run them on a
// clock of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace velkor {

using TimerId = std::uint64_t;

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs fn once, ms milliseconds from now, on the window thread.
    virtual TimerId after(int ms, std::function<void()> fn) = 0;
    // Cancels a timer; one that has run or was cancelled already is ignored.
    virtual void cancel(TimerId id) = 0;
};

// Timers of the window toolkit. A timer that has run or was cancelled is kept for the next
// request rather than deleted: the 20 ms beat asks one every beat for the window's whole life.
class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    TimerId after(int ms, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    struct Slot;
    void release(Slot& s);

    TimerId next_ = 1;
    std::vector<std::unique_ptr<Slot>> slots_;  // every timer made, running or free
    std::vector<Slot*> free_;
};

}  // namespace velkor
