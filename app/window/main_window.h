// The main window object App: the composition root of the terminal.
//
// App creates the engine objects (settings record, UI event queue, player, decoder, timers) and
// the panels that own the window's controls (station and link rows, RX and TX settings, the Net
// log, the key row, the send row), and binds them: a panel reports what the operator did through
// its callbacks, App decides what follows and tells the engine objects and the other panels.
//
// Threads: App and every panel live on the window thread, which runs every handler, every timer
// and the 20 ms pump. Other threads (the player's worker, radio threads, short workers) never
// touch them: they post typed events on the queue (app/window/ui_events.h), which they hold shared
// (events()), and the pump hands each to its handler within about 20 ms, in the order posted.
// Only close() waits: for a held link to stop and the player to close.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/net_link.h"
#include "app/engine/radio_link.h"
#include "app/engine/repeat_counter.h"
#include "app/engine/scheduler.h"
#include "app/engine/sender.h"
#include "app/engine/station_list.h"
#include "app/keying/key_codes.h"
#include "app/panels/net_panel.h"
#include "app/settings/setting_choices.h"
#include "app/settings/settings.h"
#include "app/settings/settings_store.h"
#include "app/window/message_box.h"
#include "app/window/player_port.h"
#include "app/window/ui_queue.h"
#include "audio/paddle_keyer.h"
#include "morse/cw_decoder.h"

class QWidget;

