/*
 * Carries sync lines over a radio's channel, with the radio client driven by one io_context on its
 * own thread. start launches that thread and waits while connect opens the radio, reads the
 * channel table, picks the slot and subscribes the handlers. Outgoing lines are posted to the
 * loop, queued there and transmitted one by one by tx_worker, which reports each outcome; incoming
 * log events are cut down to the sync line and delivered. stop may come from another thread or
 * from a handler on the loop, and the destructor completes whatever stop could not wait for.
 */
#include "sync/meshcore/meshcore_transport.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/repr.h"
#include "common/unicode.h"
#include "radio/meshcore/blocking_client.h"
#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/secret_mask.h"
#include "sync/meshcore/error_text.h"
#include "sync/meshcore/mesh_debug_log.h"

namespace velkor {

using meshcore::CompanionClient;
using meshcore::Event;
using meshcore::EventType;
using meshcore::RadioError;

namespace {

// The double constants below are in seconds.
constexpr int kOpenAttempts = 5;
constexpr double kAttemptPause = 2.0;
constexpr int kChannelSlots = 40;
constexpr double kScanTimeout = 2.0;
constexpr double kCommandTimeout = 1.0;
constexpr double kSendPause = 0.3;
constexpr auto kStopWait = std::chrono::seconds(5);

// The line markers of the sync formats: record, heartbeat and chat lines.
constexpr std::string_view kMarkers[] = {"v1|", "hb1|", "chat1|"};

// A negative duration counts as zero. A cancelled wait ends early without throwing, because its
// error goes into ec and is ignored.
asio::awaitable<void> pause_for(double seconds) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds))));
    asio::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// from_chars takes a minus sign but no plus, so a leading plus is removed first. The whole text
// must be used up: "+12" gives 12, while "12x" and an empty text give none.
std::optional<long long> read_whole(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// CV_RECONNECT_DELAY as a real number of seconds; 3.0 when absent or unreadable.
double settle_seconds() {
    const char* v = std::getenv("CV_RECONNECT_DELAY");
    if (!v) return 3.0;
    std::string s = trim(v);
    if (s.empty()) return 3.0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // Trailing characters, infinities and NaN fall back to 3.0. A negative number is let through,
    // and pause_for later treats it as no wait.
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return 3.0;
    return d;
}

bool reprime_selected() {
    const char* v = std::getenv("CV_RECONNECT");
    return v && std::string_view(v) == "1";
}

std::string upper_name(const Event& ev) {
    return to_upper(ev.name());
}

}  // namespace

// Accepts an integer, a real without a fraction, or a text; anything else leaves port at 0, which
// selects the default port.
int normalise_tcp_port(const Value& v) {
    long long port = 0;
    if (v.is_int()) {
        port = v.as_int();
    } else if (v.is_real() && std::isfinite(v.as_real()) && std::trunc(v.as_real()) == v.as_real()) {
        port = static_cast<long long>(v.as_real());
    } else if (v.is_text()) {
        port = read_whole(trim(v.as_text())).value_or(0);
    }
    // Values outside the port range are pulled in to just beyond its ends, so they fit an int yet
    // still fail the range check in open_once: 70000 becomes 65536 and -8 becomes -1.
    return port == 0 ? DEFAULT_TCP_PORT : static_cast<int>(std::clamp<long long>(port, -1, 65536));
}

MeshCoreTransport::MeshCoreTransport(MeshCoreParams p)
    : port_(std::move(p.port)),
      address_(std::move(p.address)),
      ask_pin_(std::move(p.ask_pin)),
      baudrate_(p.baudrate),
      connect_timeout_(p.connect_timeout),
      channel_name_(trim(p.channel_name)),
      tcp_host_(trim(p.tcp_host)),
      tcp_port_(normalise_tcp_port(p.tcp_port)),
      channel_(p.channel),
      capture_(std::move(p.route_log_path)) {}

