// Points ALSA's default device at a file (the `file` plugin over the `null` PCM) so that the real
// PortAudio stream opens headless and every sample it plays lands in a file the test can read.
#pragma once

#include <portaudio.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkor::testing {

class AlsaCapture {
public:
    // Writes the configuration into a fresh folder and points ALSA_CONFIG_PATH at it. With
    // `with_device` false the configuration defines no device at all.
    explicit AlsaCapture(bool with_device = true) {
        dir_ = std::filesystem::temp_directory_path() /
               ("velkor_alsa_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        capture_ = dir_ / "capture.raw";
        const auto conf = dir_ / "asound.conf";
        std::ofstream out(conf);
        if (with_device) {
            out << "pcm.!default {\n"
                   "    type file\n"
                   "    slave.pcm { type null }\n"
                   "    file \""
                << capture_.string()
                << "\"\n"
                   "    format \"raw\"\n"
                   "}\n";
        } else {
            // A default device that cannot be opened (PortAudio asserts on a configuration that
            // defines no PCM at all).
            out << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
        }
        out.close();
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }
    ~AlsaCapture() {
        ::unsetenv("ALSA_CONFIG_PATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Whether PortAudio was built with ALSA (the only reason to skip the device tests); absent
    // when PortAudio did not even initialise within `limit` (its thread is then left behind).
    static std::optional<bool> alsa_available(std::chrono::nanoseconds limit) {
        auto result = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = result->get_future();
        std::thread([result] {
            bool ok = false;
            if (Pa_Initialize() == paNoError) ok = Pa_HostApiTypeIdToHostApiIndex(paALSA) >= 0;
            Pa_Terminate();
            result->set_value(ok);
        }).detach();
        if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // Everything played so far, as 16-bit little-endian mono samples.
    std::vector<std::int16_t> samples() const {
        std::ifstream in(capture_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> s(bytes.size() / 2);
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] =
                static_cast<std::int16_t>(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
        return s;
    }

    const std::filesystem::path& capture_file() const { return capture_; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::filesystem::path capture_;
};

}  // namespace velkor::testing
