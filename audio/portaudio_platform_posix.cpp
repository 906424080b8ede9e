#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#define VELKOR_PA_ALSA 1
#endif

#include "audio/portaudio_platform.h"

namespace velkor::pa_platform {

namespace {

// ALSA's error handler type (snd_lib_error_handler_t).
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using JackMessageFunction = void (*)(const char*);

void alsa_silent(const char*, int, const char*, int, const char*, ...) {}
void jack_silent(const char*) {}

// PortAudio brought these libraries in; they are reached by name so that a PortAudio built
// without ALSA or JACK works all the same.
template <class F>
F find(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void quiet_audio_libraries() {
    if (auto set = find<int (*)(AlsaErrorHandler)>("snd_lib_error_set_handler")) set(&alsa_silent);
    if (auto set = find<void (*)(JackMessageFunction)>("jack_set_error_function")) set(&jack_silent);
    if (auto set = find<void (*)(JackMessageFunction)>("jack_set_info_function")) set(&jack_silent);
}

bool raise_thread_priority() {
    sched_param p{};
    // Low among real-time priorities: above every normal thread, below the system's own.
    p.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void restore_thread_priority() {
    sched_param p{};
    p.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}

std::vector<PaDeviceIndex> output_devices() {
    const PaDeviceIndex dev = Pa_GetDefaultOutputDevice();
    if (dev == paNoDevice) return {};
    return {dev};
}

const char* tune_stream(PaStream* stream, PaHostApiTypeId host, bool realtime) {
    // PortAudio's ALSA host runs the callback at normal priority unless asked: a callback that
    // has to wait for a processor after it went idle comes too late and the device plays a gap.
    // Where real-time scheduling is not allowed PortAudio keeps the normal priority.
#ifdef VELKOR_PA_ALSA
    if (host == paALSA && realtime) {
        PaAlsa_EnableRealtimeScheduling(stream, 1);
        return "real-time callback asked";
    }
#else
    (void)stream;
    (void)host;
    (void)realtime;
#endif
    return "";
}

}  // namespace velkor::pa_platform
