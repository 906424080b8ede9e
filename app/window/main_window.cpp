#include "app/window/main_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <exception>
#include <type_traits>
#include <utility>

#include "app/engine/monotonic_clock.h"
#include "app/engine/radio_connection.h"
#include "app/panels/key_row_panel.h"
#include "app/panels/link_panel.h"
#include "app/panels/panel_layout.h"
#include "app/panels/rx_settings_panel.h"
#include "app/panels/send_row.h"
#include "app/panels/stations_panel.h"
#include "app/panels/tx_settings_panel.h"
#include "app/panels/widgets.h"
#include "app/settings/number_note.h"
#include "app/settings/number_settings.h"
#include "app/system/app_dir.h"
#include "app/system/version.h"
#include "app/window/player_adapter.h"
#include "app/window/qt_scheduler.h"
#include "app/window/window_link_host.h"
#include "audio/paddle_keying.h"
#include "common/diag.h"
#include "common/unicode.h"

namespace velkor {

constexpr int AUTO_CONNECT_MS = 500;  // automatic connect after start-up

namespace {

// The smallest the operator may make the window, unless its rows need more (see
// fit_smallest_size).
constexpr QSize SMALLEST_WINDOW(780, 560);

// A stored number as the decoder starts from it: unclamped, the default when not a number.
double stored_number(const std::string& shown, double def) {
    auto n = parse_number(shown);
    return (n && !std::isnan(*n)) ? *n : def;
}

}  // namespace

App::App(QWidget* root, AppDeps deps) : root_(root) {
    scheduler_ = deps.scheduler ? std::move(deps.scheduler) : std::make_unique<QtScheduler>();
    if (deps.boxes) {
        boxes_ = deps.boxes;
    } else {
        own_boxes_ = make_message_boxes();
        boxes_ = own_boxes_.get();
    }
    clock_ = deps.clock ? std::move(deps.clock) : std::function<double()>(monotonic_seconds);
    on_closed_ = std::move(deps.on_closed);
    window_system_ = deps.window_system;

    store_ = deps.settings ? std::move(deps.settings)
                           : std::make_unique<SettingsStore>(config_path(), old_config_paths());
    cfg_ = store_->load();
    // The stream's first open already asks what the chosen buffer says.
    player_ = deps.player ? std::move(deps.player) : make_player(cfg_.audio_buffer);
    if (deps.paddles) {
        paddles_ = std::move(deps.paddles);
    } else {
        PlayerPort* player = player_.get();
        paddles_ = std::make_unique<PaddleKeying>([player] { return player->live_mixer(); },
                                                  [player] { player->keying_due(); });
    }
    player_->set_audio_buffer(cfg_.audio_buffer);
    {
        // The player opens its sound device in the background: the sidetone label follows what
        // it became, told once rather than asked every beat.
        std::shared_ptr<UiQueue> q = ui_q_;
        player_->watch_sidetone_backend([q] { q->post(UiEvent{SidetoneEvent{}}); });
    }
    player_->set_debug(cfg_.debug);
    // The decoder starts at the stored speed and gap as they are; after start-up it adapts by
    // itself and the window never sets its speed again.
    const double letter = stored_number(cfg_.letter_gap, LETTER_GAP_SETTING.def);
    // The keying controller takes the decoder's other callbacks: they belong to the key that fed it.
    Decoder::Callbacks cb;
    cb.on_debug = [this](const std::string& line) { debug(line); };
    decoder_ = std::make_unique<Decoder>(stored_number(cfg_.wpm, WPM_SETTING.def), letter,
                                         letter * Decoder::DEFAULT_WORD_RATIO, std::move(cb));
    decoder_->configure({.letter_factor = letter,
                         .word_factor = letter * Decoder::DEFAULT_WORD_RATIO,
                         .auto_gap = cfg_.letter_gap_auto});
    build();
    link_host_ = std::make_unique<WindowLinkHost>(
        WindowLinkHost::Parts{.link = *link_panel_,
                              .net = *net_panel_,
                              .rx = *rx_panel_,
                              .player = *player_,
                              .boxes = *boxes_,
                              .window = root_,
                              .save_settings = [this] { settings_changed(); }});
    {
        std::shared_ptr<UiQueue> q = ui_q_;
        radio_ = std::make_unique<RadioConnection>(
            *link_host_, *scheduler_, [q](LinkEvent e) { q->post(UiEvent{std::move(e)}); },
            [q](const NetMessage& m) { q->post(UiEvent{RxEvent{m}}); },
            deps.link_factory ? std::move(deps.link_factory) : LinkFactory(make_velkor_link),
            HealthWatch::BEAT_MS, HealthWatch::MAX_MISSES, [this] { return now(); });
        radio_->set_own_copy_sink([q](const OwnCopy& c) { q->post(UiEvent{OwnCopyEvent{c}}); });
        radio_->set_reconnect(link_panel_->reconnect());
    }
    {
        std::shared_ptr<UiQueue> q = ui_q_;
        Sender::Callbacks cb;
        cb.on_piece = [this](const PieceReport& r) { on_piece(r); };
        cb.on_sending = [this](bool sending) { send_row_->show_sending(sending); };
        cb.on_handed = [this](const std::string& piece) {
            if (tx_panel_->debug()) diag("MESHTX", piece);
        };
        cb.loopback = [this](const std::string& call, const std::string& piece, std::function<void()> done) {
            on_message(call, piece, true, AudioTag::tx, std::move(done));
        };
        cb.post = [q](std::function<void()> fn) { q->post(UiEvent{CallEvent{std::move(fn)}}); };
        sender_ = std::make_unique<Sender>(
            *scheduler_, [this]() -> std::shared_ptr<NetLink> { return radio_->link(); }, std::move(cb));
    }
    bind();
    key_row_->start();
    show_sound_output();
    // The close request of the title bar comes to close().
    root_->installEventFilter(this);
    // The sidetone's tooltip is written as it is about to show (see eventFilter).
    if (QLabel* side = key_row_->sidetone_label()) side->installEventFilter(this);
    tick();
    // A Bluetooth LE radio with no address is found by a scan, at start-up too.
    const bool bluetooth = link_panel_->link_choice() == LinkChoice::MeshCoreBle;
    if (!link_panel_->offline() && (bluetooth || !trim(link_panel_->address()).empty())) {
        radio_->set_auto_connecting(true);
        scheduler_->after(AUTO_CONNECT_MS, [this]() { radio_->connect(connect_request(true)); });
    }
}

App::~App() {
    if (root_) root_->removeEventFilter(this);
    // Workers still running report into the queue, which they hold; the connection waits for
    // them before the window's parts go.
    radio_.reset();
    // The panels call back into App (the key pad on losing the focus, for one), so they go with
    // it rather than with the window; the key row first, as it reads the send row's box.
    delete key_row_;
    delete send_row_;
    delete stations_panel_;
    delete net_panel_;
    delete tx_panel_;
    delete rx_panel_;
    delete link_panel_;
}

void App::build() {
    root_->setWindowTitle(qs(std::string(APP_TITLE) + "   v" + std::string(VERSION)));
    root_->resize(900, 720);
    root_->setMinimumSize(SMALLEST_WINDOW);

    auto* main = new QVBoxLayout(root_);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    link_panel_ = new LinkPanel(cfg_);
    rx_panel_ = new RxSettingsPanel(cfg_);
    tx_panel_ = new TxSettingsPanel(cfg_);
    net_panel_ = new NetPanel(cfg_.stations_panel);
    stations_panel_ = new StationsPanel;
    send_row_ = new SendRow;

    KeyRowPanel::Bindings kb;
    kb.send_box = send_row_->box();
    kb.sidetone_backend = player_->sidetone_backend();
    kb.key_input = [this] { return tx_panel_->key_input(); };
    kb.bar_on = [this] { return tx_panel_->timing_bar(); };
    kb.tone_hz = [this] { return rx_panel_->tone_hz(); };
    kb.volume_pct = [this] { return rx_panel_->volume_pct(); };
    // The key-down is already recorded when the sidetone fails; decoding goes on without it.
    kb.sidetone_on = [this](double freq, double volume) {
        try {
            player_->sidetone_on(freq, volume);
        } catch (...) {
            diag("PLAYER", "error: " + describe_current());
        }
    };
    kb.sidetone_off = [this] {
        try {
            player_->sidetone_off();
        } catch (...) {
            diag("PLAYER", "error: " + describe_current());
        }
    };
    kb.now = [this] { return now(); };
    kb.paddle_keyer = paddles_.get();
    kb.window_system = window_system_;
    kb.keyer_wpm = [this] { return tx_panel_->keyer_wpm(); };
    kb.paddle_swap = [this] { return tx_panel_->paddle_swap(); };
    key_row_ = new KeyRowPanel(*decoder_, std::move(kb));

    main->addWidget(link_panel_);
    main->addWidget(rx_panel_);
    main->addWidget(tx_panel_);
    {
        // The stations heard stand beside the Net log, which keeps most of the width.
        auto* middle = new QWidget;
        auto* row = new QHBoxLayout(middle);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(net_panel_, 1);
        row->addWidget(stations_panel_);
        stations_panel_->setVisible(net_panel_->show_stations());
        main->addWidget(middle, 1);
    }
    main->addWidget(key_row_);
    main->addWidget(send_row_);
    send_row_->focus_box();
}

void App::fit_smallest_size() {
    // Below what its rows need (which depends on the system's font), the layout would lay the
    // controls over one another; the window may not be made that small, whatever its floor.
    // Asked only of a shown window, whose layout is done by then: asked before the window first
    // showed, the layout did not lay out its rows again afterwards (the Net log stopped following
    // its text).
    const QSize smallest = SMALLEST_WINDOW.expandedTo(root_->layout()->minimumSize());
    if (root_->minimumSize() != smallest) root_->setMinimumSize(smallest);
}

void App::bind() {
    link_panel_->on_link_chosen = [this]() { link_changed(true); };
    link_panel_->on_connect_clicked = [this]() { connect_toggle(); };
    link_panel_->on_name_clicked = [this]() { set_radio_name(); };
    link_panel_->on_callsign_left = [this]() { settings_changed(); };
    link_panel_->on_reconnect_toggled = [this]() {
        radio_->set_reconnect(link_panel_->reconnect());
        settings_changed();
    };
    net_panel_->on_stations_toggled = [this]() {
        stations_panel_->setVisible(net_panel_->show_stations());
        if (net_panel_->show_stations()) stations_panel_->refresh_ages(stations_);
        settings_changed();
    };
    stations_panel_->on_station = [this](const std::string& call) { call_station(call); };
    rx_panel_->on_apply = [this]() { settings_changed(); };
    tx_panel_->on_apply = [this]() { settings_changed(); };
    net_panel_->on_replay = [this](int i) { replay(i); };
    net_panel_->on_resend = [this](const std::string& text) { resend(text); };
    send_row_->on_send = [this]() { send(); };
    send_row_->on_clear = [this]() { clear_send(); };
    send_row_->on_break = [this]() { break_send(); };
    send_row_->on_stop_audio = [this]() { stop_audio(); };
    link_changed(false);
    if (!cfg_.link_missing.empty()) {
        // Said at once, rather than a connect that fails later for no reason the operator sees.
        diag("CONFIG", "link \"" + cfg_.link_missing + "\": this build has no Bluetooth; shown as " +
                           std::string(LINK_OFF));
        link_status(std::string(NO_BLUETOOTH_STATUS), "#c03030");
    }
}

Settings App::controls() const {
    Settings c;
    c.callsign = link_panel_->callsign_text();
    c.wpm = rx_panel_->wpm_text();
    c.fwpm = rx_panel_->fwpm_text();
    c.tone = rx_panel_->tone_text();
    c.volume = rx_panel_->volume_text();
    c.rx_mode = rx_panel_->rx_mode_text();
    c.key_input = tx_panel_->key_input_text();
    c.letter_gap = tx_panel_->letter_gap_text();
    c.letter_gap_auto = tx_panel_->letter_gap_auto();
    c.debug = tx_panel_->debug();
    c.timing_bar = tx_panel_->timing_bar();
    c.link = link_panel_->link_choice();
    c.link_addr = link_panel_->address();
    c.channel = link_panel_->channel();
    c.audio_buffer = tx_panel_->audio_buffer();
    c.keyer_wpm = tx_panel_->keyer_wpm_text();
    c.paddle_swap = tx_panel_->paddle_swap();
    c.stations_panel = net_panel_->show_stations();
    c.reconnect = link_panel_->reconnect();
    return c;
}

void App::settings_changed() {
    const Settings shown = controls();
    cfg_ = store_->save(shown);
    if (auto note = store_->take_notice()) net_panel_->log_note(*note);
    show_numbers_in_use(shown);
    if (const auto& link = radio_->link()) link->set_raw_debug(cfg_.debug);
    player_->set_debug(cfg_.debug);
    player_->set_audio_buffer(cfg_.audio_buffer);
    // The decoder's factors and gap mode follow the saved settings; its speed is its own.
    const double gap = LETTER_GAP_SETTING.read(cfg_.letter_gap);
    decoder_->configure({.letter_factor = gap,
                         .word_factor = gap * Decoder::DEFAULT_WORD_RATIO,
                         .auto_gap = cfg_.letter_gap_auto});
    key_row_->apply();
    // Built now so that the first key press needs no table to be built.
    player_->sidetone_prepare(TONE_SETTING.read(cfg_.tone), VOLUME_SETTING.read(cfg_.volume) / 100.0);
}

void App::show_numbers_in_use(const Settings& shown) {
    // A committed number that is not the one in use (out of range, not a number, a fraction, a
    // Farnsworth speed above the WPM) would say one thing while playback and the file do another.
    struct Field {
        TextSpin* spin;
        std::string_view label;
        const NumberSetting& setting;
        const std::string& typed;
        const std::string& used;
        std::optional<NumberCap> cap;
    };
    const Field fields[] = {
        {rx_panel_->wpm_spin(), "WPM", WPM_SETTING, shown.wpm, cfg_.wpm, std::nullopt},
        {rx_panel_->fwpm_spin(), "Farnsworth WPM", FWPM_SETTING, shown.fwpm, cfg_.fwpm,
         NumberCap{WPM_SETTING.read(cfg_.wpm), "the WPM"}},
        {rx_panel_->tone_spin(), "Tone Hz", TONE_SETTING, shown.tone, cfg_.tone, std::nullopt},
        {rx_panel_->volume_spin(), "Volume", VOLUME_SETTING, shown.volume, cfg_.volume, std::nullopt},
        {tx_panel_->gap_spin(), "Tx Ltr Gap", LETTER_GAP_SETTING, shown.letter_gap, cfg_.letter_gap,
         std::nullopt},
        {tx_panel_->keyer_wpm_spin(), "Keyer WPM", KEYER_WPM_SETTING, shown.keyer_wpm, cfg_.keyer_wpm,
         std::nullopt},
    };
    for (const Field& f : fields) {
        if (f.typed == f.used) continue;
        f.spin->set_text_value(f.used);
        if (auto note = number_note(f.label, f.setting, f.typed, f.used, f.cap)) net_panel_->log_note(*note);
    }
}

void App::show_sound_output() {
    const std::string backend = player_->sidetone_backend();
    key_row_->show_sidetone_backend(backend);
    if (backend == KeyRowPanel::NO_SOUND && !told_no_sound_) {
        told_no_sound_ = true;
        net_panel_->log_note(
            "NO SOUND DEVICE - messages are shown but not heard, and keying has no sidetone.");
    }
}

void App::debug(const std::string& message) {
    if (tx_panel_ && tx_panel_->debug()) diag("DECODE", message);
}

void App::dispatch(UiEvent& e) {
    std::visit(
        [this](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, RevealEvent>) {
                reveal(ev.index);
            } else if constexpr (std::is_same_v<T, CallEvent>) {
                if (ev.fn) ev.fn();
            } else if constexpr (std::is_same_v<T, RxEvent>) {
                on_heard(ev);
            } else if constexpr (std::is_same_v<T, SidetoneEvent>) {
                show_sound_output();
            } else if constexpr (std::is_same_v<T, LinkEvent>) {
                radio_->handle(ev);
            } else if constexpr (std::is_same_v<T, OwnCopyEvent>) {
                on_own_copy(ev.copy);
            } else {
                static_assert(!sizeof(T), "a UI event kind without a handler");
            }
        },
        e);
}

