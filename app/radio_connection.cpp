/*
 * Holds at most one radio link and takes it through connecting, health checks, renaming and loss.
 * Starting, pinging and renaming run on workers that capture the link and a copy of post_ but not
 * this object; their results come back as events through handle(). An event can arrive after its
 * link was dropped, so handlers of events that name a link compare it with link_ or
 * connecting_link_ before acting on it. State members are changed first and shown afterwards,
 * because publish() works out the window's flags from them.
 */
#include "app/radio_connection.h"

#include <chrono>
#include <type_traits>

#include "common/diag.h"
#include "common/unicode.h"

namespace velkor {

// The host is kept by reference and the alert's hooks capture this, so the host must outlive the
// connection.
RadioConnection::RadioConnection(LinkHost& host, Scheduler& timers, Post post, MessageSink on_message,
                                 LinkFactory factory, int health_ms, int health_fail_limit)
    : host_(host),
      post_(std::move(post)),
      on_message_(std::move(on_message)),
      factory_(std::move(factory)),
      health_(timers, health_ms, health_fail_limit),
      alert_(timers, LinkAlert::Hooks{[this] { host_.alert_beep(); }, [this] { host_.alert_silence(); },
                                      [this](LinkFlash f) { host_.show_flash(f); }}) {}

RadioConnection::~RadioConnection() {
    shutdown();
}

// The health beat stops first, so that it starts no new ping while the links go down. Dropping
// alive_ makes a rename question still open ignore its answer.
void RadioConnection::shutdown() {
    health_.stop();
    alive_.reset();
    // What is under way ends with its link: a connect with the link it starts, a rename or a
    // ping with the held link. Each stop is bounded by the link.
    for (auto* slot : {&link_, &connecting_link_}) {
        // The slot is emptied before the stop, so a late event naming this link no longer matches
        // it. A stop that throws is caught here: the other slot still gets its turn, and nothing
        // escapes the destructor.
        if (auto l = std::exchange(*slot, nullptr)) {
            try {
                l->stop();
            } catch (...) {
                diag("MESH", "stopping the link failed: " + describe_current());
            }
        }
    }
    connecting_ = false;
    if (const std::size_t left = workers_.join_within(std::chrono::milliseconds(STOP_BOUND_MS)))
        diag("MESH", std::to_string(left) + " radio worker(s) still running at close; not waited for");
}

// Compares ownership, not addresses, so it needs no lock and works on an expired pointer too. The
// test of link_ comes first because two empty pointers would otherwise count as the same link.
bool RadioConnection::holds(const std::weak_ptr<RadioLink>& link) const {
    return link_ && !link.owner_before(link_) && !link_.owner_before(link);
}

// The order matters: with Offline chosen while a connect still runs, offline_ and connecting_ are
// both true and the answer is Offline.
RadioConnection::State RadioConnection::state() const {
    if (offline_) return State::Offline;
    if (link_) return State::Connected;
    if (connecting_) return State::Connecting;
    return State::Idle;
}

void RadioConnection::status(LinkKind kind, std::string detail, std::string node) {
    shown_.kind = kind;
    shown_.detail = std::move(detail);
    shown_.node = std::move(node);
    publish();
}

// Call it after a change to offline_, link_, connecting_ or renaming_. connect_enabled stays true
// while a link is held, because the same toggle then disconnects.
void RadioConnection::publish() {
    shown_.offline = offline_;
    shown_.held = link_ != nullptr;
    shown_.connect_enabled = !offline_ && !connecting_;
    shown_.rename_enabled = link_ && !renaming_;
    host_.show_state(shown_);
}

void RadioConnection::show_connected(const RadioLink& link) {
    const std::string problem = link.channel_problem();
    if (!problem.empty())
        status(LinkKind::ConnectedWarning, problem, link.node_name());
    else
        status(LinkKind::Connected, link.channel_label(), link.node_name());
}

// ---- choosing, connecting, dropping ---------------------------------------------------------

void RadioConnection::link_changed(bool offline) {
    // Set before anything is published, so that the NotConnected status shown by disconnect()
    // already carries the offline flag. A connect under way is not cut off here; on_connected()
    // turns its link away when it arrives.
    offline_ = offline;
    if (offline_) {
        stop_alert();
        if (link_) disconnect();
        status(LinkKind::Offline);
    } else if (!link_ && !connecting_) {
        status(LinkKind::NotConnected);
    } else {
        // A held link or running connect keeps its status text; only the flags are refreshed.
        publish();
    }
}

void RadioConnection::connect_toggle(const ConnectRequest& request) {
    if (link_)
        disconnect();
    else if (!connecting_)
        connect(request);
}

void RadioConnection::connect(const ConnectRequest& request) {
    if (link_ || connecting_) return;
    stop_alert();
    const std::string addr = trim(request.address);
    const std::string chan = trim(request.channel);
    if (addr.empty()) {
        auto_connecting_ = false;
        status(LinkKind::NoAddress);
        return;
    }
    LinkParams params = link_params_from(addr, request.usb, chan);
    params.raw_debug = request.debug;
    host_.save_settings();
    // Either source is enough: the request itself, or a flag set earlier and not yet cleared by an
    // outcome.
    auto_connecting_ = request.automatic || auto_connecting_;
    connecting_ = true;
    status(LinkKind::Connecting, addr);

    // The link is built here, so that closing can stop it while it starts; its loss report
    // names it, so that a report about a link no longer held is ignored.
    auto self = std::make_shared<std::weak_ptr<RadioLink>>();
    LinkCallbacks cb;
    auto post = post_;
    cb.on_message = on_message_;
    cb.on_diag = [](const std::string& line) { diag("MESH", line); };
    // The callbacks must exist before the link does, so they share a box that is filled once the
    // factory returns. The pointer in it is weak, so a link that keeps its callbacks does not keep
    // itself alive. While the box is empty, a report matches no held link.
    cb.on_lost = [post, self](const std::string& reason) { post(LinkLost{*self, reason}); };
    std::shared_ptr<RadioLink> link;
    try {
        link = factory_(params, cb);
    } catch (...) {
        diag("MESH", "connect failed: " + describe_current());
    }
    // A factory that threw and one that returned null both end here.
    if (!link) {
        on_conn_error("could not build the link");
        return;
    }
    *self = link;
    connecting_link_ = link;
    workers_.spawn([link, post] {
        try {
            link->start();
            post(LinkConnected{link});
        } catch (const std::exception& e) {
            diag("MESH", "connect failed: " + describe(e));
            std::string text = e.what();
            // An exception with an empty what() is described instead, so the status line does not
            // end up blank.
            post(LinkConnectFailed{text.empty() ? describe(e) : text});
        } catch (...) {
            diag("MESH", "connect failed: " + describe_current());
            post(LinkConnectFailed{"unknown error"});
        }
    });
}

void RadioConnection::on_connected(const std::shared_ptr<RadioLink>& link) {
    if (!link || link != connecting_link_) {
        // A connect cancelled by closing: its link has been stopped already.
        return;
    }
    connecting_link_ = nullptr;
    connecting_ = false;
    if (offline_) {
        // Offline was chosen while the connect ran: the late link is not taken up.
        auto_connecting_ = false;
        // Stopping may block, so it is left to a worker.
        stop_on_worker(link);
        publish();
        return;
    }
    // The link must be in place before the beat starts: health_check() returns false without one.
    link_ = link;
    health_.start([this] { return health_check(); });
    auto_connecting_ = false;
    // A rename begun on an earlier link cannot clear this flag, since on_renamed() ignores results
    // for a link no longer held.
    renaming_ = false;
    show_connected(*link);
}

void RadioConnection::on_conn_error(const std::string& text) {
    connecting_link_ = nullptr;
    connecting_ = false;
    if (offline_) {
        auto_connecting_ = false;
        publish();
        return;
    }
    status(LinkKind::ConnectFailed, text);
    // Only a failed automatic connect sounds the alert; the flag is cleared first, so a later
    // manual failure stays silent.
    if (auto_connecting_) {
        auto_connecting_ = false;
        start_alert();
    }
}

void RadioConnection::disconnect() {
    // Emptied before the status goes out, so the window sees no link held, and before the stop, so
    // the link's own loss report is ignored.
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    status(LinkKind::NotConnected);
    if (old) stop_on_worker(std::move(old));
}

void RadioConnection::on_lost(const std::string& reason) {
    // A missed ping and the link's own report can both tell of one loss; the second finds no link
    // and raises no second alert.
    if (!link_) return;
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    status(LinkKind::Lost, reason);
    start_alert();
    host_.net_note("CONNECTION LOST - " + reason);
    stop_on_worker(std::move(old));
}

void RadioConnection::on_link_lost(const std::weak_ptr<RadioLink>& link, const std::string& reason) {
    // A report from a link already dropped (its own stop reports "manual_disconnect") would
    // otherwise drop the link held now.
    if (holds(link)) on_lost(reason);
}

void RadioConnection::stop_on_worker(std::shared_ptr<RadioLink> link) {
    // The worker's own reference keeps the link alive until stop() returns.
    workers_.spawn([link = std::move(link)] { link->stop(); });
}

// ---- health ----------------------------------------------------------------------------------

bool RadioConnection::health_check() {
    if (!link_) return false;
    // When no ping may begin, this beat is skipped but still returns true. A ping that throws
    // counts as unanswered.
    if (health_.begin_ping()) {
        auto post = post_;
        workers_.spawn([link = link_, post] {
            bool answered = false;
            try {
                answered = link->ping();
            } catch (...) {
            }
            post(LinkHealth{link, answered});
        });
    }
    return true;
}

void RadioConnection::on_health(const std::shared_ptr<RadioLink>& link, bool answered) {
    // Comes before the link check, so a ping sent to a link since dropped is also marked done; its
    // answer is then not counted against the present link.
    health_.ping_done();
    if (!link || link != link_) return;
    const bool lost = health_.result(answered);
    if (!answered)
        diag("MESH", "health check missed (" + std::to_string(health_.misses()) + " of " +
                         std::to_string(health_.max_misses()) + ")");
    if (lost) on_lost("radio stopped answering");
}

// ---- alert -----------------------------------------------------------------------------------

void RadioConnection::start_alert() {
    alert_.start();
}

void RadioConnection::stop_alert() {
    alert_.stop();
}

// ---- rename ----------------------------------------------------------------------------------

void RadioConnection::set_radio_name(const std::string& callsign) {
    if (!link_ || renaming_ || asking_) return;
    // " abc " becomes "ABC". The comparison below is exact, so a radio named "abc" still gets the
    // question.
    const std::string name = to_upper(trim(callsign));
    if (name.empty()) {
        host_.info_box("Type a call sign in the Call sign field first.");
        return;
    }
    const std::string current = link_->node_name();
    if (name == current) {
        host_.info_box("The radio is already named " + name + ".");
        return;
    }
    // The window's events go on while the question is open: the link may be lost meanwhile.
    asking_ = true;
    // The answer may come after this call returns, so the callback holds only weak pointers: one
    // tells whether the connection still exists, the other which link the question was about.
    host_.ask(
        "Rename radio \"" + or_unknown(current) + "\" to \"" + name +
            "\"?\n\nOther stations will see you as " + name +
            ".  The radio keeps this name until it is changed again.",
        [this, alive = std::weak_ptr<int>(alive_), asked = std::weak_ptr<RadioLink>(link_), name](bool yes) {
            if (!alive.expired()) on_rename_answer(asked, name, yes);
        });
}

void RadioConnection::on_rename_answer(const std::weak_ptr<RadioLink>& asked, const std::string& name,
                                       bool yes) {
    asking_ = false;
    if (!yes) return;
    // A different link may be held by now, and the user agreed to rename the radio asked about,
    // not that one.
    if (!holds(asked)) {
        host_.net_note("NOT RENAMED - the link to the radio was lost.  Press CONNECT first.");
        return;
    }
    renaming_ = true;
    publish();
    host_.save_settings();
    auto post = post_;
    workers_.spawn([link = link_, name, post] {
        std::pair<bool, std::string> r{false, "rename failed"};
        try {
            r = link->set_name(name);
        } catch (const std::exception& e) {
            r = {false, "rename failed: " + describe(e)};
        }
        post(LinkRenamed{link, r.first, r.second});
    });
}

void RadioConnection::on_renamed(const std::shared_ptr<RadioLink>& link, bool ok,
                                 const std::string& message) {
    // A result for a dropped link changes nothing, as renaming_ may now belong to another link's
    // rename.
    if (!link || link != link_) return;
    renaming_ = false;
    publish();
    // On success the message is used as the new name, otherwise as the reason.
    if (ok) {
        show_connected(*link);
        host_.net_note("Radio renamed to " + message);
    } else {
        host_.error_box("Could not rename the radio:\n" + message);
    }
}

// ---- events ----------------------------------------------------------------------------------

void RadioConnection::handle(const LinkEvent& event) {
    // An event type without a branch here would compile and be ignored, so a new one needs its
    // own.
    std::visit(
        [this](const auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, LinkConnected>)
                on_connected(ev.link);
            else if constexpr (std::is_same_v<T, LinkConnectFailed>)
                on_conn_error(ev.text);
            else if constexpr (std::is_same_v<T, LinkHealth>)
                on_health(ev.link, ev.answered);
            else if constexpr (std::is_same_v<T, LinkLost>)
                on_link_lost(ev.link, ev.reason);
            else if constexpr (std::is_same_v<T, LinkRenamed>)
                on_renamed(ev.link, ev.ok, ev.message);
        },
        event);
}

}  // namespace velkor
