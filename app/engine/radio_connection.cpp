#include "app/engine/radio_connection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>

#include "app/engine/link_address.h"
#include "app/engine/monotonic_clock.h"
#include "common/diag.h"
#include "common/unicode.h"
#include "radio/meshcore/commands.h"
#include "radio/meshcore/radio_text.h"

namespace velkor {

RadioConnection::RadioConnection(LinkHost& host, Scheduler& timers, Post post, MessageSink on_message,
                                 LinkFactory factory, int health_ms, int health_fail_limit,
                                 std::function<double()> clock)
    : host_(host),
      timers_(timers),
      post_(std::move(post)),
      on_message_(std::move(on_message)),
      factory_(std::move(factory)),
      health_(timers, health_ms, health_fail_limit),
      alert_(timers, LinkAlert::Hooks{[this] { host_.alert_beep(); }, [this] { host_.alert_silence(); },
                                      [this](LinkFlash f) { host_.show_flash(f); }}),
      retry_(clock ? std::move(clock) : std::function<double()>(monotonic_seconds)),
      pins_(make_pin_desk()) {}

std::shared_ptr<PinDesk> RadioConnection::make_pin_desk() {
    return std::make_shared<PinDesk>(
        [post = post_](std::shared_ptr<PinQuestion> q) { post(LinkPinAsked{std::move(q)}); });
}

RadioConnection::~RadioConnection() {
    shutdown();
}

void RadioConnection::shutdown() {
    // A pairing waiting for the operator's PIN is let go first: it holds up its connect.
    pins_->close();
    health_.stop();
    end_retries();
    alive_.reset();
    // What is under way ends with its link: a connect with the link it starts, a rename or a
    // ping with the held link. Each stop is bounded by the link.
    for (auto* slot : {&link_, &connecting_link_}) {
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

bool RadioConnection::holds(const std::weak_ptr<RadioLink>& link) const {
    return link_ && !link.owner_before(link_) && !link_.owner_before(link);
}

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

void RadioConnection::publish() {
    shown_.offline = offline_;
    // While tries run the button ends them.
    shown_.held = link_ != nullptr || retry_.active();
    shown_.connect_enabled = !offline_ && (!connecting_ || retry_.active());
    shown_.fields_enabled = !offline_ && !link_ && !connecting_ && !retry_.active();
    shown_.rename_enabled = link_ && !renaming_;
    host_.show_state(shown_);
}

void RadioConnection::show_connected(const RadioLink& link) {
    const std::string problem = link.channel_problem();
    if (!answering_)
        status(LinkKind::NotAnswering, {}, link.node_name());
    else if (!problem.empty())
        status(LinkKind::ConnectedWarning, problem, link.node_name());
    else
        status(LinkKind::Connected, link.channel_label(), link.node_name());
}

// ---- choosing, connecting, dropping ---------------------------------------------------------

void RadioConnection::link_changed(bool offline) {
    offline_ = offline;
    if (offline_) {
        end_retries();
        stop_alert();
        if (link_) disconnect();
        status(LinkKind::Offline);
    } else if (!link_ && !connecting_) {
        status(LinkKind::NotConnected);
    } else {
        publish();
    }
}

void RadioConnection::connect_toggle(const ConnectRequest& request) {
    if (link_ || retry_.active())
        disconnect();
    else if (!connecting_)
        connect(request);
}

void RadioConnection::connect(const ConnectRequest& request) {
    if (link_ || connecting_) return;
    end_retries();
    stop_alert();
    start_connect(request, false);
}

void RadioConnection::start_connect(const ConnectRequest& request, bool retry) {
    const std::string addr = trim(request.address);
    const std::string chan = trim(request.channel);
    const bool bluetooth = request.link == LinkChoice::MeshCoreBle;
    // A Bluetooth LE radio is found by a scan when no address is given.
    if (addr.empty() && !bluetooth) {
        auto_connecting_ = false;
        status(LinkKind::NoAddress);
        return;
    }
    // An address that cannot be right is not tried five times over: it is said at once.
    if (const std::string wrong = link_address_problem(addr, request.link); !wrong.empty()) {
        // As any failed connect at start-up, one from the saved settings raises the alert.
        const bool automatic = request.automatic || auto_connecting_;
        auto_connecting_ = false;
        status(LinkKind::ConnectFailed, wrong);
        if (automatic) start_alert();
        return;
    }
    LinkParams params = link_params_from(addr, request.link, chan);
    params.raw_debug = request.debug;
    if (bluetooth) {
        pins_->close();
        pins_ = make_pin_desk();
        params.ask_pin = [pins = pins_](const ble::BleRadio& radio, std::stop_token withdrawn) {
            return pins->ask(radio, withdrawn);
        };
    }
    connecting_ = true;
    if (retry) {
        show_retry();
    } else {
        last_request_ = request;
        host_.save_settings();
        auto_connecting_ = request.automatic || auto_connecting_;
        status(LinkKind::Connecting, addr.empty() ? "the radio a Bluetooth scan finds" : addr);
    }

    // The link is built here, so that closing can stop it while it starts; its loss report
    // names it, so that a report about a link no longer held is ignored.
    auto self = std::make_shared<std::weak_ptr<RadioLink>>();
    NetLinkCallbacks cb;
    auto post = post_;
    cb.on_message = on_message_;
    cb.on_diag = [](const std::string& line) { diag("MESH", line); };
    cb.on_lost = [post, self](const std::string& reason) { post(LinkLost{*self, reason}); };
    cb.on_own_copy = on_own_copy_;
    cb.on_answering = [post, self](bool answering) { post(LinkAnswering{*self, answering}); };
    std::shared_ptr<RadioLink> link;
    try {
        link = factory_(params, cb);
    } catch (...) {
        diag("MESH", "connect failed: " + describe_current());
    }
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
        } catch (const SeveralRadiosFound& e) {
            diag("MESH", std::string("connect: ") + e.what());
            post(LinkConnectFailed{e.what(), link, e.found()});
        } catch (const OperatorLinkError& e) {
            diag("MESH", "connect failed: " + describe(e));
            post(LinkConnectFailed{e.what(), link, {}, true});
        } catch (const std::exception& e) {
            diag("MESH", "connect failed: " + describe(e));
            std::string text = e.what();
            post(LinkConnectFailed{text.empty() ? describe(e) : text, link, {}});
        } catch (...) {
            diag("MESH", "connect failed: " + describe_current());
            post(LinkConnectFailed{"unknown error", link, {}});
        }
    });
}

