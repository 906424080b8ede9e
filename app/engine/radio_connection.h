// The terminal's management of its radio link: choosing a link, CONNECT / DISCONNECT, the
// connect at start-up, SET RADIO NAME, the health beat, loss reports and the alert, and what
// the Link frame's status line says at every stage.
//
// States: Offline (the link choice is Offline), Idle (a radio is chosen, no link, no connect),
// Connecting (a connect worker runs), Connected (a link is held; health checks run).
//
// Bluetooth LE adds two questions while a connect runs: the radio's PIN, which the pairing asks
// for on its own thread (PinDesk hands it to the window), and, when a scan finds several radios
// and the address was left empty, which of them to use; the choice goes into the address
// field, so that the next connect goes straight to it.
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
#include <vector>

#include "app/engine/health_watch.h"
#include "app/engine/link_alert.h"
#include "app/engine/link_events.h"
#include "app/engine/link_state.h"
#include "app/engine/pin_desk.h"
#include "app/engine/radio_link.h"
#include "app/engine/reconnect_schedule.h"
#include "app/engine/scheduler.h"
#include "app/engine/workers.h"
#include "app/settings/link_choice.h"

namespace velkor {

// What the operator asked for with CONNECT (or the connect at start-up): the Link row's values
// as they were when it was pressed.
struct ConnectRequest {
    std::string address;  // the IP / COM field, as typed
    std::string channel;  // the Channel field, as typed
    LinkChoice link = LinkChoice::MeshCoreWifi;
    bool debug = false;      // Debug prints is ticked
    bool automatic = false;  // the connect at start-up (its failure raises the alert)
};

// What the connection needs of the window: a place to show its state, the Net log's status
// lines, boxes, the settings saved, and the alert's beeps.
class LinkHost {
public:
    virtual ~LinkHost() = default;
    // The Link frame: the status line, its buttons and fields.
    virtual void show_state(const LinkState& state) = 0;
    // The alert's flash over the status line.
    virtual void show_flash(LinkFlash flash) = 0;
    // A status line of the Net log (time stamp, two blanks, the text, "meta" style).
    virtual void net_note(const std::string& text) = 0;
    // Boxes shown without waiting: the window's events go on while they are open.
    virtual void info_box(const std::string& text) = 0;
    virtual void error_box(const std::string& text) = 0;
    // A yes/no question; on_answer runs on the window thread once it is answered.
    virtual void ask(const std::string& text, std::function<void(bool yes)> on_answer) = 0;
    // Bluetooth LE: which of several radios in range to use (nothing: none chosen), and the
    // PIN of a radio that pairs (nothing: declined). Both shown without waiting; on_answer runs
    // on the window thread.
    virtual void choose_radio(const std::vector<ble::BleRadio>& radios,
                              std::function<void(std::optional<std::size_t> index)> on_answer) = 0;
    virtual void ask_pin(const ble::BleRadio& radio,
                         std::function<void(std::optional<std::string> pin)> on_answer) = 0;
    // Closes the PIN dialog while it is open: the connect that asked is over.
    virtual void close_pin() = 0;
    // Puts an address into the IP / COM field.
    virtual void set_address(const std::string& address) = 0;
    virtual void save_settings() = 0;
    // "EEE" on the player tagged AudioTag::alert, at the volume shown; and its stop.
    virtual void alert_beep() = 0;
    virtual void alert_silence() = 0;
};

class RadioConnection {
public:
    enum class State { Offline, Idle, Connecting, Connected };
    // How long closing waits for the workers once their links are stopped.
    static constexpr int STOP_BOUND_MS = 5000;

    using Post = std::function<void(LinkEvent)>;
    // Posts a message heard on the net to the window thread (called on the link's loop thread).
    using MessageSink = std::function<void(const NetMessage& message)>;
    // Posts a repeater's copy of our own transmission (called on the link's loop thread).
    using OwnCopySink = std::function<void(const OwnCopy& copy)>;

    // `clock` (seconds, monotonic) times the reconnect tries; none: the terminal's clock.
    RadioConnection(LinkHost& host, Scheduler& timers, Post post, MessageSink on_message,
                    LinkFactory factory = make_velkor_link, int health_ms = HealthWatch::BEAT_MS,
                    int health_fail_limit = HealthWatch::MAX_MISSES, std::function<double()> clock = {});
    ~RadioConnection();
    RadioConnection(const RadioConnection&) = delete;
    RadioConnection& operator=(const RadioConnection&) = delete;

    // The Link drop-down's choice changed (also once after the row is built).
    void link_changed(bool offline);
    void connect_toggle(const ConnectRequest& request);
    void connect(const ConnectRequest& request);
    // DISCONNECT: the held link dropped, or the reconnect tries ended (a try under way cancelled).
    void disconnect();
    void on_lost(const std::string& reason);
    // The Reconnect check box: after a loss, try again by itself (ReconnectSchedule). Turned off
    // while tries run, the tries end and the loss stays shown.
    void set_reconnect(bool on);
    bool reconnect() const { return reconnect_; }
    // Reconnect tries are under way (waiting or trying).
    bool reconnecting() const { return retry_.active(); }
    const ReconnectSchedule& retry_schedule() const { return retry_; }
    // Where links built from now on send the copies of our own transmissions.
    void set_own_copy_sink(OwnCopySink sink) { on_own_copy_ = std::move(sink); }
    // SET RADIO NAME with the Call sign field's text.
    void set_radio_name(const std::string& callsign);
    // One event from a worker or the link, on the window thread.
    void handle(const LinkEvent& event);
    // Closing: what is under way is cancelled (the held link and a connect's link are stopped,
    // which ends their workers), then every worker is joined within STOP_BOUND_MS.
    void shutdown();

