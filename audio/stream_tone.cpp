#include "audio/stream_tone.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/audio_error.h"
#include "audio/default_device.h"
#include "audio/keyer_thread.h"
#include "audio/output_latency.h"
#include "common/repr.h"

namespace velkor {

struct StreamTone::Adapt {
    using Clock = LatencyRule::Clock;

    explicit Adapt(AudioBuffer buffer) : rule(buffer) {}

    // A hand-over and the start of a re-open take `hand` in turn, never across the library: a
    // message handed over while the device is being re-opened waits in `parked` and goes to
    // the mixer when the re-open ends, so the worker never waits on the device and no message
    // starts in a device that is about to close.
    mutable std::mutex hand;
    mutable std::condition_variable unparked;         // `parked` emptied (handed to the mixer or halted)
    bool reopening = false;                           // under hand
    std::optional<std::vector<std::int16_t>> parked;  // under hand
    mutable std::mutex m;
    LatencyRule rule;                             // under m
    std::function<void(const std::string&)> log;  // under m
    AudioDevice::Latency latency;                 // under m
    bool seen = false;                            // under m: the first open has been looked at
    std::uint64_t sounded = 0;                    // device thread: sounding blocks at the last look
    // Device thread: a re-open that failed at both latencies leaves the device closed; it is
    // tried again, at the latency that last played, until it opens, since a closed stream
    // would otherwise leave the terminal silent for the rest of the run.
    bool down = false;
    double down_latency = 0;
    Clock::time_point retry_at{};
    static constexpr std::chrono::seconds RETRY{1};

    static LatencyRule::Gaps gaps(const ToneMixer& mixer) {
        const ToneMixer::Stats st = mixer.stats();
        return {st.due_underflows, st.stalls};
    }

    // Device thread, every DeviceThread::BEAT.
    void beat(AudioDevice& device, ToneMixer& mixer) {
        if (down) {
            retry(device, mixer);
            return;
        }
        std::optional<LatencyRule::Step> step;
        {
            std::unique_lock lock(m);
            if (!seen) {
                seen = true;
                lock.unlock();
                // Asked of the library outside the lock, which the window's thread also takes.
                const AudioDevice::Latency first = device.latency();
                lock.lock();
                latency = first;
                rule.opened(Clock::now(), latency.asked, gaps(mixer));
                return;
            }
            // A dit shorter than a beat may come and go between two looks; the blocks it
            // sounded in still tell.
            const std::uint64_t now = mixer.stats().sounding_blocks;
            const bool sounding = mixer.sounding() || now != sounded;
            sounded = now;
            step = rule.update(Clock::now(), gaps(mixer), sounding);
        }
        if (!step) return;
        {
            std::lock_guard handing(hand);
            // A key went down since the look: the next quiet moment will do.
            if (mixer.sounding()) return;
            reopening = true;
        }
        const double before = latency_now().asked;
        std::string failure;
        device.ask_at_least(step->asked);
        try {
            device.reopen(mixer);
        } catch (...) {
            failure = describe_current();
            device.ask_at_least(before);
            try {
                device.reopen(mixer);
            } catch (...) {
                failure += "; again at " + latency_text(before) + ": " + describe_current();
                down = true;
                down_latency = before;
                retry_at = Clock::now() + RETRY;
            }
        }
        // A message parked meanwhile waits in the mixer for the device (when the re-open failed,
        // until a retry opens it or the player gives up on the message).
        end_reopen(mixer);
        const AudioDevice::Latency now = device.latency();
        std::lock_guard lock(m);
        latency = now;
        rule.opened(Clock::now(), now.asked, gaps(mixer));
        if (!log) return;
        if (failure.empty())
            log("[PLAYER] stream re-opened (" + step->reason + "): latency asked " + latency_text(now.asked) +
                ", granted " + latency_text(now.granted));
        else
            log("[PLAYER] stream could not be re-opened (" + step->reason + "): " + failure +
                (down ? "; trying again every second" : ""));
    }

    // Device thread: the re-open is over; a message handed over meanwhile goes to the mixer.
    void end_reopen(ToneMixer& mixer) {
        std::lock_guard handing(hand);
        reopening = false;
        if (!parked) return;
        mixer.play_samples(std::move(*parked));
        parked.reset();
        unparked.notify_all();
    }

