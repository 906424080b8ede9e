// FakeMesh: a loopback transport over a shared append-only text file, the bus. Every station
// appends its lines to the same file and tails it for everybody's lines, its own included.
//
// Threads: send() runs on the caller's thread (it opens, appends and closes the file itself, so
// it works before start() too) and takes no lock. The reader thread, started by start(), is the
// only thread that touches the offset and calls the receive callback. stop() may be called from
// any thread but the reader's own; the stop signal is all it shares with the reader.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "common/stop_signal.h"
#include "sync/transport.h"

namespace velkor {

class FakeMesh : public Transport {
public:
    static constexpr double DEFAULT_POLL = 0.2;

    explicit FakeMesh(std::string bus_path, double poll = DEFAULT_POLL);
    ~FakeMesh() override;

    // Creates the bus file when missing and starts reading at its current end: lines written
    // before start are never delivered. Throws when the file cannot be created or when the
    // transport was started before.
    void start() override;
    // Appends the text and a line feed with one write. Throws std::system_error on failure.
    void send(const std::string& text) override;
    // The reader ends within one poll; stop() waits for that.
    void stop() override;

    const std::string& bus_path() const { return bus_path_; }
    double poll() const { return poll_; }

    // True when the bytes end inside a multi-byte UTF-8 character (a writer's half-done line).
    static bool ends_in_partial_char(std::string_view bytes);

private:
    void read_loop();
    void poll_once();

    const std::string bus_path_;
    const double poll_;
    StopSignal stop_;
    bool started_ = false;  // caller's thread
    std::thread reader_;

    // Reader thread only (set by start() before the thread exists).
    std::uint64_t offset_ = 0;
};

}  // namespace velkor
