// One message for the player: its text, how it sounds, what runs when it has played, and the kind
// of audio it is, which a stop can aim at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// The kinds of audio the player is handed: a message heard on the net, one of the operator's own
// (sent or looped back), and the link alert.
enum class AudioTag { rx, tx, alert };

// "rx", "tx", "alert", for diagnostic lines.
constexpr std::string_view tag_name(AudioTag tag) {
    switch (tag) {
        case AudioTag::tx:
            return "tx";
        case AudioTag::alert:
            return "alert";
        case AudioTag::rx:
            break;
    }
    return "rx";
}

struct PlayRequest {
    std::string text;
    double wpm = 15;
    std::optional<double> fwpm{};  // Farnsworth spacing, when slower than wpm
    double freq = 600;
    double volume = 0.6;              // 0..1
    std::function<void()> on_done{};  // worker thread, only when no stop reached the message
    AudioTag tag = AudioTag::rx;
};

}  // namespace velkor
