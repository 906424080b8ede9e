// What the MeshChat and relay transports share: lines queued and posted in batches by a sender
// thread (a failed batch goes back to the front of the queue), and a poller thread that fetches
// new lines and hands them to the receive callback.
//
// Threads:
// - send() runs on the caller's thread; the call that fills a batch posts it there.
// - The sender thread looks at the queue every half second and flushes when a line waits and
//   `batch_wait` seconds have passed since the last flush.
// - The poller thread runs poll_once() every `poll` seconds and calls the receive callback.
// - stop() runs on the caller's thread: it ends both threads, then flushes once more.
// The queue and the last flush time are guarded by the queue lock, held only for queue
// operations, never during a request. last_error() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/stop_signal.h"
#include "sync/http_client.h"
#include "sync/transport.h"

namespace velkor {

struct HttpTransportSettings {
    double poll = 5.0;         // seconds between polls
    int batch_max = 25;        // queue length at which send() flushes at once
    double batch_wait = 10.0;  // least seconds between two flushes by the sender thread
    double timeout = 8.0;      // seconds, every HTTP request

    // Zero gives the default; a negative or non-finite value throws std::invalid_argument.
    static HttpTransportSettings from(double poll, double batch_max, double batch_wait, double timeout);
};

// The lines a poll hands up: those that begin with "v1|", "hb1|" or "chat1|".
bool accepted_line(std::string_view line);

class HttpBatchTransport : public Transport {
public:
    static constexpr double SENDER_TICK = 0.5;

    ~HttpBatchTransport() override;

    // Starts the poller, then the sender thread. Makes no request and does not fail for an
    // unreachable endpoint. Throws std::logic_error when started before.
    void start() override;
    // Queues the line (an empty text is ignored); flushes on this thread when the queue then
    // holds `batch_max` lines or more. Never throws for a failed post.
    void send(const std::string& text) override;
    // Ends both threads, then posts whatever is queued once more; lines that fail that last
    // post stay queued and are not sent. Never throws. A second stop does nothing.
    void stop() override;

    // Takes whatever is queued as one batch and posts it; on failure the batch goes back to
    // the front of the queue. Never throws.
    void flush();

    std::string last_error() const;
    std::size_t queued() const;
    const HttpTransportSettings& settings() const { return settings_; }

protected:
    // The settings pass through HttpTransportSettings::from (zero: default; negative: throws).
    HttpBatchTransport(HttpTransportSettings settings, std::string log_tag);

    // Posts one batch; throws on failure. Runs on the sender thread or a caller's thread.
    virtual void post_batch(const std::vector<std::string>& batch) = 0;
    // After a post succeeded / failed (the batch is already back in the queue then).
    virtual void flush_succeeded() {}
    virtual void flush_failed() {}
    // One poll, with the poll counter (0 first). Runs on the poller thread; handles its own
    // failures.
    virtual void poll_once(long counter) = 0;
    // The debug line written by start().
    virtual std::string start_line() const = 0;

    // Ends both threads; every derived destructor calls it before its own members go.
    void shutdown();

    void set_last_error(std::string text);
    // Hands an accepted line to the receive callback; a failing callback costs this line only.
    void deliver_accepted(const std::string& line);
    // A request with the transport's time-out. With `cancellable` it gives up once stop() began.
    HttpRequest make_request(std::string method, std::string url, bool cancellable) const;

private:
    void sender_loop();
    void poller_loop();

    const HttpTransportSettings settings_;
    const std::string log_tag_;  // "[MC]" or "[CELL]"
    StopSignal stop_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::thread poller_;
    std::thread sender_;

    mutable std::mutex queue_mutex_;
    std::deque<std::string> queue_;
    std::chrono::steady_clock::time_point last_flush_{};

    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace velkor
