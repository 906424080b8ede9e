// The choice settings read once into enums. The stored texts stay as they are in config.json (a
// key input that is none of the choices, such as a hand-written "Paddle", is shown and saved
// unchanged); everything that acts on a choice reads the enum.
#pragma once

#include <array>
#include <string_view>

#include "app/settings/choice_texts.h"
#include "audio/latency_rule.h"

namespace velkor {

enum class RxMode { RevealOnClick, RevealAfter, Text, Both };

// "Key:" choices; Other is a stored text that is none of them. It keys like Spacebar (the key
// pad shows the spacebar text) because only Vail and Mouse change how the pad behaves. The
// paddle modes key with Left and Right Ctrl through the keyer, as the Vail adapter presents a
// paddle.
enum class KeyInput { Vail, Spacebar, Mouse, PaddlesB, PaddlesA, PaddlesUltimatic, PaddlesBug, Other };

inline bool paddle_input(KeyInput k) {
    return k == KeyInput::PaddlesB || k == KeyInput::PaddlesA || k == KeyInput::PaddlesUltimatic ||
           k == KeyInput::PaddlesBug;
}

// A receive-mode text after renaming; anything unknown is Both, the default.
inline RxMode rx_mode_of(std::string_view text) {
    const std::string_view mode = rx_renamed(text);
    if (mode == RX_CLICK) return RxMode::RevealOnClick;
    if (mode == RX_AFTER) return RxMode::RevealAfter;
    if (mode == RX_TEXT) return RxMode::Text;
    return RxMode::Both;
}

// "Audio buffer:" choices in the order shown; a stored text that is none of them is Auto, the
// default.
inline constexpr std::array<AudioBuffer, 3> AUDIO_BUFFERS = {AudioBuffer::Auto, AudioBuffer::Short,
                                                             AudioBuffer::Safe};

inline AudioBuffer audio_buffer_of(std::string_view text) {
    for (const AudioBuffer b : AUDIO_BUFFERS)
        if (text == audio_buffer_text(b)) return b;
    return AudioBuffer::Auto;
}

inline KeyInput key_input_of(std::string_view text) {
    if (text == KEY_VAIL) return KeyInput::Vail;
    if (text == KEY_SPACE) return KeyInput::Spacebar;
    if (text == KEY_MOUSE) return KeyInput::Mouse;
    if (text == KEY_PADDLE_B) return KeyInput::PaddlesB;
    if (text == KEY_PADDLE_A) return KeyInput::PaddlesA;
    if (text == KEY_PADDLE_ULTIMATIC) return KeyInput::PaddlesUltimatic;
    if (text == KEY_PADDLE_BUG) return KeyInput::PaddlesBug;
    return KeyInput::Other;
}

}  // namespace velkor