MeshCoreTransport::~MeshCoreTransport() {
    // stop gives up on the thread after a bounded wait; the join below then waits without limit,
    // because the thread uses this object's members. What is tied to the loop (client, timer, work
    // guard) is released before the context itself.
    stop();
    if (thread_.joinable()) thread_.join();
    set_connection(nullptr);
    tx_wake_.reset();
    work_.reset();
    ctx_.reset();
}

// Hands out a shared copy made under the lock, so the client stays alive for the caller even if
// set_connection replaces it meanwhile.
std::shared_ptr<CompanionClient> MeshCoreTransport::connection() const {
    std::lock_guard lock(conn_mu_);
    return conn_;
}

void MeshCoreTransport::set_connection(std::shared_ptr<CompanionClient> c) {
    std::lock_guard lock(conn_mu_);
    conn_ = std::move(c);
}

asio::any_io_executor MeshCoreTransport::loop_executor() const {
    return ctx_ ? asio::any_io_executor(ctx_->get_executor()) : asio::any_io_executor();
}

Value MeshCoreTransport::rxlog_payload(const Event& event) {
    // An absent or empty payload becomes an empty record, so on_rxlog and the capture get a record
    // instead of none.
    if (event.payload.is_none() || !event.payload.truthy()) return Value(Record{});
    return event.payload;
}

// ---- start and the loop thread ------------------------------------------------------

void MeshCoreTransport::start() {
    {
        // Context, work guard, future and thread are created under the lock stop takes, so stop
        // sees all of them or none. The lock is released before the wait below, or stop could not
        // interrupt a connect in progress.
        std::lock_guard life(life_mu_);
        if (ctx_) throw std::logic_error("MeshCoreTransport::start called twice");
        // A stop that came before start is remembered and refuses the start.
        if (stop_requested_) throw RadioError("connect cancelled");
        ctx_ = std::make_unique<asio::io_context>(1);
        // Keeps run() from returning when the loop has nothing pending, for instance while
        // tx_worker has not been spawned and no timer is running.
        work_.emplace(asio::make_work_guard(*ctx_));
        // Taken before the thread exists, so stop has a valid future to wait on.
        thread_done_f_ = thread_done_.get_future().share();
        thread_ = std::thread([this] { run(); });
    }

    std::unique_lock lock(ready_mu_);
    const auto budget = std::chrono::duration<double>(std::max(0.0, connect_timeout_));
    const bool ended = ready_cv_.wait_for(lock, budget, [this] { return ready_ || stop_requested_; });
    // Decided under ready_mu_: finish_connect either marked the connection ready before this point
    // or will find abandoned_ set and close the radio. A late success therefore cannot stay open
    // unnoticed.
    if (!ready_) {
        // The procedure goes on (unless stopped); finish_connect closes what it opens once it ends.
        abandoned_ = true;
        // With ready_ still false, a true result means stop woke the wait; a false one means the
        // time ran out.
        if (ended) throw RadioError("connect cancelled");
        throw RadioError("radio did not connect within " +
                         std::to_string(static_cast<long long>(connect_timeout_)) + "s");
    }
    if (connect_error_) std::rethrow_exception(connect_error_);
    if (stop_requested_) throw RadioError("connect cancelled");
}

void MeshCoreTransport::run() {
    loop_running_ = true;
    asio::co_spawn(*ctx_, connect(), [this](std::exception_ptr e) { finish_connect(e); });
    // run() is entered again after a handler throws and left only on a normal return, which comes
    // once the context is stopped or out of work.
    for (;;) {
        try {
            ctx_->run();
            break;
        } catch (...) {
            // A handler that throws must not end the loop thread.
        }
    }
    // Both flags are set before the promise, so whoever has waited on the future already sees the
    // loop as closed.
    loop_running_ = false;
    loop_closed_ = true;
    thread_done_.set_value();
}

