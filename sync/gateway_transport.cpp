/*
 * Bridges two buses: a line heard on one is handed up to the receiver and sent on to the other,
 * and the station's own lines go to both. Each path first notes the line's identity in a shared
 * table under a lock, which is what stops a line from circling between the buses. A failure on one
 * bus is recorded and does not keep the other from being served.
 */
#include "sync/gateway_transport.h"

#include <limits>
#include <typeinfo>

#ifdef __GNUG__
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "sync/cell_transport.h"
#include "sync/line_identity.h"
#include "sync/mesh_debug_log.h"

namespace velkor {

namespace {

constexpr double FOR_GOOD = std::numeric_limits<double>::infinity();

}  // namespace

// Reduces the runtime type name to the bare class name: "class velkor::GatewayTransport" becomes
// "GatewayTransport". GCC and Clang names are demangled first; if that fails, the raw name is
// used.
std::string transport_kind_name(const Transport& t) {
    std::string name = typeid(t).name();
#ifdef __GNUG__
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free.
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
    // The buses' callbacks point at this gateway; cut them before it goes.
    mesh_.on_receive({});
    cell_.on_receive({});
}

void GatewayTransport::start() {
    // Both callbacks are in place before either bus starts, so a line that arrives at once already
    // finds its handler.
    mesh_.on_receive([this](const std::string& line) { on_bus_line(line, cell_); });
    cell_.on_receive([this](const std::string& line) { on_bus_line(line, mesh_); });
    mesh_.start();
    cell_.start();
    dlog("[GW] gateway up: mesh=" + transport_kind_name(mesh_) + " cell=" + transport_kind_name(cell_));
}

void GatewayTransport::send(const std::string& text) {
    if (text.empty()) return;
    (void)first_time(text);  // so that the radio's echo of it is neither handed up nor forwarded
    // Sent whatever first_time said: a repeated line, or one without an identity, still goes out
    // when this station sends it.
    for (Transport* bus : {&mesh_, &cell_}) {
        try {
            bus->send(text);
        } catch (const std::exception& e) {
            record_failure("send on ", *bus, e);
        }
    }
}

void GatewayTransport::stop() {
    for (Transport* bus : {&cell_, &mesh_}) {
        try {
            bus->stop();
        } catch (...) {
        }
    }
}

// Called with the bus the line did not come from. A line without an identity counts as not new and
// is dropped here. A receiver that throws does not prevent the forwarding.
void GatewayTransport::on_bus_line(const std::string& line, Transport& other) {
    if (!first_time(line)) return;
    try {
        deliver(line);
    } catch (...) {
    }
    try {
        other.send(line);
    } catch (const std::exception& e) {
        record_failure("rebroadcast to ", other, e);
    }
}

void GatewayTransport::record_failure(const std::string& what, Transport& t, const std::exception& e) {
    {
        std::lock_guard lock(error_mutex_);
        // Holds the latest failure; a later send that works does not clear it.
        last_error_ = e.what();
    }
    dlog("[GW] " + what + transport_kind_name(t) + " failed: " + e.what());
}

// Tests and marks in one step under the lock, so when both buses bring the same line at once, just
// one caller gets true.
bool GatewayTransport::first_time(const std::string& line) {
    const auto id = wire_identity(line);
    if (!id) return false;
    const double now = static_cast<double>(clock_.millis()) / 1000.0;
    std::lock_guard lock(seen_mutex_);
    if (const auto it = seen_.find(*id); it != seen_.end() && it->second > now) return false;
    // Lapsed heartbeats go first. If the table is still too large it is emptied, after which a
    // line seen before can pass once more; that is the price of bounded memory.
    if (seen_.size() > SEEN_MAX) {
        std::erase_if(seen_, [now](const auto& entry) { return entry.second <= now; });
        if (seen_.size() > SEEN_MAX) seen_.clear();
    }
    // The table maps an identity to the time, in seconds, until which repeats are blocked. A
    // station whose count and checksum have not changed sends the same heartbeat again, so that
    // block must lapse; the others stay.
    seen_[*id] = id->starts_with("hb1:") ? now + HB_TTL : FOR_GOOD;
    return true;
}

std::size_t GatewayTransport::seen_size() const {
    std::lock_guard lock(seen_mutex_);
    return seen_.size();
}

// The cell side may be some other kind of transport; it then reports no stations, and online()
// reports false.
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
    // The function returns a reference, so the empty list must outlive the call.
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
