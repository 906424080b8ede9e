#include "radio/meshcore/loop_thread.h"

#include <stdexcept>

#include "common/diag.h"

namespace velkor::meshcore {

LoopThread::LoopThread() : work_(asio::make_work_guard(ctx_)) {
    thread_ = std::thread([this] {
        for (;;) {
            try {
                ctx_.run();
                return;
            } catch (...) {
                // A handler that throws must not end the loop thread; it costs only itself.
                diag("MESH", "loop handler failed: " + describe_current());
            }
        }
    });
}

LoopThread::~LoopThread() {
    stop();
}

void LoopThread::stop() {
    if (in_loop_thread()) throw std::logic_error("LoopThread::stop called on the loop thread");
    work_.reset();
    ctx_.stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace velkor::meshcore
