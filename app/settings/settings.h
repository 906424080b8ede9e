// The settings record: what the window starts from and what it saves, typed. Its file, and the
// JSON it is kept in, belong to the settings store (settings_store.h).
#pragma once

#include <string>

#include "app/settings/link_choice.h"
#include "audio/latency_rule.h"

namespace velkor {

// The defaults are the store's: a store without a file loads them.
struct Settings {
    std::string callsign;
    // The number settings as the spin boxes show them (app/settings/number_settings.h): as stored when
    // loaded (a stored value that is not a number is shown as it is), normalised once saved.
    std::string wpm;
    std::string fwpm;
    std::string tone;
    std::string volume;
    std::string letter_gap;
    std::string rx_mode;  // the receive mode shown: renamed, and checked when loaded
    std::string key_input;
    bool letter_gap_auto = false;  // the "Auto" box beside the letter gap
    bool debug = false;
    bool timing_bar = false;
    LinkChoice link = LinkChoice::Offline;
    std::string link_addr;
    std::string channel;
    AudioBuffer audio_buffer = AudioBuffer::Auto;  // "Audio buffer:"
    std::string keyer_wpm;                         // "Keyer WPM:", as the spin box shows it
    bool paddle_swap = false;                      // Left Ctrl the dah paddle, Right Ctrl the dit paddle
    bool stations_panel = true;  // the Stations check box: the stations heard shown beside the Net log
    bool reconnect = false;      // the Reconnect check box: after a loss, connect again by itself
};

}  // namespace velkor
