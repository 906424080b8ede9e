// An Asio io_context run by one background thread until stopped: the "loop
// thread" that owns a companion client.
//
// Threads: construction, executor(), context() and stop() belong to the
// owner's thread; work reaches the loop only through the executor (post,
// co_spawn). stop() blocks until the loop thread has ended, so it must not be
// called from the loop thread itself, and a handler that never returns makes
// it wait for good.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <thread>

namespace velkor::meshcore {

class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    asio::io_context& context() { return ctx_; }
    asio::io_context::executor_type executor() { return ctx_.get_executor(); }
    bool in_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Stops the loop and joins the thread (not from the loop thread itself).
    // Idempotent.
    void stop();

private:
    asio::io_context ctx_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace velkor::meshcore
