// Short worker threads for blocking radio calls. Each runs one bounded operation and reports
// with one event; the set joins every finished thread when a new one starts and all of them
// when it is destroyed (each is bounded by the operation it runs).
//
// Window thread only.
#pragma once

#include <atomic>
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
