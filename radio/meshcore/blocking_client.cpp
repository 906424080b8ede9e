/*
 * Lets worker threads use a companion client that lives on the loop thread. The named calls wrap
 * one client operation in a lambda and pass it through call(), which takes the client from
 * require() and waits in run_on_loop; plain, non-coroutine client calls go through
 * run_on_loop_sync instead. A connect must have succeeded first, or require() throws.
 */
#include "radio/meshcore/blocking_client.h"

namespace velkor::meshcore {

// run_on_loop moves a T into its promise, which void cannot do, so the coroutine returns a dummy
// bool. An exception from fn still reaches the caller through that promise.
void run_on_loop_sync(const asio::any_io_executor& ex, std::function<void()> fn,
                      std::chrono::milliseconds wait) {
    run_on_loop<bool>(
        ex,
        [fn = std::move(fn)]() -> asio::awaitable<bool> {
            fn();
            co_return true;
        },
        wait);
}

void BlockingClient::connect_with(std::function<asio::awaitable<std::shared_ptr<CompanionClient>>()> open,
                                  std::chrono::milliseconds wait) {
    // When the open fails or the wait ends first, this throws and client_ keeps what it had
    // before. The mutex is taken only after the wait, so client() on other threads is not held up
    // by a slow connect.
    auto c = run_on_loop<std::shared_ptr<CompanionClient>>(ex_, std::move(open), wait);
    std::lock_guard lock(mu_);
    client_ = std::move(c);
}

void BlockingClient::connect_tcp(const std::string& host, std::uint16_t port, ClientOptions options,
                                 std::chrono::milliseconds wait) {
    // Captured by copy: after a time-out the open may still be running when the caller's strings
    // are gone.
    connect_with([=]() { return CompanionClient::connect_tcp(host, port, options); }, wait);
}

void BlockingClient::connect_serial(const std::string& port_name, ClientOptions options,
                                    std::chrono::milliseconds wait) {
    connect_with([=]() { return CompanionClient::connect_serial(port_name, options); }, wait);
}

void BlockingClient::connect_ble(const std::string& address, ClientOptions options,
                                 std::chrono::milliseconds wait) {
    connect_with([=]() { return CompanionClient::connect_ble(address, options); }, wait);
}

std::shared_ptr<CompanionClient> BlockingClient::client() const {
    std::lock_guard lock(mu_);
    return client_;
}

std::shared_ptr<CompanionClient> BlockingClient::require() const {
    auto c = client();
    if (!c) throw RadioError("not connected");
    return c;
}

Event BlockingClient::call(std::function<asio::awaitable<Event>(CompanionClient&)> op,
                           std::chrono::milliseconds wait) {
    auto c = require();
    // The closure holds its own reference to the client, so an operation that outlives its wait,
    // or a reconnect that replaces client_, does not leave it with a dangling client.
    return run_on_loop<Event>(
        ex_, [c, op = std::move(op)]() -> asio::awaitable<Event> { co_return co_await op(*c); }, wait);
}

Event BlockingClient::get_bat(std::chrono::milliseconds wait) {
    return call([](CompanionClient& c) { return c.get_bat(); }, wait);
}

Event BlockingClient::set_name(const std::string& name, std::chrono::milliseconds wait) {
    return call([name](CompanionClient& c) { return c.set_name(name); }, wait);
}

Event BlockingClient::send_advert(bool flood, std::chrono::milliseconds wait) {
    return call([flood](CompanionClient& c) { return c.send_advert(flood); }, wait);
}

Event BlockingClient::send_chan_msg(std::uint8_t channel, const std::string& text,
                                    std::chrono::milliseconds wait) {
    return call([channel, text](CompanionClient& c) { return c.send_chan_msg(channel, text); }, wait);
}

Event BlockingClient::get_channel(std::uint8_t index, std::chrono::milliseconds wait) {
    return call([index](CompanionClient& c) { return c.get_channel(index); }, wait);
}

std::size_t BlockingClient::channel_text_budget(std::chrono::milliseconds wait) {
    auto c = require();
    auto out = std::make_shared<std::size_t>(0);
    run_on_loop_sync(
        ex_, [out, c] { *out = c->channel_text_budget(); }, wait);
    return *out;
}

std::optional<Record> BlockingClient::self_info(std::chrono::milliseconds wait) {
    auto c = require();
    // Shared: the copy may be taken after this wait has given up.
    auto out = std::make_shared<std::optional<Record>>();
    run_on_loop_sync(
        ex_, [out, c] { *out = c->self_info(); }, wait);
    return *out;
}

CompanionClient::SubscriptionId BlockingClient::subscribe(std::optional<EventType> type,
                                                          CompanionClient::Handler handler,
                                                          std::chrono::milliseconds wait) {
    auto c = require();
    auto id = std::make_shared<CompanionClient::SubscriptionId>(0);
    // The handler may start receiving events before this returns the id. When the wait ends first
    // the caller gets RadioTimeout and no id, though the subscription can still be made
    // afterwards.
    run_on_loop_sync(
        ex_, [id, c, type, h = std::move(handler)] { *id = c->subscribe(type, h); }, wait);
    return *id;
}

void BlockingClient::disconnect(std::chrono::milliseconds wait) {
    auto c = client();
    // Without a connection this returns quietly instead of throwing as require() would. client_ is
    // not cleared afterwards, so later calls still reach the same client object rather than fail
    // with "not connected".
    if (!c) return;
    run_on_loop_sync(
        ex_, [c] { c->disconnect(); }, wait);
}

}  // namespace velkor::meshcore
