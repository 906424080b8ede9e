/*
 * Runs one companion radio over a link: sends commands one at a time, pairs each with its reply
 * and passes decoded frames to subscribers. The connect functions open a link, start read_loop()
 * and complete APP_START before handing out the client. Incoming frames go from read_loop()
 * through the raw handler to handle_frame(), which updates cached state, completes the waiting
 * command and dispatches the event. Commands queue for a lock, and after a time-out a probe has to
 * be answered before the next one goes out, so that a late reply is not taken for the wrong
 * command.
 */
#include "radio/meshcore/companion_client.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/scope_exit.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/commands.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/radio_text.h"

namespace velkor::meshcore {

namespace {
// Goes through a duration of double so that fractions survive: 2.5 becomes two and a half seconds
// of clock ticks, not 2.
std::chrono::steady_clock::duration seconds_to_duration(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// Commands in a row without a frame from the radio before a TCP link counts as lost.
constexpr int kNoResponseLimit = 5;

// Uses the system clock, not the steady one, because the radio needs calendar time. The protocol
// carries it in 32 bits.
std::uint32_t now_unix() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
}  // namespace

// Does no input or output; connect_link() starts the reading once a shared_ptr owns the object,
// which shared_from_this() requires.
CompanionClient::CompanionClient(asio::any_io_executor ex, std::unique_ptr<Link> link, ClientOptions options)
    : ex_(std::move(ex)), link_(std::move(link)), options_(std::move(options)), command_timeout_(0) {
    // Goes through the setter so that a bad value in the options throws here, instead of leaving
    // the initial 0 as the time-out.
    set_command_timeout(options_.command_timeout);
    raw_handler_ = [this](const ByteVec& frame) { handle_frame(frame); };
}

// The running read loop holds a reference to the client, so dropping the last outside pointer does
// not lead here while it runs. Call disconnect() to close the link.
CompanionClient::~CompanionClient() {
    if (link_) link_->close();
}

// ---- opening -------------------------------------------------------------------

asio::awaitable<std::shared_ptr<CompanionClient>> CompanionClient::connect_tcp(std::string host,
                                                                               std::uint16_t port,
                                                                               ClientOptions options) {
    // Read before options is moved from below; host is likewise copied into the info record before
    // it is moved into the opener.
    auto timeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(seconds_to_duration(options.connect_timeout));
    Record info;
    info.set("host", Value(host));
    info.set("port", Value(static_cast<int>(port)));
    auto link = co_await open_tcp_link(std::move(host), port, timeout);
    auto c = co_await connect_link(std::move(link), std::move(options));
    c->announce_connected(std::move(info));
    co_return c;
}

asio::awaitable<std::shared_ptr<CompanionClient>> CompanionClient::connect_serial(std::string port_name,
                                                                                  ClientOptions options) {
    Record info;
    info.set("port", Value(port_name));
    std::shared_ptr<CompanionClient> c;
    bool unanswered = false;
    try {
        auto link = co_await open_serial_link(port_name, options.serial);
        // Passes a copy of the options, because a second attempt may still need them.
        c = co_await connect_link(std::move(link), options);
    } catch (const RadioError&) {
        // Opened but silent: worth one more try with DTR the other way.
        if (!options.retry_serial_dtr) throw;
        // Only noted here, since co_await is not allowed inside a catch block; the second attempt
        // follows after it.
        unanswered = true;
    }
    if (unanswered) {
        // Changes the local copy of the options, so the client of the second attempt also stores
        // the DTR setting that was used. A failure this time goes to the caller.
        options.serial.dtr = !options.serial.dtr;
        auto link = co_await open_serial_link(port_name, options.serial);
        c = co_await connect_link(std::move(link), options);
    }
    c->announce_connected(std::move(info));
    co_return c;
}

asio::awaitable<std::shared_ptr<CompanionClient>> CompanionClient::connect_ble(std::string address,
                                                                               ClientOptions options) {
    Record info;
    info.set("address", Value(address));
    auto link = co_await open_ble_link(std::move(address), options.ble);
    auto c = co_await connect_link(std::move(link), std::move(options));
    c->announce_connected(std::move(info));
    co_return c;
}

asio::awaitable<std::shared_ptr<CompanionClient>> CompanionClient::connect_link(std::unique_ptr<Link> link,
                                                                                ClientOptions options) {
    if (!link) throw RadioError("no radio link");
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<CompanionClient> c(new CompanionClient(ex, std::move(link), std::move(options)));
    // Reading has to be under way before APP_START is sent, because its reply arrives through this
    // loop. The lambda's copy of the pointer keeps the client alive until the loop takes its own.
    asio::co_spawn(
        ex, [c]() { return c->read_loop(); }, asio::detached);
    Event ev = co_await c->send_appstart();
    if (ev.type == EventType::SELF_INFO) {
        // The result is ignored on purpose of the flow here: a radio that refuses the clock
        // setting is still connected.
        if (c->options_.set_clock) co_await c->set_time(now_unix());
        co_return c;
    }

    // No usable connection: close quietly (nobody has subscribed yet).
    c->closed_ = true;
    // closed_ is already set, so when the read loop then fails, its lose_link() returns at once
    // and sends no DISCONNECTED event.
    c->link_->close();
    if (ev.type == EventType::ERROR) {
        if (const Value* code = ev.get("error_code"))
            throw RadioError("radio refused APP_START (error code " + std::to_string(code->as_int()) + ")");
        // An error without a code did not come from the radio's ERR reply; such events carry a
        // text reason, for example no_event_received after a time-out.
        const Value* reason = ev.get("reason");
        throw RadioError("radio did not answer APP_START (" +
                         (reason && reason->is_text() ? reason->as_text() : std::string("no reply")) + ")");
    }
    throw RadioError("radio answered APP_START with " + std::string(ev.name()));
}

// ---- link ------------------------------------------------------------------------

asio::awaitable<void> CompanionClient::read_loop() {
    // Keeps the client alive for as long as the loop runs, even if no one else holds it.
    auto self = shared_from_this();
    try {
        for (;;) {
            auto frames = co_await link_->read_frames();
            // Whatever arrives, a push included, shows that the radio is alive, so both the count
            // of unanswered commands and the silent state are reset before the frames are handled.
            unanswered_ = 0;
            set_silent(false);
            for (const auto& f : frames) {
                // Tested for each frame, since a handler may disconnect in the middle of a batch.
                if (closed_) co_return;
                try {
                    // Copy: the handler may replace itself while it runs.
                    FrameHandler h = raw_handler_;
                    if (h) h(f);
                } catch (const std::exception&) {
                    // A throwing handler costs only its own frame: the failure is counted and the
                    // loop reads on.
                    ++handler_failures_;
                }
            }
        }
    } catch (const std::system_error& e) {
        // The reason starts with the link kind: on TCP an end of stream gives tcp_disconnect,
        // other errors tcp_transport_lost. If the client closed the link itself, lose_link()
        // ignores the report.
        std::string kind = link_->kind();
        if (e.code() == asio::error::eof)
            lose_link(kind + "_disconnect");
        else
            lose_link(kind + "_transport_lost");
    }
}

// The single way to report a loss, whatever side notices it first. closed_ is set before anything
// else, so a second call, even from a DISCONNECTED handler, returns at once and subscribers get
// one event.
void CompanionClient::lose_link(std::string reason) {
    if (closed_) return;
    closed_ = true;
    link_->close();
    // Wakes the command in progress, which then finds no result and a closed client and ends
    // without waiting out its time.
    if (pending_) pending_->timer.cancel();
    Record r;
    r.set("reason", Value(std::move(reason)));
    dispatch(Event{EventType::DISCONNECTED, Value(std::move(r))});
}

// Reports changes only, so the watch is not called again for each frame or time-out. Its argument
// is the reverse of silent: true means the radio is answering again.
void CompanionClient::set_silent(bool silent) {
    if (silent_ == silent) return;
    silent_ = silent;
    if (!answer_watch_) return;
    try {
        // Copy: the watch may replace itself while it runs.
        AnswerWatch w = answer_watch_;
        w(!silent);
    } catch (const std::exception&) {
        ++handler_failures_;
    }
}

void CompanionClient::disconnect() {
    lose_link("manual_disconnect");
}

// Posted instead of dispatched at once: the caller does not have the client yet, so a direct
// dispatch would find no subscribers.
void CompanionClient::announce_connected(Record info) {
    Record r;
    r.set("connection_info", Value(std::move(info)));
    asio::post(ex_, [self = shared_from_this(), r = std::move(r)]() mutable {
        // The link may have been lost between posting and running, and CONNECTED must not follow
        // DISCONNECTED.
        if (!self->closed_) self->dispatch(Event{EventType::CONNECTED, Value(std::move(r))});
    });
}

// The new handler takes the place of the one that calls handle_frame(). If frames no longer reach
// handle_frame(), nothing is decoded and commands run into their time-outs.
void CompanionClient::set_raw_frame_handler(FrameHandler handler) {
    if (!handler) throw std::invalid_argument("raw frame handler must not be empty");
    raw_handler_ = std::move(handler);
}

// The caches are updated first, then the waiting command gets its result, then subscribers run, so
// both see the name and secrets that this frame brought.
void CompanionClient::handle_frame(const ByteVec& frame) {
    auto ev = decoder_.decode(frame);
    if (!ev) return;  // counted by the decoder
    if (ev->type == EventType::SELF_INFO && ev->payload.is_record()) {
        self_info_ = ev->payload.as_record();
        // The budget of a channel text counts the name's bytes as the radio
        // has them, before any repair of invalid UTF-8.
        if (auto raw = parse_self_info(frame)) node_name_bytes_ = raw->name.size();
    }
    if (ev->type == EventType::CHANNEL_INFO) {
        // Learned from any channel info frame, whether or not a command is waiting for it;
        // send_channel_frame() uses it to skip a query.
        if (auto slot = parse_channel_info(frame)) slot_secrets_[slot->index] = slot->secret;
    }
    const bool reply = frame[0] < 0x80;
    // The first matching reply wins; a later one leaves the stored result alone and goes to
    // subscribers only.
    if (reply && pending_ && !pending_->result) {
        // Errors bypass the accept filter, which is asked only about events of an expected type.
        // Probes switch errors_answer off, because an error arriving then may be the late answer
        // to the earlier command.
        const auto& exp = pending_->expected;
        bool wanted =
            (pending_->errors_answer && (ev->type == EventType::ERROR || ev->type == EventType::DISABLED)) ||
            (std::find(exp.begin(), exp.end(), ev->type) != exp.end() &&
             (!pending_->accept || pending_->accept(*ev)));
        if (wanted) {
            pending_->result = *ev;
            // The timer doubles as the wake-up signal: exchange() sleeps on it until it expires or
            // is cancelled.
            pending_->timer.cancel();
        }
    } else if (reply && probe_ && probes_unanswered_ > 0 && ev->type == probe_->reply) {
        // A probe answered after its own wait gave up still proves that the
        // radio has caught up: it answers in order.
        probes_unanswered_ = 0;
        probe_.reset();
    }
    // Replies go to subscribers as well, including the one that has just answered a command.
    dispatch(*ev);
}

// ---- subscribers ---------------------------------------------------------------

CompanionClient::SubscriptionId CompanionClient::subscribe(std::optional<EventType> type, Handler handler) {
    // A subscription without a type receives every event. Ids count upwards, so the id of a
    // removed subscription is not handed to the next one.
    if (!handler) throw std::invalid_argument("event handler must not be empty");
    auto s = std::make_shared<Subscription>(Subscription{next_sub_++, type, std::move(handler)});
    subs_.push_back(s);
    return s->id;
}

// Clears active as well as erasing the entry, because a dispatch in progress works on a copy of
// the list and would otherwise still call the handler. An unknown id is ignored.
void CompanionClient::unsubscribe(SubscriptionId id) {
    for (auto it = subs_.begin(); it != subs_.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->active = false;
            subs_.erase(it);
            return;
        }
    }
}

void CompanionClient::dispatch(const Event& ev) {
    // Copies the pointers, not the subscriptions, so a change of active is seen at once, while a
    // subscriber added by a handler first hears the next event.
    auto subs = subs_;  // handlers may subscribe or unsubscribe while we run
    for (const auto& s : subs) {
        if (!s->active || (s->type && *s->type != ev.type)) continue;
        try {
            s->handler(ev);
        } catch (const std::exception&) {
            ++handler_failures_;
        }
    }
}

void CompanionClient::set_command_timeout(double seconds) {
    // The finite test is needed on its own: NaN fails every comparison and would slip past the
    // second condition.
    if (!std::isfinite(seconds) || seconds <= 0)
        throw std::invalid_argument("command time-out must be positive");
    command_timeout_ = seconds;
}

// Takes the larger value, so raising the general time-out raises them all: with 12 seconds for a
// channel write, a general 5 gives 12 and a general 20 gives 20.
double CompanionClient::timeout_for(std::uint8_t command_code) const {
    switch (command_cost(command_code)) {
        case CommandCost::ChannelWrite:
            return std::max(command_timeout_, options_.channel_write_timeout);
        case CommandCost::FlashWrite:
            return std::max(command_timeout_, options_.flash_write_timeout);
        case CommandCost::Query:
            break;
    }
    return command_timeout_;
}

// ---- commands ------------------------------------------------------------------

asio::awaitable<void> CompanionClient::lock_commands() {
    // A first-come, first-served lock for coroutines: a waiter suspends without blocking the
    // thread. Each successful return needs one unlock_commands().
    if (!busy_) {
        busy_ = true;
        co_return;
    }
    // Set to the end of time, the timer serves purely as a signal that unlock_commands() gives by
    // cancelling it. The cancellation arrives as an error code, which redirect_error keeps from
    // being thrown.
    auto t = std::make_shared<asio::steady_timer>(ex_, asio::steady_timer::time_point::max());
    waiters_.push_back(t);
    asio::error_code ec;
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken by unlock_commands(): the lock was handed over to us.
}

// With someone waiting, busy_ stays true and the lock passes straight to the oldest waiter;
// clearing it would let a newcomer in before that waiter resumes.
void CompanionClient::unlock_commands() {
    if (waiters_.empty()) {
        busy_ = false;
        return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->cancel();
}

asio::awaitable<Event> CompanionClient::send_command(ByteVec frame, std::vector<EventType> expected,
                                                     ReplyFilter accept) {
    auto self = shared_from_this();
    co_await lock_commands();
    // Releases the lock on each way out, exceptions included; without it later commands would wait
    // for good.
    ScopeExit unlock([this] { unlock_commands(); });

    // Checked after the lock is held, since the link may have been lost while this command was
    // queuing.
    if (closed_) {
        Event ev = client_error("no_event_received");
        ev.payload.as_record().set("detail", Value("not connected"));
        co_return ev;
    }
    const double timeout = frame.empty() ? command_timeout_ : timeout_for(frame[0]);
    // An earlier command is still owed a reply. The probe gets the same time-out as this command,
    // so the caller may wait up to twice that long; if it fails, this command is not sent.
    if (probe_ && !co_await resync(timeout)) {
        Event ev = client_error("no_event_received");
        ev.payload.as_record().set("detail", Value("the radio has not yet answered an earlier command"));
        co_return ev;
    }
    Pending p{expected, std::move(accept), std::nullopt, asio::steady_timer(ex_)};
    // Starts before the write, so time spent writing counts towards the time-out.
    p.timer.expires_after(seconds_to_duration(timeout));
    auto result = co_await exchange(frame, p);
    if (result) co_return std::move(*result);
    // A closed client needs no probe, as no late reply can be handled any more.
    if (!closed_) note_timeout(expected);
    co_return client_error("no_event_received");
}

asio::awaitable<std::optional<Event>> CompanionClient::exchange(const ByteVec& frame, Pending& p) {
    // Set before the write, because the reply may come in while the write is still suspended. p
    // belongs to the caller, so the pointer is cleared on every exit.
    pending_ = &p;
    ScopeExit clear([this] { pending_ = nullptr; });

    try {
        co_await link_->write_frame(frame);
    } catch (const std::system_error& e) {
        lose_link(std::string(link_->kind()) + "_write_failed: " + e.code().message());
    }
    // If the reply came during the write, the timer was cancelled before anyone waited on it, and
    // waiting now would last the full time-out. A lost link is skipped for the same reason.
    if (!p.result && !closed_) {
        // Counted once the command is out; read_loop() sets it back to 0 as soon as anything
        // arrives, so a value above 0 after the wait means total silence.
        ++unanswered_;
        asio::error_code ec;
        co_await p.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Nothing at all from the radio since this command went out: it has fallen silent.
    if (!p.result && !closed_ && unanswered_ > 0) set_silent(true);
    // A TCP radio that has stopped answering altogether is gone, though the socket stays open.
    if (!p.result && unanswered_ >= kNoResponseLimit && std::string_view(link_->kind()) == "tcp")
        lose_link("tcp_no_response");
    co_return std::move(p.result);
}

// Prepares the probe but does not send it; the next command does that through resync(). After a
// get_time() that timed out, a late time reply would look like the probe's own answer, so the
// battery is asked instead.
void CompanionClient::note_timeout(const std::vector<EventType>& expected) {
    if (probe_) return;  // still catching up with an earlier one
    // The probe's reply must be of a kind the late reply cannot be.
    auto owes = [&](EventType t) { return std::find(expected.begin(), expected.end(), t) != expected.end(); };
    if (!owes(EventType::CURRENT_TIME))
        probe_ = Probe{build_get_device_time(), EventType::CURRENT_TIME};
    else
        probe_ = Probe{build_get_battery(), EventType::BATTERY};
    probes_unanswered_ = 0;
}

asio::awaitable<bool> CompanionClient::resync(double timeout) {
    // The final false makes errors no answer here: an error may belong to the command that timed
    // out, and only the probe's own kind of reply proves that the radio has caught up.
    Pending p{std::vector<EventType>(1, probe_->reply), {}, std::nullopt, asio::steady_timer(ex_), false};
    // The radio answers in order, so the answer to any probe, this one or an
    // earlier one that came late, proves that every command sent before it has
    // been answered. Waiting for this probe's own answer instead would never end
    // when an earlier probe or its answer was lost (a radio that was silent for
    // a while), and the client would refuse every command from then on.
    p.accept = [this](const Event&) {
        probes_unanswered_ = 0;
        return true;
    };
    p.timer.expires_after(seconds_to_duration(timeout));
    // Raised before sending and left raised on failure, which lets handle_frame() recognise an
    // answer that comes after this wait has ended.
    ++probes_unanswered_;
    auto result = co_await exchange(probe_->frame, p);
    // probe_ stays set, so the next command tries the probe again before it sends anything.
    if (!result) co_return false;
    probe_.reset();
    co_return true;
}

// Like the other short commands, a plain function that builds its frame at once and returns the
// awaitable, so no view from the caller is read later.
asio::awaitable<Event> CompanionClient::send_appstart() {
    return send_command(build_app_start(options_.app_name), {EventType::SELF_INFO});
}

asio::awaitable<Event> CompanionClient::send_device_query(std::uint8_t version) {
    return send_command(build_device_query(version), {EventType::DEVICE_INFO});
}

asio::awaitable<Event> CompanionClient::get_channel(std::uint8_t index) {
    // The reply echoes the slot number: a late answer for another slot is not ours.
    return send_command(build_get_channel(index), {EventType::CHANNEL_INFO}, [index](const Event& ev) {
        const Value* idx = ev.get("channel_idx");
        return idx && idx->is_int() && idx->as_int() == index;
    });
}

asio::awaitable<Event> CompanionClient::set_channel(std::uint8_t index, std::string_view name,
                                                    const ChannelSecret& secret) {
    // Built here, and the secret copied, so that nothing the caller owns is
    // read after the first suspension.
    return write_channel(index, secret, build_set_channel(index, name, secret));
}

asio::awaitable<Event> CompanionClient::write_channel(std::uint8_t index, ChannelSecret secret,
                                                      ByteVec frame) {
    // No braced lists inside coroutines: GCC 12 cannot copy their arrays.
    Event ev = co_await send_command(std::move(frame), std::vector<EventType>(1, EventType::OK));
    // Remembered only after the radio's OK; a refused write leaves the cached secret as it was.
    if (ev.type == EventType::OK) slot_secrets_[index] = secret;
    co_return ev;
}

// Until the radio has told its name, the longest one of 31 bytes is assumed, so the budget errs on
// the short side. The namespace is spelled out because this member hides the free function.
std::size_t CompanionClient::channel_text_budget() const {
    return meshcore::channel_text_budget(node_name_bytes_.value_or(kMaxNodeName));
}

asio::awaitable<Event> CompanionClient::send_chan_msg(std::uint8_t channel, std::string_view text,
                                                      std::optional<std::uint32_t> timestamp) {
    const std::size_t budget = channel_text_budget();
    // Refuses instead of shortening. As this is not a coroutine, the exception leaves the call
    // itself, before there is anything to await.
    if (text.size() > budget) {
        std::string name;
        if (self_info_)
            if (const Value* n = self_info_->find("name"); n && n->is_text()) name = n->as_text();
        throw CommandRefused("channel text of " + std::to_string(text.size()) +
                             " bytes is too long: after \"" + name + ": \" the radio sends at most " +
                             std::to_string(budget) + " bytes of text and would cut the rest");
    }
    // Built here so that the text is copied before the first suspension.
    ByteVec frame = build_send_channel_text(channel, timestamp.value_or(now_unix()), text);
    return send_channel_frame(channel, std::move(frame));
}

asio::awaitable<Event> CompanionClient::send_channel_frame(std::uint8_t channel, ByteVec frame) {
    // The first message to an unknown slot costs one extra query; handle_frame() stores the secret
    // from its reply. A failed query is returned as the result, and the text is not sent.
    if (!slot_secrets_.count(channel)) {
        Event slot = co_await get_channel(channel);
        if (slot.type != EventType::CHANNEL_INFO) co_return slot;
    }
    // Looked up only now, since the map may have changed during the query.
    auto it = slot_secrets_.find(channel);
    if (it == slot_secrets_.end() || is_zero_secret(it->second))
        throw CommandRefused("channel slot " + std::to_string(channel) +
                             " has no secret: the radio would send under an all-zero key that nobody hears");
    // Either reply counts as success, OK or MSG_SENT.
    std::vector<EventType> expected(1, EventType::OK);
    expected.push_back(EventType::MSG_SENT);
    co_return co_await send_command(std::move(frame), std::move(expected));
}

asio::awaitable<Event> CompanionClient::get_bat() {
    return send_command(build_get_battery(), {EventType::BATTERY});
}

// Cuts at a character boundary within 31 bytes, as the radio keeps no more, and tests for empty
// after the cut, which can itself leave nothing.
asio::awaitable<Event> CompanionClient::set_name(std::string_view name) {
    std::string cut = cut_utf8(name, kMaxNodeName);
    if (cut.empty()) throw std::invalid_argument("node name must not be empty");
    return rename(std::move(cut));
}

// Takes the name by value, since it is needed again after two suspensions. The caller gets the
// answer to the rename; a failed refresh afterwards does not turn it into an error.
asio::awaitable<Event> CompanionClient::rename(std::string wanted) {
    Event ev = co_await send_command(build_set_advert_name(wanted), std::vector<EventType>(1, EventType::OK));
    if (ev.type != EventType::OK) co_return ev;
    // The radio's own word on the name it now has; should that fail, the
    // name it was given (already cut as it would keep it).
    Event info = co_await send_appstart();
    if (info.type != EventType::SELF_INFO && self_info_) self_info_->set("name", Value(wanted));
    co_return ev;
}

asio::awaitable<Event> CompanionClient::send_advert(bool flood) {
    return send_command(build_send_self_advert(flood), {EventType::OK});
}

asio::awaitable<Event> CompanionClient::set_time(std::uint32_t unix_seconds) {
    return send_command(build_set_device_time(unix_seconds), {EventType::OK});
}

asio::awaitable<Event> CompanionClient::get_time() {
    return send_command(build_get_device_time(), {EventType::CURRENT_TIME});
}

// An empty queue is a normal answer here, so NO_MORE_MSGS is among the expected types and does not
// lead to a time-out.
asio::awaitable<Event> CompanionClient::get_msg() {
    return send_command(build_sync_next_message(), {EventType::CHANNEL_MSG_RECV, EventType::CONTACT_MSG_RECV,
                                                    EventType::CHANNEL_DATA_RECV, EventType::NO_MORE_MSGS});
}

// Asks for one message at a time and stops at the limit, at an empty queue or at an error,
// returning what it has by then. A limit of 0 sends nothing.
asio::awaitable<std::vector<Event>> CompanionClient::drain_messages(std::size_t max_messages) {
    std::vector<Event> out;
    while (out.size() < max_messages) {
        Event ev = co_await get_msg();
        if (ev.type == EventType::NO_MORE_MSGS || ev.type == EventType::ERROR ||
            ev.type == EventType::DISABLED)
            break;
        out.push_back(std::move(ev));
    }
    co_return out;
}

}  // namespace velkor::meshcore