// ---- reconnecting --------------------------------------------------------------------------

void RadioConnection::set_reconnect(bool on) {
    reconnect_ = on;
    if (on || !retry_.active()) return;
    const bool trying = retry_.trying();
    end_retries();
    // The try under way is given up with the tries.
    if (trying) cancel_connect();
    status(LinkKind::Lost, lost_reason_);
}

void RadioConnection::show_retry() {
    const auto left = retry_.wait_left();
    shown_.retry_in = left ? static_cast<int>(std::ceil(*left)) : -1;
    status(LinkKind::Reconnecting, lost_reason_);
}

void RadioConnection::arm_retry(int ms) {
    if (retry_timer_) timers_.cancel(*retry_timer_);
    retry_timer_ = timers_.after(ms, [this] {
        retry_timer_.reset();
        retry_beat();
    });
}

void RadioConnection::retry_beat() {
    if (!retry_.active() || retry_.trying()) return;
    if (retry_.begin()) {
        if (last_request_) {
            ConnectRequest request = *last_request_;
            if (request.link == LinkChoice::MeshCoreBle && trim(request.address).empty())
                request.address = found_address_;
            start_connect(request, true);
            return;
        }
        end_retries();
        return;
    }
    // The countdown on the status line goes by seconds; the last beat falls on the try's time.
    show_retry();
    const double left_ms = retry_.wait_left().value_or(0) * 1000;
    arm_retry(std::max(1, std::min(1000, static_cast<int>(std::ceil(left_ms)))));
}

void RadioConnection::end_retries() {
    retry_.stop();
    if (retry_timer_) timers_.cancel(*retry_timer_);
    retry_timer_.reset();
}

void RadioConnection::on_connected(const std::shared_ptr<RadioLink>& link) {
    if (!link || link != connecting_link_) {
        // A connect cancelled by closing: its link has been stopped already.
        return;
    }
    connecting_link_ = nullptr;
    connecting_ = false;
    end_pin_questions();
    if (retry_.active()) {
        // A try connected: the tries and the alert end.
        end_retries();
        stop_alert();
    }
    if (offline_) {
        // Offline was chosen while the connect ran: the late link is not taken up.
        auto_connecting_ = false;
        stop_on_worker(link);
        publish();
        return;
    }
    link_ = link;
    if (const std::string found = link->found_address(); !found.empty()) found_address_ = found;
    answering_ = true;
    health_.start([this] { return health_check(); });
    auto_connecting_ = false;
    renaming_ = false;
    show_connected(*link);
    // The Net log says when the link is up again, not only when it went.
    host_.net_note("CONNECTED as " + or_unknown(link->node_name()) + " on '" + link->channel_label() + "'");
}

