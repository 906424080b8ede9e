/*
 * Builds the terminal's main window and runs it. Settings are loaded into cfg, shown in the
 * controls, and written back through one function when a change is applied. Queued events wait in
 * ui_q until a repeating step, run by the scheduler, drains them on the window's side. The event
 * filter turns the window's close request into a fixed sequence that saves, stops the link, closes
 * the player and then reports back to the entry function. That function settles the folder and the
 * log first, takes the single-instance lock, and builds the window only after that.
 */
#include "app/trellan.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <exception>

#include "app/constants.h"
#include "app/diag.h"
#include "app/fonts.h"
#include "app/log_writer.h"
#include "app/single_instance.h"
#include "app/numbers.h"
#include "common/unicode.h"

namespace velkor {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Read from the monotonic clock, so setting the system time does not disturb measured durations;
// the difference between two readings is what counts.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A row container with the given outer margins.
QWidget* row_widget(QHBoxLayout*& layout, int left, int top, int right, int bottom) {
    // Created without a parent: the window takes ownership once the caller adds the row to its
    // layout. A row that is never added would leak.
    auto* w = new QWidget;
    layout = new QHBoxLayout(w);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return w;
}

// A titled frame holding one row, with the standard outer margin around it.
QWidget* framed(const char* title, QGroupBox*& box) {
    auto* outer = new QWidget;
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(6, 4, 6, 4);
    box = new QGroupBox(QString::fromUtf8(title));
    ol->addWidget(box);
    return outer;
}

QLabel* settings_label(const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setContentsMargins(10, 4, 3, 4);
    return l;
}

// The width is measured in the widget's current font, so a special font has to be set before this
// call, as build() does for the pattern label.
void fit_chars(QWidget* w, int chars) {
    w->setFixedWidth(char_width(w->font(), chars) + 8);
}

void fit_combo(QComboBox* c, int chars) {
    // The characters of the entry plus the drop-down arrow.
    c->setFixedWidth(char_width(c->font(), chars) + 28);
}

void fit_spin(TextSpin* s) {
    // Six characters of text plus the arrows.
    s->setFixedWidth(char_width(s->font(), 6) + 34);
}

// The value of a stored number that the decoder uses unclamped at start-up.
double stored_number(const Json& v, double def) {
    // Text that is no number, and NaN, give def. There is no range check, so an out-of-range
    // number that parses is passed on as it is.
    auto n = parse_number(shown_text(v));
    return (n && !std::isnan(*n)) ? *n : def;
}

}  // namespace

// Each dependency present in deps replaces the built-in one. The order of the steps matters:
// build() reads cfg and asks the player for its sidetone backend, so both must exist by then, and
// the first tick() uses the widgets that build() made.
App::App(QWidget* root_window, AppDeps deps) : root(root_window) {
    scheduler_ = deps.scheduler ? std::move(deps.scheduler) : std::make_unique<QtScheduler>();
    if (deps.boxes) {
        boxes_ = deps.boxes;
    } else {
        // own_boxes_ is filled only when the caller passed no boxes. boxes_ is a plain pointer in
        // both cases, so boxes passed in have to outlive the App.
        own_boxes_ = make_message_boxes();
        boxes_ = own_boxes_.get();
    }
    clock_ = deps.clock ? std::move(deps.clock) : std::function<double()>(steady_seconds);
    on_closed_ = std::move(deps.on_closed);

    // 1. The settings.
    cfg = load_config();
    // 2. ui_q exists, empty.
    // 3. The player.
    player = deps.player ? std::move(deps.player) : make_player();
    player->set_debug(truth(cfg["debug"]));
    // 4. The decoder, at the stored speed and gap, unclamped.
    const double letter = stored_number(cfg["letter_gap"], 2.5);
    // The callbacks capture this, so the decoder may not call them once the App is gone.
    Decoder::Callbacks cb;
    cb.on_text = [this](const std::string& t) { on_decoded(t); };
    cb.on_element = [this](const std::string& e, double d, double th) { on_element(e, d, th); };
    cb.on_letter = [this](const std::string& p, const std::string& t) { on_letter(p, t); };
    cb.on_erase = [this]() { on_erase(); };
    cb.on_debug = [this](const std::string& line) { debug(line); };
    // The word gap is derived from the letter gap by WORD_RATIO, the same rule settings_changed()
    // applies later; changing it in one place alone would make decoding shift at the first
    // settings change.
    decoder = std::make_unique<Decoder>(stored_number(cfg["wpm"], 15.0), letter, letter * WORD_RATIO,
                                        std::move(cb));
    // 5. Shared state starts at its member initialisers.
    // 6. The window.
    build();
    // 7. Keying.
    bind_keys();
    // build() leaves the keypad, the Vail and sidetone labels and the timing bar hidden; these
    // calls bring them in line with the loaded settings.
    apply_key_mode();
    apply_bar();
    // 8. The close request comes to close().
    root->installEventFilter(this);
    // 9. The pump.
    tick();
    // 10. The automatic connect.
    if (v_link->value() != LINK_OFF && !trim(v_addr->text().toStdString()).empty()) {
        // An address of blanks trims to nothing and starts no attempt. The connect is handed to
        // the scheduler, so building the window does not wait for it.
        auto_connecting = true;
        scheduler_->after(AUTO_CONNECT_MS, [this]() { connect(); });
    }
}

