#include "audio/playsound_backend.h"

// clang-format off
#include <windows.h>   // must come before mmsystem.h
#include <mmsystem.h>
// clang-format on

#include "audio/audio_error.h"

namespace velkor {

void PlaySoundBackend::play(const std::filesystem::path& file, double /*seconds*/, const StopSignal& stop) {
    if (stop.is_set()) return;  // stopped before it began: nothing to hear
    // Returns when the sound has finished, or when another PlaySound call stops it.
    if (!::PlaySoundW(file.c_str(), nullptr, SND_FILENAME | SND_NODEFAULT))
        throw AudioError("RuntimeError", "Failed to play sound");
}

void PlaySoundBackend::halt() noexcept {
    ::PlaySoundW(nullptr, nullptr, 0);  // stops every sound of the process; errors ignored
}

void PlaySoundBackend::play_loop(const std::filesystem::path& file) {
    if (!::PlaySoundW(file.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_LOOP | SND_NODEFAULT))
        throw AudioError("RuntimeError", "Failed to play sound");
}

}  // namespace velkor
