// Untested here: built and run only on Windows.
#include "audio/portaudio_platform.h"

namespace velkor::pa_platform {

void quiet_audio_libraries() {}

// WASAPI runs its own threads at the priority the system's audio service asks for.
bool raise_thread_priority() {
    return false;
}

void restore_thread_priority() {}

std::vector<PaDeviceIndex> output_devices() {
    std::vector<PaDeviceIndex> devices;
    // The default host API (MME) asks for about 90 ms, far too slow to follow a key; WASAPI's
    // shared mode follows within a few milliseconds. Its device may refuse 44,100 Hz (shared mode
    // runs at the engine's rate), so the default device stays behind it as a second choice.
    const PaHostApiIndex wasapi = Pa_HostApiTypeIdToHostApiIndex(paWASAPI);
    if (wasapi >= 0) {
        if (const PaHostApiInfo* info = Pa_GetHostApiInfo(wasapi);
            info && info->defaultOutputDevice != paNoDevice)
            devices.push_back(info->defaultOutputDevice);
    }
    const PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
    if (dev != paNoDevice && (devices.empty() || devices.front() != dev)) devices.push_back(dev);
    return devices;
}

const char* tune_stream(PaStream*, PaHostApiTypeId, bool) {
    return "";
}

}  // namespace velkor::pa_platform
