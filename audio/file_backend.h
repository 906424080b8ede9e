// How the player makes sound without the mixing stream: WAV files played by the platform.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/stop_signal.h"

namespace velkor {

class FileBackend {
public:
    virtual ~FileBackend() = default;

    // Plays a WAV file of `seconds` to its end and returns; returns early when halted (or, for
    // back-ends that watch it, when `stop` is set). Runs on the player's worker thread. Throws
    // on failure.
    virtual void play(const std::filesystem::path& file, double seconds, const StopSignal& stop) = 0;

    // Cuts off whatever this back-end is playing; called from any thread; errors are ignored.
    virtual void halt() noexcept = 0;

    // Whether the looped sidetone file is supported, and the text shown for the sidetone.
    virtual bool can_loop() const { return false; }
    virtual std::string sidetone_text() const { return "none"; }

    // Starts playing a file over and over until halt(); returns at once.
    virtual void play_loop(const std::filesystem::path& file);
};

// The platform's back-end: PlaySound on Windows, afplay on macOS, the silent wait elsewhere.
std::unique_ptr<FileBackend> make_platform_backend();

}  // namespace velkor