// Runs on the loop when connect ends, with the exception it ended in or null. On success, reading
// abandoned_ and setting ready_ happen in one hold of the lock, which start relies on.
void MeshCoreTransport::finish_connect(std::exception_ptr error) {
    std::unique_lock lock(ready_mu_);
    const bool abandoned = abandoned_;
    if (error) connect_error_ = error;
    if (error || abandoned) {
        // The lock is dropped while disconnecting so that start and stop are not held up by it.
        // ready_ follows only afterwards, so when start rethrows the connect error, the disconnect
        // has already been attempted.
        lock.unlock();
        if (abandoned && !error) dlog("[MESHRX] connect finished after start gave up; closing it");
        safe_disconnect();
        lock.lock();
        ready_ = true;
        ready_cv_.notify_all();
        // Without this the work guard would keep the loop thread running after a failed connect.
        ctx_->stop();
        return;
    }
    ready_ = true;
    ready_cv_.notify_all();
}

// ---- the connect procedure --------------------------------------------------------------

asio::awaitable<void> MeshCoreTransport::connect() {
    const double settle = settle_seconds();
    const bool reprime = reprime_selected();
    set_connection(nullptr);
    std::shared_ptr<CompanionClient> c;

    if (!reprime) {
        dlog("[MESHRX] single clean connect (radio assumed primed)");
        // Up to five attempts, each failed one followed by a two-second pause, the fifth included.
        // A final failure ends the series at once, as repeating it would not help.
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            c = co_await open_once();
            if (c) {
                dlog("[MESHRX] connected on attempt " + std::to_string(attempt) + " (kept)");
                break;
            }
            if (final_failure_) std::rethrow_exception(final_failure_);
            dlog("[MESHRX] connect attempt " + std::to_string(attempt) + " failed; waiting");
            co_await pause_for(kAttemptPause);
        }
        if (!c) throw RadioError(unreachable_.empty() ? "radio did not respond to connect" : unreachable_);
    } else {
        // This first client is opened only to be disconnected again. A final failure is not raised
        // here: it stays in final_failure_ and is rethrown if the next attempt fails too.
        if (auto first = co_await open_once()) {
            dlog("[MESHRX] first connect OK -> disconnecting to re-prime");
            try {
                first->disconnect();
            } catch (const std::exception& e) {
                dlog("[MESHRX] disconnect raised:", error_description(e));
            }
        } else {
            dlog("[MESHRX] first connect failed; will try reconnect anyway");
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "[MESHRX] settling %.1fs before reconnect", settle);
        dlog(std::string(buf));
        co_await pause_for(settle);
        for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
            c = co_await open_once();
            if (c) {
                dlog("[MESHRX] reconnected on attempt " + std::to_string(attempt) + " (kept)");
                break;
            }
            if (final_failure_) std::rethrow_exception(final_failure_);
            dlog("[MESHRX] reconnect attempt " + std::to_string(attempt) + " failed (port busy?); waiting");
            co_await pause_for(kAttemptPause);
        }
        if (!c)
            throw RadioError(unreachable_.empty() ? "radio did not respond to connect-reconnect"
                                                  : unreachable_);
    }
    // Published before the scan so that stop can disconnect a client that is still being set up.
    // Lines sent in this phase are refused by the tx_ready_ check in send.
    set_connection(c);
    // Stored only when no address was configured, so a configured one is not overridden.
    if (address_.value_or("").empty()) found_address_ = c->found_address();

    if (mesh_debug()) install_debug_extras(*c);
    // The scan must come first: resolve_channel looks the name up in the table the scan fills.
    // Both count against the time start allows, since start waits for the whole procedure.
    co_await scan_channels(*c);
    resolve_channel();

    try {
        c->set_decrypt_channel_logs(true);
    } catch (const std::exception& e) {
        dlog("[MESHRX] enable decrypt failed:", error_text(e));
    }
    // Not caught: without its receive handler the transport is of no use.
    c->subscribe(EventType::RX_LOG_DATA, [this](const Event& ev) { on_rxlog(ev); });
    // From here offer turns lines away, while send still queues them and reports the outcome
    // through its callback.
    c->subscribe(EventType::DISCONNECTED, [this](const Event&) { accepting_ = false; });

    if (capture_.has_path()) {
        try {
            c->subscribe(std::nullopt, [this](const Event& ev) {
                try {
                    capture_.event(ev.name(), ev.payload);
                } catch (...) {
                }
            });
            capture_.header(channel_, channel_name_);
        } catch (const std::exception& e) {
            capture_.subscribe_failed(error_text(e));
        }
    }

    try {
        // Set after the scan, which works with its own longer timeout and puts the earlier value
        // back at its end.
        c->set_command_timeout(kCommandTimeout);
    } catch (const std::exception& e) {
        dlog("[MESHRX] set timeout failed:", error_text(e));
    }

    // A radio that fell silent during the scan has been dropped by the client by now.
    if (!c->is_connected()) throw RadioError("radio connection lost while connecting");

    // The timer must exist before tx_ready_ is set, because the handler posted by send cancels it
    // as soon as that flag is true.
    tx_wake_ = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor);
    tx_ready_ = true;
    // Asked again rather than set to true, so that offer does not open on a client that is already
    // disconnected.
    accepting_ = c->is_connected();
    asio::co_spawn(co_await asio::this_coro::executor, tx_worker(c), asio::detached);
}

