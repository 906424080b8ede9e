// The terminal: its entry (run_terminal) and the main window object App.
//
// App lives on the window thread and owns every control and all shared state. Other threads
// (the player's worker, radio threads, short workers) never touch it: they post (kind, argument)
// events on ui_q, which tick() drains every 20 ms.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/message_box.h"
#include "app/net_link.h"
#include "app/net_view.h"
#include "app/player_port.h"
#include "app/scheduler.h"
#include "app/settings.h"
#include "app/ui_queue.h"
#include "app/widgets.h"
#include "morse/cw_decoder.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace velkor {

// Entry of the terminal program.
int run_terminal(int argc, char** argv);

// The warning shown 800 ms after start-up when the program's own folder was not writable.
void warn_fallback(MessageBoxes& boxes, QWidget* window, const AppDirs& dirs);

// Qt's own messages at information level and above, as "LEVEL:component:message" lines on
// standard output (the packaged build routes that into the log).
void log_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg);

// A message shown in the Net log; its index in App::msgs is its number for the run.
struct MessageRecord {
    std::string sender;
    std::string text;
    bool revealed = false;
};

// What App is built with. Anything left empty gets the real thing.
struct AppDeps {
    std::unique_ptr<PlayerPort> player;
    std::unique_ptr<Scheduler> scheduler;
    MessageBoxes* boxes = nullptr;      // not owned
    std::function<double()> clock;      // keying clock in seconds (monotonic, high resolution)
    std::function<void()> on_closed;    // runs at the end of close()
};

// The real message player of the audio module.
std::unique_ptr<PlayerPort> make_player();

class App : public QObject {
public:
    App(QWidget* root, AppDeps deps = {});
    ~App() override;

    // --- settings and the event pump ---
    void settings_changed();
    static double num(const std::string& text, double def, double lo, double hi);
    void debug(const std::string& message);
    void tick();
    void close();

    // --- receiving and the Net log ---
    void on_message(const std::string& sender, const std::string& text, bool loopback = false,
                    const std::string& tag = "rx", std::function<void()> on_finished = {});
    std::string body(int index) const;
    void reveal(int index);
    void replay(int index);
    void play(const std::string& text, std::function<void()> on_done = {},
              const std::string& tag = "rx");
    static std::string ts();
    void append(const std::vector<Piece>& parts);
    void log_sent(const std::string& call, const std::string& text);

    // --- sending ---
    std::string callsign() const;
    void send();
    void mesh_send(const std::string& piece);
    void loopback(const std::string& call, const std::string& piece);
    void clear_send();
    void begin_send();
    void tx_piece_done();
    void end_send();
    void break_send();
    void stop_audio();

    // --- the link row (the radio connection fills in connect and the link events) ---
    void link_changed(bool save = true);
    void connect_toggle();
    void connect();
    void disconnect();
    void link_status(const std::string& text, const std::string& color);

    // --- keying hooks, defined in keying_hooks.cpp ---
    void bind_keys();
    void apply_key_mode();
    void apply_bar();
    void keying_tick();  // the keying lines of every tick, after the queue is drained
    void on_decoded(const std::string& text);
    void on_erase();
    void on_element(const std::string& element, double duration_ms, double threshold_ms);
    void on_letter(const std::string& pattern, const std::string& text);

    // --- keying: further members and methods of the keying code go in this block ---
    // The keying machinery over this window's key row and timing bar (app/keying/keying_panel.h);
    // made by bind_keys. Held shared so that this header needs only its declaration.
    std::shared_ptr<class KeyingPanel> keying;
    void draw_bar();
    // (end of the keying block)

    // The keying clock, in seconds.
    double now() const { return clock_(); }
    // The control values as the settings record reads them.
    ControlValues controls() const;

    // --- shared state ---
    QWidget* root;
    Settings cfg;
    // Events other threads post, and the argument each carries (std::any):
    //   "reveal"  int                                   message index: reveal it
    //   "call"    std::function<void()>                 run it on the window thread
    //   "rx"      std::pair<std::string, std::string>   (sender, text) heard on the net
    // Any other kind is dropped by the pump until a handler for it exists.
    UiQueue ui_q;
    std::unique_ptr<PlayerPort> player;
    std::unique_ptr<Decoder> decoder;
    // The keying state (key held, spoiled element, the timing bar's rows and letter) lives in
    // the keyer behind `keying`.
    std::vector<MessageRecord> msgs;
    int tx_outstanding = 0;
    std::vector<TimerId> tx_after;
    std::shared_ptr<NetLink> link;  // none until a radio link is connected
    bool connecting = false;
    int health_fails = 0;
    bool health_busy = false;
    bool auto_connecting = false;
    bool alert_on = false;
    bool alert_phase = false;

    // --- controls ---
    QLineEdit* v_call = nullptr;
    QPushButton* btn_name = nullptr;
    ChoiceBox* v_link = nullptr;
    QLineEdit* v_addr = nullptr;
    QLineEdit* ent_addr = nullptr;  // the same field as v_addr
    QLineEdit* v_chan = nullptr;
    QLineEdit* ent_chan = nullptr;  // the same field as v_chan
    QPushButton* btn_conn = nullptr;
    QLabel* lbl_link = nullptr;
    QString lbl_link_bg;
    std::optional<QString> lbl_link_fg;
    TextSpin* v_wpm = nullptr;
    TextSpin* v_fwpm = nullptr;
    TextSpin* v_tone = nullptr;
    TextSpin* v_vol = nullptr;
    ChoiceBox* v_rx = nullptr;
    ChoiceBox* v_key = nullptr;
    TextSpin* v_gap = nullptr;
    QCheckBox* v_gap_auto = nullptr;  // "Auto": the decoder learns the letter gap; v_gap disabled
    QCheckBox* v_bar = nullptr;
    QCheckBox* v_debug = nullptr;
    NetView* txt = nullptr;
    QLabel* lbl_hint = nullptr;
    QWidget* key_row = nullptr;         // the key row's container
    QHBoxLayout* key_row_layout = nullptr;
    Lamp* lamp = nullptr;
    QLabel* lbl_pattern = nullptr;
    QLabel* lbl_speed = nullptr;
    QLabel* lbl_vail = nullptr;         // created hidden; placed by apply_key_mode
    QLabel* keypad = nullptr;           // created hidden; placed by apply_key_mode
    QLabel* lbl_side = nullptr;         // created hidden; placed by apply_key_mode
    QWidget* bar_frame = nullptr;
    Canvas* bar = nullptr;              // created hidden; placed by apply_bar
    QLineEdit* v_send = nullptr;
    QLineEdit* ent = nullptr;           // the same field as v_send
    QPushButton* btn_send = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_stop = nullptr;

    MessageBoxes* boxes() const { return boxes_; }
    Scheduler& scheduler() { return *scheduler_; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void build();
    void dispatch(UiEvent& e);
    void set_clear_face(bool sending);

    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<MessageBoxes> own_boxes_;
    MessageBoxes* boxes_ = nullptr;
    std::function<double()> clock_;
    std::function<void()> on_closed_;
    bool closed_ = false;
    bool focus_given_ = false;
};

}  // namespace velkor
