// What the MeshChat and relay transports share: lines queued and posted in batches by a sender
// thread (a failed batch goes back to the front of the queue), and a poller thread that fetches
// new lines and hands them to the receive callback.
//
// Threads:
// - send() runs on the caller's thread and only queues: the radio's event loop forwards lines
//   through a gateway, and a post there would stall it for the whole time-out. The call that
//   fills a batch wakes the sender thread.
// - The sender thread posts a batch when `batch_max` lines wait or `batch_wait` seconds have
//   passed since the last flush. A batch is bounded (max_batch_lines, max_batch_bytes), oldest
//   lines first; while lines are left behind, the next batch follows as soon as the server took
//   the last one, so a backlog drains batch by batch. After a failed post it waits before the
//   next try, 1 s doubling to 60 s, until a post succeeds. A 413 answer halves the batch.
// - The poller thread runs poll_once() every `poll` seconds and calls the receive callback.
// - stop() runs on any thread, the poller's own too (from inside the receive callback): it
//   ends both threads, then posts what is queued once more. A thread cannot wait for itself, so
//   the poller that called stop() is waited for by the destructor; never destroy a transport
//   from inside its own receive callback.
// The queue, the last flush time and the retry state are guarded by the queue lock, held only
// for queue operations, never during a request. last_error() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/stop_signal.h"
#include "sync/transport.h"
#include "sync/transports/http_client.h"

namespace velkor {

struct HttpTransportSettings {
    double poll = 5.0;         // seconds between polls
    int batch_max = 25;        // queue length at which send() flushes at once
    double batch_wait = 10.0;  // least seconds between two flushes by the sender thread
    double timeout = 8.0;      // seconds, every HTTP request
    // The most one post carries: lines, and bytes of line text (each line and its separator,
    // before the request's own encoding; a single longer line still goes alone).
    int max_batch_lines = 100;
    std::size_t max_batch_bytes = 16 * 1024;

    // Zero gives the default; a negative or non-finite value throws std::invalid_argument.
    static HttpTransportSettings from(double poll, double batch_max, double batch_wait, double timeout);
};

// The lines a poll hands up: those that begin with "v1|", "hb1|" or "chat1|".
bool accepted_line(std::string_view line);

class HttpBatchTransport : public Transport {
public:
    // The wait after a failed post: the first, and the most it doubles to.
    static constexpr double RETRY_FIRST = 1.0;
    static constexpr double RETRY_MAX = 60.0;

    ~HttpBatchTransport() override;

    // Starts the poller, then the sender thread. Makes no request and does not fail for an
    // unreachable endpoint. Throws std::logic_error when started before.
    void start() override;
    // Queues the line (an empty text is ignored) and returns; wakes the sender thread for the
    // first line and when the queue then holds `batch_max` lines or more. Makes no request.
    void send(const std::string& text) override;
    // Ends both threads, then posts whatever is queued once more, batch after batch, until a
    // post fails; lines that fail stay queued and are not sent. Never throws. A second stop
    // does nothing.
    void stop() override;

    // Posts what is queued on this thread, batch after batch, until the queue is empty or a
    // post fails (the failed batch goes back to the front of the queue). Never throws.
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
    void shutdown() { end_threads(true); }

    void set_last_error(std::string text);
    // Hands an accepted line to the receive callback; a failing callback costs this line only.
    void deliver_accepted(const std::string& line);
    // A request with the transport's time-out. With `cancellable` it gives up once stop() began.
    HttpRequest make_request(std::string method, std::string url, bool cancellable) const;

private:
    using Clock = std::chrono::steady_clock;

    void sender_loop();
    void poller_loop();
    // Takes one bounded batch and posts it; true when the post succeeded.
    bool flush_one();
    // When the sender thread should post next; Clock::time_point::max() when nothing waits.
    Clock::time_point next_due_locked() const;
    void end_threads(bool from_destructor);

    const HttpTransportSettings settings_;
    const std::string log_tag_;  // "[MC]" or "[CELL]"
    StopSignal stop_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopped_{false};
    std::thread poller_;
    std::thread sender_;

    mutable std::mutex queue_mutex_;
    std::condition_variable wake_;  // the sender thread's wait
    bool ending_ = false;           // the sender thread ends
    std::deque<std::string> queue_;
    Clock::time_point last_flush_{};
    bool backlog_ = false;          // lines wait that are due now: post them as soon as possible
    Clock::time_point retry_at_{};  // no post before this after a failure
    double retry_wait_ = 0;         // seconds of the last wait after a failure; 0 after a success
    std::size_t batch_lines_ = 0;   // lines one post may carry now (halved by a 413)

    mutable std::mutex error_mutex_;
    std::string last_error_;
};

}  // namespace velkor
