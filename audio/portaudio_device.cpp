#include "audio/portaudio_device.h"

#include <portaudio.h>

#include <string>

#include "audio/audio_error.h"
#include "audio/tone_mixer.h"

namespace velkor {

namespace {

AudioError pa_error(const std::string& what, PaError err) {
    return AudioError("PortAudioError",
                      what + ": " + Pa_GetErrorText(err) + " [PaErrorCode " + std::to_string(err) + "]");
}

int callback(const void* /*input*/, void* output, unsigned long frames,
             const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags /*status*/, void* user) {
    static_cast<ToneMixer*>(user)->fill(static_cast<std::int16_t*>(output), frames);
    return paContinue;
}

}  // namespace

PortAudioDevice::~PortAudioDevice() {
    close();
}

void PortAudioDevice::start(ToneMixer& mixer) {
    close();
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        Pa_Terminate();  // balances a partial initialisation; harmless otherwise
        throw pa_error("Error initializing PortAudio", err);
    }
    initialised_ = true;
    try {
        PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
        if (dev == paNoDevice) throw AudioError("PortAudioError", "Error querying device -1");
        const PaDeviceInfo* info = Pa_GetDeviceInfo(dev);
        if (!info) throw AudioError("PortAudioError", "Error querying device " + std::to_string(dev));

        PaStreamParameters out{};
        out.device = dev;
        out.channelCount = 1;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info->defaultLowOutputLatency;
        out.hostApiSpecificStreamInfo = nullptr;

        PaStream* s = nullptr;
        err = Pa_OpenStream(&s, nullptr, &out, SAMPLE_RATE, FRAMES, paNoFlag, &callback, &mixer);
        if (err != paNoError) throw pa_error("Error opening OutputStream", err);
        stream_ = s;
        err = Pa_StartStream(s);
        if (err != paNoError) throw pa_error("Error starting stream", err);
    } catch (...) {
        close();
        throw;
    }
}

void PortAudioDevice::close() noexcept {
    if (stream_) {
        auto* s = static_cast<PaStream*>(stream_);
        stream_ = nullptr;
        Pa_StopStream(s);  // waits for the callback in progress; errors ignored
        Pa_CloseStream(s);
    }
    if (initialised_) {
        initialised_ = false;
        Pa_Terminate();
    }
}

}  // namespace velkor
