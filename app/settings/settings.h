// The settings record: what the window starts from and what it saves, typed. Its file, and the
// JSON it is kept in, belong to the settings store (settings_store.h).
#pragma once

#include <string>

#include "app/settings/choice_texts.h"
#include "app/settings/link_choice.h"
#include "app/settings/number_settings.h"
#include "audio/latency_rule.h"

namespace velkor {

// A record made here holds the defaults: the store writes them into a new file and a store without
// a file loads them.
struct Settings {
    std::string callsign;
    // The number settings as the spin boxes show them (app/settings/number_settings.h): as stored when
    // loaded (a stored value that is not a number is shown as it is), normalised once saved.
    std::string wpm = WPM_SETTING.default_text();
    std::string fwpm = FWPM_SETTING.default_text();
    std::string tone = TONE_SETTING.default_text();
    std::string volume = VOLUME_SETTING.default_text();
    std::string letter_gap = LETTER_GAP_SETTING.default_text();
    std::string rx_mode = std::string(RX_BOTH);  // the receive mode shown: renamed, and checked when loaded
    std::string key_input = std::string(KEY_VAIL);
    bool letter_gap_auto = false;  // the "Auto" box beside the letter gap
    bool debug = false;
    bool timing_bar = true;
    LinkChoice link = LinkChoice::Offline;
    std::string link_missing;  // the stored link when this build does not have it (shown as Offline)
    std::string link_addr;
    std::string channel = "Public";
    AudioBuffer audio_buffer = AudioBuffer::Auto;              // "Audio buffer:"
    std::string keyer_wpm = KEYER_WPM_SETTING.default_text();  // "Keyer WPM:", as the spin box shows it
    bool paddle_swap = false;    // Left Ctrl the dah paddle, Right Ctrl the dit paddle
    bool stations_panel = true;  // the Stations check box: the stations heard shown beside the Net log
    bool reconnect = false;      // the Reconnect check box: after a loss, connect again by itself

    bool operator==(const Settings&) const = default;
};

}  // namespace velkor