// Makes one attempt over the first configured route: TCP host, then serial port, then Bluetooth.
// Failures of type std::exception come back as a null client; what the caller needs to know is
// left in final_failure_ (do not retry) or unreachable_ (text for the closing error).
asio::awaitable<std::shared_ptr<CompanionClient>> MeshCoreTransport::open_once() {
    meshcore::ClientOptions opts;
    // The wait for the radio's first answer; the later python clients settled on 2 s too.
    opts.command_timeout = 2.0;
    opts.connect_timeout = 5.0;
    opts.set_clock = true;
    // Cleared for each attempt, so the closing error carries only what the last attempt found.
    unreachable_.clear();
    try {
        if (!tcp_host_.empty()) {
            dlog("[MESHRX] TCP connect " + tcp_host_ + ":" + std::to_string(tcp_port_));
            // The -1 and 65536 produced by normalise_tcp_port end here. The check also guards the
            // cast to 16 bits, where 65536 would wrap to 0.
            if (tcp_port_ < 1 || tcp_port_ > 65535)
                throw meshcore::FinalRadioError("the TCP port is outside 1-65535");
            co_return co_await CompanionClient::connect_tcp(tcp_host_, static_cast<std::uint16_t>(tcp_port_),
                                                            opts);
        }
        if (port_) {
            opts.serial.baudrate = baudrate_;
            co_return co_await CompanionClient::connect_serial(*port_, opts);
        }
        opts.ble.ask_pin = ask_pin_;
        opts.ble.log = [](const std::string& line) { dlog(line); };
        co_return co_await CompanionClient::connect_ble(address_.value_or(""), opts);
    } catch (const meshcore::FinalRadioError& e) {
        dlog("[MESHRX] open attempt raised:", error_description(e));
        final_failure_ = std::current_exception();
    } catch (const meshcore::UnreachableError& e) {
        dlog("[MESHRX] open attempt raised:", error_description(e));
        unreachable_ = e.what();
    } catch (const std::exception& e) {
        dlog("[MESHRX] open attempt raised:", error_description(e));
    }
    co_return nullptr;
}

void MeshCoreTransport::install_debug_extras(CompanionClient& c) {
    try {
        // The handler already in place is kept and called after logging; replacing it outright
        // would cut off whatever consumed the frames before.
        auto inner = c.raw_frame_handler();
        c.set_raw_frame_handler([inner](const meshcore::ByteVec& frame) {
            dlog("[MESHFRAME] " + meshcore::masked_frame_hex(frame, meshcore::FrameDirection::FromRadio));
            if (inner) inner(frame);
        });
    } catch (const std::exception& e) {
        dlog("[MESHFRAME] hook failed:", error_text(e));
    }
    try {
        c.subscribe(std::nullopt, [](const Event& ev) {
            try {
                const std::string name = upper_name(ev);
                static constexpr std::string_view kWatch[] = {"MSG",     "MESSAGE", "RECV", "WAITING",
                                                              "CHANNEL", "ACK",     "ERROR"};
                // Matches anywhere in the upper-cased name and returns at the first hit, so a name
                // containing both CHANNEL and MESSAGE is logged once.
                for (auto w : kWatch) {
                    if (name.find(w) != std::string::npos) {
                        dlog("[MESHEVT] " + std::string(ev.name()) +
                             " payload=" + repr(meshcore::mask_secrets(ev.payload)));
                        return;
                    }
                }
            } catch (...) {
            }
        });
    } catch (const std::exception& e) {
        dlog("[MESHEVT] catch-all subscribe failed:", error_text(e));
    }
}

