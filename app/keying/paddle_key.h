// The paddles of a Vail adapter: Left Ctrl the dit paddle and Right Ctrl the dah paddle (swapped
// for a left-handed operator), handed to the paddle keyer with the times they moved; and the
// keyer's elements back into the straight key's path (decoder, lamp, timing bar) with the times
// the keyer gave them, so that element lengths are the keyer's, not the window's.
//
// While the keyer forms an element or its space, or a paddle is held, the silence since the last
// key-up is not a gap yet: the window's beat must not end a letter then (forming()).
//
// Free of any window toolkit; runs on the window thread only.
#pragma once

#include <functional>
#include <optional>

#include "app/keying/straight_key.h"
#include "app/settings/setting_choices.h"
#include "audio/paddle_keyer.h"

namespace velkor {

class PaddleKey {
public:
    struct Hooks {
        std::function<KeyInput()> key_input;  // the "Key:" choice shown
        std::function<double()> keyer_wpm;    // "Keyer WPM:" read as a number
        std::function<bool()> swapped;        // the paddles swapped
        // The decoder's speed estimate is set to the keyer's: an adaptive start far from the
        // keyer's speed reads every element as one class (a dah of 40 WPM is shorter than the
        // threshold of 15 WPM) and never learns.
        std::function<void(double wpm)> decoder_speed;
    };

    // `keyer` may be null (no paddle keying); it is not owned.
    PaddleKey(StraightKey& key, PaddleKeyer* keyer, Hooks hooks);

    // The keyer mode of a key input, none for the straight-key inputs.
    static std::optional<KeyerMode> mode_of(KeyInput k);
    bool paddle_mode() const;
    double wpm() const;

    // The key mode, speed or swap changed: the keyer follows (a keyer switched off finishes the
    // element it is forming).
    void apply();

    // Left and Right Ctrl pressed or released at time t; auto-repeat presses change nothing.
    void left(bool down, double t);
    void right(bool down, double t);
    // The keyboard went elsewhere: held paddles are let go at t.
    void release_all(double t);

    // Hands the keyer's elements to the straight key's path (window beat, or sooner).
    void poll();
    bool forming() const;

    bool left_down() const { return left_; }
    bool right_down() const { return right_; }

private:
    void move(bool left_key, bool down, double t);

    StraightKey& key_;
    PaddleKeyer* keyer_;
    Hooks hooks_;
    bool left_ = false;
    bool right_ = false;
    Paddle left_as_ = Paddle::Dit;
    Paddle right_as_ = Paddle::Dah;
    bool forming_ = false;               // a Down has been reported and no Idle since
    std::optional<double> applied_wpm_;  // the keyer's speed last applied, while keying is on
};

}  // namespace velkor