void RadioConnection::on_conn_error(const std::string& text, const std::vector<ble::BleRadio>& radios,
                                    bool lasting) {
    connecting_link_ = nullptr;
    connecting_ = false;
    end_pin_questions();
    if (retry_.trying()) {
        on_try_failed(text, radios, lasting);
        return;
    }
    if (offline_) {
        auto_connecting_ = false;
        publish();
        return;
    }
    if (!radios.empty() && last_request_) {
        // Several radios in range and none named: the operator picks one, at start-up too.
        auto_connecting_ = false;
        offer_radios(radios);
        return;
    }
    status(LinkKind::ConnectFailed, text);
    if (auto_connecting_) {
        auto_connecting_ = false;
        start_alert();
    }
}

void RadioConnection::on_try_failed(const std::string& text, const std::vector<ble::BleRadio>& radios,
                                    bool lasting) {
    if (radios.empty() && !lasting) {
        // A radio rebooting or out of range for a while: the next try waits longer, and the line
        // says why this one failed. The loss's alert goes on, without new beeps.
        lost_reason_ = text;
        retry_.failed();
        show_retry();
        arm_retry(1000);
        return;
    }
    // Only the operator can mend this: the tries end, the line says why, and the loss's alert
    // goes on until CONNECT. Several radios in range are offered for the operator to choose.
    end_retries();
    if (!radios.empty() && last_request_) {
        offer_radios(radios);
        return;
    }
    status(LinkKind::ConnectFailed, text);
}

void RadioConnection::disconnect() {
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    if (retry_.active()) {
        const bool trying = retry_.trying();
        end_retries();
        // The try under way is cancelled; its late report is ignored.
        if (trying) cancel_connect();
    }
    status(LinkKind::NotConnected);
    if (old) stop_on_worker(std::move(old));
}

void RadioConnection::cancel_connect() {
    if (auto l = std::exchange(connecting_link_, nullptr)) stop_on_worker(std::move(l));
    connecting_ = false;
    end_pin_questions();
}

void RadioConnection::on_lost(const std::string& reason) {
    if (!link_) return;
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    lost_reason_ = reason;
    if (reconnect_ && last_request_ && !offline_) {
        retry_.start();
        show_retry();
        arm_retry(1000);
    } else {
        status(LinkKind::Lost, reason);
    }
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
    workers_.spawn([link = std::move(link)] { link->stop(); });
}

// ---- health ----------------------------------------------------------------------------------

bool RadioConnection::health_check() {
    if (!link_) return false;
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
    health_.ping_done();
    if (!link || link != link_) return;
    const bool lost = health_.result(answered);
    if (!answered)
        diag("MESH", "health check missed (" + std::to_string(health_.misses()) + " of " +
                         std::to_string(health_.max_misses()) + ")");
    if (lost) {
        diag("MESH", "LOST: radio stopped answering");
        on_lost("radio stopped answering");
        return;
    }
    set_answering(answered);
}

void RadioConnection::set_answering(bool answering) {
    // One missed beat or piece is not yet a loss (that takes the missed beats in a row), but the
    // operator is told at once that the radio is not answering, and again when it does.
    if (answering_ == answering) return;
    answering_ = answering;
    if (link_) show_connected(*link_);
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
    const std::string wanted = to_upper(trim(callsign));
    if (wanted.empty()) {
        host_.info_box("Type a call sign in the Call sign field first.");
        return;
    }
    // The radio keeps the first 31 bytes of a name (not characters): the operator is told before
    // the rename what the others will see, and that is what is sent.
    const std::string name = meshcore::cut_utf8(wanted, meshcore::kMaxNodeName);
    const bool cut = name != wanted;
    const std::string limit = "The radio keeps at most " + std::to_string(meshcore::kMaxNodeName) +
                              " bytes of a name: \"" + wanted + "\" is cut to \"" + name + "\".";
    if (name.empty()) {
        host_.info_box(limit + "\n\nThe radio is not renamed.");
        return;
    }
    const std::string current = link_->node_name();
    if (name == current) {
        host_.info_box((cut ? limit + "\n\n" : std::string()) + "The radio is already named " + name + ".");
        return;
    }
    // The window's events go on while the question is open: the link may be lost meanwhile.
    asking_ = true;
    host_.ask(
        "Rename radio \"" + or_unknown(current) + "\" to \"" + name + "\"?\n\n" +
            (cut ? limit + "\n\n" : std::string()) + "Other stations will see you as " + name +
            ".  The radio keeps this name until it is changed again.",
        [this, alive = std::weak_ptr<int>(alive_), asked = std::weak_ptr<RadioLink>(link_), name](bool yes) {
            if (!alive.expired()) on_rename_answer(asked, name, yes);
        });
}

