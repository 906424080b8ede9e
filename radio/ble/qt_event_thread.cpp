/*
 * Starts one thread with a Qt event loop, feeds it work and ends it. The constructor picks a
 * QThread or a plain thread with its own application, and returns only when the context object and
 * the thread's id are known. post() queues work to that context; shutdown() refuses new work, lets
 * the loop drain, then joins.
 */
#include "radio/ble/qt_event_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <atomic>

namespace velkor::ble {

namespace {
constexpr int kDrainMs = 100;
}  // namespace

namespace {
std::atomic<QtEventThread*> g_started{nullptr};
}  // namespace

QtEventThread& QtEventThread::instance() {
    static QtEventThread thread;
    // Lets shutdown_if_started() find the thread without instance(), which would create it.
    g_started = &thread;
    return thread;
}

void QtEventThread::shutdown_if_started() {
    if (QtEventThread* t = g_started.load()) t->shutdown();
}

QtEventThread::QtEventThread() {
    if (QCoreApplication::instance()) {
        qthread_ = new QThread;
        qthread_->setObjectName("velkor-ble");
        context_ = new QObject;
        context_->moveToThread(qthread_);
        QObject::connect(qthread_, &QThread::finished, context_, &QObject::deleteLater);
        qthread_->start();
        std::promise<std::thread::id> id;
        QMetaObject::invokeMethod(
            context_, [&id] { id.set_value(std::this_thread::get_id()); }, Qt::QueuedConnection);
        // Waits until the new loop has run the queued call, so the reference to the local promise
        // stays valid.
        loop_id_ = id.get_future().get();
        return;
    }
    std::promise<QObject*> ready;
    own_ = std::thread([&ready] {
        // Static because QCoreApplication keeps referring to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "velkor";
        static char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        auto* context = new QObject;
        ready.set_value(context);
        app.exec();
        delete context;
    });
    context_ = ready.get_future().get();
    loop_id_ = own_.get_id();
}

QtEventThread::~QtEventThread() {
    shutdown();
}

bool QtEventThread::post(std::function<void()> f) {
    // Held while queueing too: work accepted here is in the queue before shutdown() can add its
    // quit step.
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    return QMetaObject::invokeMethod(context_, std::move(f), Qt::QueuedConnection);
}

void QtEventThread::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // What the last users handed over (a session to delete, Qt's own clean-up after a
    // disconnect, zero-time timers) runs before the loop ends; nothing new comes any more.
    auto* thread = qthread_;
    QMetaObject::invokeMethod(
        context_,
        [thread] {
            // The timer starts on the loop's own thread, after work queued earlier, and leaves the
            // loop running another 100 ms.
            QTimer::singleShot(kDrainMs, [thread] {
                if (thread)
                    thread->quit();
                else
                    QCoreApplication::quit();
            });
        },
        Qt::QueuedConnection);
    if (qthread_) {
        qthread_->wait();
        delete qthread_;
        qthread_ = nullptr;
    } else if (own_.joinable()) {
        own_.join();
    }
    context_ = nullptr;
}

}  // namespace velkor::ble