App::~App() {
    // Done before the members are destroyed, so that no event of root reaches eventFilter() on a
    // half-destroyed App. In run_terminal, root outlives the App.
    if (root) root->removeEventFilter(this);
}

// Creates the rows from top to bottom in one vertical layout on root and fills each control from
// cfg. A control gets its stored value before its change handler is connected; otherwise loading
// could call settings_changed(), which reads all the controls, including those not yet created.
void App::build() {
    root->setWindowTitle(qs(std::string(APP_TITLE) + "   v" + std::string(VERSION)));
    root->resize(900, 720);
    root->setMinimumSize(780, 560);

    auto* main = new QVBoxLayout(root);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // 1. Top row: call sign and SET RADIO NAME.
    {
        QHBoxLayout* l;
        QWidget* row = row_widget(l, 6, 4, 6, 4);
        l->addWidget(new QLabel(QStringLiteral("Call sign:")));
        l->addSpacing(4);
        v_call = new QLineEdit(qs(text_of(cfg["callsign"])));
        fit_chars(v_call, 12);
        v_call->installEventFilter(this);  // focus-out applies the settings
        l->addWidget(v_call);
        l->addSpacing(6);
        btn_name = new QPushButton(QStringLiteral("SET RADIO NAME"));
        btn_name->setEnabled(false);
        l->addWidget(btn_name);
        l->addSpacing(16);
        l->addStretch(1);
        main->addWidget(row);
    }

    // 2. The Link frame.
    {
        QGroupBox* box;
        main->addWidget(framed("Link", box));
        auto* l = new QHBoxLayout(box);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto* lbl = new QLabel(QStringLiteral("Link:"));
        lbl->setContentsMargins(8, 4, 3, 4);
        l->addWidget(lbl);
        v_link = new ChoiceBox;
        for (auto s : LINKS) v_link->addItem(qs(s));
        fit_combo(v_link, 18);
        v_link->set_value(shown_link(cfg["link"]));
        l->addWidget(v_link);
        auto* la = new QLabel(QStringLiteral("IP / COM:"));
        la->setContentsMargins(12, 0, 3, 0);
        l->addWidget(la);
        // Both names point at one line edit: ent_addr is used to size and enable it, v_addr to
        // read its text. The channel field below is paired the same way.
        ent_addr = v_addr = new QLineEdit(qs(text_of(cfg["link_addr"])));
        fit_chars(ent_addr, 18);
        l->addWidget(ent_addr);
        auto* lc = new QLabel(QStringLiteral("Channel:"));
        lc->setContentsMargins(12, 0, 3, 0);
        l->addWidget(lc);
        ent_chan = v_chan = new QLineEdit(qs(text_of(cfg["channel"])));
        fit_chars(ent_chan, 14);
        l->addWidget(ent_chan);
        l->addSpacing(12);
        btn_conn = new QPushButton(QStringLiteral("CONNECT"));
        fit_chars(btn_conn, 12);
        l->addWidget(btn_conn);
        l->addSpacing(6);
        l->addSpacing(4);
        lbl_link = new QLabel;
        lbl_link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lbl_link->setAutoFillBackground(true);
        // A minimum width of 1 with the Ignored policy keeps a long status text from widening the
        // window; the label takes the space that is left and cuts off the rest.
        lbl_link->setMinimumWidth(1);
        lbl_link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lbl_link_bg = lbl_link->palette().color(QPalette::Window).name();
        l->addWidget(lbl_link, 1);
        l->addSpacing(8);
        // The activated signal comes from a choice by the user, not from a value set in code, so
        // this handler can save each time.
        QObject::connect(v_link, &QComboBox::activated, this, [this](int) { link_changed(true); });
        QObject::connect(btn_conn, &QPushButton::clicked, this, [this]() { connect_toggle(); });
        // The argument must be false here: saving would go through settings_changed(), which reads
        // controls that are created further down.
        link_changed(false);
    }

    // Makes a number field showing the stored value. on_apply is set last, so putting in the
    // stored text cannot trigger a save while the window is still being built.
    auto make_spin = [this](double lo, double hi, double step, double def, int decimals,
                            const Json& stored) {
        auto* s = new TextSpin(lo, hi, step, def, decimals);
        s->set_text_value(shown_text(stored));
        fit_spin(s);
        s->on_apply = [this]() { settings_changed(); };
        return s;
    };

    // 3. RX Settings.
    {
        QGroupBox* box;
        main->addWidget(framed("RX Settings", box));
        auto* g = new QGridLayout(box);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(0);
        v_wpm = make_spin(5, 40, 1, 15, 0, cfg["wpm"]);
        v_fwpm = make_spin(3, 40, 1, 15, 0, cfg["fwpm"]);
        v_tone = make_spin(300, 1200, 10, 600, 0, cfg["tone"]);
        v_vol = make_spin(5, 100, 5, 60, 0, cfg["volume"]);
        v_rx = new ChoiceBox;
        for (auto s : RX_MODES) v_rx->addItem(qs(s));
        fit_combo(v_rx, 19);
        v_rx->set_value(shown_rx_mode(cfg["rx_mode"]));
        QObject::connect(v_rx, &QComboBox::activated, this, [this](int) { settings_changed(); });
        int col = 0;
        const std::pair<const char*, QWidget*> pairs[] = {{"WPM:", v_wpm},
                                                          {"Farnsworth WPM:", v_fwpm},
                                                          {"Tone Hz:", v_tone},
                                                          {"Volume:", v_vol},
                                                          {"Receive:", v_rx}};
        for (auto& [text, w] : pairs) {
            g->addWidget(settings_label(text), 0, col++, Qt::AlignRight | Qt::AlignVCenter);
            g->addWidget(w, 0, col++, Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Each of the five pairs used two columns, 0 to 9, so col is now 10: an empty column that
        // takes the spare width and keeps the controls at the left.
        g->setColumnStretch(col, 1);
    }

    // 4. TX Settings.
    {
        QGroupBox* box;
        main->addWidget(framed("TX Settings", box));
        auto* g = new QGridLayout(box);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(0);
        v_key = new ChoiceBox;
        for (auto s : KEY_INPUTS) v_key->addItem(qs(s));
        fit_combo(v_key, 15);
        v_key->set_value(text_of(cfg["key_input"]));
        QObject::connect(v_key, &QComboBox::activated, this, [this](int) { settings_changed(); });
        v_gap = make_spin(1.5, 4.0, 0.1, 2.5, 1, cfg["letter_gap"]);
        g->addWidget(settings_label("Key:"), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(v_key, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
        g->addWidget(settings_label("Tx Ltr Gap (x dit):"), 0, 2, Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(v_gap, 0, 3, Qt::AlignLeft | Qt::AlignVCenter);
        v_bar = new QCheckBox(QStringLiteral("Timing bar"));
        v_bar->setChecked(truth(cfg["timing_bar"]));
        v_debug = new QCheckBox(QStringLiteral("Debug prints"));
        v_debug->setChecked(truth(cfg["debug"]));
        auto* wrap_bar = new QWidget;
        auto* wb = new QHBoxLayout(wrap_bar);
        wb->setContentsMargins(14, 0, 3, 0);
        wb->addWidget(v_bar);
        auto* wrap_dbg = new QWidget;
        auto* wd = new QHBoxLayout(wrap_dbg);
        wd->setContentsMargins(10, 0, 3, 0);
        wd->addWidget(v_debug);
        g->addWidget(wrap_bar, 0, 4, Qt::AlignLeft | Qt::AlignVCenter);
        g->addWidget(wrap_dbg, 0, 5, Qt::AlignLeft | Qt::AlignVCenter);
        g->setColumnStretch(6, 1);
        QObject::connect(v_bar, &QCheckBox::toggled, this, [this](bool) { settings_changed(); });
        QObject::connect(v_debug, &QCheckBox::toggled, this, [this](bool) { settings_changed(); });
    }

    // 5. The Net frame takes all height that is left.
    {
        QGroupBox* box;
        QWidget* outer = framed("Net", box);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(2, 2, 2, 2);
        txt = new NetView;
        txt->on_click = [this](int i) { reveal(i); };
        txt->on_double_click = [this](int i) { replay(i); };
        l->addWidget(txt);
        main->addWidget(outer, 1);
    }

    // 6. The hint line.
    lbl_hint = new QLabel(
        QStringLiteral("Click a hidden message to reveal it.   Double-click any message to replay it."));
    lbl_hint->setStyleSheet(QStringLiteral("color: #777777;"));
    lbl_hint->setContentsMargins(10, 0, 0, 0);
    lbl_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    main->addWidget(lbl_hint);

    // 7. The key row: lamp, pattern, speed; the keying elements are placed by apply_key_mode.
    {
        key_row = row_widget(key_row_layout, 6, 4, 6, 4);
        lamp = new Lamp;
        key_row_layout->addWidget(lamp);
        lbl_pattern = new QLabel;
        lbl_pattern->setFont(mono_font(13, true));
        // Fixed widths for the pattern and the speed keep the widgets to their right from moving
        // while the texts change.
        fit_chars(lbl_pattern, 10);
        key_row_layout->addSpacing(6);
        key_row_layout->addWidget(lbl_pattern);
        key_row_layout->addSpacing(6);
        lbl_speed = new QLabel;
        fit_chars(lbl_speed, 22);
        key_row_layout->addWidget(lbl_speed);
        lbl_vail = new QLabel(QStringLiteral("Vail: key anywhere while this window is active"));
        lbl_vail->setStyleSheet(QStringLiteral("color: #777777;"));
        lbl_vail->hide();
        keypad = new QLabel(QStringLiteral("SPACEBAR KEY PAD - click here, then key"));
        keypad->hide();
        // This is the backend's name at this moment; tick() compares it again on each beat and
        // replaces the text when it differs.
        lbl_side = new QLabel(QStringLiteral("Sidetone: ") + qs(player->sidetone_backend()));
        lbl_side->setStyleSheet(QStringLiteral("color: #777777;"));
        lbl_side->hide();
        key_row_layout->addWidget(lbl_vail);
        key_row_layout->addWidget(keypad);
        key_row_layout->addWidget(lbl_side);
        key_row_layout->addStretch(1);
        main->addWidget(key_row);
    }

    // 8. The timing-bar frame; its canvas is placed by apply_bar.
    {
        bar_frame = new QWidget;
        auto* l = new QVBoxLayout(bar_frame);
        l->setContentsMargins(6, 0, 6, 0);
        l->setSpacing(0);
        bar = new Canvas;
        bar->setFixedHeight(96);
        bar->setAutoFillBackground(true);
        QPalette pal = bar->palette();
        pal.setColor(QPalette::Window, QColor(QStringLiteral("#fafafa")));
        bar->setPalette(pal);
        bar->on_paint = [this](QPainter& p) {
            p.setPen(QColor(QStringLiteral("#cccccc")));
            // A one-pixel outline reaches one pixel past the rectangle's width and height, so both
            // are reduced by 1. On the canvas of height 96 the bottom line then falls on row 95,
            // the last visible one.
            p.drawRect(bar->rect().adjusted(0, 0, -1, -1));
        };
        bar->hide();
        l->addWidget(bar);
        main->addWidget(bar_frame);
    }

    // 9. The send row.
    {
        QHBoxLayout* l;
        QWidget* row = row_widget(l, 6, 4, 6, 8);
        ent = v_send = new QLineEdit;
        ent->setFont(mono_font(12));
        l->addWidget(ent, 1);
        btn_send = new QPushButton(QStringLiteral("SEND"));
        btn_clear = new QPushButton(QStringLiteral("CLEAR"));
        btn_stop = new QPushButton(QStringLiteral("STOP AUDIO"));
        // This button can read CLEAR or BREAK; the fixed width of eight characters keeps the row
        // still when the label changes.
        fit_chars(btn_clear, 8);
        for (QPushButton* b : {btn_send, btn_clear, btn_stop})
            b->setFixedHeight(b->sizeHint().height() + 2 * BTN_IPADY);
        l->addSpacing(6);
        l->addWidget(btn_send);
        l->addSpacing(2 + 2);
        l->addWidget(btn_clear);
        l->addSpacing(2 + 2);
        l->addWidget(btn_stop);
        l->addSpacing(2);
        main->addWidget(row);
        QObject::connect(ent, &QLineEdit::returnPressed, this, [this]() { send(); });
        QObject::connect(btn_send, &QPushButton::clicked, this, [this]() { send(); });
        QObject::connect(btn_clear, &QPushButton::clicked, this, [this]() {
            // The label itself is the state: a click breaks off sending while it reads exactly
            // BREAK and clears otherwise. Changing or translating that word means changing this
            // test too.
            if (btn_clear->text() == QLatin1String("BREAK")) break_send();
            else clear_send();
        });
        QObject::connect(btn_stop, &QPushButton::clicked, this, [this]() { stop_audio(); });
    }

    ent->setFocus();
}

// Takes a snapshot of the controls. The number fields are handed over as the text they show, with
// no parsing or range check at this point.
ControlValues App::controls() const {
    ControlValues c;
    c.callsign = v_call->text().toStdString();
    c.wpm = v_wpm->text_value();
    c.fwpm = v_fwpm->text_value();
    c.tone = v_tone->text_value();
    c.volume = v_vol->text_value();
    c.rx_mode = v_rx->value();
    c.key_input = v_key->value();
    c.letter_gap = v_gap->text_value();
    c.debug = v_debug->isChecked();
    c.timing_bar = v_bar->isChecked();
    c.link = v_link->value();
    c.link_addr = v_addr->text().toStdString();
    c.channel = v_chan->text().toStdString();
    return c;
}

// The one path by which changes take effect, used by the controls, by leaving the call sign field,
// by connect() and by close(). It copies the controls into cfg first and then reads the values
// back from cfg, so after the fill the debug key must hold a bool and the gap, tone and volume
// keys a number.
void App::settings_changed() {
    // 1. The thirteen keys from the controls.
    fill_from_controls(cfg, controls());
    // 2. A held link and the player follow the debug flag.
    if (link) link->set_raw_debug(cfg["debug"].get<bool>());
    player->set_debug(cfg["debug"].get<bool>());
    // 3. Keying: the bar, the decoder's factors, the key input, the sidetone.
    apply_bar();
    const double gap = cfg["letter_gap"].get<double>();
    // The running decoder is adjusted in place and not rebuilt, so it keeps its callbacks and
    // whatever it has gathered.
    decoder->letter_factor = gap;
    decoder->word_factor = gap * WORD_RATIO;
    apply_key_mode();
    // The volume is stored in percent and passed to the player as a fraction: 60 becomes 0.6.
    player->sidetone_prepare(cfg["tone"].get<double>(), cfg["volume"].get<double>() / 100.0);
    // 4. The file.
    save_config(cfg);
}

double App::num(const std::string& text, double def, double lo, double hi) {
    // The qualified name is needed: a plain num would find this member again and call itself
    // without end.
    return velkor::num(text, def, lo, hi);
}

void App::debug(const std::string& message) {
    // The decoder is created before build() makes the check box, so v_debug is tested for null
    // before it is asked.
    if (v_debug && v_debug->isChecked()) diag("[DECODE] " + message);
}

// The kind fixes the type that e.arg must hold: an int for "reveal", a std::function<void()> for
// "call", and a pair of strings, sender then text, for "rx". The cast needs exactly that type; a
// long posted as "reveal" throws std::bad_any_cast, which tick() logs.
void App::dispatch(UiEvent& e) {
    if (e.kind == "reveal") {
        reveal(std::any_cast<int>(e.arg));
    } else if (e.kind == "call") {
        auto fn = std::any_cast<std::function<void()>>(e.arg);
        // Calling an empty std::function would throw, so one is skipped.
        if (fn) fn();
    } else if (e.kind == "rx") {
        // Cast to a reference, so the strings are not copied; they stay valid as long as the event
        // e does.
        const auto& [sender, text] = std::any_cast<const std::pair<std::string, std::string>&>(e.arg);
        on_message(sender, text);
    }
    // Other kinds (the radio connection's events) are dropped until a handler exists for them.
}

// One beat of the window's pump, which schedules the next beat itself as its last step. An
// exception that left this function would skip that step and stop the pump, so a failing event is
// logged and the drain goes on with the next one.
void App::tick() {
    // A beat scheduled before close() can still arrive after it. Returning here ends the chain,
    // because nothing schedules another.
    if (closed_) return;
    // 1. Drain the queue, oldest first; an event posted meanwhile is handled in this drain.
    while (auto e = ui_q.try_take()) {
        try {
            dispatch(*e);
        } catch (const std::exception& ex) {
            diag("[UI] event '" + e->kind + "' failed: " + ex.what());
        } catch (...) {
            diag("[UI] event '" + e->kind + "' failed");
        }
    }
    // 2. The keying display.
    try {
        keying_tick();
    } catch (const std::exception& ex) {
        diag(std::string("[UI] keying update failed: ") + ex.what());
    }
    // The player opens its sound device in the background: the label follows what it became.
    if (lbl_side) {
        const QString side = QStringLiteral("Sidetone: ") + qs(player->sidetone_backend());
        // Compared first, so the label is touched only when the backend's name has changed.
        if (lbl_side->text() != side) lbl_side->setText(side);
    }
    // 3. The next beat.
    scheduler_->after(TICK_MS, [this]() { tick(); });
}

// Runs the closing sequence once. Saving comes first because settings_changed() still uses the
// link and the player, which the later steps shut down. A failure to stop either is swallowed so
// that the window can still go.
void App::close() {
    if (closed_) return;
    // 1. Apply and save.
    settings_changed();
    // 2. Stop a held link, waiting for it; failures are ignored.
    if (auto l = std::exchange(link, nullptr)) {
        // link was emptied before this call, so code that looks at it while stop() is waiting
        // finds no link.
        try {
            l->stop();
        } catch (...) {
        }
    }
    // 3. Close the player.
    try {
        player->close();
    } catch (...) {
    }
    // From here on tick() no longer schedules itself, and a further close request is accepted
    // without repeating the sequence.
    closed_ = true;
    // 4. The window goes, and with it the event loop.
    if (on_closed_) on_closed_();
}

bool App::eventFilter(QObject* obj, QEvent* ev) {
    // A window can get more Show events, for example when it is restored after being minimized.
    // focus_given_ limits this to the first one, so a later one does not pull the focus out of
    // another field.
    if (obj == root && ev->type() == QEvent::Show && !focus_given_) {
        // The keyboard focus starts in the send field once the window is there to hold it.
        focus_given_ = true;
        ent->setFocus();
    }
    if (obj == root && ev->type() == QEvent::Close) {
        // The whole sequence runs before the event is accepted. Returning false afterwards passes
        // the event on to the window, which then closes as usual.
        if (!closed_) close();
        ev->accept();
        return false;
    }
    if (obj == v_call && ev->type() == QEvent::FocusOut) settings_changed();
    return QObject::eventFilter(obj, ev);
}

// --- the link row ---

void App::link_status(const std::string& text, const std::string& color) {
    lbl_link->setText(qs(text));
    QPalette pal = lbl_link->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(color)));
    lbl_link->setPalette(pal);
    lbl_link_fg = qs(color);
}

// Brings the row in line with the chosen link. Going offline drops a held link before the status
// is set, because disconnect() writes its own "Not connected" text, which would otherwise replace
// the offline one.
void App::link_changed(bool save) {
    const bool offline = v_link->value() == LINK_OFF;
    ent_addr->setEnabled(!offline);
    ent_chan->setEnabled(!offline);
    btn_conn->setEnabled(!offline);
    if (offline) {
        if (link) disconnect();
        link_status("OFFLINE - loopback (no radio)", "#b06000");
    } else if (!link && !connecting) {
        // Reached only with no link and no attempt under way; in the other cases the status
        // already shown is left alone.
        link_status("Not connected", "#888888");
    }
    if (save) settings_changed();
}

// One button for both directions: with a link it disconnects, without one it connects, and during
// an attempt a click does nothing.
void App::connect_toggle() {
    if (link) disconnect();
    else if (!connecting) connect();
}

void App::connect() {
    const std::string addr = trim(v_addr->text().toStdString());
    // Returns before anything is saved, so an empty address leaves the stored settings as they
    // were.
    if (addr.empty()) {
        link_status("Enter the radio's IP (WiFi) or COM port (USB)", "#c03030");
        return;
    }
    // build() gives the address and channel fields no handler that saves them, so what was typed
    // there is stored before the attempt is made.
    settings_changed();
    // This build has no radio transport yet: the attempt ends at once, like a failed connect.
    auto_connecting = false;
    link_status("Connect failed: radio support is not part of this build", "#c03030");
}

void App::disconnect() {
    auto old = std::exchange(link, nullptr);
    btn_name->setEnabled(false);
    btn_conn->setText(QStringLiteral("CONNECT"));
    link_status("Not connected", "#888888");
    (void)old;
}

}  // namespace velkor

// --- the entry ---

namespace velkor {

// Passes a Qt message on as a diagnostic record. A warning with text "x" and no category becomes
// "WARNING:default:x"; debug messages match no case and are dropped.
void log_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const char* level = nullptr;
    switch (type) {
        case QtInfoMsg: level = "INFO"; break;
        case QtWarningMsg: level = "WARNING"; break;
        case QtCriticalMsg: level = "ERROR"; break;
        case QtFatalMsg: level = "CRITICAL"; break;
        default: return;  // below information level
    }
    const char* component = (ctx.category && *ctx.category) ? ctx.category : "default";
    diag(record_line(level, component, msg.toStdString()));
}

void warn_fallback(MessageBoxes& boxes, QWidget* window, const AppDirs& dirs) {
    // fallback_from is set when the program's own folder could not be used; without it there is
    // nothing to tell.
    if (!dirs.fallback_from) return;
    const std::string text =
        std::string(APP_TITLE) + " can't save files in its own folder:\n\n" +
        dirs.fallback_from->string() + "\n\nSettings and the log are being kept in:\n\n" +
        dirs.app_dir.string() +
        "\n\nTo keep everything together, move the VELKOR folder somewhere writable, such as "
        "C:\\VELKOR or your Documents folder - not Program Files.";
    boxes.warning(window, std::string(APP_TITLE), text);
}

// Returns 0 when the single-instance lock cannot be had, otherwise the event loop's exit code. The
// folder must be settled before the log, which is written into it, and QApplication must exist
// before the first widget or message box.
int run_terminal(int argc, char** argv) {
    // 1. The app folder, settled before anything else.
    const AppDirs dirs = find_app_dir(program_dir());
    settle_app_dirs(dirs);
    // 2. The log (packaged build).
#ifdef VELKOR_PACKAGED
    if (start_log(dirs)) qInstallMessageHandler(log_qt_message);
    else discard_output();
#endif
    // Created after the log is running, so in the packaged build messages that Qt gives while
    // starting up are recorded too.
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    {
        // The compact 9-point face that the layout's character widths are measured for.
        QFont f = QApplication::font();
        f.setPointSize(9);
        QApplication::setFont(f);
    }
    // Declared before app, which keeps a plain pointer to it, and used by reference in the warning
    // timer, so it has to live past the event loop.
    std::unique_ptr<MessageBoxes> boxes = make_message_boxes();

    // 3. One copy at a time.
    InstanceLock lock = hold_single_instance(SINGLE_PORT);
    // lock is a local variable and stays held until this function returns, which covers the whole
    // event loop and the teardown after it.
    if (!lock) {
        // Never shown; it serves as the parent of the message box, since the main window does not
        // exist yet.
        QWidget hidden;
        boxes->info(&hidden, std::string(APP_TITLE),
                    std::string(APP_TITLE) + " is already running.\n\nLook for its window on the taskbar.");
        stop_log();
        return 0;
    }

    // 4. The top-level window, hidden, with our icon when it is there.
    auto root = std::make_unique<QWidget>();
    const QString icon_path = QString::fromStdString((program_dir() / "VELKOR.ico").string());
    if (QFile::exists(icon_path)) {
        QIcon icon(icon_path);
        if (!icon.isNull()) {
            root->setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
    }

    // 5. The main window object; the window is shown once it is built.
    AppDeps deps;
    deps.boxes = boxes.get();
    // App::close() calls this as its last step. Closing the last window does not end the loop, as
    // that is switched off below, so without this call exec() would keep running after the window
    // has gone.
    deps.on_closed = []() { QCoreApplication::quit(); };
    auto app = std::make_unique<App>(root.get(), std::move(deps));
    // The App's constructor has installed its event filter by now, so the filter sees this first
    // Show event and can put the focus in the send field.
    root->show();

    // A timer of 0 ms fires once the event loop is running, so the line reports that the loop was
    // reached and not merely that show() returned.
    if (std::getenv("VELKOR_STARTUP_PROBE"))
        QTimer::singleShot(0, []() { diag("[STARTUP] window shown"); });
    if (const char* shot = std::getenv("VELKOR_SCREENSHOT"); shot && *shot) {
        const QString path = QString::fromLocal8Bit(shot);
        // root is the timer's context object: if it is deleted within the 1500 ms, Qt drops the
        // call, and w is never used after the window is gone.
        QTimer::singleShot(1500, root.get(), [w = root.get(), path]() {
            const bool ok = w->grab().save(path, "PNG");
            diag(std::string("[STARTUP] screenshot ") + (ok ? "saved" : "failed"));
        });
    }

    // 6. The fallback warning.
    if (dirs.fallback_from)
        QTimer::singleShot(FALLBACK_WARN_MS, root.get(),
                           [&boxes, w = root.get(), dirs]() { warn_fallback(*boxes, w, dirs); });

    // 7. The event loop, until the close sequence ends it.
    qapp.setQuitOnLastWindowClosed(false);
    const int rc = qapp.exec();
    // The App goes before root, because its destructor still takes its event filter off that
    // widget. The log is stopped last, so that output from the teardown still reaches it.
    app.reset();
    root.reset();
    stop_log();
    return rc;
}

}  // namespace velkor
