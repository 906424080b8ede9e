/*
 * Turns key times from keyboard, mouse or keyer into decoder calls, lamp changes and, for some
 * inputs, sidetone. The input handlers check the key mode and meet in key_down and key_up, where
 * down_ drops repeated edges. Decoded elements and letters come back through on_element and
 * on_letter and are kept for the timing bar, which bar_input describes on request.
 */
#include "app/keying/straight_key.h"

#include <utility>

#include "app/keying/keying_display.h"
#include "app/settings/number_settings.h"

namespace velkor {

StraightKey::StraightKey(Decoder& decoder, Hooks hooks) : decoder_(decoder), hooks_(std::move(hooks)) {}

KeyInput StraightKey::mode() const {
    return hooks_.key_input ? hooks_.key_input() : KeyInput::Vail;
}

bool StraightKey::vail_mode() const {
    return mode() == KeyInput::Vail;
}
bool StraightKey::space_mode() const {
    return mode() == KeyInput::Spacebar;
}
bool StraightKey::mouse_mode() const {
    return mode() == KeyInput::Mouse;
}

bool StraightKey::bar_on() const {
    return hooks_.bar_on && hooks_.bar_on();
}

bool StraightKey::key_down(double t) {
    if (down_) return false;  // auto-repeat and double presses change nothing
    down_ = true;
    spoiled_ = false;
    decoder_.key_down(t);  // may end the previous letter or emit a word gap first
    // Tested after the decoder call, which may just have delivered the previous letter through
    // on_letter. The finished letter's rows then make way for the new one; within a letter the
    // text is still empty and the rows add up.
    if (!bar_letter_.empty()) {
        bar_elems_.clear();
        bar_letter_.clear();
    }
    bar_down_at_ = t;
    if (hooks_.lamp) hooks_.lamp(LAMP_DOWN);
    return true;
}

void StraightKey::key_up(double t) {
    if (!down_) return;
    down_ = false;
    // The live state is cleared before the decoder is called, so a redraw from on_element shows
    // the finished row without a live bar beside it.
    bar_down_at_.reset();
    if (spoiled_) {
        decoder_.cancel(t);
    } else {
        decoder_.key_up(t);  // the element callback redraws the bar
    }
    if (hooks_.lamp) hooks_.lamp(LAMP_UP);
}

bool StraightKey::side_down(double t) {
    // A repeated press stops here, so a tone already sounding is not switched on again.
    if (!key_down(t)) return false;
    tone_on();
    return true;
}

void StraightKey::side_up(double t) {
    if (hooks_.sidetone_off) hooks_.sidetone_off();  // even if the key was not down
    key_up(t);
}

void StraightKey::abandon(double t) {
    if (!down_) return;
    if (hooks_.sidetone_off) hooks_.sidetone_off();
    // Makes key_up below take the cancel path instead of decoding the element.
    spoiled_ = true;
    key_up(t);
}

void StraightKey::space_release_reported() {
    if (space_mode() && down_ && hooks_.sidetone_off) hooks_.sidetone_off();
}

void StraightKey::space_still_down() {
    if (space_mode() && down_) tone_on();
}

void StraightKey::tone_on() {
    if (!hooks_.sidetone_on) return;
    const double freq = hooks_.tone_hz ? hooks_.tone_hz() : TONE_SETTING.def;
    const double vol = hooks_.volume_pct ? hooks_.volume_pct() : VOLUME_SETTING.def;
    // The setting is a percentage and the hook takes a fraction: 60 becomes 0.6.
    hooks_.sidetone_on(freq, vol / 100.0);
}

void StraightKey::ctrl_down(double t) {
    if (vail_mode()) key_down(t);
}

void StraightKey::ctrl_up(double t) {
    if (vail_mode()) key_up(t);
}

void StraightKey::other_key() {
    // Only marks the element; the key stays down and the lamp lit until the release, when key_up
    // cancels it.
    if (down_ && vail_mode()) spoiled_ = true;
}

void StraightKey::space_down(double t) {
    if (space_mode()) side_down(t);
}

void StraightKey::space_up(double t) {
    if (space_mode()) side_up(t);
}

bool StraightKey::mouse_down(double t) {
    if (mouse_mode()) {
        side_down(t);
        return false;
    }
    return true;
}

void StraightKey::mouse_up(double t) {
    if (mouse_mode()) side_up(t);
}

void StraightKey::on_element(const std::string& element, double duration_ms, double threshold_ms) {
    bar_elems_.push_back({element, duration_ms, threshold_ms});
    if (bar_on() && hooks_.redraw_bar) hooks_.redraw_bar();
}

void StraightKey::on_letter(const std::string& /*pattern*/, const std::string& text) {
    bar_letter_ = text;
    if (bar_on() && hooks_.redraw_bar) hooks_.redraw_bar();
}

KeyingDisplay StraightKey::tick(double now, bool gaps) {
    // Runs before the pattern and speed are read, so they show the decoder's state after this
    // beat.
    if (gaps) decoder_.tick(now);
    KeyingDisplay d;
    d.pattern = pattern_text(decoder_.elems(), down_);
    if (decoder_.last_up()) d.speed = speed_text(decoder_.wpm());
    // Only a held key changes the bar between events; finished elements and letters ask for their
    // own redraw.
    d.redraw_bar = down_ && bar_on();
    return d;
}

BarInput StraightKey::bar_input(double now, double width, double height) const {
    BarInput in;
    in.width = width;
    in.height = height;
    in.dit_ms = decoder_.dit() * 1000.0;
    in.threshold_ms = decoder_.threshold() * 1000.0;
    in.rows = bar_elems_;
    // Seconds become milliseconds: down at 2.00 and now 2.06 gives a live bar of 60 ms.
    if (down_ && bar_down_at_) in.live_ms = (now - *bar_down_at_) * 1000.0;
    in.letter = bar_letter_;
    return in;
}

}  // namespace velkor
