// The window's timers: the Scheduler interface on the window toolkit's timers.
//
// Window thread only.
#pragma once

#include <memory>
#include <vector>

#include "app/engine/scheduler.h"

namespace velkor {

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