    // Device thread, while the device is closed after a failed re-open. Nothing sounds on a
    // closed device: a message handed over meanwhile waits in the mixer and plays from its
    // start once the device opens.
    void retry(AudioDevice& device, ToneMixer& mixer) {
        if (Clock::now() < retry_at) return;
        device.ask_at_least(down_latency);
        try {
            device.reopen(mixer);
        } catch (...) {
            retry_at = Clock::now() + RETRY;
            return;
        }
        down = false;
        const AudioDevice::Latency now = device.latency();
        std::lock_guard lock(m);
        latency = now;
        rule.opened(Clock::now(), now.asked, gaps(mixer));
        if (log)
            log("[PLAYER] stream open again: latency asked " + latency_text(now.asked) + ", granted " +
                latency_text(now.granted));
    }

    AudioDevice::Latency latency_now() const {
        std::lock_guard lock(m);
        return latency;
    }
};

StreamTone::StreamTone(double freq, double volume, AudioBuffer buffer)
    : StreamTone(freq, volume, make_default_device(), WakeLatency::platform(), buffer) {}

StreamTone::StreamTone(double freq, double volume, std::unique_ptr<AudioDevice> device,
                       std::unique_ptr<WakeLatency> wake, AudioBuffer buffer)
    : adapt_(std::make_shared<Adapt>(buffer)), mixer_(std::make_shared<ToneMixer>(freq, volume)) {
    // The keyer's reports are read against the terminal's monotonic clock, the steady clock.
    mixer_->set_clock(&KeyerThread::seconds_now);
    device->ask_at_least(adapt_->rule.floor());
    device_ = std::make_unique<DeviceThread>(std::move(device), mixer_,
                                             [a = adapt_, m = mixer_](AudioDevice& d) { a->beat(d, *m); });
    if (wake) wake_ = std::make_unique<WakeKeeper>(std::move(wake), [m = mixer_] { return m->sounding(); });
}

void StreamTone::play_samples(std::vector<std::int16_t> samples) {
    if (wake_) wake_->sound_due();
    std::lock_guard handing(adapt_->hand);
    if (adapt_->reopening) {
        adapt_->parked = std::move(samples);
        return;
    }
    mixer_->play_samples(std::move(samples));
}

void StreamTone::halt() {
    std::lock_guard handing(adapt_->hand);
    if (adapt_->parked) {
        adapt_->parked.reset();
        adapt_->unparked.notify_all();
    }
    mixer_->halt();
}

bool StreamTone::msg_done() const {
    std::lock_guard handing(adapt_->hand);
    return !adapt_->parked && mixer_->msg_done();
}

void StreamTone::wait_done() const {
    {
        std::unique_lock handing(adapt_->hand);
        adapt_->unparked.wait(handing, [&] { return !adapt_->parked; });
    }
    mixer_->wait_done();
}

bool StreamTone::wait_done_for(std::chrono::nanoseconds t) const {
    const auto end = std::chrono::steady_clock::now() + t;
    {
        std::unique_lock handing(adapt_->hand);
        if (!adapt_->unparked.wait_until(handing, end, [&] { return !adapt_->parked; })) return false;
    }
    return mixer_->wait_done_for(end - std::chrono::steady_clock::now());
}

void StreamTone::choose(AudioBuffer buffer) {
    std::lock_guard lock(adapt_->m);
    adapt_->rule.choose(buffer);
}

void StreamTone::set_log(std::function<void(const std::string&)> log) {
    std::lock_guard lock(adapt_->m);
    adapt_->log = std::move(log);
}

AudioDevice::Latency StreamTone::latency() const {
    return adapt_->latency_now();
}

StreamTone::~StreamTone() {
    close();
}

StreamTone::Opened StreamTone::wait_open(std::chrono::nanoseconds limit) {
    Opened r;
    switch (device_->wait_started(limit)) {
        case DeviceThread::State::running:
            r.ok = true;
            r.description = device_->description();
            r.kind = device_->kind();
            if (wake_) r.description += ", " + wake_->note();
            break;
        case DeviceThread::State::failed:
            r.error = device_->error();
            break;
        case DeviceThread::State::closed:
            r.error = repr(Value(ErrorValue{"RuntimeError", {Value("the audio stream was closed")}}));
            break;
        case DeviceThread::State::starting: {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
            r.error = repr(Value(
                ErrorValue{"TimeoutError",
                           {Value("the audio device did not open within " + std::to_string(ms) + " ms")}}));
            break;
        }
    }
    return r;
}

void StreamTone::close(std::chrono::nanoseconds limit) noexcept {
    {
        // A device thread left stuck in a re-open must not report to an owner that is gone.
        std::lock_guard lock(adapt_->m);
        adapt_->log = nullptr;
    }
    if (wake_) wake_->stop();
    device_->close(limit);
    // No block will come any more: a message still waiting to be heard never will be.
    halt();
}

}  // namespace velkor
