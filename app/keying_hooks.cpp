// Keying input, the sidetone and the timing bar: the window's hooks into them.
//
// App calls these at the points where keying joins the window: bind_keys, apply_key_mode and
// apply_bar once at construction (in that order) and on every settings change (apply_bar and
// apply_key_mode); keying_tick on every 20 ms beat after the event queue has been drained; the
// decoder's callbacks on_decoded, on_element, on_letter and on_erase.
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>

#include "app/constants.h"
#include "app/trellan.h"

namespace velkor {

void App::bind_keys() {}

void App::apply_key_mode() {
    const bool vail = v_key->value() == KEY_VAIL;
    lbl_vail->setVisible(vail);
    keypad->setVisible(!vail);
    lbl_side->setVisible(!vail);
}

void App::apply_bar() { bar->setVisible(v_bar->isChecked()); }

void App::keying_tick() { decoder->tick(now()); }

void App::on_decoded(const std::string& text) { v_send->setText(v_send->text() + QString::fromStdString(text)); }

void App::on_erase() {}

void App::on_element(const std::string& element, double duration_ms, double threshold_ms) {
    bar_elems.push_back({element, duration_ms, threshold_ms});
}

void App::on_letter(const std::string& pattern, const std::string& text) {
    (void)pattern;
    bar_letter = text;
}

}  // namespace velkor
