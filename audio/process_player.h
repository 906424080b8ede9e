// Plays a file by running a command in a child process that halt() can terminate: the macOS
// `afplay` back-end, written over POSIX process calls (fork, exec, wait, kill).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/file_backend.h"

namespace velkor {

class ProcessPlayer : public FileBackend {
public:
    // `command` is the program and its leading arguments; the file path is appended as the last
    // argument, e.g. {"afplay"} runs `afplay <file>`. Throws std::invalid_argument when empty.
    explicit ProcessPlayer(std::vector<std::string> command);
    ~ProcessPlayer() override;

    // Starts the command, keeps its process id, waits for it to exit. A stop flag already set
    // once the process is running terminates it at once. Throws an OS error when the program
    // cannot be started, and CalledProcessError when it exits with a non-zero status of its own.
    void play(const std::filesystem::path& file, double seconds, const StopSignal& stop) override;
    // Terminates the running process (SIGTERM), if any.
    void halt() noexcept override;

    // The running child's process id (`_proc`), if any.
    std::optional<pid_t> running() const;

private:
    std::string resolve() const;  // the program's path, searched on PATH like a shell

    std::vector<std::string> command_;
    mutable std::mutex m_;
    pid_t _proc = -1;
};

}  // namespace velkor
