// The terminal's paddle keyer: inside the stream's blocks while the stream plays (elements exact
// in samples, the sidetone formed by the keyer), otherwise on a keyer thread of its own. The
// choice is made again at a paddle press whenever the keyer in use is idle, so a stream that
// opens (or fails) later takes over between two runs of elements, never inside one.
//
// A stream can stop computing blocks while it is still the player's (a device unplugged, a
// re-open that fails or hangs): its keyer then forms nothing more. Once no block has come for
// STOPPED_AFTER, the stream counts as stopped: a run it was forming ends lost (its last edges
// never come), it holds nothing busy, and the paddles move to the keyer thread until it plays
// again.
//
// A change of key mode, or keying switched off, lets go of every paddle in the keyer: a paddle
// held then neither keys on by itself later nor swallows the next real press.
//
// Threads: all operations on one control thread (the window's). The mixer's keyer runs on the
// audio thread, the keyer thread on its own; both report through their rings, read here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/keyer_reports.h"
#include "audio/keyer_thread.h"
#include "audio/paddle_keyer.h"
#include "audio/tone_mixer.h"
#include "morse/keyer.h"

namespace velkor {

class PaddleKeying : public PaddleKeyer {
public:
    // Seconds without a block after which a stream counts as stopped: far past the deepest
    // buffer the stream asks (LatencyRule::CAP) and a sound server's bursts.
    static constexpr double STOPPED_AFTER = 0.5;

    // live_mixer: the mixer of the stream while it plays, or null. sound_due: told at each
    // press on the stream (the stream's wake-up request), may be empty. clock: the monotonic
    // clock the paddle times are on, in seconds (tests hold it still).
    explicit PaddleKeying(std::function<std::shared_ptr<ToneMixer>()> live_mixer,
                          std::function<void()> sound_due = {},
                          KeyerThread::Clock clock = &KeyerThread::seconds_now);
    ~PaddleKeying() override;
    PaddleKeying(const PaddleKeying&) = delete;
    PaddleKeying& operator=(const PaddleKeying&) = delete;

    // Keying on or off (a key mode with paddles or not), the mode and the speed.
    void configure(bool on, KeyerMode mode, double wpm) override;
    // A paddle moved at time t (seconds, the monotonic clock).
    void paddle(Paddle p, bool down, double t) override;
    // The keyers' reports, oldest first; a run of a stream that stopped ends with a Lost report.
    std::size_t reports(KeyerReport* out, std::size_t max) override;
    // A keyer is forming an element or its space, or a paddle is held. A stopped stream's keyer
    // counts as idle.
    bool busy() const override;
    bool on_stream() const { return mixer_ != nullptr; }

    // A dit of `wpm` in stream samples (1.2 / wpm seconds, rounded to the nearest sample).
    static std::int64_t dit_samples(double wpm);

private:
    void choose();
    void apply();
    void let_go_of_paddles();
    // Whether no block of m has come for STOPPED_AFTER since it was first looked at or since the
    // last look that found one.
    bool stopped(const std::shared_ptr<ToneMixer>& m) const;
    void leave_stopped_stream();

    std::function<std::shared_ptr<ToneMixer>()> live_mixer_;
    std::function<void()> sound_due_;
    KeyerThread::Clock clock_;
    std::shared_ptr<ToneMixer> mixer_;     // the keyer in use is the mixer's; null: the thread's
    std::shared_ptr<ToneMixer> drained_;   // a mixer once used, still read for its last reports
    std::unique_ptr<KeyerThread> thread_;  // made when first needed
    bool on_ = false;
    KeyerMode mode_ = KeyerMode::IambicB;
    double wpm_ = 20;
    bool held_[2] = {};
    bool stream_run_ = false;  // the drained mixer reported a key-down and no fall idle since
    // The stream's blocks as last looked at (busy() looks too).
    mutable std::shared_ptr<ToneMixer> watched_;
    mutable std::uint64_t watched_blocks_ = 0;
    mutable double block_seen_at_ = 0;
};

}  // namespace velkor