void App::tick() {
    if (closed_) return;
    // An event posted while draining is handled in this same drain; a failing handler costs only
    // its own event.
    while (auto e = ui_q_->try_take()) {
        try {
            dispatch(*e);
        } catch (...) {
            diag("UI", std::string("event '") + event_kind(*e) + "' failed: " + describe_current());
        }
    }
    try {
        key_row_->tick();
    } catch (...) {
        diag("UI", "keying update failed: " + describe_current());
    }
    // "2 min ago" moves on once a second; rows whose text is unchanged are not touched.
    if (const double t = now(); t - ages_shown_at_ >= 1.0) {
        ages_shown_at_ = t;
        if (stations_panel_->isVisibleTo(root_)) stations_panel_->refresh_ages(stations_);
    }
    scheduler_->after(TICK_MS, [this]() { tick(); });
}

void App::close() {
    if (closed_) return;
    settings_changed();
    // Closing is the one place where the window waits (each step is bounded by its owner).
    radio_->shutdown();
    try {
        player_->close();
    } catch (...) {
        diag("PLAYER", "closing failed: " + describe_current());
    }
    closed_ = true;
    if (on_closed_) on_closed_();
}

bool App::eventFilter(QObject* obj, QEvent* ev) {
    // A shown window has laid itself out by the time these reach it.
    if (obj == root_ && root_->isVisible() &&
        (ev->type() == QEvent::Show || ev->type() == QEvent::LayoutRequest))
        fit_smallest_size();
    if (obj == root_ && ev->type() == QEvent::Show && !focus_given_) {
        // The keyboard focus starts in the send field once the window is there to hold it.
        focus_given_ = true;
        send_row_->focus_box();
    }
    if (ev->type() == QEvent::ToolTip && key_row_ && obj == key_row_->sidetone_label()) {
        // The latency follows the audio buffer, which the stream may deepen by itself at any
        // time; reading it only when the operator asks keeps it off the idle beat.
        const std::optional<double> latency = player_->output_latency();
        static_cast<QLabel*>(obj)->setToolTip(
            latency ? QStringLiteral("Output latency %1 ms").arg(*latency * 1000.0, 0, 'f', 1) : QString());
    }
    if (obj == root_ && ev->type() == QEvent::Close) {
        if (!closed_) close();
        ev->accept();
        return false;
    }
    return QObject::eventFilter(obj, ev);
}

// --- the link ---

void App::link_status(const std::string& text, const std::string& color) {
    link_panel_->set_status(text, color);
}

ConnectRequest App::connect_request(bool automatic) const {
    ConnectRequest r;
    r.address = link_panel_->address();
    r.channel = link_panel_->channel();
    r.link = link_panel_->link_choice();
    r.debug = tx_panel_->debug();
    r.automatic = automatic;
    return r;
}

void App::link_changed(bool save) {
    radio_->link_changed(link_panel_->offline());
    if (save) settings_changed();
}

void App::connect_toggle() {
    radio_->connect_toggle(connect_request());
}

void App::connect() {
    radio_->connect(connect_request());
}

void App::disconnect() {
    radio_->disconnect();
}

void App::set_radio_name() {
    radio_->set_radio_name(link_panel_->callsign_text());
}

bool App::auto_connecting() const {
    return radio_->auto_connecting();
}

}  // namespace velkor
