/*
 * Settles at compile time which back-end the player gets, and supplies the throwing play_loop for
 * any back-end that does not override it, in step with can_loop's default of false.
 */
#include "audio/file_backend.h"

#include "audio/audio_error.h"
#include "audio/silent_wait.h"

#if defined(_WIN32)
#include "audio/playsound_backend.h"
#elif defined(__APPLE__)
#include "audio/process_player.h"
#endif

namespace velkor {

void FileBackend::play_loop(const std::filesystem::path& /*file*/) {
    throw AudioError("NotImplementedError", "looped playback is not available on this platform");
}

std::unique_ptr<FileBackend> make_platform_backend() {
#if defined(_WIN32)
    return std::make_unique<PlaySoundBackend>();
#elif defined(__APPLE__)
    return std::make_unique<ProcessPlayer>(std::vector<std::string>{"afplay"});
#else
    return std::make_unique<SilentWait>();
#endif
}

}  // namespace velkor
