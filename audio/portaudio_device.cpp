/*
 * Opens a PortAudio output stream that a ToneMixer fills, taking the first device that starts.
 * start() initialises the library and walks the platform's devices; open_stream() asks for a
 * latency, resets what the callback reads and starts the stream; from then on PortAudio's thread
 * calls on_block() for its blocks. That thread sees nothing of the device but cb_, so cb_ is
 * written while no stream runs. reopen() swaps the stream and keeps the library initialised, while
 * close() ends both, the stream first.
 */
#include "audio/portaudio_device.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "audio/audio_error.h"
#include "audio/output_latency.h"
#include "audio/portaudio_platform.h"
#include "audio/tone_mixer.h"
#include "common/repr.h"

namespace velkor {

namespace {

AudioError pa_error(const std::string& what, PaError err) {
    return AudioError("PortAudioError",
                      what + ": " + Pa_GetErrorText(err) + " [PaErrorCode " + std::to_string(err) + "]");
}

// Has the exact signature PortAudio asks for and passes everything on; on_block() takes the time
// as an untyped pointer, which keeps portaudio.h out of the class's header.
int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
             PaStreamCallbackFlags status, void* user) {
    return PortAudioDevice::on_block(input, output, frames, time, status, user);
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The opening thread in real time while PortAudio starts its audio thread, which takes the
// opener's scheduling on some hosts; the opener's own priority comes back afterwards.
struct RaisedPriority {
    // True when the raise was both wanted and granted, so the destructor leaves a priority that
    // was not changed alone.
    const bool on;
    explicit RaisedPriority(bool wanted) : on(wanted && pa_platform::raise_thread_priority()) {}
    ~RaisedPriority() {
        if (on) pa_platform::restore_thread_priority();
    }
    RaisedPriority(const RaisedPriority&) = delete;
    RaisedPriority& operator=(const RaisedPriority&) = delete;
};

}  // namespace

const bool PortAudioDevice::REALTIME_DEFAULT = true;

int PortAudioDevice::on_block(const void*, void* output, unsigned long frames, const void* time,
                              unsigned long status, void* user) {
    auto* cb = static_cast<Callback*>(user);
    ToneMixer* mixer = cb->mixer;
    // Asked before fill(), so that a gap is judged by what the mixer was doing when it happened
    // and not by the block formed below.
    const bool due = mixer->sounding();
    const bool underflow = (status & paOutputUnderflow) != 0;
    // Counts the rising edge of the flag: with blocks 1, 2 and 4 flagged, block 2 belongs to the
    // first incident, block 3 clears the state and block 4 counts as a second one.
    if (underflow && !cb->underflowing) mixer->count_underflow(due);
    cb->underflowing = underflow;
    // Hosts that cannot tell the playback times give them as 0.
    const auto* t = static_cast<const PaStreamCallbackTimeInfo*>(time);
    // Stays empty where the host gives no times, so the stall watch can tell an unknown queue from
    // an empty one.
    std::optional<double> queued;
    if (t && t->currentTime > 0 && t->outputBufferDacTime > 0) {
        queued = t->outputBufferDacTime - t->currentTime;
        mixer->note_queue(*queued);
    }
    // starts_stall() stands left of the && so that the watch sees the time of every block; whether
    // a tone was due decides the counting alone.
    if (cb->stalls.starts_stall(now_seconds(), queued) && due) mixer->count_stall();
    mixer->fill(static_cast<std::int16_t*>(output), frames);
    return paContinue;
}

PortAudioDevice::~PortAudioDevice() {
    close();
}

void PortAudioDevice::start(ToneMixer& mixer) {
    close();
    // Lives to the end of the function, so it covers the library's set-up and each device tried,
    // and is undone on a throw as well.
    const RaisedPriority raised(realtime_);
    raised_ = raised.on;
    pa_platform::quiet_audio_libraries();
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        Pa_Terminate();  // balances a partial initialisation; harmless otherwise
        throw pa_error("Error initializing PortAudio", err);
    }
    // Set before anything below can throw, because close() balances Pa_Initialize only when it
    // finds this flag.
    initialised_ = true;
    try {
        const std::vector<PaDeviceIndex> devices = pa_platform::output_devices();
        if (devices.empty()) throw AudioError("PortAudioError", "Error querying device -1");
        // The first device that opens; the last one's error otherwise.
        for (std::size_t i = 0; i < devices.size() && !stream_; ++i) {
            try {
                open_stream(mixer, devices[i]);
            } catch (...) {
                // With two devices, the first one's error is dropped and the second is tried; an
                // error of the second reaches the caller.
                if (i + 1 == devices.size()) throw;
            }
        }
    } catch (...) {
        close();
        throw;
    }
}

