// The window's keying, put together: the key row's hint, key pad and sidetone label, the timing
// bar, the application-wide key watch, the 20 ms keying display, and the decoder's output into
// the send box. The main window owns one and calls it from its own operations of the same names.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/keying/key_codes.h"
#include "app/keying/key_event_filter.h"
#include "app/keying/key_pad.h"
#include "app/keying/key_router.h"
#include "app/keying/keyer.h"
#include "app/keying/keying_clock.h"
#include "app/keying/timing_bar_widget.h"
#include "morse/cw_decoder.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

namespace velkor {

class KeyingPanel : public QObject {
public:
    static constexpr const char* VAIL_HINT = "Vail: key anywhere while this window is active";
    static constexpr const char* HINT_GREY = "#777777";

    // The window's parts and settings that keying reads and writes.
    struct Parts {
        QBoxLayout* key_row = nullptr;       // lamp, pattern and speed labels; ours go after them
        QWidget* after = nullptr;            // the key row element ours are placed after
        TimingBarWidget* bar = nullptr;      // the timing-bar canvas
        QBoxLayout* bar_layout = nullptr;    // the timing-bar frame's layout
        QLineEdit* send_box = nullptr;
        QLabel* pattern_label = nullptr;
        QLabel* speed_label = nullptr;
        std::function<void(const char* colour)> lamp;
        std::function<std::string()> key_mode;  // the Key drop-down's text
        std::function<bool()> bar_on;           // the Timing bar check box
        std::function<double()> tone_hz;        // Tone Hz read as a number (600, 300..1200)
        std::function<double()> volume_pct;     // Volume read as a number (60, 5..100)
        std::function<void(double freq, double volume)> sidetone_on;
        std::function<void()> sidetone_off;
        QString sidetone_backend;
        std::function<double()> now = keying_now;
        WindowSystem window_system = KeyEventFilter::current_window_system();
    };

    // Builds the hint, the key pad and the sidetone label into the key row (not yet shown) and
    // routes the decoder's text, element, letter and erase callbacks here.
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

    // Decoder output into the send box.
    void on_decoded(const std::string& text);
    void on_erase();

    Keyer& keyer() { return keyer_; }
    KeyRouter& router() { return router_; }
    KeyPad* keypad() const { return keypad_; }
    QLabel* lbl_vail() const { return lbl_vail_; }
    QLabel* lbl_side() const { return lbl_side_; }
    QWidget* pad_box() const { return pad_box_; }
    QWidget* vail_box() const { return vail_box_; }

private:
    void settle_soon();

    Decoder& decoder_;
    Parts parts_;
    Keyer keyer_;
    KeyRouter router_;
    QWidget* vail_box_ = nullptr;
    QLabel* lbl_vail_ = nullptr;
    QWidget* pad_box_ = nullptr;
    QPointer<KeyPad> keypad_;
    QPointer<TimingBarWidget> bar_;
    QLabel* lbl_side_ = nullptr;
    QTimer* settle_ = nullptr;
    std::unique_ptr<KeyEventFilter> filter_;
};

}  // namespace velkor
