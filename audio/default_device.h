// The output the terminal's stream plays on.
#pragma once

#include <memory>

#include "audio/audio_device.h"

namespace velkor {

// Where the sound server for PulseAudio clients answers (PulseAudio itself, or PipeWire's), its
// own stream, asked through libpulse; otherwise, and always on Windows, PortAudio's default
// output. The choice is made when the device starts, on the device thread.
std::unique_ptr<AudioDevice> make_default_device();

}  // namespace velkor
