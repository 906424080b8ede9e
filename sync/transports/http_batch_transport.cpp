/*
 * Moves lines between a local queue and an HTTP server, leaving the actual requests to derived
 * classes through post_batch() and poll_once(). send() only queues; the sender thread sleeps until
 * next_due_locked() says a batch is due, and flush_one() takes it, posts it and puts it back on
 * failure. The poller runs independently and shares the stop signal with the other side. flush()
 * uses the same flush_one() on the caller's thread, which is how stop() makes its last attempt
 * after both threads were told to end.
 */
#include "sync/transports/http_batch_transport.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sync/meshcore/mesh_debug_log.h"

namespace velkor {

namespace {

// The finite check comes first because NaN would pass a plain "less than 0" test.
double setting(double value, double fallback, const char* name) {
    if (!std::isfinite(value) || value < 0) {
        throw std::invalid_argument(std::string("invalid ") + name + ": must be a number of 0 or more");
    }
    return value == 0 ? fallback : value;
}

// A thread cannot wait for itself: stop() from inside the poller's own receive callback leaves
// that thread to the destructor, which runs on another thread. Only a transport destroyed on
// its own thread has to let it go.
void join_unless_self(std::thread& t, bool from_destructor) {
    if (!t.joinable()) return;
    if (t.get_id() != std::this_thread::get_id()) {
        t.join();
    } else if (from_destructor) {
        t.detach();
    }
}

}  // namespace

HttpTransportSettings HttpTransportSettings::from(double poll, double batch_max, double batch_wait,
                                                  double timeout) {
    HttpTransportSettings d;
    HttpTransportSettings s;
    s.poll = setting(poll, d.poll, "poll");
    s.batch_max = static_cast<int>(setting(batch_max, d.batch_max, "batch_max"));
    // A fraction such as 0.5 is not zero, so it gets no default, but the cast cuts it to 0; a
    // batch needs at least one line.
    if (s.batch_max < 1) s.batch_max = 1;
    s.batch_wait = setting(batch_wait, d.batch_wait, "batch_wait");
    s.timeout = setting(timeout, d.timeout, "timeout");
    return s;
}

bool accepted_line(std::string_view line) {
    return line.starts_with("v1|") || line.starts_with("hb1|") || line.starts_with("chat1|");
}

namespace {

// The four numbers through from(), the batch limits at least 1.
HttpTransportSettings checked(const HttpTransportSettings& s) {
    // A batch_max of 0 becomes the default 25 here, whereas the two limits below have no such
    // rule: 0 becomes 1.
    HttpTransportSettings out = HttpTransportSettings::from(s.poll, s.batch_max, s.batch_wait, s.timeout);
    out.max_batch_lines = std::max(1, s.max_batch_lines);
    out.max_batch_bytes = std::max<std::size_t>(1, s.max_batch_bytes);
    return out;
}

}  // namespace

// batch_lines_ reads settings_, so settings_ must stay declared before it in the class.
HttpBatchTransport::HttpBatchTransport(HttpTransportSettings s, std::string log_tag)
    : settings_(checked(s)),
      log_tag_(std::move(log_tag)),
      batch_lines_(static_cast<std::size_t>(settings_.max_batch_lines)) {}

HttpBatchTransport::~HttpBatchTransport() {
    // Only a backstop: the threads call virtual methods of the derived class, whose destructor
    // must already have ended them. A repeated call finds nothing left to join. Queued lines are
    // not posted here.
    shutdown();
}

void HttpBatchTransport::start() {
    if (started_.exchange(true)) throw std::logic_error("an HTTP transport cannot be started twice");
    {
        std::lock_guard lock(queue_mutex_);
        // Makes batch_wait count from the start instead of from the clock's epoch.
        last_flush_ = Clock::now();
    }
    poller_ = std::thread([this] { poller_loop(); });
    sender_ = std::thread([this] { sender_loop(); });
    dlog(start_line());
}

void HttpBatchTransport::send(const std::string& text) {
    if (text.empty()) return;
    bool wake;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(text);
        // The first line sets the sender's next time (batch_wait after the last flush); a full
        // batch goes at once.
        wake = queue_.size() == 1 || queue_.size() >= static_cast<std::size_t>(settings_.batch_max);
    }
    if (wake) wake_.notify_all();
}

void HttpBatchTransport::stop() {
    if (stopped_.exchange(true)) return;
    end_threads(false);
    // The sender is gone, so no requeue can land after this last flush takes the queue.
    flush();
}

