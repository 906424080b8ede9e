// Lines heard by the simulator's transports, handed from their reader threads to the
// window thread: each transport's receive callback only pushes (station id, line) here,
// and the window drains it on a timer, so that nodes, tables and widgets are touched on
// the window thread alone.
//
// Threads: push from any thread; drain from the window thread.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace velkor {

class InboundQueue {
public:
    using Item = std::pair<std::string, std::string>;  // (station id, line)

    void push(std::string station, std::string line) {
        std::lock_guard lock(mutex_);
        items_.emplace_back(std::move(station), std::move(line));
    }

    std::deque<Item> drain() {
        std::lock_guard lock(mutex_);
        std::deque<Item> out;
        out.swap(items_);
        return out;
    }

private:
    std::mutex mutex_;
    std::deque<Item> items_;
};

}  // namespace velkor
