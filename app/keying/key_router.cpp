/*
 * Sorts key reports into three repeat filters, for Left Ctrl, Right Ctrl and the pad's space bar,
 * whose callbacks drive the straight key and the paddles. A release can stay pending in a filter
 * until poll() or a flush passes it on, so callers keep calling poll() while release_pending() is
 * true.
 */
#include "app/keying/key_router.h"

namespace velkor {

KeyRouter::KeyRouter(StraightKey& keyer, PaddleKey* paddles)
    : key_(keyer),
      paddles_(paddles),
      ctrl_(
          [this](double t) {
              // The router does not look at the key mode: Left Ctrl goes to the straight key and
              // to the left paddle alike.
              key_.ctrl_down(t);
              if (paddles_) paddles_->left(true, t);
          },
          [this](double t) {
              key_.ctrl_up(t);
              if (paddles_) paddles_->left(false, t);
          }),
      rctrl_(
          [this](double t) {
              if (paddles_) paddles_->right(true, t);
          },
          [this](double t) {
              if (paddles_) paddles_->right(false, t);
          }),
      space_([this](double t) { key_.space_down(t); }, [this](double t) { key_.space_up(t); }) {
    space_.set_release_reported([this] { key_.space_release_reported(); });
    space_.set_pair_dropped([this] { key_.space_still_down(); });
}

void KeyRouter::app_key(KeyKind kind, bool press, double t, bool auto_repeat) {
    if (kind == KeyKind::LeftCtrl) {
        // Left Ctrl, auto-repeat included, reaches only its own handlers.
        if (press) {
            ctrl_.press(t, auto_repeat);
        } else {
            ctrl_.release(t, auto_repeat);
        }
        return;
    }
    // There is no return in this branch: a Right Ctrl press goes on to other_key() below.
    if (kind == KeyKind::RightCtrl) {
        if (press) {
            rctrl_.press(t, auto_repeat);
        } else {
            rctrl_.release(t, auto_repeat);
        }
    }
    if (!press) return;
    // A key pressed after Left Ctrl went up must not spoil that element: settle the release.
    ctrl_.poll(t);
    // If the release is still pending after the poll, the flush passes it on now, so other_key()
    // comes after ctrl_up() and not between down and up.
    if (ctrl_.release_pending()) ctrl_.flush();
    key_.other_key();
}

void KeyRouter::pad_space(bool press, double t, bool auto_repeat) {
    if (press) {
        space_.press(t, auto_repeat);
    } else {
        space_.release(t, auto_repeat);
    }
}

void KeyRouter::poll(double now) {
    // Releases held back by both Ctrl filters pass on in the order they happened.
    const auto left = ctrl_.pending_release_time();
    const auto right = rctrl_.pending_release_time();
    // With a left release at 2.000 and a right one at 1.990 the right filter is polled first; on
    // equal times the left one is.
    if (right && (!left || *right < *left)) {
        rctrl_.poll(now);
        ctrl_.poll(now);
    } else {
        ctrl_.poll(now);
        rctrl_.poll(now);
    }
    space_.poll(now);
}

void KeyRouter::keyboard_lost(double t) {
    // The flushes come first: abandoning before them would throw away an element whose release was
    // only waiting in a filter.
    ctrl_.flush();
    rctrl_.flush();
    space_.flush();
    key_.abandon(t);
    if (paddles_) paddles_->release_all(t);
}

bool KeyRouter::release_pending() const {
    return ctrl_.release_pending() || rctrl_.release_pending() || space_.release_pending();
}

}  // namespace velkor
