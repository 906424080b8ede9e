/*
 * Runs one-shot callbacks on Qt timers, kept by id until they fire or are cancelled.
 */
#include "app/scheduler.h"

#include <QTimer>

namespace velkor {

QtScheduler::~QtScheduler() {
    for (auto& [id, t] : timers_) {
        t->stop();
        delete t;
    }
}

TimerId QtScheduler::after(int ms, std::function<void()> fn) {
    const TimerId id = next_++;
    auto* t = new QTimer();
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    QObject::connect(t, &QTimer::timeout, t, [this, id, t, fn = std::move(fn)]() {
        // The entry goes before fn runs, so cancelling this id from inside fn does nothing.
        // deleteLater is needed because the timer is still emitting.
        timers_.erase(id);
        t->deleteLater();
        fn();
    });
    timers_[id] = t;
    t->start(ms);
    return id;
}

void QtScheduler::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace velkor
