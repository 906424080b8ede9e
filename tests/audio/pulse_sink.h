// A private PulseAudio server with one null sink, paced like a sound card, that ALSA's default
// device reaches through the pulse plugin and this process's own PulseAudio clients reach as their
// default server (as on a desktop); and a recorder of the sink's monitor. Everything lives
// in a fresh folder (server socket, runtime and state files, the ALSA configuration) that goes
// with the object; the server and the recorder are stopped within a bound.
//
// Threads: the owner's; the recorder reads on a thread of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_end.h"

namespace velkor::testing {

inline bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= p.size()) {
        const std::size_t end = std::min(p.find(':', start), p.size());
        if (::access((p.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

class PulseNullSink {
public:
    static constexpr int RATE = 44100;
    static constexpr const char* SINK = "velkor_null";

    // Whether the server, the recorder and ALSA's pulse plugin are installed.
    static bool available() {
        return on_path("pulseaudio") && on_path("parecord") &&
               (std::filesystem::exists("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so") ||
                std::filesystem::exists(
                    "/usr/lib/aarch64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so") ||
                std::filesystem::exists("/usr/lib/alsa-lib/libasound_module_pcm_pulse.so"));
    }

    // Starts the server and points this process's ALSA default device at it. started() tells
    // whether the server came up within the bound.
    PulseNullSink() {
        static int n = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("velkor_pulse_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::create_directories(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
        socket_ = (dir_ / "native").string();
        {
            std::ofstream conf(dir_ / "asound.conf");
            conf << "pcm.!default { type pulse server \"unix:" << socket_ << "\" }\n"
                 << "ctl.!default { type pulse server \"unix:" << socket_ << "\" }\n";
        }
        server_ = spawn(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error",
             std::string("-Lmodule-null-sink sink_name=") + SINK + " format=s16le rate=44100 channels=1",
             "-Lmodule-native-protocol-unix auth-anonymous=1 socket=" + socket_},
            (dir_ / "pulse.log").string(), -1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        started_ = std::filesystem::exists(socket_);
        ::setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        // This process's own client (inside ALSA's pulse plugin) keeps its files here too.
        ::setenv("PULSE_COOKIE", (dir_ / "cookie").c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (dir_ / "run").c_str(), 1);
        ::setenv("PULSE_SERVER", server().c_str(), 1);
    }
    ~PulseNullSink() {
        stop_recording();
        end_child(server_, std::chrono::seconds(5));
        ::unsetenv("ALSA_CONFIG_PATH");
        ::unsetenv("PULSE_COOKIE");
        ::unsetenv("PULSE_RUNTIME_PATH");
        ::unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    bool started() const { return started_; }
    // The server's address for a PulseAudio client: "unix:" and the socket's path.
    std::string server() const { return "unix:" + socket_; }
    std::string log() const {
        std::ifstream in(dir_ / "pulse.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Holds the server still for a moment, as a busy machine might (a forced stutter).
    void pause_server() { ::kill(server_, SIGSTOP); }
    void resume_server() { ::kill(server_, SIGCONT); }

    // Records the sink's monitor (16-bit mono at 44,100 Hz) until stop_recording().
    void start_recording() {
        stop_recording();
        int fds[2];
        if (::pipe(fds) != 0) return;
        recorder_ = spawn({"parecord", "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                           "--latency-msec=5", std::string("--device=") + SINK + ".monitor"},
                          (dir_ / "parecord.log").string(), fds[1]);
        ::close(fds[1]);
        {
            std::lock_guard lock(m_);
            samples_.clear();
            arrivals_.clear();
        }
        reader_ = std::thread([this, fd = fds[0]] {
            std::vector<char> buf(1024);
            std::size_t odd = 0;
            char carry = 0;
            for (;;) {
                const ssize_t got = ::read(fd, buf.data(), buf.size());
                if (got <= 0) break;
                const auto now = std::chrono::steady_clock::now();
                std::lock_guard lock(m_);
                for (ssize_t i = 0; i < got; ++i) {
                    if (odd) {
                        samples_.push_back(
                            static_cast<std::int16_t>(std::uint8_t(carry) | (std::uint8_t(buf[i]) << 8)));
                        odd = 0;
                    } else {
                        carry = buf[i];
                        odd = 1;
                    }
                }
                arrivals_.push_back({samples_.size(), now});
            }
            ::close(fd);
        });
    }
    void stop_recording() {
        if (recorder_ > 0) {
            end_child(recorder_, std::chrono::seconds(3), SIGINT);
            recorder_ = -1;
        }
        if (reader_.joinable()) reader_.join();
    }

    // What the monitor delivered so far, and when: (samples received, time) after each read.
    struct Arrival {
        std::size_t samples;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<std::int16_t> samples() const {
        std::lock_guard lock(m_);
        return samples_;
    }
    std::vector<Arrival> arrivals() const {
        std::lock_guard lock(m_);
        return arrivals_;
    }
    std::size_t recorded() const {
        std::lock_guard lock(m_);
        return samples_.size();
    }

private:
    pid_t spawn(const std::vector<std::string>& args, const std::string& log, int out_fd) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string d = dir_.string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int logfd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out_fd >= 0 ? out_fd : logfd, 1);
            ::dup2(logfd, 2);
            const int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            // Everything the server and its clients write stays in the private folder.
            ::setenv("HOME", d.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (d + "/config").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (d + "/run").c_str(), 1);
            ::setenv("PULSE_RUNTIME_PATH", (d + "/run").c_str(), 1);
            ::setenv("PULSE_STATE_PATH", (d + "/state").c_str(), 1);
            ::setenv("PULSE_SERVER", server().c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    std::filesystem::path dir_;
    std::string socket_;
    pid_t server_ = -1;
    pid_t recorder_ = -1;
    bool started_ = false;
    std::thread reader_;
    mutable std::mutex m_;
    std::vector<std::int16_t> samples_;
    std::vector<Arrival> arrivals_;
};

}  // namespace velkor::testing
