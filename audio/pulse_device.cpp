/*
 * Plays a ToneMixer through libpulse directly, on a threaded main loop whose own thread runs the
 * callbacks. start() connects a context and then opens a stream on it; both steps send a request
 * and sleep in wait_for() until the state settles or the time limit passes. Afterwards on_write()
 * tops up the server's buffer block by block. The context and the stream are touched under the
 * loop's lock, which the callbacks also run under. reopen() replaces the stream and keeps the
 * connection; close() takes down stream, context and loop in that order.
 */
#include "audio/pulse_device.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "audio/audio_error.h"
#include "audio/output_latency.h"
#include "audio/portaudio_platform.h"
#include "audio/tone_mixer.h"
#include "common/repr.h"

namespace velkor {

namespace {

AudioError pulse_error(const std::string& what, pa_context* c) {
    const int err = c ? pa_context_errno(c) : PA_ERR_UNKNOWN;
    return AudioError("PulseAudioError", what + ": " + pa_strerror(err));
}

double pulse_now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The loop thread takes the scheduling of the thread that starts it: real time while it is
// started, the starter's own priority afterwards.
struct LoopThreadPriority {
    const bool on;
    explicit LoopThreadPriority(bool wanted) : on(wanted && pa_platform::raise_thread_priority()) {}
    ~LoopThreadPriority() {
        if (on) pa_platform::restore_thread_priority();
    }
    LoopThreadPriority(const LoopThreadPriority&) = delete;
    LoopThreadPriority& operator=(const LoopThreadPriority&) = delete;
};

// Locks libpulse's loop for the scope.
struct LoopLock {
    pa_threaded_mainloop* loop;
    explicit LoopLock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;
};

}  // namespace

PulseDevice::~PulseDevice() {
    close();
}

// Runs on the loop thread and merely wakes wait_for(), which reads the new state for itself.
void PulseDevice::on_context_state(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseDevice*>(user)->loop_, 0);
}

void PulseDevice::on_stream_state(pa_stream*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseDevice*>(user)->loop_, 0);
}

void PulseDevice::on_timeout(void* user) {
    auto* d = static_cast<PulseDevice*>(user);
    d->timed_out_ = true;
    pa_threaded_mainloop_signal(d->loop_, 0);
}

// Sleeps until done() holds or CONNECT_LIMIT_MS has passed, and says whether done() holds. The
// caller must have the loop locked: pa_threaded_mainloop_wait() gives the lock up while it sleeps,
// so that the callbacks can run, and has it again on return. A wake-up may be for a state in
// between, such as still connecting, hence the loop around it.
template <class Done>
bool PulseDevice::wait_for(Done done) {
    // Cleared for each wait, or a limit that passed in an earlier one would end this one at once.
    timed_out_ = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval tv{};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(CONNECT_LIMIT_MS) * PA_USEC_PER_MSEC);
    // Wakes the sleeper when no state change comes at all; without it a silent server would hold
    // the device thread for ever.
    pa_time_event* limit = api->time_new(
        api, &tv, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* user) { on_timeout(user); },
        this);
    while (!done() && !timed_out_) pa_threaded_mainloop_wait(loop_);
    api->time_free(limit);
    // Asked once more, so an answer that arrives together with the time limit still counts as
    // success.
    return done();
}

void PulseDevice::on_write(pa_stream* s, std::size_t, void* user) {
    auto* cb = static_cast<Callback*>(user);
    ToneMixer* mixer = cb->mixer;
    // Writes as many whole blocks as fit: with room for two and a half, two are written and the
    // half waits for the next request.
    for (;;) {
        const std::size_t writable = pa_stream_writable_size(s);
        // The size is unsigned and a failure is reported as -1, which would otherwise pass for an
        // enormous amount of room.
        if (writable == static_cast<std::size_t>(-1) || writable < BLOCK_BYTES) return;
        const bool due = mixer->sounding();
        // How much is queued ahead of this block: the time until a sample written now is heard,
        // from the server's timing, interpolated here without asking it.
        std::optional<double> queued;
        // Without timing data from the server yet, the call fails and queued stays empty, meaning
        // unknown. A negative latency is taken as an empty queue; 20000 microseconds become 0.02
        // s.
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(s, &usec, &negative) == 0) {
            queued = negative ? 0.0 : static_cast<double>(usec) / PA_USEC_PER_SEC;
            mixer->note_queue(*queued);
        }
        // The watch is fed for every block, also while nothing sounds, so a silent stretch does
        // not look like a gap to it afterwards.
        if (cb->stalls.starts_stall(pulse_now_seconds(), queued) && due) mixer->count_stall();
        // The same buffer serves each turn of the loop: given no free function, pa_stream_write()
        // copies the data before it returns.
        mixer->fill(cb->block, FRAMES);
        if (pa_stream_write(s, cb->block, BLOCK_BYTES, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    }
}

void PulseDevice::on_underflow(pa_stream*, void* user) {
    // The server says so once each time the stream runs dry, not again until it has played anew.
    ToneMixer* mixer = static_cast<Callback*>(user)->mixer;
    mixer->count_underflow(mixer->sounding());
}

void PulseDevice::start(ToneMixer& mixer) {
    close();
    try {
        connect();
        open_stream(mixer);
    } catch (...) {
        // Undoes however much was reached: close() copes with a loop alone, a loop with a context,
        // or all three.
        close();
        throw;
    }
}

void PulseDevice::reopen(ToneMixer& mixer) {
    if (!context_) {
        start(mixer);
        return;
    }
    {
        // The lock ends with this scope, before open_stream() takes its own.
        const LoopLock lock(loop_);
        close_stream();
    }
    open_stream(mixer);
}

void PulseDevice::connect() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioError("PulseAudioError", "no main loop could be made");
    {
        // The scope ends the raised priority as soon as the loop thread has been started, so the
        // waiting below runs at the starter's own.
        const LoopThreadPriority raised(realtime_);
        raised_ = raised.on;
        if (pa_threaded_mainloop_start(loop_) < 0)
            throw AudioError("PulseAudioError", "the main loop did not start");
    }
    // The loop thread is running from here on, so the context is made and used under the lock.
    const LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "VELKOR");
    if (!context_) throw AudioError("PulseAudioError", "no context could be made");
    pa_context_set_state_callback(context_, &on_context_state, this);
    // Never starts a server: where none runs, PortAudio serves instead.
    if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0)
        throw pulse_error("Connection to the sound server failed", context_);
    // A state that is no longer good (failed or terminated) settles the wait as well, so a refused
    // connection is reported at once and not after the full limit.
    const auto settled = [&] {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    };
    if (!wait_for(settled))
        throw AudioError("PulseAudioError", "the sound server did not answer within " +
                                                std::to_string(CONNECT_LIMIT_MS) + " ms");
    if (pa_context_get_state(context_) != PA_CONTEXT_READY)
        throw pulse_error("Connection to the sound server failed", context_);
}

