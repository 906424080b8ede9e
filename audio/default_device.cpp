/*
 * Builds the output device without starting it. With PulseAudio support compiled in, a FirstDevice
 * gets PulseAudio ahead of PortAudio, so list order is preference; otherwise PortAudio serves
 * alone.
 */
#include "audio/default_device.h"

#include <vector>

#include "audio/first_device.h"
#include "audio/portaudio_device.h"
#ifdef VELKOR_HAVE_PULSE
#include "audio/pulse_device.h"
#endif

namespace velkor {

std::unique_ptr<AudioDevice> make_default_device() {
#ifdef VELKOR_HAVE_PULSE
    std::vector<std::unique_ptr<AudioDevice>> choices;
    choices.push_back(std::make_unique<PulseDevice>());
    choices.push_back(std::make_unique<PortAudioDevice>());
    return std::make_unique<FirstDevice>(std::move(choices));
#else
    return std::make_unique<PortAudioDevice>();
#endif
}

}  // namespace velkor
