#include "app/radio_connection.h"

#include <type_traits>

#include "app/constants.h"
#include "common/diag.h"
#include "common/unicode.h"

namespace velkor {

namespace {
std::string or_unknown(const std::string& s) {
    return s.empty() ? "?" : s;
}
}  // namespace

RadioConnection::RadioConnection(LinkHost& host, Scheduler& timers, Post post, MessageSink on_message,
                                 LinkFactory factory, int health_ms, int health_fails)
    : host_(host),
      post_(std::move(post)),
      on_message_(std::move(on_message)),
      factory_(std::move(factory)),
      health_(timers, health_ms, health_fails),
      alert_(timers,
             LinkAlert::Hooks{
                 [this](double v) { host_.alert_beep(v); }, [this] { host_.alert_silence(); },
                 [this](const std::string& fg, const std::string& bg) { host_.paint_status(fg, bg); }}) {}

RadioConnection::~RadioConnection() {
    shutdown();
}

void RadioConnection::shutdown() {
    health_.stop();
    if (auto l = std::exchange(link_, nullptr)) {
        host_.hold_link(nullptr);
        try {
            l->stop();
        } catch (...) {
            diag("MESH", "stopping the link failed: " + describe_current());
        }
    }
    workers_.join_all();
}

RadioConnection::State RadioConnection::state() const {
    if (offline()) return State::Offline;
    if (link_) return State::Connected;
    if (connecting_) return State::Connecting;
    return State::Idle;
}

bool RadioConnection::offline() const {
    return host_.link_choice() == LinkChoice::Offline;
}

void RadioConnection::link_status(const std::string& text, const std::string& fg) {
    host_.show_status(text, fg);
    lbl_link_fg_ = fg;
}

void RadioConnection::show_connected(const RadioLink& link) {
    const std::string name = or_unknown(link.node_name());
    const std::string problem = link.channel_problem();
    if (!problem.empty())
        link_status("CONNECTED as " + name + " - WARNING: " + problem, "#c06000");
    else
        link_status(
            "CONNECTED as " + name + " on '" + link.channel_label() + "'  (others see you as " + name + ")",
            "#2a7a3a");
}

// ---- choosing, connecting, dropping ---------------------------------------------------------

void RadioConnection::link_changed() {
    const bool off = offline();
    host_.show_offline(off);
    if (off) {
        stop_alert();
        if (link_) disconnect();
        link_status("OFFLINE - loopback (no radio)", "#b06000");
    } else if (!link_ && !connecting_) {
        link_status("Not connected", "#888888");
        host_.show_connect_button("CONNECT", true);
    }
}

void RadioConnection::connect_toggle() {
    if (link_)
        disconnect();
    else if (!connecting_)
        connect();
}

void RadioConnection::connect(bool automatic) {
    if (link_ || connecting_) return;
    stop_alert();
    const std::string addr = trim(host_.address());
    const std::string chan = trim(host_.channel_text());
    if (addr.empty()) {
        auto_connecting_ = false;
        link_status("Enter the radio's IP (WiFi) or COM port (USB)", "#c03030");
        return;
    }
    LinkParams params = link_params_from(addr, host_.link_choice() != LinkChoice::MeshCoreWifi, chan);
    params.raw_debug = host_.debug_prints();
    host_.save_settings();
    auto_connecting_ = automatic || auto_connecting_;
    connecting_ = true;
    host_.show_connect_button("CONNECT", false);
    link_status("Connecting to " + addr + " ...", "#b08000");

    LinkCallbacks cb;
    auto post = post_;
    cb.on_message = on_message_;
    cb.on_diag = [](const std::string& line) { diag("MESH", line); };
    cb.on_lost = [post](const std::string& reason) { post(LinkLost{reason}); };
    workers_.spawn([factory = factory_, params, cb, post] {
        try {
            auto link = factory(params, cb);
            link->start();
            post(LinkConnected{link});
        } catch (const std::exception& e) {
            diag("MESH", "connect failed: " + describe(e));
            std::string text = e.what();
            post(LinkConnectFailed{text.empty() ? describe(e) : text});
        } catch (...) {
            diag("MESH", "connect failed: " + describe_current());
            post(LinkConnectFailed{"unknown error"});
        }
    });
}

void RadioConnection::on_connected(const std::shared_ptr<RadioLink>& link) {
    connecting_ = false;
    if (offline()) {
        // Offline was chosen while the connect ran: the late link is not taken up.
        auto_connecting_ = false;
        stop_on_worker(link);
        return;
    }
    link_ = link;
    host_.hold_link(link);
    host_.show_connect_button("DISCONNECT", true);
    health_.start([this] { return health_check(); });
    auto_connecting_ = false;
    renaming_ = false;
    host_.show_name_button(true);
    show_connected(*link);
}

void RadioConnection::on_conn_error(const std::string& text) {
    connecting_ = false;
    if (offline()) {
        auto_connecting_ = false;
        return;
    }
    host_.show_connect_button("CONNECT", true);
    link_status("Connect failed: " + text, "#c03030");
    if (auto_connecting_) {
        auto_connecting_ = false;
        start_alert();
    }
}

void RadioConnection::disconnect() {
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    host_.hold_link(nullptr);
    host_.show_name_button(false);
    host_.show_connect_button("CONNECT", !offline());
    link_status("Not connected", "#888888");
    if (old) stop_on_worker(std::move(old));
}

void RadioConnection::on_lost(const std::string& reason) {
    if (!link_) return;
    auto old = std::exchange(link_, nullptr);
    health_.stop();
    host_.hold_link(nullptr);
    host_.show_name_button(false);
    host_.show_connect_button("CONNECT", true);
    link_status("CONNECTION LOST (" + reason + ") - press CONNECT", "#c03030");
    start_alert();
    host_.net_note("CONNECTION LOST - " + reason);
    stop_on_worker(std::move(old));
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
    if (lost) on_lost("radio stopped answering");
}

// ---- alert -----------------------------------------------------------------------------------

void RadioConnection::start_alert() {
    alert_.start(host_.volume());
}

void RadioConnection::stop_alert() {
    alert_.stop(lbl_link_fg_);
}

// ---- rename ----------------------------------------------------------------------------------

void RadioConnection::set_radio_name() {
    if (!link_ || renaming_) return;
    const std::string name = to_upper(trim(host_.callsign_text()));
    if (name.empty()) {
        host_.info_box("Type a call sign in the Call sign field first.");
        return;
    }
    const std::string current = link_->node_name();
    if (name == current) {
        host_.info_box("The radio is already named " + name + ".");
        return;
    }
    if (!host_.ask("Rename radio \"" + or_unknown(current) + "\" to \"" + name +
                   "\"?\n\nOther stations will see you as " + name +
                   ".  The radio keeps this name until it is changed again."))
        return;
    host_.show_name_button(false);
    renaming_ = true;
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
    host_.show_name_button(true);
    if (ok) {
        show_connected(*link);
        host_.net_note("Radio renamed to " + message);
    } else {
        host_.error_box("Could not rename the radio:\n" + message);
    }
}

// ---- events ----------------------------------------------------------------------------------

void RadioConnection::handle(const LinkEvent& event) {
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
                on_lost(ev.reason);
            else if constexpr (std::is_same_v<T, LinkRenamed>)
                on_renamed(ev.link, ev.ok, ev.message);
        },
        event);
}

}  // namespace velkor