void PulseDevice::open_stream(ToneMixer& mixer) {
    const LoopLock lock(loop_);
    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_S16NE;
    sample_format.rate = RATE;
    sample_format.channels = 1;
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    const double asked = std::max(at_least_, NATURAL);
    // Rounds up to whole blocks, at least one: 2.3 blocks' worth becomes 3. The 1e-9 absorbs
    // floating-point error, so that 3.0000000001 stays 3 and does not become 4.
    const auto blocks = static_cast<std::uint32_t>(std::max(1.0, std::ceil(asked * RATE / FRAMES - 1e-9)));
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server; fragsize below matters to recording streams
    // alone.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = blocks * static_cast<std::uint32_t>(BLOCK_BYTES);
    // After running dry the server plays again as soon as this much has come, rather than
    // waiting for its own default (a whole target length, or more).
    attr.prebuf = std::min(attr.tlength, PREBUF_BLOCKS * static_cast<std::uint32_t>(BLOCK_BYTES));
    // Requests come for at least one whole block, the smallest amount on_write() acts on.
    attr.minreq = static_cast<std::uint32_t>(BLOCK_BYTES);
    attr.fragsize = static_cast<std::uint32_t>(-1);

    pa_stream* s = pa_stream_new(context_, "VELKOR", &sample_format, &map);
    if (!s) throw pulse_error("Error creating the stream", context_);
    cb_.mixer = &mixer;
    // Stored before the first step that can fail, since close_stream() finds the stream through
    // cb_.
    cb_.stream = s;
    // The write callback may run while wait_for() below sleeps, so the callback's state has to be
    // complete before the connect. The granted latency is not known yet, so the asked one is used.
    cb_.stalls.reset(asked, static_cast<double>(FRAMES) / RATE);
    pa_stream_set_state_callback(s, &on_stream_state, this);
    pa_stream_set_write_callback(s, &on_write, &cb_);
    pa_stream_set_underflow_callback(s, &on_underflow, &cb_);
    // ADJUST_LATENCY makes the server fit its device's buffer so that tlength stands for the whole
    // latency; the two timing flags keep the figure on_write() reads fresh between the server's
    // updates.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(s, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        close_stream();
        throw pulse_error("Error opening the stream", context_);
    }
    const auto settled = [&] {
        const pa_stream_state_t st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    };
    const bool answered = wait_for(settled);
    if (!answered || pa_stream_get_state(s) != PA_STREAM_READY) {
        const AudioError e = answered ? pulse_error("Error opening the stream", context_)
                                      : AudioError("PulseAudioError",
                                                   "the sound server did not make the stream "
                                                   "within " +
                                                       std::to_string(CONNECT_LIMIT_MS) + " ms");
        close_stream();
        throw e;
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(s);
    // Bytes to blocks to seconds: a tlength of four blocks gives 4 * FRAMES / RATE. The cast comes
    // first, so part of a block is not cut off.
    const double granted = got ? static_cast<double>(got->tlength) / BLOCK_BYTES * FRAMES / RATE : 0.0;
    const double prebuf = got ? static_cast<double>(got->prebuf) / BLOCK_BYTES * FRAMES / RATE : 0.0;
    latency_ = Latency{asked, granted};
    // The stream was connected without naming a device, so the name of the sink the server picked
    // is asked for here.
    const char* sink = pa_stream_get_device_name(s);
    const char* server = pa_context_get_server(context_);
    description_ = repr(Value(std::string(sink ? sink : "?"))) + " (PulseAudio server " +
                   (server ? server : "?") + ", native), latency " + latency_text(granted) + " (asked " +
                   latency_text(asked) + "), plays again " + latency_text(prebuf) + " after running dry" +
                   (raised_ ? ", real-time audio threads" : "");
}

void PulseDevice::close_stream() noexcept {
    // The loop is locked by the caller.
    pa_stream* s = cb_.stream;
    if (!s) return;
    // Forgotten first, so that a second call finds nothing to close.
    cb_.stream = nullptr;
    // Under the loop's lock, which the callbacks run under: none is in progress, none comes later.
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
}

void PulseDevice::close() noexcept {
    if (!loop_) return;
    {
        const LoopLock lock(loop_);
        close_stream();
        if (context_) {
            // Taken off before the disconnect, which is itself a change of state and would call
            // it.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Must run with the lock released: it waits for the loop thread to end, and that thread needs
    // the lock to get there.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

}  // namespace velkor
