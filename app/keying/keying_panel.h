// The window's keying, put together over the window's own widgets: the key row's hint, key pad
// and sidetone label, the timing-bar canvas, the application-wide key watch, the 20 ms keying
// display, and the decoder's output into the send box. The main window owns one and calls it
// from its operations of the same names.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/keying/key_codes.h"
#include "app/keying/key_event_filter.h"
#include "app/keying/key_pad_control.h"
#include "app/keying/key_router.h"
#include "app/keying/keyer.h"
#include "app/keying/keying_clock.h"
#include "app/keying/timing_bar_view.h"
#include "morse/cw_decoder.h"

class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace velkor {

class KeyingPanel : public QObject {
public:
    static constexpr const char* HINT_GREY = "#777777";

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
        std::function<double()> tone_hz;      // Tone Hz read as a number (600, 300..1200)
        std::function<double()> volume_pct;   // Volume read as a number (60, 5..100)
        std::function<void(double freq, double volume)> sidetone_on;
        std::function<void()> sidetone_off;
        std::function<double()> now = keying_now;
        WindowSystem window_system = KeyEventFilter::current_window_system();
    };

    KeyingPanel(Decoder& decoder, Parts parts, QObject* parent = nullptr);
    ~KeyingPanel() override;

    // Watches every key of the application (once).
    void bind_keys();
    void apply_key_mode();
    void apply_bar();
    void draw_bar();
    // The keying lines of the window's 20 ms beat.
    void tick();
    void pad_focus();

    // Decoder callbacks.
    void on_decoded(const std::string& text);
    void on_erase();
    void on_element(const std::string& element, double duration_ms, double threshold_ms);
    void on_letter(const std::string& pattern, const std::string& text);

    Keyer& keyer() { return keyer_; }
    KeyRouter& router() { return router_; }
    KeyPadControl& pad() { return *pad_; }
    TimingBarView& bar_view() { return *bar_view_; }

private:
    void settle_soon();

    Decoder& decoder_;
    Parts parts_;
    Keyer keyer_;
    KeyRouter router_;
    std::unique_ptr<KeyPadControl> pad_;
    std::unique_ptr<TimingBarView> bar_view_;
    QTimer* settle_ = nullptr;
    std::unique_ptr<KeyEventFilter> filter_;
};

}  // namespace velkor
