// Runs a function when the scope it guards ends, also the scope of a coroutine. A named type
// with linkage rather than a local struct: GCC warns about a local type held in a coroutine's
// frame once the source is compiled in a batch.
//
// Used on one thread: the function runs on the thread that ends the scope. It must not throw.
#pragma once

#include <functional>
#include <utility>

namespace velkor {

class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}
    ~ScopeExit() {
        if (on_exit_) on_exit_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    std::function<void()> on_exit_;
};

}  // namespace velkor
