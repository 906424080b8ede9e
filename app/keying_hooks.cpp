// Keying input, the sidetone and the timing bar: the window's hooks into them.
//
// App calls these at the points where keying joins the window: bind_keys, apply_key_mode and
// apply_bar once at construction (in that order) and on every settings change (apply_bar and
// apply_key_mode); keying_tick on every 20 ms beat after the event queue has been drained; the
// decoder's callbacks on_decoded, on_element, on_letter and on_erase. The work is done by the
// KeyingPanel of app/keying over this window's own widgets.
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>

#include <exception>
#include <iostream>

#include "app/constants.h"
#include "app/keying/keying_panel.h"
#include "app/trellan.h"

namespace velkor {

void App::bind_keys() {
    if (!keying) {
        KeyingPanel::Parts p;
        p.lbl_vail = lbl_vail;
        p.keypad = keypad;
        p.lbl_side = lbl_side;
        p.bar = bar;
        p.send_box = v_send;
        p.pattern_label = lbl_pattern;
        p.speed_label = lbl_speed;
        p.lamp = [this](const char* colour) { lamp->set_color(QColor(QString::fromUtf8(colour))); };
        p.key_mode = [this] { return v_key->value(); };
        p.bar_on = [this] { return v_bar->isChecked(); };
        p.tone_hz = [this] { return num(v_tone->text_value(), 600, 300, 1200); };
        p.volume_pct = [this] { return num(v_vol->text_value(), 60, 5, 100); };
        p.sidetone_on = [this](double freq, double volume) {
            // The key-down is already recorded; a failing sidetone must not end the program.
            try {
                player->sidetone_on(freq, volume);
            } catch (const std::exception& e) {
                std::cout << "[PLAYER] error: " << e.what() << std::endl;
            }
        };
        p.sidetone_off = [this] {
            try {
                player->sidetone_off();
            } catch (const std::exception& e) {
                std::cout << "[PLAYER] error: " << e.what() << std::endl;
            }
        };
        p.now = [this] { return now(); };
        keying = std::make_shared<KeyingPanel>(*decoder, std::move(p));
    }
    keying->bind_keys();
}

void App::apply_key_mode() {
    if (keying) keying->apply_key_mode();
}

void App::apply_bar() {
    if (keying) keying->apply_bar();
}

void App::draw_bar() {
    if (keying) keying->draw_bar();
}

void App::keying_tick() {
    if (keying) keying->tick();
}

void App::on_decoded(const std::string& text) {
    if (keying) keying->on_decoded(text);
}

void App::on_erase() {
    if (keying) keying->on_erase();
}

void App::on_element(const std::string& element, double duration_ms, double threshold_ms) {
    if (keying) keying->on_element(element, duration_ms, threshold_ms);
}

void App::on_letter(const std::string& pattern, const std::string& text) {
    if (keying) keying->on_letter(pattern, text);
}

}  // namespace velkor
