/*
 * Runs one straight key as a small state machine and feeds its timed downs and ups to the decoder.
 * The Left Ctrl, space and mouse handlers check the key mode and then meet in key_down() and
 * key_up(); space and mouse get there through side_down() and side_up(), which add the sidetone.
 * The decoder's elements and letters come back through on_element() and on_letter() and are kept
 * for the timing bar.
 */
#include "app/keying/keyer.h"

#include <utility>

#include "app/keying/keying_display.h"

namespace velkor {

Keyer::Keyer(Decoder& decoder, Hooks hooks) : decoder_(decoder), hooks_(std::move(hooks)) {}

// Asked afresh on each call, so a changed setting counts from the next event; without a hook the
// mode is Vail.
KeyInput Keyer::mode() const {
    return hooks_.key_input ? hooks_.key_input() : KeyInput::Vail;
}

bool Keyer::vail_mode() const {
    return mode() == KeyInput::Vail;
}
bool Keyer::space_mode() const {
    return mode() == KeyInput::Spacebar;
}
bool Keyer::mouse_mode() const {
    return mode() == KeyInput::Mouse;
}

bool Keyer::bar_on() const {
    return hooks_.bar_on && hooks_.bar_on();
}

bool Keyer::key_down(double t) {
    if (key_is_down) return false;  // auto-repeat and double presses change nothing
    key_is_down = true;
    spoiled = false;
    decoder_.key_down(t);  // may end the previous letter or emit a word gap first
    // Tested after the decoder call, because that call can end the old letter and so set
    // bar_letter through on_letter(). A finished letter thus stays on the bar until the next press
    // clears it.
    if (!bar_letter.empty()) {
        bar_elems.clear();
        bar_letter.clear();
    }
    bar_down_at = t;
    if (hooks_.lamp) hooks_.lamp(LAMP_DOWN);
    return true;
}

void Keyer::key_up(double t) {
    if (!key_is_down) return;
    // The down state is cleared before the decoder is told: its element callback redraws the bar,
    // which would otherwise show the finished element as a live one too.
    key_is_down = false;
    bar_down_at.reset();
    if (spoiled) {
        decoder_.cancel(t);
    } else {
        decoder_.key_up(t);  // the element callback redraws the bar
    }
    if (hooks_.lamp) hooks_.lamp(LAMP_UP);
}

bool Keyer::side_down(double t) {
    // A repeated press stops here, so the sidetone is not started again.
    if (!key_down(t)) return false;
    tone_on();
    return true;
}

void Keyer::side_up(double t) {
    if (hooks_.sidetone_off) hooks_.sidetone_off();  // even if the key was not down
    key_up(t);
}

void Keyer::abandon(double t) {
    if (!key_is_down) return;
    if (hooks_.sidetone_off) hooks_.sidetone_off();
    // Sends key_up() down its cancel path, so the cut-off press is not reported to the decoder as
    // a normal key-up.
    spoiled = true;
    key_up(t);
}

// Silences the tone as soon as a release is reported, while key_is_down stays true until the
// release is passed on. If the release proves to be half of an auto-repeat pair,
// space_still_down() brings the tone back.
void Keyer::space_release_reported() {
    if (space_mode() && key_is_down && hooks_.sidetone_off) hooks_.sidetone_off();
}

void Keyer::space_still_down() {
    if (space_mode() && key_is_down) tone_on();
}

void Keyer::tone_on() {
    if (!hooks_.sidetone_on) return;
    const double freq = hooks_.tone_hz ? hooks_.tone_hz() : 600.0;
    const double vol = hooks_.volume_pct ? hooks_.volume_pct() : 60.0;
    // The volume is a percentage, the sidetone takes a fraction: 60 becomes 0.6.
    hooks_.sidetone_on(freq, vol / 100.0);
}

void Keyer::ctrl_down(double t) {
    if (vail_mode()) key_down(t);
}

void Keyer::ctrl_up(double t) {
    if (vail_mode()) key_up(t);
}

void Keyer::other_key() {
    if (key_is_down && vail_mode()) spoiled = true;
}

void Keyer::space_down(double t) {
    if (space_mode()) side_down(t);
}

void Keyer::space_up(double t) {
    if (space_mode()) side_up(t);
}

bool Keyer::mouse_down(double t) {
    if (mouse_mode()) {
        side_down(t);
        // False tells the pad not to take the focus.
        return false;
    }
    return true;
}

void Keyer::mouse_up(double t) {
    if (mouse_mode()) side_up(t);
}

void Keyer::on_element(const std::string& element, double duration_ms, double threshold_ms) {
    bar_elems.push_back({element, duration_ms, threshold_ms});
    if (bar_on() && hooks_.redraw_bar) hooks_.redraw_bar();
}

void Keyer::on_letter(const std::string& /*pattern*/, const std::string& text) {
    bar_letter = text;
    if (bar_on() && hooks_.redraw_bar) hooks_.redraw_bar();
}

KeyingDisplay Keyer::tick(double now) {
    // The decoder goes first, so the pattern read below already reflects a letter ended by this
    // tick.
    decoder_.tick(now);
    KeyingDisplay d;
    d.pattern = pattern_text(decoder_.elems(), key_is_down);
    if (decoder_.last_up()) d.speed = speed_text(decoder_.wpm());
    d.redraw_bar = key_is_down && bar_on();
    return d;
}

BarInput Keyer::bar_input(double now, double width, double height) const {
    BarInput in;
    in.width = width;
    in.height = height;
    in.dit_ms = decoder_.dit() * 1000.0;
    in.threshold_ms = decoder_.threshold() * 1000.0;
    in.rows = bar_elems;
    // A key pressed at 10.00 s and drawn at 10.25 s gives a live element of 250 ms.
    if (key_is_down && bar_down_at) in.live_ms = (now - *bar_down_at) * 1000.0;
    in.letter = bar_letter;
    return in;
}

}  // namespace velkor