namespace velkor {

inline constexpr int TICK_MS = 20;  // beat of the UI event pump

class KeyRowPanel;
class RadioConnection;
struct ConnectRequest;
class WindowLinkHost;
class LinkPanel;
class RxSettingsPanel;
class SendRow;
class StationsPanel;
class TxSettingsPanel;

// What App is built with. Anything left empty gets the real thing.
struct AppDeps {
    std::unique_ptr<PlayerPort> player;
    std::unique_ptr<Scheduler> scheduler;
    MessageBoxes* boxes = nullptr;    // not owned
    std::function<double()> clock;    // keying clock in seconds (monotonic, high resolution)
    std::function<void()> on_closed;  // runs at the end of close()
    LinkFactory link_factory;         // the CW net links CONNECT builds (tests give fakes)
    // Where the settings are kept; absent: config.json in the app folder, migrating from the
    // older folders.
    std::unique_ptr<SettingsStore> settings;
    // The paddle keyer; absent: the player's (on its stream while it plays, else a thread).
    std::unique_ptr<PaddleKeyer> paddles;
    // How key events' native codes are read; absent: the running platform's.
    std::optional<WindowSystem> window_system;
};

class App : public QObject {
public:
    // Builds the window's contents in `root` (which App does not own).
    App(QWidget* root, AppDeps deps = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- settings and the event pump ---
    // Applies the controls: the record filled and saved; a held link, the decoder's factors, the
    // key row and the sidetone follow.
    void settings_changed();
    // A "[DECODE]" line, only while Debug prints is ticked.
    void debug(const std::string& message);
    // One beat: drains the event queue, updates the keying display, schedules the next beat.
    void tick();
    // The close sequence: settings saved, a held link stopped, the player closed, on_closed.
    void close();

    // --- receiving and the Net log ---
    // Shows a message of the net (hidden or not by the receive mode) and plays it with `tag`;
    // on_finished runs on the window thread once it has played (at once in Text mode).
    // `channel` names the channel it was heard on when that is not the one asked for.
    void on_message(const std::string& sender, const std::string& text, bool loopback = false,
                    AudioTag tag = AudioTag::rx, std::function<void()> on_finished = {},
                    const std::string& channel = {});
    // A message from the link: net traffic as on_message, a direct message marked as one, earlier
    // traffic shown with the sender's time and not played.
    void on_heard(const RxEvent& event);
    void reveal(int index);
    void replay(int index);
    // A repeater's copy of one of our transmissions: the count on its sent line.
    void on_own_copy(const OwnCopy& copy);
    // A click on a station: "CALL DE MYCALL " after what the send box holds.
    void call_station(const std::string& call);
    // Queues text on the player at the speed, spacing, tone and volume shown now.
    void play(const std::string& text, std::function<void()> on_done = {}, AudioTag tag = AudioTag::rx);
    // Plays a received line as its receive mode says (not at all in "Text"), revealing it once
    // played where the mode asks; on_finished follows either way.
    void play_line(int index, const std::string& text, RxMode mode, AudioTag tag,
                   std::function<void()> on_finished);

    // --- sending ---
    // The radio's node name while a link is held and reports one, else the call sign, else "ME".
    std::string callsign() const;
    // The channel the held link uses when it fell back from the one asked for (its channel was
    // not on the radio); empty otherwise.
    std::string fallback_channel() const;
    void send();
    void clear_send();
    void break_send();
    void stop_audio();
    // Pieces handed over or looped back but not yet finished.
    int tx_outstanding() const;

    // --- the link (the radio connection, app/engine/radio_connection.h, decides what follows) ---
    void link_changed(bool save = true);
    void connect_toggle();
    void connect();
    void disconnect();
    void set_radio_name();
    // The Link row's values for a connect (`automatic`: the one at start-up).
    ConnectRequest connect_request(bool automatic = false) const;
    void link_status(const std::string& text, const std::string& color);
    bool auto_connecting() const;
    RadioConnection& radio() { return *radio_; }

    // --- the parts ---
    QWidget* window() const { return root_; }
    const Settings& settings() const { return cfg_; }
    // The queue other threads post to; hold the pointer, not the App.
    const std::shared_ptr<UiQueue>& events() const { return ui_q_; }
    Decoder& decoder() { return *decoder_; }
    PlayerPort& player() { return *player_; }
    PaddleKeyer& paddles() { return *paddles_; }
    LinkPanel& link_panel() { return *link_panel_; }
    RxSettingsPanel& rx_settings() { return *rx_panel_; }
    TxSettingsPanel& tx_settings() { return *tx_panel_; }
    NetPanel& net() { return *net_panel_; }
    StationsPanel& stations_panel() { return *stations_panel_; }
    const StationList& stations() const { return stations_; }
    const RepeatCounter& repeats() const { return repeats_; }
    KeyRowPanel& key_row() { return *key_row_; }
    SendRow& send_row() { return *send_row_; }
    MessageBoxes* boxes() const { return boxes_; }
    Scheduler& scheduler() { return *scheduler_; }
    // The keying clock, in seconds.
    double now() const { return clock_(); }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void build();
    // Keeps the window at least as large as its rows need, as panels come and go.
    void fit_smallest_size();
    void bind();
    void dispatch(UiEvent& e);
    // The record as the controls show it now.
    Settings controls() const;
    // After a save: each number field shows the value in use, with a note in the Net log when
    // that is not what was typed.
    void show_numbers_in_use(const Settings& shown);
    // The sound output as the player has settled it: the sidetone label, and once a Net log
    // line when there is no sound device.
    void show_sound_output();
    // What became of a sent piece: its line in the Net log, and a mark there when it did not go.
    void on_piece(const PieceReport& r);
    void resend(const std::string& text);
    // The first SEND on a fall-back channel asks whether to send there; yes sends what the send
    // box holds then.
    void ask_fallback(const std::shared_ptr<RadioLink>& link);
    // Puts text after what the send box holds (a blank between), or in it when it holds none.
    void append_to_send(const std::string& text);
    // Shows the pieces whose repeat window has ended, and waits for the next one to end.
    void close_repeats();
    void show_repeats(std::uint64_t piece, const PieceRepeats& r);

    QWidget* root_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<MessageBoxes> own_boxes_;
    MessageBoxes* boxes_ = nullptr;
    std::function<double()> clock_;
    std::function<void()> on_closed_;
    std::optional<WindowSystem> window_system_;

    std::unique_ptr<SettingsStore> store_;
    Settings cfg_;  // as loaded, then as last saved
    std::shared_ptr<UiQueue> ui_q_ = std::make_shared<UiQueue>();
    std::unique_ptr<PlayerPort> player_;
    std::unique_ptr<PaddleKeyer> paddles_;  // after the player, whose stream it keys in
    std::unique_ptr<Decoder> decoder_;
    std::unique_ptr<WindowLinkHost> link_host_;
    // The only owner of the held link (sends read it from there).
    std::unique_ptr<RadioConnection> radio_;  // after the host: it goes first

    // The panels: placed in the window's layout, deleted by App (they call back into it).
    LinkPanel* link_panel_ = nullptr;
    RxSettingsPanel* rx_panel_ = nullptr;
    TxSettingsPanel* tx_panel_ = nullptr;
    NetPanel* net_panel_ = nullptr;
    StationsPanel* stations_panel_ = nullptr;
    KeyRowPanel* key_row_ = nullptr;
    SendRow* send_row_ = nullptr;

    std::unique_ptr<Sender> sender_;
    std::map<std::uint64_t, int> sent_lines_;  // piece -> its sent line in the Net log
    // The fall-back channel the send under way goes on (named on its sent lines).
    std::string sending_on_;
    // The link on whose fall-back channel the operator agreed to send, and a question open.
    std::weak_ptr<RadioLink> fallback_agreed_;
    bool fallback_asking_ = false;
    // Who sent our pieces on, and who is on the net: on the keying clock.
    RepeatCounter repeats_{[this] { return now(); }};
    std::map<std::uint64_t, int> repeat_lines_;  // watched piece -> its sent line
    std::optional<TimerId> repeats_timer_;
    StationList stations_{[this] { return now(); }};
    double ages_shown_at_ = 0;
    bool closed_ = false;
    bool focus_given_ = false;
    bool told_no_sound_ = false;
};

}  // namespace velkor
