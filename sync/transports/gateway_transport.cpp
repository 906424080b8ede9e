/*
 * Bridges two transports: each line heard on one bus passes the seen map, goes up to the
 * application and then out on the other bus. Lines bound for the relay are sent directly, while
 * lines bound for the radio go through a numbered queue that both the relay's thread and the retry
 * thread drain. start() wires the handlers before any bus runs, and stop() ends the retry thread
 * before the buses. When both are needed, the drain lock is taken before the held lock, and
 * neither the held nor the seen lock is kept during a send.
 */
#include "sync/transports/gateway_transport.h"

#include <chrono>
#include <limits>
#include <typeinfo>

#ifdef __GNUG__
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "sync/line_identity.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/transports/cell_transport.h"

namespace velkor {

namespace {

constexpr double FOR_GOOD = std::numeric_limits<double>::infinity();

}  // namespace

// The reference makes typeid report the object's dynamic class. With GCC or Clang
// "N6velkor13CellTransportE" is demangled to "velkor::CellTransport" and cut after the last "::"
// to "CellTransport"; if demangling fails, the raw name goes on through the same steps.
std::string transport_kind_name(const Transport& t) {
    std::string name = typeid(t).name();
#ifdef __GNUG__
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    for (const char* prefix : {"class ", "struct "}) {
        if (name.rfind(prefix, 0) == 0) name.erase(0, std::string(prefix).size());
    }
    if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

GatewayTransport::GatewayTransport(Transport& cell, Transport& mesh, SyncClock clock)
    : cell_(cell), mesh_(mesh), clock_(std::move(clock)) {}

GatewayTransport::~GatewayTransport() {
    // The buses' threads call into this gateway until they are stopped.
    if (started_) stop();
    unwire();
}

void GatewayTransport::unwire() {
    mesh_.on_receive({});
    cell_.on_receive({});
}

void GatewayTransport::start() {
    // Both handlers are set before either bus starts, so a line that arrives during start()
    // already finds its way across.
    mesh_.on_receive([this](const std::string& line) { on_bus_line(line, cell_); });
    cell_.on_receive([this](const std::string& line) { on_bus_line(line, mesh_); });
    try {
        mesh_.start();
        cell_.start();  // not reached when the radio fails
    } catch (...) {
        // A radio left connected would go on feeding a gateway nobody uses.
        unwire();
        try {
            mesh_.stop();
        } catch (...) {
        }
        throw;
    }
    {
        std::lock_guard lock(held_mutex_);
        retry_ending_ = false;
    }
    // The relay may have queued lines before this thread exists; retry_loop() checks the queue
    // before its first wait, so they are not overlooked.
    retry_ = std::thread([this] { retry_loop(); });
    started_ = true;
    dlog("[GW] gateway up: mesh=" + transport_kind_name(mesh_) + " cell=" + transport_kind_name(cell_));
}

void GatewayTransport::send(const std::string& text) {
    if (text.empty()) return;
    (void)first_time(text);  // so that the radio's echo of it is neither handed up nor forwarded
    for (Transport* bus : {&mesh_, &cell_}) {
        try {
            bus->send(text);
        } catch (const std::exception& e) {
            record_failure("send on ", *bus, e);
        }
    }
}

void GatewayTransport::stop() {
    // The retry thread goes first so that it no longer offers lines to a radio being stopped; the
    // queue is cleared last, once the relay has been told to stop.
    end_retry();
    for (Transport* bus : {&cell_, &mesh_}) {
        try {
            bus->stop();
        } catch (...) {
        }
    }
    started_ = false;
    std::lock_guard lock(held_mutex_);
    held_.clear();
}

void GatewayTransport::end_retry() {
    {
        // Setting the flag under the lock keeps the notify from falling between the retry thread's
        // check and its wait, where it would be lost.
        std::lock_guard lock(held_mutex_);
        retry_ending_ = true;
    }
    held_cv_.notify_all();
    if (retry_.joinable()) retry_.join();
}

void GatewayTransport::on_bus_line(const std::string& line, Transport& other) {
    // The line is marked before it is forwarded, so its echo from the other bus ends here. A line
    // without an identity is dropped here too.
    if (!first_time(line)) return;
    try {
        deliver(line);
    } catch (...) {
    }
    // Relay lines join the queue even while the radio is up, since a direct send could overtake
    // lines still held.
    if (&other == &mesh_) {
        hold_for_mesh(line);
        return;
    }
    try {
        other.send(line);
    } catch (const std::exception& e) {
        record_failure("rebroadcast to ", other, e);
    }
}

void GatewayTransport::hold_for_mesh(const std::string& line) {
    std::size_t dropped = 0;
    {
        std::lock_guard lock(held_mutex_);
        // The number identifies this entry for drain_held(), even if the front of the queue
        // changes during an offer.
        held_.push_back({next_held_++, line});
        while (held_.size() > HELD_MAX) {
            held_.pop_front();
            ++dropped;
        }
    }
    if (dropped) {
        dlog("[GW] radio side down: dropped " + std::to_string(dropped) + " oldest line(s) from the relay (" +
             std::to_string(HELD_MAX) + " held)");
    }
    drain_held();
}

void GatewayTransport::drain_held() {
    std::lock_guard drain(drain_mutex_);
    std::size_t sent_after_outage = 0;
    for (;;) {
        Held next;
        {
            std::lock_guard lock(held_mutex_);
            if (held_.empty()) break;
            // A copy, because the line must stay queued until the radio has taken it.
            next = held_.front();
        }
        bool taken = true;
        try {
            // Offered without the held lock, so that a slow radio does not block queueing or
            // held(). If this throws, taken stays true and the line is removed below.
            taken = mesh_.offer(next.line);
        } catch (const std::exception& e) {
            // A send that fails outright is reported and not tried again, as on the other bus.
            record_failure("rebroadcast to ", mesh_, e);
        }
        std::unique_lock lock(held_mutex_);
        if (!taken) {
            const std::size_t n = held_.size();
            // exchange() yields the old state, so the log line and the wake-up happen once per
            // outage, not at each refused retry.
            const bool was_down = std::exchange(radio_down_, true);
            lock.unlock();
            set_last_error("radio side is down: " + std::to_string(n) + " line(s) from the relay held");
            if (!was_down) {
                dlog("[GW] radio side down: holding lines from the relay");
                held_cv_.notify_all();  // the retry thread takes over
            }
            return;
        }
        // The front may have been dropped for room meanwhile; only the line handed over goes.
        if (!held_.empty() && held_.front().number == next.number) held_.pop_front();
        if (radio_down_) ++sent_after_outage;
    }
    std::unique_lock lock(held_mutex_);
    // Without an outage the function leaves here, so an error recorded for another reason is not
    // wiped.
    if (!std::exchange(radio_down_, false)) return;
    lock.unlock();
    set_last_error({});
    dlog("[GW] radio side up: " + std::to_string(sent_after_outage) + " held line(s) sent");
}

void GatewayTransport::retry_loop() {
    std::unique_lock lock(held_mutex_);
    while (!retry_ending_) {
        if (held_.empty()) {
            held_cv_.wait(lock);
            continue;
        }
        // An early wake-up only means an earlier offer. The lock is released before drain_held(),
        // which locks the same non-recursive mutex.
        held_cv_.wait_for(lock, std::chrono::duration<double>(HELD_RETRY));
        if (retry_ending_) break;
        lock.unlock();
        drain_held();
        lock.lock();
    }
}

std::size_t GatewayTransport::held() const {
    std::lock_guard lock(held_mutex_);
    return held_.size();
}

void GatewayTransport::set_last_error(std::string text) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(text);
}

void GatewayTransport::record_failure(const std::string& what, Transport& t, const std::exception& e) {
    set_last_error(e.what());
    dlog("[GW] " + what + transport_kind_name(t) + " failed: " + e.what());
}

// Lookup and marking share one lock, so when both buses bring the same line at once only one
// caller gets true. A heartbeat marked at 100 s expires at 160 s: a copy at 159 s is refused, one
// at 160 s passes.
bool GatewayTransport::first_time(const std::string& line) {
    const auto id = wire_identity(line);
    if (!id) return false;
    const double now = static_cast<double>(clock_.millis()) / 1000.0;
    std::lock_guard lock(seen_mutex_);
    if (const auto it = seen_.find(*id); it != seen_.end() && it->second > now) return false;
    if (seen_.size() > SEEN_MAX) {
        // Only expired heartbeats can go here, as the other entries never expire. If that is not
        // enough the whole map is emptied, and lines seen earlier count as new again.
        std::erase_if(seen_, [now](const auto& entry) { return entry.second <= now; });
        if (seen_.size() > SEEN_MAX) seen_.clear();
    }
    seen_[*id] = id->starts_with("hb1:") ? now + HB_TTL : FOR_GOOD;
    return true;
}

std::size_t GatewayTransport::seen_size() const {
    std::lock_guard lock(seen_mutex_);
    return seen_.size();
}

int GatewayTransport::station_count() const {
    const auto* cell = dynamic_cast<const CellTransport*>(&cell_);
    return cell ? cell->station_count() : 0;
}

bool GatewayTransport::online() const {
    const auto* cell = dynamic_cast<const CellTransport*>(&cell_);
    return cell ? cell->online() : false;
}

std::string GatewayTransport::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}

const RadioFeatures* GatewayTransport::mesh_features() const {
    return dynamic_cast<const RadioFeatures*>(&mesh_);
}

const RadioFeatures::ChannelList& GatewayTransport::channels() const {
    // Static, because the function returns a reference that must outlive the call.
    static const ChannelList none;
    const auto* f = mesh_features();
    return f ? f->channels() : none;
}

bool GatewayTransport::route_capturing() const {
    const auto* f = mesh_features();
    return f ? f->route_capturing() : false;
}

void GatewayTransport::route_resume() {
    if (auto* f = dynamic_cast<RadioFeatures*>(&mesh_)) f->route_resume();
}

void GatewayTransport::route_pause() {
    if (auto* f = dynamic_cast<RadioFeatures*>(&mesh_)) f->route_pause();
}

}  // namespace velkor
