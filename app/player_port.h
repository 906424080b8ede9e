// What the window needs of the message player: queue a message, stop by tag, drive the sidetone,
// close. The real one is the audio module's Player; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "audio/latency_rule.h"

namespace velkor {

class PlayerPort {
public:
    virtual ~PlayerPort() = default;
    // Queues a message and returns at once. on_done runs on the player's worker thread when the
    // message has finished (or failed) without a stop reaching it.
    virtual void play(const std::string& text, double wpm, std::optional<double> fwpm, double freq,
                      double volume, std::function<void()> on_done, const std::string& tag) = 0;
    // Drops queued messages and cuts off the current one; with a tag only those carrying it.
    virtual void stop(const std::optional<std::string>& tag = std::nullopt) = 0;
    virtual void sidetone_prepare(double freq, double volume) = 0;
    virtual void sidetone_on(double freq, double volume) = 0;
    virtual void sidetone_off() = 0;
    // How the sidetone is made; it may change once, when the sound device has been opened in the
    // background.
    virtual std::string sidetone_backend() const = 0;
    // Whether the player's diagnostic reports are printed when all is well (Debug prints).
    virtual void set_debug(bool /*on*/) {}
    // The "Audio buffer" choice, taken up by the output at its next quiet moment.
    virtual void set_audio_buffer(AudioBuffer /*buffer*/) {}
    // The output latency granted by the sound device, in seconds, when known.
    virtual std::optional<double> output_latency() const { return std::nullopt; }
    // Stops everything, closes the output and removes the scratch files.
    virtual void close() = 0;
};

}  // namespace velkor
