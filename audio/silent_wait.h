// The back-end of platforms without a file player: no sound, just the message's duration,
// checking the stop flag every 50 ms.
#pragma once

#include <chrono>

#include "audio/file_backend.h"

namespace velkor {

class SilentWait : public FileBackend {
public:
    static constexpr std::chrono::milliseconds POLL{50};

    void play(const std::filesystem::path& file, double seconds, const StopSignal& stop) override;
    void halt() noexcept override {}
};

}  // namespace velkor