void PortAudioDevice::reopen(ToneMixer& mixer) {
    // close() clears initialised_ but leaves dev_, so a reopen after a close takes the full path
    // through start().
    if (!initialised_ || dev_ < 0) {
        start(mixer);
        return;
    }
    close_stream();
    const RaisedPriority raised(realtime_);
    raised_ = raised.on;
    // If this throws, the library stays initialised and dev_ stays set, so another reopen() tries
    // the same device again.
    open_stream(mixer, dev_);
}

void PortAudioDevice::open_stream(ToneMixer& mixer, int dev) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
    if (!info) throw AudioError("PortAudioError", "Error querying device " + std::to_string(dev));
    const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
    const PaHostApiTypeId host_type = host ? host->type : paInDevelopment;
    const std::string name = info->name ? info->name : "";

    PaStreamParameters out{};
    out.device = dev;
    out.channelCount = 1;
    out.sampleFormat = paInt16;
    out.suggestedLatency =
        std::max(at_least_, suggested_output_latency(host_type == paALSA, name, info->defaultLowOutputLatency,
                                                     info->defaultHighOutputLatency));
    out.hostApiSpecificStreamInfo = nullptr;

    cb_.mixer = &mixer;
    PaStream* s = nullptr;
    PaError err = Pa_OpenStream(&s, nullptr, &out, SAMPLE_RATE, FRAMES, paNoFlag, &callback, &cb_);
    if (err != paNoError) throw pa_error("Error opening OutputStream", err);
    // Kept before the stream is started, so that close_stream() can release it if starting fails.
    stream_ = s;
    dev_ = dev;
    std::string tuned = pa_platform::tune_stream(s, host_type, realtime_);
    if (raised_)
        tuned = "real-time audio threads";
    else if (realtime_ && !tuned.empty())
        tuned += " (not permitted to the opening thread)";
    const PaStreamInfo* granted = Pa_GetStreamInfo(s);
    const double buffered = granted ? granted->outputLatency : out.suggestedLatency;
    // Must come before Pa_StartStream, after which the watch belongs to the audio thread. One
    // block lasts 256 / 44100 s, about 5.8 ms.
    cb_.stalls.reset(buffered, FRAMES / SAMPLE_RATE);
    cb_.underflowing = false;
    latency_ = Latency{out.suggestedLatency, granted ? granted->outputLatency : 0.0};
    description_ = repr(Value(name)) + " (" + (host && host->name ? host->name : "?") + "), latency " +
                   (granted ? latency_text(granted->outputLatency) : std::string("unknown")) + " (asked " +
                   latency_text(out.suggestedLatency) + ")" + (tuned.empty() ? "" : ", " + tuned);
    err = Pa_StartStream(s);
    if (err != paNoError) {
        close_stream();
        throw pa_error("Error starting stream", err);
    }
}

void PortAudioDevice::close_stream() noexcept {
    if (stream_) {
        auto* s = static_cast<PaStream*>(stream_);
        stream_ = nullptr;
        Pa_StopStream(s);  // waits for the callback in progress; errors ignored
        Pa_CloseStream(s);
    }
}

void PortAudioDevice::close() noexcept {
    close_stream();
    if (initialised_) {
        // Makes a second close() do nothing, as when the destructor follows an explicit close;
        // Pa_Terminate must match Pa_Initialize one to one.
        initialised_ = false;
        Pa_Terminate();
    }
}

}  // namespace velkor
