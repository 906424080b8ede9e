// The TX Settings frame: the key input, the letter gap and its "Auto" box, Timing bar, Debug
// prints and the audio buffer; in the paddle modes, a second row with the keyer's speed and the
// paddle swap.
//
// Window thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/settings/setting_choices.h"
#include "app/settings/settings.h"

class QCheckBox;

namespace velkor {

class ChoiceBox;
class TextSpin;

class TxSettingsPanel : public QWidget {
public:
    explicit TxSettingsPanel(const Settings& cfg, QWidget* parent = nullptr);

    std::string key_input_text() const;
    KeyInput key_input() const;
    std::string letter_gap_text() const;
    bool letter_gap_auto() const;  // "Auto": the decoder learns the gap; the spin box is disabled
    bool timing_bar() const;
    bool debug() const;
    AudioBuffer audio_buffer() const;
    std::string keyer_wpm_text() const;
    double keyer_wpm() const;  // read by KEYER_WPM_SETTING
    bool paddle_swap() const;

    // Runs after any of the six controls is applied (a choice, a toggle, an arrow step, Return
    // or leaving the letter-gap field).
    std::function<void()> on_apply;

    // The controls, for tests that drive the panel as an operator would.
    ChoiceBox* key_box() const { return key_; }
    TextSpin* gap_spin() const { return gap_; }
    QCheckBox* gap_auto_box() const { return gap_auto_; }
    QCheckBox* bar_box() const { return bar_; }
    QCheckBox* debug_box() const { return debug_; }
    ChoiceBox* buffer_box() const { return buffer_; }
    TextSpin* keyer_wpm_spin() const { return keyer_wpm_; }
    QCheckBox* swap_box() const { return swap_; }
    // The keyer row (speed and swap), shown in the paddle modes only.
    QWidget* keyer_row() const { return keyer_row_; }

private:
    void apply();
    void show_keyer_row();

    ChoiceBox* key_ = nullptr;
    TextSpin* gap_ = nullptr;
    QCheckBox* gap_auto_ = nullptr;
    QCheckBox* bar_ = nullptr;
    QCheckBox* debug_ = nullptr;
    ChoiceBox* buffer_ = nullptr;
    QWidget* keyer_row_ = nullptr;
    TextSpin* keyer_wpm_ = nullptr;
    QCheckBox* swap_ = nullptr;
};

}  // namespace velkor
