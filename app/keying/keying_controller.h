// The keying controller: binds the straight key (straight_key.h), the paddles (paddle_key.h),
// the key router, the key pad,
// the timing-bar view and the application-wide key watch to the key row's widgets, which it is
// handed but does not own, and takes the decoder's callbacks while it lives: the decoder's
// letters go into the send box, its elements to the timing bar. Not a widget itself:
// KeyRowPanel owns one and forwards the 20 ms beat and the settings changes to it.
//
// Window thread only.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/engine/monotonic_clock.h"
#include "app/keying/key_codes.h"
#include "app/keying/key_event_filter.h"
#include "app/keying/key_pad_control.h"
#include "app/keying/key_router.h"
#include "app/keying/paddle_key.h"
#include "app/keying/straight_key.h"
#include "app/keying/timing_bar_view.h"
#include "morse/cw_decoder.h"

class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace velkor {

class KeyingController : public QObject {
public:
    // The window's parts and settings that keying reads and writes.
    struct Parts {
        QLabel* lbl_vail = nullptr;  // the Vail hint (key row)
        QLabel* keypad = nullptr;    // the key pad (key row)
        QLabel* lbl_side = nullptr;  // the sidetone label (key row)
        QWidget* bar = nullptr;      // the timing-bar canvas
        QLineEdit* send_box = nullptr;
        QLabel* pattern_label = nullptr;
        QLabel* speed_label = nullptr;
        std::function<void(const char* colour)> lamp;
        std::function<KeyInput()> key_input;  // the Key drop-down's choice
        std::function<bool()> bar_on;         // the Timing bar check box
        std::function<double()> tone_hz;      // "Tone Hz:" read as a number (TONE_SETTING)
        std::function<double()> volume_pct;   // "Volume:" read as a number (VOLUME_SETTING)
        std::function<void(double freq, double volume)> sidetone_on;
        std::function<void()> sidetone_off;
        std::function<double()> now = monotonic_seconds;
        PaddleKeyer* paddle_keyer = nullptr;  // not owned; none: no paddle keying
        std::function<double()> keyer_wpm;    // "Keyer WPM:" read as a number (KEYER_WPM_SETTING)
        std::function<bool()> paddle_swap;    // the paddles swapped
        WindowSystem window_system = KeyEventFilter::current_window_system();
    };

    KeyingController(Decoder& decoder, Parts parts, QObject* parent = nullptr);
    ~KeyingController() override;

    // Watches every key of the application (once).
    void bind_keys();
    void apply_key_mode();
    void apply_bar();
    void draw_bar();
    // The keying lines of the window's 20 ms beat.
    void tick();
    void pad_focus();

    StraightKey& straight_key() { return key_; }
    PaddleKey& paddles() { return paddles_; }
    KeyRouter& router() { return router_; }
    KeyPadControl& pad() { return *pad_; }
    TimingBarView& bar_view() { return *bar_view_; }

private:
    void on_decoded(const std::string& text);
    void on_erase();
    void settle_soon();

    Decoder& decoder_;
    Parts parts_;
    StraightKey key_;
    PaddleKey paddles_;
    KeyRouter router_;
    std::unique_ptr<KeyPadControl> pad_;
    std::unique_ptr<TimingBarView> bar_view_;
    QTimer* settle_ = nullptr;
    std::string shown_pattern_;  // the key row's labels as last written
    std::string shown_speed_;
    std::unique_ptr<KeyEventFilter> filter_;
};

}  // namespace velkor
