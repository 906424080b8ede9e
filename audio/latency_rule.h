// The output latency the stream asks of its device, and when it asks again.
//
// A machine that takes the processor away for longer than the stream's buffer lasts makes the
// device play gaps; a deeper buffer rides those out at the cost of a later sidetone. The rule
// starts at the short figure the device sustains (or deeper when the operator chose so), and
// after a gap heard while sound was due asks about half as much again, up to CAP, never less.
// The new figure takes effect only when the stream is re-opened, which the rule allows only after
// QUIET without any sound, so that no message or keyed element is cut.
//
// Gaps in the first SETTLE after an open are not counted: the device and the sound server are
// still finding their pace then, and a stall there says nothing about the machine.
//
// Threads: none of its own and no clock inside; its owner serialises every call and hands in the
// time (StreamTone, on the device thread and the window thread, under its lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor {

// The operator's "Audio buffer" choice.
enum class AudioBuffer { Auto, Short, Safe };

std::string_view audio_buffer_text(AudioBuffer choice);

class LatencyRule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double STEP = 1.5;
    static constexpr double CAP = 0.100;   // seconds asked at most
    static constexpr double SAFE = 0.060;  // where "Safe" starts
    static constexpr std::chrono::milliseconds SETTLE{1000};
    static constexpr std::chrono::milliseconds QUIET{1000};

    // Cumulative counts of what the stream's device reported while sound was due.
    struct Gaps {
        std::uint64_t underflows = 0;
        std::uint64_t stalls = 0;
    };

    // A re-open the rule asks for: the latency to ask and why, for the log.
    struct Step {
        double asked = 0;
        std::string reason;
    };

    explicit LatencyRule(AudioBuffer choice = AudioBuffer::Auto)
        : choice_(choice), floor_(floor_of(choice)) {}

    AudioBuffer choice() const { return choice_; }
    // What the next open asks at least (seconds): 0 leaves it to the device's own figure.
    double floor() const { return floor_; }
    // What the open stream asked (seconds; 0 before the first open or when the device cannot say).
    double asked() const { return asked_; }

    // The stream has (re-)opened at `t` asking `asked` seconds; `gaps` are the counts then.
    void opened(Clock::time_point t, double asked, Gaps gaps);
    // The operator's choice changed: a different starting figure is asked at the next quiet
    // moment (this is the one way the latency asked can become shorter during a run).
    void choose(AudioBuffer choice);
    // A look at the stream at `t`: its counts and whether sound is due now. Returns the re-open
    // that is due now, if any; the owner re-opens and then calls opened(), or looks again later
    // when it could not. A step sets floor() to its figure.
    std::optional<Step> update(Clock::time_point t, Gaps gaps, bool sounding);

private:
    static double floor_of(AudioBuffer choice) { return choice == AudioBuffer::Safe ? SAFE : 0.0; }
    bool adapts() const { return choice_ != AudioBuffer::Short && asked_ > 0 && asked_ < CAP; }

    AudioBuffer choice_;
    double floor_;        // what the latest open, or the re-open handed out, asks at least
    double natural_ = 0;  // what the device asks by itself, once seen
    double asked_ = 0;
    bool open_ = false;
    Clock::time_point opened_at_{};
    Gaps seen_;
    std::optional<Clock::time_point> quiet_since_;
    std::optional<Step> pending_;
};

}  // namespace velkor
