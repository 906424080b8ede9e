// The RX Settings frame: WPM, Farnsworth WPM, Tone Hz, Volume and the receive mode.
//
// Window thread only. The spin boxes keep whatever text is typed; readers take the values
// through playback() and the tone/volume readers, which apply the number-settings table.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/number_settings.h"
#include "app/settings/setting_choices.h"
#include "app/settings/settings.h"

namespace velkor {

class ChoiceBox;
class TextSpin;

// How a message is played at the settings shown now.
struct PlaybackSettings {
    double wpm = WPM_SETTING.def;
    std::optional<double> farnsworth;  // only when below the WPM
    double tone_hz = TONE_SETTING.def;
    double volume = VOLUME_SETTING.def / 100.0;  // 0..1
};

class RxSettingsPanel : public QWidget {
public:
    explicit RxSettingsPanel(const Settings& cfg, QWidget* parent = nullptr);

    std::string wpm_text() const;
    std::string fwpm_text() const;
    std::string tone_text() const;
    std::string volume_text() const;
    std::string rx_mode_text() const;
    RxMode rx_mode() const;

    PlaybackSettings playback() const;
    double tone_hz() const;     // "Tone Hz:" read as a number
    double volume_pct() const;  // "Volume:" read as a number

    // Runs after an arrow step, Return or leaving a spin box, and on choosing a receive mode.
    std::function<void()> on_apply;

    // The controls, for tests that drive the panel as an operator would.
    TextSpin* wpm_spin() const { return wpm_; }
    TextSpin* fwpm_spin() const { return fwpm_; }
    TextSpin* tone_spin() const { return tone_; }
    TextSpin* volume_spin() const { return vol_; }
    ChoiceBox* mode_box() const { return mode_; }

private:
    void apply();

    TextSpin* wpm_ = nullptr;
    TextSpin* fwpm_ = nullptr;
    TextSpin* tone_ = nullptr;
    TextSpin* vol_ = nullptr;
    ChoiceBox* mode_ = nullptr;
};

}  // namespace velkor
