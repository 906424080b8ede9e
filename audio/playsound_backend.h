// Windows: PlaySound plays message files synchronously and the sidetone file as an asynchronous
// loop; stopping silences every sound of the process. Compiled on Windows only.
#pragma once

#include "audio/file_backend.h"

namespace velkor {

class PlaySoundBackend : public FileBackend {
public:
    void play(const std::filesystem::path& file, double seconds, const StopSignal& stop) override;
    void halt() noexcept override;
    bool can_loop() const override { return true; }
    std::string sidetone_text() const override { return "slow (PlaySound)"; }
    void play_loop(const std::filesystem::path& file) override;
};

}  // namespace velkor
