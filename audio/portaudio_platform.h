// What the PortAudio output does differently on each platform (portaudio_platform_posix.cpp,
// portaudio_platform_win.cpp). All of it runs on the device thread.
#pragma once

#include <portaudio.h>

#include <vector>

namespace velkor::pa_platform {

// Before Pa_Initialize: sends the audio libraries' own console output (ALSA's and JACK's
// messages while PortAudio probes its host APIs) nowhere, so that a machine without a sound
// card does not fill the log at every start. PortAudio's own errors still reach the caller.
void quiet_audio_libraries();

// After Pa_Initialize: the output devices to try, best first (never empty unless there is no
// output device at all).
std::vector<PaDeviceIndex> output_devices();

// Raises the calling thread to real-time scheduling while the device is being opened, so that
// the threads the audio libraries start meanwhile inherit it: PortAudio's callback thread, and
// the sound-server client's own thread inside ALSA's pulse plugin, which carries every block to
// the server and at normal priority falls behind on a busy machine. False where the system does
// not allow it. restore_thread_priority puts the calling thread back.
bool raise_thread_priority();
void restore_thread_priority();

// After Pa_OpenStream and before Pa_StartStream: whatever the host API needs for the callback
// to come on time. Returns a short note for the log ("real-time callback"), or an empty text.
const char* tune_stream(PaStream* stream, PaHostApiTypeId host, bool realtime);

}  // namespace velkor::pa_platform