// Asks for the slots one after another, 0 to 39. A slot whose request throws, or whose answer is
// not channel info, is skipped, so a partly answered scan still yields a table.
asio::awaitable<void> MeshCoreTransport::scan_channels(CompanionClient& c) {
    std::optional<double> previous;
    try {
        // If the current timeout cannot be read, previous stays empty and nothing is restored at
        // the end.
        previous = c.command_timeout();
    } catch (...) {
    }
    try {
        c.set_command_timeout(kScanTimeout);
    } catch (...) {
    }
    int responded = 0;
    ChannelList named;
    for (int slot = 0; slot < kChannelSlots; ++slot) {
        Event reply;
        std::exception_ptr failure;
        try {
            reply = co_await c.get_channel(static_cast<std::uint8_t>(slot));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            dlog("[MESHRX] get_channel(" + std::to_string(slot) + ") failed: " + error_description(failure));
            continue;
        }
        // Error replies carry a payload too (the reason, the error code): only a slot's own
        // answer counts.
        if (reply.type != EventType::CHANNEL_INFO || !reply.payload.truthy()) continue;
        ++responded;
        if (reply.payload.is_record()) {
            const Value* n = reply.payload.get("channel_name");
            // A slot without a usable name still counts as having responded, but does not enter
            // the table.
            std::string name = n && n->is_text() ? trim(n->as_text()) : std::string();
            if (!name.empty()) named.emplace_back(slot, name);
        }
        if (slot == channel_)
            dlog("[MESHRX] our channel " + std::to_string(slot) + ": " +
                 repr(meshcore::mask_secrets(reply.payload)));
    }
    // Replaced in one step after the last slot, so the table does not hold a half-finished scan.
    channels_ = std::move(named);
    List printed;
    for (const auto& [slot, name] : channels_) printed.push_back(make_group({Value(slot), Value(name)}));
    dlog("[MESHRX] named channels: " + repr(Value(printed)));
    if (previous) {
        try {
            c.set_command_timeout(*previous);
        } catch (...) {
        }
    }
    dlog("[MESHRX] channel-table sync done (" + std::to_string(responded) + " slots responded)");
}

// The configured name takes precedence over the configured slot number: with slot 3 set and the
// name found in slot 5, channel_ becomes 5. If several slots share the name, the lowest wins, as
// the scan stored them in ascending order. An empty name leaves the slot as configured.
void MeshCoreTransport::resolve_channel() {
    if (channel_name_.empty()) return;
    for (const auto& [slot, name] : channels_) {
        if (name != channel_name_) continue;
        if (slot != channel_) {
            dlog("[MESHRX] channel '" + channel_name_ + "' is slot " + std::to_string(slot) +
                 " on this radio (was set to slot " + std::to_string(channel_.load()) + ") - using slot " +
                 std::to_string(slot));
        }
        channel_ = slot;
        channel_problem_.clear();
        return;
    }
    // Stays empty when the configured slot has no name on this radio. channel_ is left unchanged
    // in either case, so sending goes on using that slot.
    std::string instead;
    for (const auto& [slot, name] : channels_)
        if (slot == channel_) instead = " - using '" + name + "' instead";
    channel_problem_ = "Channel '" + channel_name_ + "' is not on this radio" + instead +
                       ". Sync will not work until it is added.";
    dlog("[MESHRX] WARNING: " + channel_problem_);
}

