// Short worker threads for blocking radio calls. Each runs one operation and reports with one
// event; the set joins every finished thread when a new one starts. Closing stops the links the
// operations run on first, which ends them, and then joins them all within one bound.
//
// Window thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace velkor {

class Workers {
public:
    Workers() = default;
    ~Workers() { join_all(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void spawn(std::function<void()> fn) {
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([fn = std::move(fn), done] {
                                try {
                                    fn();
                                } catch (...) {
                                }
                                *done = true;
                            }),
                            done});
    }
    // Joins the threads that have finished.
    void reap() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joins every thread that finishes within `bound`; the ones that do not are let go (they
    // hold what they use) rather than hold the window. Returns how many were let go.
    std::size_t join_within(std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        std::size_t left = 0;
        for (auto& w : threads_) {
            while (!*w.done && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (*w.done) {
                w.thread.join();
            } else {
                w.thread.detach();
                ++left;
            }
        }
        threads_.clear();
        return left;
    }
    void join_all() {
        for (auto& w : threads_)
            if (w.thread.joinable()) w.thread.join();
        threads_.clear();
    }
    std::size_t running() {
        reap();
        return threads_.size();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> threads_;
};

}  // namespace velkor
