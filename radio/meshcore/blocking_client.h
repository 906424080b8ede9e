// Calling the companion client from threads other than its loop thread: each
// call is handed to the loop and waited for with a time-out. A call that
// outlives its wait goes on running on the loop; the caller gets RadioTimeout.
//
// Threads: every BlockingClient member may be called from any thread except
// the loop thread (that would wait for itself: std::logic_error), and each
// blocks its caller for at most its `wait` (connect: the whole open and
// handshake). The client itself is touched only on the loop thread; the
// pointer to it is guarded by a mutex held only while it is copied. Event
// handlers given to subscribe() run on the loop thread and must not block.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "radio/meshcore/companion_client.h"

namespace velkor::meshcore {

class RadioTimeout : public RadioError {
public:
    using RadioError::RadioError;
};

// Runs op() as a coroutine on the loop of `ex` and waits up to `wait` for its
// result. Rethrows what op throws; throws RadioTimeout when the wait ends
// first, and std::logic_error when called on the loop thread itself (it would
// wait for itself).
template <class T>
T run_on_loop(const asio::any_io_executor& ex, std::function<asio::awaitable<T>()> op,
              std::chrono::milliseconds wait) {
    if (auto io = ex.target<asio::io_context::executor_type>(); io && io->running_in_this_thread())
        throw std::logic_error("blocking radio call on the radio loop thread");
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(ex, std::move(op), [promise](std::exception_ptr e, T value) {
        if (e)
            promise->set_exception(e);
        else
            promise->set_value(std::move(value));
    });
    if (future.wait_for(wait) != std::future_status::ready)
        throw RadioTimeout("radio call did not finish within " + std::to_string(wait.count()) + " ms");
    return future.get();
}

// Runs a plain function on the loop and waits for it.
void run_on_loop_sync(const asio::any_io_executor& ex, std::function<void()> fn,
                      std::chrono::milliseconds wait);

// A companion client driven from worker threads.
class BlockingClient {
public:
    explicit BlockingClient(asio::any_io_executor loop) : ex_(std::move(loop)) {}

    // Each throws RadioError (RadioTimeout when the wait ends first).
    void connect_tcp(const std::string& host, std::uint16_t port, ClientOptions options,
                     std::chrono::milliseconds wait);
    void connect_serial(const std::string& port_name, ClientOptions options, std::chrono::milliseconds wait);
    void connect_ble(const std::string& address, ClientOptions options, std::chrono::milliseconds wait);

    // Runs op(client) on the loop; throws RadioError("not connected") when no
    // connection was made.
    Event call(std::function<asio::awaitable<Event>(CompanionClient&)> op, std::chrono::milliseconds wait);
    Event get_bat(std::chrono::milliseconds wait);
    Event set_name(const std::string& name, std::chrono::milliseconds wait);
    Event send_advert(bool flood, std::chrono::milliseconds wait);
    Event send_chan_msg(std::uint8_t channel, const std::string& text, std::chrono::milliseconds wait);
    Event get_channel(std::uint8_t index, std::chrono::milliseconds wait);
    // The client's channel_text_budget(), taken on the loop.
    std::size_t channel_text_budget(std::chrono::milliseconds wait);
    // A copy of the last self information, taken on the loop.
    std::optional<Record> self_info(std::chrono::milliseconds wait);
    // Subscribes on the loop; the handler runs on the loop thread.
    CompanionClient::SubscriptionId subscribe(std::optional<EventType> type, CompanionClient::Handler handler,
                                              std::chrono::milliseconds wait);
    void disconnect(std::chrono::milliseconds wait);

    // The client, for code that runs on the loop thread (nullptr before connect).
    std::shared_ptr<CompanionClient> client() const;
    const asio::any_io_executor& executor() const { return ex_; }

private:
    void connect_with(std::function<asio::awaitable<std::shared_ptr<CompanionClient>>()> open,
                      std::chrono::milliseconds wait);
    std::shared_ptr<CompanionClient> require() const;

    asio::any_io_executor ex_;
    mutable std::mutex mu_;
    std::shared_ptr<CompanionClient> client_;
};

}  // namespace velkor::meshcore
