/*
 * Moves lines between a queue and an HTTP endpoint with two threads, while derived classes supply
 * the actual requests. send() fills the queue; flush() empties it in one batch, called by send()
 * when the queue is full, by the sender thread when enough time has passed, and by stop() at the
 * end. The poller calls poll_once at a fixed pace. One stop signal ends both loops.
 */
#include "sync/http_batch_transport.h"

#include <cmath>
#include <stdexcept>

#include "sync/mesh_debug_log.h"

namespace velkor {

namespace {

// The finite test comes first, because NaN would pass the comparison with 0.
double setting(double value, double fallback, const char* name) {
    if (!std::isfinite(value) || value < 0) {
        throw std::invalid_argument(std::string("invalid ") + name + ": must be a number of 0 or more");
    }
    return value == 0 ? fallback : value;
}

// A thread that joined itself would wait for its own end. A thread never started, or already
// joined, is skipped, so shutdown can run more than once.
void join_unless_self(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // stop() called from a receive callback: the thread ends by itself
    } else {
        t.join();
    }
}

}  // namespace

HttpTransportSettings HttpTransportSettings::from(double poll, double batch_max, double batch_wait,
                                                  double timeout) {
    HttpTransportSettings d;
    HttpTransportSettings s;
    s.poll = setting(poll, d.poll, "poll");
    s.batch_max = static_cast<int>(setting(batch_max, d.batch_max, "batch_max"));
    // The cast drops the fraction, so 0.5 becomes 0 and is raised to 1 here.
    if (s.batch_max < 1) s.batch_max = 1;
    s.batch_wait = setting(batch_wait, d.batch_wait, "batch_wait");
    s.timeout = setting(timeout, d.timeout, "timeout");
    return s;
}

bool accepted_line(std::string_view line) {
    return line.starts_with("v1|") || line.starts_with("hb1|") || line.starts_with("chat1|");
}

HttpBatchTransport::HttpBatchTransport(HttpTransportSettings s, std::string log_tag)
    : settings_(HttpTransportSettings::from(s.poll, s.batch_max, s.batch_wait, s.timeout)),
      log_tag_(std::move(log_tag)) {}

// Derived destructors must have called shutdown already: the loops call virtual functions whose
// derived versions are gone by now. Queued lines are not posted here; only stop() does that.
HttpBatchTransport::~HttpBatchTransport() {
    shutdown();
}

void HttpBatchTransport::start() {
    // The flag is not reset by stop(), so a stopped transport cannot be started again.
    if (started_.exchange(true)) throw std::logic_error("an HTTP transport cannot be started twice");
    {
        std::lock_guard lock(queue_mutex_);
        // Counts as a flush, so the first lines also wait up to `batch_wait` for company.
        last_flush_ = std::chrono::steady_clock::now();
    }
    poller_ = std::thread([this] { poller_loop(); });
    sender_ = std::thread([this] { sender_loop(); });
    dlog(start_line());
}

void HttpBatchTransport::send(const std::string& text) {
    if (text.empty()) return;
    bool full;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(text);
        full = queue_.size() >= static_cast<std::size_t>(settings_.batch_max);
    }
    // Called after the lock is released, because flush() takes the same lock, which is not
    // recursive.
    if (full) flush();
}

void HttpBatchTransport::stop() {
    if (stopped_.exchange(true)) return;
    shutdown();
    // The threads are gone, so no requeue can land after this last flush takes the queue.
    flush();
}

void HttpBatchTransport::shutdown() {
    stop_.set();
    join_unless_self(poller_);
    join_unless_self(sender_);
}

void HttpBatchTransport::flush() {
    std::vector<std::string> batch;
    {
        std::lock_guard lock(queue_mutex_);
        // Set before the post and also when the queue is empty, so after a failure the sender
        // thread waits a full `batch_wait` before it tries again.
        last_flush_ = std::chrono::steady_clock::now();
        if (queue_.empty()) return;
        batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
    }
    try {
        post_batch(batch);
        flush_succeeded();
    } catch (const std::exception& e) {
        const std::size_t n = batch.size();
        {
            std::lock_guard lock(queue_mutex_);
            // Put back in front to keep the order: if a and b fail while c was queued meanwhile,
            // the queue reads a, b, c.
            queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
        }
        set_last_error(e.what());
        flush_failed();
        dlog(log_tag_ + " send failed (" + std::to_string(n) + " line(s) requeued): " + e.what());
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
    // Points into this transport, so the request must not outlive it. The last flush in stop()
    // runs with the signal already set, so a cancellable post would be given up there.
    if (cancellable) r.cancel = &stop_.flag();
    return r;
}

void HttpBatchTransport::sender_loop() {
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settings_.batch_wait));
    // Waiting on the stop signal instead of sleeping lets stop() end the loop at once. With a
    // `batch_wait` of 10 seconds, a waiting batch is noticed up to about half a second late.
    while (!stop_.wait_for(std::chrono::duration<double>(SENDER_TICK))) {
        bool due;
        {
            std::lock_guard lock(queue_mutex_);
            due = !queue_.empty() && std::chrono::steady_clock::now() - last_flush_ >= wait;
        }
        if (due) flush();
    }
}

void HttpBatchTransport::poller_loop() {
    for (long counter = 0; !stop_.is_set(); ++counter) {
        // The first poll comes at once; the pause follows each poll, so a slow request delays the
        // next one and polls never overlap.
        poll_once(counter);
        if (stop_.wait_for(std::chrono::duration<double>(settings_.poll))) break;
    }
}

}  // namespace velkor
