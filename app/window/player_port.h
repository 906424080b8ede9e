// What the window needs of the message player: queue a message, stop by tag, drive the sidetone,
// close. The real one is the audio module's Player; tests use a fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/latency_rule.h"
#include "audio/play_request.h"
#include "audio/tone_mixer.h"

namespace velkor {

class PlayerPort {
public:
    virtual ~PlayerPort() = default;
    // Queues a message and returns at once. Its on_done runs on the player's worker thread when
    // the message has finished (or failed) without a stop reaching it.
    virtual void play(PlayRequest request) = 0;
    // Drops queued messages and cuts off the current one; with a tag only those carrying it.
    virtual void stop(std::optional<AudioTag> tag = std::nullopt) = 0;
    virtual void sidetone_prepare(double freq, double volume) = 0;
    virtual void sidetone_on(double freq, double volume) = 0;
    virtual void sidetone_off() = 0;
    // How the sidetone is made; it may change once, when the sound device has been opened in the
    // background.
    virtual std::string sidetone_backend() const = 0;
    // `changed` runs (on any thread) each time sidetone_backend() may have changed after this
    // call; a player whose text never changes never calls it. Read the text once after setting it.
    virtual void watch_sidetone_backend(std::function<void()> /*changed*/) {}
    // Whether the player's diagnostic reports are printed when all is well (Debug prints).
    virtual void set_debug(bool /*on*/) {}
    // The "Audio buffer" choice, taken up by the output at its next quiet moment.
    virtual void set_audio_buffer(AudioBuffer /*buffer*/) {}
    // The output latency granted by the sound device, in seconds, when known.
    virtual std::optional<double> output_latency() const { return std::nullopt; }
    // The stream's mixer while the stream plays: the paddle keyer runs in its blocks. None
    // without a stream (the keyer then runs on a thread of its own).
    virtual std::shared_ptr<ToneMixer> live_mixer() { return nullptr; }
    // A paddle went down: the output gets ready to sound.
    virtual void keying_due() {}
    // Stops everything, closes the output and removes the scratch files.
    virtual void close() = 0;
};

}  // namespace velkor
