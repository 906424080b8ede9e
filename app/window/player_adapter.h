// The audio module's Player as the window's PlayerPort, built from chosen player options.
#pragma once

#include <memory>

#include "app/window/player_port.h"
#include "audio/cw_player.h"

namespace velkor {

// The real message player with the audio module's default options and the given "Audio buffer".
std::unique_ptr<PlayerPort> make_player(AudioBuffer buffer = AudioBuffer::Auto);
std::unique_ptr<PlayerPort> make_player(PlayerOptions options);

}  // namespace velkor
