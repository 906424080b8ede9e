// The straight key: one key held down for each element, from any of the three inputs (Left Ctrl
// on a Vail adapter, the spacebar, the mouse); spoiling of a Vail element by another key, the
// sidetone for spacebar and mouse keying, and the state the key row and the timing bar are drawn
// from. The paddle keyer (paddle_key.h), which times its own elements, keys through it.
//
// Free of any window toolkit: the window hands in times (seconds on one monotonic clock) and the
// key mode, and receives lamp colours, sidetone switching and redraw requests through hooks, so
// the whole behaviour can be driven with a controlled clock. Runs on the window thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/keying/timing_bar.h"
#include "app/settings/setting_choices.h"
#include "morse/cw_decoder.h"

namespace velkor {

// What the key row shows after one 20 ms beat.
struct KeyingDisplay {
    std::string pattern;               // the pattern label
    std::optional<std::string> speed;  // the speed label, once the decoder has seen a key-up
    bool redraw_bar = false;           // the live element grew: redraw the timing bar
};

class StraightKey {
public:
    static constexpr const char* LAMP_DOWN = "#30c030";
    static constexpr const char* LAMP_UP = "#555555";

    struct Hooks {
        std::function<KeyInput()> key_input;  // the "Key:" choice shown
        std::function<double()> tone_hz;      // "Tone Hz:" read as a number (TONE_SETTING)
        std::function<double()> volume_pct;   // "Volume:" read as a number (VOLUME_SETTING)
        std::function<void(double freq, double volume)> sidetone_on;
        std::function<void()> sidetone_off;
        std::function<void(const char* colour)> lamp;
        std::function<bool()> bar_on;  // "Timing bar" ticked
        std::function<void()> redraw_bar;
    };

    StraightKey(Decoder& decoder, Hooks hooks);

    bool vail_mode() const;
    bool space_mode() const;
    bool mouse_mode() const;

    // Shared by all inputs. key_down returns whether a new key-down began.
    bool key_down(double t);
    void key_up(double t);
    // Spacebar and mouse: the same, with the sidetone.
    bool side_down(double t);
    void side_up(double t);

    // The key's release can no longer arrive (the window lost the keyboard or the pad its focus
    // while the key was down): the sidetone stops and the element is discarded, as when another
    // key spoils it, so nothing stays stuck down.
    void abandon(double t);

    // A space release has been reported but is held back to rule out an auto-repeat pair: the
    // sidetone stops at once, and sounds again if the key turns out to be still down.
    void space_release_reported();
    void space_still_down();

    // Event handlers.
    void ctrl_down(double t);
    void ctrl_up(double t);
    void other_key();
    void space_down(double t);
    void space_up(double t);
    // Returns whether the key pad should take the keyboard focus (every mode but Mouse).
    bool mouse_down(double t);
    void mouse_up(double t);

    // Decoder callbacks for the timing bar.
    void on_element(const std::string& element, double duration_ms, double threshold_ms);
    void on_letter(const std::string& pattern, const std::string& text);

    // The keying lines of the window's 20 ms beat. With `gaps` false the decoder is not ticked
    // (a keyer is forming an element: the silence is not a gap yet).
    KeyingDisplay tick(double now, bool gaps = true);

    // What the timing bar is drawn from at time now.
    BarInput bar_input(double now, double width, double height) const;

    bool is_down() const { return down_; }
    // Another key spoiled the element now held: its release is cancelled, not decoded.
    bool spoiled() const { return spoiled_; }
    // The elements of the letter being keyed, and its text once decoded (cleared at the next
    // key-down after a letter).
    const std::vector<BarElem>& bar_elements() const { return bar_elems_; }
    const std::string& bar_letter() const { return bar_letter_; }
    std::optional<double> bar_down_at() const { return bar_down_at_; }

private:
    KeyInput mode() const;
    bool bar_on() const;
    void tone_on();

    Decoder& decoder_;
    Hooks hooks_;
    bool down_ = false;
    bool spoiled_ = false;
    std::vector<BarElem> bar_elems_;
    std::string bar_letter_;
    std::optional<double> bar_down_at_;
};

}  // namespace velkor