// ---- sending --------------------------------------------------------------------------

namespace {

void report(const SendDone& done, SendResult r) {
    if (!done) return;
    // A throwing callback is swallowed because the exception would otherwise leave tx_worker and
    // end all further sending.
    try {
        done(r);
    } catch (...) {
    }
}

// The operator's words for a reply that is not the radio taking the line.
std::string refusal(const Event& reply) {
    // The radio's own code text is preferred; the reason is consulted only when there is none, and
    // the event's name is the last resort.
    if (const Value* code = reply.get("code_string"); code && code->is_text())
        return "radio refused (" + code->as_text() + ")";
    if (const Value* reason = reply.get("reason"); reason && reason->is_text()) {
        if (reason->as_text() == "no_event_received" || reason->as_text() == "timeout")
            return "no answer from the radio";
        return "radio error (" + reason->as_text() + ")";
    }
    return "radio answered " + std::string(reply.name());
}

}  // namespace

void MeshCoreTransport::send(const std::string& text) {
    send(text, {});
}

// Returns without waiting for the radio. The callback runs on the caller's thread when the line is
// refused straight away, and on the loop thread otherwise, so it must cope with both.
void MeshCoreTransport::send(const std::string& text, SendDone done) {
    if (!ctx_ || !connection()) {
        report(done, {false, 0, "not connected"});
        return;
    }
    dlog("[MESHTX] queue ch=" + std::to_string(channel_.load()) + ": " + text);
    if (loop_closed_) {
        dlog("[MESHTX] enqueue failed: event loop is closed");
        report(done, {false, 0, "not connected"});
        return;
    }
    // The queue is touched on the loop thread, both here and in tx_worker, which is why it has no
    // lock.
    asio::post(*ctx_, [this, text, done = std::move(done)]() mutable {
        if (!tx_ready_) {
            dlog("[MESHTX] enqueue failed: send queue not ready (still connecting)");
            report(done, {false, 0, "not connected"});
            return;
        }
        tx_queue_.emplace_back(text, std::move(done));
        // Wakes tx_worker if it is waiting. If it is busy with a line, there is no wait to cancel,
        // and it finds the new entry when it next checks the queue.
        tx_wake_->cancel();
    });
}

bool MeshCoreTransport::offer(const std::string& text) {
    // True means only that the line was handed to send; a later failure is not visible here
    // because no callback is passed.
    if (!accepting_ || loop_closed_) return false;
    send(text);
    return true;
}