    State state() const;
    // The held link, the only owner's copy: sends go to it; none while not connected.
    const std::shared_ptr<RadioLink>& link() const { return link_; }
    // Workers still running (connect, health, rename, stop).
    std::size_t workers_running() { return workers_.running(); }
    bool connecting() const { return connecting_; }
    bool auto_connecting() const { return auto_connecting_; }
    // The connect at start-up is due (its failure will raise the alert).
    void set_auto_connecting(bool on) { auto_connecting_ = on; }
    bool alert_on() const { return alert_.on(); }
    // Health checks missed in a row (the limit is the constructor's health_fail_limit).
    int health_fails() const { return health_.misses(); }
    // The held link's radio answered its last command (false after a beat or a piece went
    // unanswered, until it is heard again).
    bool answering() const { return answering_; }
    bool health_busy() const { return health_.busy(); }
    // What the Link frame shows now.
    const LinkState& shown() const { return shown_; }

private:
    // A new status (kind and details); the buttons follow from the connection's state.
    void status(LinkKind kind, std::string detail = {}, std::string node = {});
    // Shows the status with the buttons as they are now.
    void publish();
    void show_connected(const RadioLink& link);
    void start_alert();
    void stop_alert();
    // Builds a link for `request` and starts it on a worker (CONNECT, or a reconnect try).
    void start_connect(const ConnectRequest& request, bool retry);
    void retry_beat();
    void arm_retry(int ms);
    void end_retries();
    void show_retry();
    bool health_check();
    void stop_on_worker(std::shared_ptr<RadioLink> link);
    void on_connected(const std::shared_ptr<RadioLink>& link);
    void on_conn_error(const std::string& text, const std::vector<ble::BleRadio>& radios = {},
                       bool lasting = false);
    // A reconnect try failed: the tries go on, or end when trying again cannot help.
    void on_try_failed(const std::string& text, const std::vector<ble::BleRadio>& radios, bool lasting);
    void on_pin_asked(const std::shared_ptr<PinQuestion>& question);
    // The connect is over: its PIN questions are withdrawn and their dialog closed.
    void end_pin_questions();
    // A connect under way is given up (DISCONNECT or Reconnect unticked during a try): its link
    // is stopped, which ends its pairing, and its questions go.
    void cancel_connect();
    std::shared_ptr<PinDesk> make_pin_desk();
    // Several Bluetooth radios in range and none named: the operator chooses one.
    void offer_radios(const std::vector<ble::BleRadio>& radios);
    void on_radio_chosen(const std::vector<ble::BleRadio>& radios, std::optional<std::size_t> index);
    void on_health(const std::shared_ptr<RadioLink>& link, bool answered);
    // Whether the held link's radio answers (a health beat, a piece, any frame it sends).
    void set_answering(bool answering);
    void on_link_lost(const std::weak_ptr<RadioLink>& link, const std::string& reason);
    void on_rename_answer(const std::weak_ptr<RadioLink>& asked, const std::string& name, bool yes);
    void on_renamed(const std::shared_ptr<RadioLink>& link, bool ok, const std::string& message);
    bool holds(const std::weak_ptr<RadioLink>& link) const;

    LinkHost& host_;
    Scheduler& timers_;
    Post post_;
    MessageSink on_message_;
    OwnCopySink on_own_copy_;
    LinkFactory factory_;
    HealthWatch health_;
    LinkAlert alert_;
    std::shared_ptr<RadioLink> link_;
    // The link a connect worker is starting; stopped to cancel the connect.
    std::shared_ptr<RadioLink> connecting_link_;
    bool connecting_ = false;
    bool auto_connecting_ = false;
    bool offline_ = false;
    bool asking_ = false;
    bool renaming_ = false;
    // The PIN question whose dialog is open.
    std::shared_ptr<PinQuestion> pin_shown_;
    bool answering_ = true;
    bool reconnect_ = false;
    ReconnectSchedule retry_;
    std::optional<TimerId> retry_timer_;
    std::string lost_reason_;
    // What the last connect asked for: a reconnect try asks the same.
    std::optional<ConnectRequest> last_request_;
    // The address of the Bluetooth radio a scan found for a connect without one: reconnect tries
    // go straight to it for the rest of the session. Kept here only, not in the address field
    // nor the settings, which still say "the radio a scan finds".
    std::string found_address_;
    LinkState shown_;
    // The PIN questions of the Bluetooth connect under way: a desk for each connect, closed when
    // it ends, so that a question its pairing asks later is never shown.
    std::shared_ptr<PinDesk> pins_;
    // Answers of boxes still open when the connection goes are dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    Workers workers_;  // last: joined before the rest goes
};

}  // namespace velkor
