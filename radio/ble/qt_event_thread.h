// The one thread of a program that runs a Qt event loop for Bluetooth LE work (Qt Bluetooth and
// QtDBus objects live there). In a program that has a QCoreApplication already (the terminal)
// it is a QThread of that application; in one without (the developer tool, the simulator, the
// tests) it makes its own QCoreApplication and runs it.
//
// Threads: instance(), post() and call() may be called from any thread; call() from the Qt
// thread itself runs the function at once. shutdown() from any thread but the Qt thread; after
// it, post() drops the work and call() throws.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velkor::ble {

class QtEventThread {
public:
    static QtEventThread& instance();

    // Runs f on the Qt thread soon. False when the thread has been shut down.
    bool post(std::function<void()> f);

    // Runs f on the Qt thread and returns its result (or rethrows what it threw).
    template <class F>
    auto call(F f) -> decltype(f()) {
        using R = decltype(f());
        if (in_thread()) return f();
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
        auto result = task->get_future();
        if (!post([task] { (*task)(); })) throw std::runtime_error("the Bluetooth thread has stopped");
        return result.get();
    }

    // Asked without Qt: a thread that Qt has not seen stays unknown to it (Qt keeps what it
    // learns about a thread until the thread ends, and the main thread never does).
    bool in_thread() const { return std::this_thread::get_id() == loop_id_; }
    // A QObject that lives on the Qt thread: the context of queued calls and the parent of
    // nothing (objects made there are owned by their users).
    QObject* context() const { return context_; }

    // Ends the event loop and joins the thread. Idempotent.
    void shutdown();
    // The same for a program's last lines, when the thread was ever made (nothing otherwise). A
    // program that used Bluetooth calls it before main returns: at exit, Qt's own global objects
    // may already be gone while the thread still runs.
    static void shutdown_if_started();

    ~QtEventThread();

private:
    QtEventThread();

    std::mutex mutex_;
    bool stopped_ = false;
    QObject* context_ = nullptr;
    std::thread::id loop_id_;     // the thread context_ lives on
    QThread* qthread_ = nullptr;  // when the program has its own application
    std::thread own_;             // when this thread made the application
};

}  // namespace velkor::ble
