// Small helpers for the transport tests: a thread-safe line sink, a bounded wait for a
// condition, and a scratch folder that is removed again.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/transport.h"

namespace velkor::testing {

// Collects the lines a transport delivers; delivery runs on the transport's thread.
class LineSink {
public:
    ReceiveCallback callback() {
        return [this](const std::string& line) {
            std::lock_guard lock(m_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    std::size_t size() const {
        std::lock_guard lock(m_);
        return lines_.size();
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// A UDP port that was free a moment ago (the transports themselves treat 0 as their default port).
inline int free_udp_port() {
    asio::io_context io;
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return s.local_endpoint().port();
}

// Polls `done` every 10 ms until it holds or `seconds` have passed; returns its last value.
inline bool eventually(const std::function<bool()>& done, double seconds = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Gives a background thread time to act, for checks that something did NOT happen.
inline void settle(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velkor-sync-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace velkor::testing
