// The key row (lamp, pattern, speed, and by key mode the Vail hint or the key pad with the
// sidetone label) and the timing bar under it, with the keying machinery that drives them
// (app/keying/keying_controller.h).
//
// Window thread only: key events, the 20 ms beat and the decoder's callbacks all arrive there.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/keying/keying_controller.h"
#include "app/settings/setting_choices.h"
#include "morse/cw_decoder.h"

class QLabel;
class QLineEdit;

namespace velkor {

class Canvas;
class Lamp;

class KeyRowPanel : public QWidget {
public:
    // What the key row reads and drives outside itself.
    struct Bindings {
        QLineEdit* send_box = nullptr;        // decoded letters land here
        std::string sidetone_backend;         // shown in the sidetone label
        std::function<KeyInput()> key_input;  // the "Key:" choice
        std::function<bool()> bar_on;         // "Timing bar" ticked
        std::function<double()> tone_hz;      // "Tone Hz:" read as a number
        std::function<double()> volume_pct;   // "Volume:" read as a number
        std::function<void(double freq, double volume)> sidetone_on;
        std::function<void()> sidetone_off;
        std::function<double()> now;                // the keying clock, seconds
        PaddleKeyer* paddle_keyer = nullptr;        // not owned; none: no paddle keying
        std::function<double()> keyer_wpm;          // "Keyer WPM:" read as a number
        std::function<bool()> paddle_swap;          // the paddles swapped
        std::optional<WindowSystem> window_system;  // absent: the running platform's
    };

    KeyRowPanel(Decoder& decoder, Bindings bindings, QWidget* parent = nullptr);

    // Watches every key of the application (once), then shows the elements of the key mode and
    // the timing bar as ticked.
    void start();
    // After a settings change: the bar and the key mode's elements follow the controls.
    void apply();
    // The keying lines of the window's 20 ms beat.
    void tick();
    // The sidetone label's text after "Sidetone: ". With no sound device ("none") the label says
    // so and stands in every key mode, not only in those that sound a sidetone.
    void show_sidetone_backend(const std::string& backend);
    // The player's sidetone text when there is no sound device.
    static constexpr const char* NO_SOUND = "none";

    KeyingController& keying() { return *keying_; }

    // The row's parts, for tests that look at them or key on the pad.
    Lamp* lamp() const { return lamp_; }
    QLabel* pattern_label() const { return pattern_; }
    QLabel* speed_label() const { return speed_; }
    QLabel* vail_hint() const { return vail_; }
    QLabel* pad() const { return pad_; }
    QLabel* sidetone_label() const { return side_; }
    Canvas* bar() const { return bar_; }

private:
    // The sidetone label beside the key pad, and in every mode while there is no sound device.
    void show_side_label();

    bool no_sound_ = false;
    Lamp* lamp_ = nullptr;
    QLabel* pattern_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* vail_ = nullptr;
    QLabel* pad_ = nullptr;
    QLabel* side_ = nullptr;
    Canvas* bar_ = nullptr;
    std::unique_ptr<KeyingController> keying_;
};

}  // namespace velkor