void RadioConnection::on_rename_answer(const std::weak_ptr<RadioLink>& asked, const std::string& name,
                                       bool yes) {
    asking_ = false;
    if (!yes) return;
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
    if (!link || link != link_) return;
    renaming_ = false;
    publish();
    if (ok) {
        show_connected(*link);
        host_.net_note("Radio renamed to " + message);
    } else {
        host_.error_box("Could not rename the radio:\n" + message);
    }
}

// ---- Bluetooth LE: the PIN and the choice of radio ------------------------------------------

void RadioConnection::on_pin_asked(const std::shared_ptr<PinQuestion>& question) {
    if (!question) return;
    if (question->answered()) {
        // Over: withdrawn by its pairing (the system cancelled it) or by the end of its connect,
        // maybe before the window got to it. Its dialog goes if it is open.
        if (question == pin_shown_) {
            pin_shown_.reset();
            host_.close_pin();
        }
        return;
    }
    // One question at a time: an earlier one still open is over.
    if (std::exchange(pin_shown_, nullptr)) host_.close_pin();
    pin_shown_ = question;
    host_.ask_pin(question->radio(),
                  [this, alive = std::weak_ptr<int>(alive_), question](std::optional<std::string> pin) {
                      question->answer(std::move(pin));
                      if (!alive.expired() && pin_shown_ == question) pin_shown_.reset();
                  });
}

void RadioConnection::end_pin_questions() {
    pins_->close();
    if (std::exchange(pin_shown_, nullptr)) host_.close_pin();
}

void RadioConnection::offer_radios(const std::vector<ble::BleRadio>& radios) {
    status(LinkKind::Choosing);
    host_.choose_radio(radios,
                       [this, alive = std::weak_ptr<int>(alive_), radios](std::optional<std::size_t> i) {
                           if (!alive.expired()) on_radio_chosen(radios, i);
                       });
}

void RadioConnection::on_radio_chosen(const std::vector<ble::BleRadio>& radios,
                                      std::optional<std::size_t> index) {
    if (offline_ || link_ || connecting_ || !last_request_) {
        publish();
        return;
    }
    if (!index || *index >= radios.size()) {
        status(LinkKind::ConnectFailed, "several MeshCore radios in range; none chosen");
        return;
    }
    // Choosing is the operator's CONNECT: it ends a loss's alert as CONNECT does.
    stop_alert();
    ConnectRequest request = *last_request_;
    request.address = radios[*index].address;
    request.automatic = false;
    host_.set_address(request.address);
    start_connect(request, false);
}

// ---- events ----------------------------------------------------------------------------------

void RadioConnection::handle(const LinkEvent& event) {
    std::visit(
        [this](const auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, LinkConnected>)
                on_connected(ev.link);
            else if constexpr (std::is_same_v<T, LinkConnectFailed>) {
                // A connect cancelled meanwhile (DISCONNECT during a try) reports into nothing.
                const std::weak_ptr<RadioLink> none;
                const bool names_one = ev.link.owner_before(none) || none.owner_before(ev.link);
                const bool current = connecting_link_ && !ev.link.owner_before(connecting_link_) &&
                                     !connecting_link_.owner_before(ev.link);
                if (names_one && !current) return;
                on_conn_error(ev.text, ev.radios, ev.lasting);
            } else if constexpr (std::is_same_v<T, LinkPinAsked>)
                on_pin_asked(ev.question);
            else if constexpr (std::is_same_v<T, LinkHealth>)
                on_health(ev.link, ev.answered);
            else if constexpr (std::is_same_v<T, LinkLost>)
                on_link_lost(ev.link, ev.reason);
            else if constexpr (std::is_same_v<T, LinkAnswering>) {
                if (holds(ev.link)) set_answering(ev.answering);
            } else if constexpr (std::is_same_v<T, LinkRenamed>)
                on_renamed(ev.link, ev.ok, ev.message);
            else
                static_assert(sizeof(T) == 0, "a link event that is not handled");
        },
        event);
}

}  // namespace velkor