void HttpBatchTransport::end_threads(bool from_destructor) {
    stop_.set();
    {
        // Taken so that the sender cannot miss the wake-up between testing ending_ and going to
        // sleep.
        std::lock_guard lock(queue_mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    join_unless_self(poller_, from_destructor);
    join_unless_self(sender_, from_destructor);
}

void HttpBatchTransport::flush() {
    // Ignores any pending retry wait. A failure ends the loop, otherwise the requeued batch would
    // be tried forever.
    while (queued() > 0 && flush_one()) {
    }
}

bool HttpBatchTransport::flush_one() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(queue_mutex_);
        last_flush_ = Clock::now();
        std::size_t bytes = 0;
        while (!queue_.empty() && batch.size() < batch_lines_) {
            const std::size_t size = queue_.front().size() + 1;
            // With the 16384-byte limit and two lines of 10000 bytes, the first counts 10001 and
            // the second would make 20002, so it stays for the next post. The test for an empty
            // batch lets an oversized line go alone instead of blocking the queue.
            if (!batch.empty() && bytes + size > settings_.max_batch_bytes) break;
            bytes += size;
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        backlog_ = !queue_.empty();
        // Another thread's flush may have emptied the queue in the meantime; that counts as
        // success.
        if (batch.empty()) return true;
    }
    try {
        post_batch(batch);
        {
            std::lock_guard lock(queue_mutex_);
            retry_wait_ = 0;
            retry_at_ = {};
        }
        flush_succeeded();
        return true;
    } catch (const std::exception& e) {
        const std::size_t n = batch.size();
        const auto* http = dynamic_cast<const HttpError*>(&e);
        // A single line cannot be split further, so a 413 for it takes the ordinary retry wait.
        const bool too_large = http && http->status() == 413 && n > 1;
        {
            std::lock_guard lock(queue_mutex_);
            // Back at the front in the old order, ahead of lines queued during the post.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
            backlog_ = true;
            if (too_large) {
                // The server is there and said how to get through: smaller posts, at once.
                batch_lines_ = std::max<std::size_t>(1, n / 2);
            } else {
                // Successive failures wait 1, 2, 4, 8, 16, 32 and then 60 s, since 64 is capped.
                retry_wait_ = retry_wait_ == 0 ? RETRY_FIRST : std::min(RETRY_MAX, retry_wait_ * 2);
                retry_at_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(retry_wait_));
            }
        }
        set_last_error(e.what());
        flush_failed();
        dlog(log_tag_ + " send failed (" + std::to_string(n) + " line(s) requeued): " + e.what());
        return false;
    }
}

std::string HttpBatchTransport::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

std::size_t HttpBatchTransport::queued() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.size();
}

void HttpBatchTransport::set_last_error(std::string text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(text);
}

void HttpBatchTransport::deliver_accepted(const std::string& line) {
    if (!accepted_line(line)) return;
    try {
        deliver(line);
    } catch (...) {
    }
}

HttpRequest HttpBatchTransport::make_request(std::string method, std::string url, bool cancellable) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.timeout = settings_.timeout;
    // The request keeps a pointer to this transport's flag, so it must not outlive the transport.
    if (cancellable) r.cancel = &stop_.flag();
    return r;
}

// The caller must hold the queue lock. A backlog or a full batch is due at once, but the later of
// the two times wins: after a failure with a 4 s wait, even a full batch waits those 4 s.
HttpBatchTransport::Clock::time_point HttpBatchTransport::next_due_locked() const {
    if (queue_.empty()) return Clock::time_point::max();
    Clock::time_point due = last_flush_ + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(settings_.batch_wait));
    if (backlog_ || queue_.size() >= static_cast<std::size_t>(settings_.batch_max))
        due = Clock::time_point::min();
    return std::max(due, retry_at_);
}

void HttpBatchTransport::sender_loop() {
    std::unique_lock lock(queue_mutex_);
    while (!ending_) {
        const Clock::time_point due = next_due_locked();
        if (due <= Clock::now()) {
            // flush_one() takes the queue lock itself, and send() must be able to queue during the
            // post.
            lock.unlock();
            flush_one();
            lock.lock();
        } else if (due == Clock::time_point::max()) {
            // No predicate is needed: after any wake-up, spurious ones included, the loop tests
            // ending_ and works out the due time afresh.
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, due);
        }
    }
}

void HttpBatchTransport::poller_loop() {
    for (long counter = 0; !stop_.is_set(); ++counter) {
        poll_once(counter);
        // The pause starts when a poll has finished, so slow polls never overlap; the stop signal
        // cuts it short.
        if (stop_.wait_for(std::chrono::duration<double>(settings_.poll))) break;
    }
}

}  // namespace velkor
