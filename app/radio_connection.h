// The terminal's management of its radio link: choosing a link, CONNECT / DISCONNECT, the
// connect at start-up, SET RADIO NAME, the health beat, loss reports and the alert, and what
// the Link frame's status line says at every stage.
//
// States: Offline (the link choice is Offline), Idle (a radio is chosen, no link, no connect),
// Connecting (a connect worker runs), Connected (a link is held; health checks run).
//
// Threads: every member runs on the window thread. Blocking link calls (start, ping, set_name,
// stop) run on short worker threads that touch nothing of the window: each reports with one
// LinkEvent through `post`, which must hand it to the window thread (the window then calls
// handle()). The link's own callbacks run on its loop thread and only post or print.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/health_watch.h"
#include "app/link_alert.h"
#include "app/link_choice.h"
#include "app/link_events.h"
#include "app/radio_link.h"
#include "app/scheduler.h"
#include "app/workers.h"

namespace velkor {

// What the connection needs of the window: its controls' values, and ways to show things.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    virtual LinkChoice link_choice() const = 0;
    virtual std::string address() const = 0;
    virtual std::string channel_text() const = 0;
    virtual std::string callsign_text() const = 0;
    virtual bool debug_prints() const = 0;
    virtual double volume() const = 0;  // 0..1, for the alert's beeps

    // The status line: text colour and background ("" for its own).
    virtual void show_status(const std::string& text, const std::string& fg) = 0;
    virtual void paint_status(const std::string& fg, const std::string& bg) = 0;
    virtual void show_offline(bool offline) = 0;
    virtual void show_connect_button(const std::string& text, bool enabled) = 0;
    virtual void show_name_button(bool enabled) = 0;
    // A status line of the Net log (time stamp, two blanks, the text, "meta" style).
    virtual void net_note(const std::string& text) = 0;
    virtual void info_box(const std::string& text) = 0;
    virtual void error_box(const std::string& text) = 0;
    virtual bool ask(const std::string& text) = 0;
    virtual void save_settings() = 0;
    // The link sends now go to (none: no radio link held).
    virtual void hold_link(std::shared_ptr<RadioLink> link) = 0;
    virtual void alert_beep(double volume) = 0;
    virtual void alert_silence() = 0;
};

class RadioConnection {
public:
    enum class State { Offline, Idle, Connecting, Connected };

    using Post = std::function<void(LinkEvent)>;
    // Posts a message heard on the net to the window thread (called on the link's loop thread).
    using MessageSink = std::function<void(const std::string& sender, const std::string& text)>;

    RadioConnection(LinkHost& host, Scheduler& timers, Post post, MessageSink on_message,
                    LinkFactory factory = make_velkor_link, int health_ms = HealthWatch::BEAT_MS,
                    int health_fails = HealthWatch::MAX_MISSES);
    ~RadioConnection();
    RadioConnection(const RadioConnection&) = delete;
    RadioConnection& operator=(const RadioConnection&) = delete;

    // The Link drop-down's choice changed (also once after the row is built).
    void link_changed();
    void connect_toggle();
    // Starts a connect; `automatic` for the one at start-up (its failure raises the alert).
    void connect(bool automatic = false);
    void disconnect();
    void on_lost(const std::string& reason);
    void set_radio_name();
    // One event from a worker or the link, on the window thread.
    void handle(const LinkEvent& event);
    // Closing: the held link is stopped here (bounded by the link), workers joined.
    void shutdown();

    State state() const;
    const std::shared_ptr<RadioLink>& link() const { return link_; }
    bool connecting() const { return connecting_; }
    bool auto_connecting() const { return auto_connecting_; }
    // The connect at start-up is due (its failure will raise the alert).
    void set_auto_connecting(bool on) { auto_connecting_ = on; }
    bool alert_on() const { return alert_.on(); }
    int health_fails() const { return health_.misses(); }
    bool health_busy() const { return health_.busy(); }
    const std::string& status_colour() const { return lbl_link_fg_; }

private:
    bool offline() const;
    void link_status(const std::string& text, const std::string& fg);
    void show_connected(const RadioLink& link);
    void start_alert();
    void stop_alert();
    bool health_check();
    void stop_on_worker(std::shared_ptr<RadioLink> link);
    void on_connected(const std::shared_ptr<RadioLink>& link);
    void on_conn_error(const std::string& text);
    void on_health(const std::shared_ptr<RadioLink>& link, bool answered);
    void on_renamed(const std::shared_ptr<RadioLink>& link, bool ok, const std::string& message);

    LinkHost& host_;
    Post post_;
    MessageSink on_message_;
    LinkFactory factory_;
    HealthWatch health_;
    LinkAlert alert_;
    std::shared_ptr<RadioLink> link_;
    bool connecting_ = false;
    bool auto_connecting_ = false;
    bool renaming_ = false;
    std::string lbl_link_fg_ = "#888888";
    Workers workers_;  // last: joined before the rest goes
};

}  // namespace velkor
