// Routes classified key reports to the keyer: Left Ctrl to the Vail handlers and the dit paddle,
// Right Ctrl to the dah paddle, every other key press (Right Ctrl's included) to the spoiling
// handler, the space bar on the key pad to the spacebar handlers. Each keying key goes through
// its own RepeatFilter, so auto-repeat keys one element however the window system reports it.
#pragma once

#include "app/keying/key_codes.h"
#include "app/keying/paddle_key.h"
#include "app/keying/repeat_filter.h"
#include "app/keying/straight_key.h"

namespace velkor {

class KeyRouter {
public:
    // `paddles` may be null (no paddle keying).
    explicit KeyRouter(StraightKey& keyer, PaddleKey* paddles = nullptr);

    // A key event anywhere in the application (not consumed by the key pad).
    void app_key(KeyKind kind, bool press, double t, bool auto_repeat);
    // The space bar on the key pad, which consumes it in every mode.
    void pad_space(bool press, double t, bool auto_repeat);
    // Passes on releases whose pair window has passed (the window's beat and a short timer).
    void poll(double now);
    bool release_pending() const;
    // The keyboard went elsewhere: releases already reported are passed on, a key still down is
    // abandoned.
    void keyboard_lost(double t);

private:
    StraightKey& key_;
    PaddleKey* paddles_;
    RepeatFilter ctrl_;
    RepeatFilter rctrl_;
    RepeatFilter space_;
};

}  // namespace velkor