// Sends in queue order, one line at a time, and holds its own reference to the client for as long
// as the coroutine exists.
asio::awaitable<void> MeshCoreTransport::tx_worker(std::shared_ptr<CompanionClient> c) {
    for (;;) {
        while (tx_queue_.empty()) {
            // The timer serves as a wake-up signal: set to the farthest time point, it ends in
            // practice only when send cancels it. Nothing else runs on the loop between the empty
            // check and the wait, so a wake-up cannot be missed.
            tx_wake_->expires_at(asio::steady_timer::time_point::max());
            asio::error_code ec;
            co_await tx_wake_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        auto [line, done] = std::move(tx_queue_.front());
        tx_queue_.pop_front();
        // Read when the line is taken out, not when it was queued, so it can differ from the slot
        // in the queue log line.
        const int slot = channel_;
        // Stamped here rather than by the client, so that the transmission's identity is known.
        const auto stamp = static_cast<std::uint32_t>(std::time(nullptr));
        std::string failure;
        SendResult result;
        try {
            // Must precede the cast to eight bits, which would turn slot 256 into slot 0 and send
            // on the wrong channel.
            if (slot < 0 || slot > 255)
                throw RadioError("channel slot " + std::to_string(slot) + " is out of range");
            Event reply = co_await c->send_chan_msg(static_cast<std::uint8_t>(slot), line, stamp);
            // The radio's refusal (or no answer at all) is a failure, not a sent line.
            if (reply.is_error()) {
                failure = "radio answered " + std::string(reply.name()) + " " +
                          repr(meshcore::mask_secrets(reply.payload));
                result.reason = refusal(reply);
            }
        } catch (const std::exception& e) {
            failure = error_text(e);
            result.reason = failure;
        }
        if (failure.empty()) {
            dlog("[MESHTX] sent:", line);
            if (capture_.has_path()) capture_.tx(slot, line);
            std::string name;
            if (const auto& info = c->self_info())
                if (const Value* n = info->find("name"); n && n->is_text()) name = n->as_text();
            result.accepted = true;
            // Uses the very stamp passed to send_chan_msg and the text combined with the radio's
            // name; a different stamp would give a hash that does not belong to this transmission.
            // The name is empty if the client has no self info.
            result.msg_hash = meshcore::message_hash(stamp, meshcore::compose_channel_text(name, line));
        } else {
            dlog("[MESHTX] worker error:", failure);
        }
        // Reported before the pause, so the caller does not wait for it. The pause follows
        // failures as well and spaces out successive transmissions.
        report(done, std::move(result));
        co_await pause_for(kSendPause);
    }
}

// ---- receiving --------------------------------------------------------------------------

void MeshCoreTransport::on_rxlog(const Event& event) {
    const Value payload = rxlog_payload(event);
    // The capture gets the payload before any filtering, including packets without a readable
    // message.
    if (capture_.has_path()) capture_.rx(payload);
    if (!payload.is_record()) return;
    const Value* m = payload.get("message");
    if (!m || !m->is_text() || m->as_text().empty()) return;
    const std::string& text = m->as_text();
    std::size_t first = std::string::npos;
    // find returns npos, the largest value, for an absent marker, so the minimum is the earliest
    // marker present. In "Bo: hb1|x" that is position 4, and the line becomes "hb1|x" without the
    // sender's prefix.
    for (auto marker : kMarkers) first = std::min(first, text.find(marker));
    if (first == std::string::npos || !on_receive()) return;
    std::string line = text.substr(first);
    dlog("[MESHRX] recv:", line);
    deliver(line);
}

// ---- stopping --------------------------------------------------------------------------

void MeshCoreTransport::safe_disconnect() {
    // Works on its own copy of the pointer, so conn_mu_ is not held during the disconnect.
    auto c = connection();
    if (!c) return;
    try {
        c->disconnect();
    } catch (...) {
        // The client's disconnect closes its byte stream; nothing further to try.
    }
}

void MeshCoreTransport::stop() {
    // Cleared first, so offer refuses new lines while the rest of the shutdown proceeds.
    accepting_ = false;
    {
        // Set under the mutex start waits with; otherwise the change could fall between its check
        // of the condition and its going to sleep, and the notification would be lost.
        std::lock_guard lock(ready_mu_);
        stop_requested_ = true;
    }
    ready_cv_.notify_all();
    std::lock_guard life(life_mu_);
    if (!ctx_) return;
    // On the loop thread only the context is stopped: waiting for the disconnect or joining here
    // would block forever. Another thread, or the destructor, does the join.
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Called from a handler on the loop itself: it cannot wait for itself.
        ctx_->stop();
        return;
    }
    auto c = connection();
    // The disconnect is run on the loop, where the client's other work happens, and needs a
    // running loop to be carried out. It comes before ctx_->stop(), after which posted work would
    // no longer run.
    if (c && loop_running_) {
        try {
            meshcore::run_on_loop_sync(
                ctx_->get_executor(), [c] { c->disconnect(); },
                std::chrono::duration_cast<std::chrono::milliseconds>(kStopWait));
        } catch (...) {
        }
    }
    try {
        ctx_->stop();
    } catch (...) {
    }
    // Joins only once the thread has announced its end within five seconds, so stop cannot hang on
    // a stuck handler. If the time runs out, the thread stays joinable for a later stop or the
    // destructor.
    if (thread_.joinable() && thread_done_f_.valid() &&
        thread_done_f_.wait_for(kStopWait) == std::future_status::ready)
        thread_.join();
}

}  // namespace velkor
