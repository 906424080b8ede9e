// A simulated mesh for the radio transport and CW net link tests, with the helpers they share:
//   A "Alice"  TCP + pseudo-terminal; slot 0 Public, CWNet on slots 2 and 5, "Other" on 3
//   B "Bob"    TCP; CWNet on slot 2 (the other station of the net)
//   C "Carol"  TCP; only 8 slots
//   U "Una"    TCP; slot 0 emptied, CWNet on slot 4 (the only named slot)
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/radio_sim/radio_sim.h"

namespace velkor::test {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline radiosim::SimConfig link_sim_config() {
    using radiosim::parse_radio_def;
    radiosim::SimConfig cfg;
    cfg.airtime_ms = 2;
    cfg.repeat_delay_ms = 5;
    auto a = parse_radio_def("A:Alice,tcp=0,pty");
    const auto cw = radiosim::secret_for_name("#cwnet");
    a.channels = {{2, "CWNet", cw}, {3, "Other", radiosim::secret_for_name("#other")}, {5, "CWNet", cw}};
    auto b = parse_radio_def("B:Bob,tcp=0");
    b.channels = {{2, "CWNet", cw}, {3, "Other", radiosim::secret_for_name("#other")}};
    auto c = parse_radio_def("C:Carol,tcp=0,channels=8");
    auto u = parse_radio_def("U:Una,tcp=0");
    u.channels = {{4, "CWNet", cw}};
    cfg.radios = {a, b, c, u};
    return cfg;
}

// A simulator started for one test and stopped after it.
class LinkSim {
public:
    LinkSim() : sim(link_sim_config()) {
        sim.start();
        sim.must("channel U 0 -");
    }
    ~LinkSim() { sim.stop(); }
    std::string port(const std::string& id) { return std::to_string(sim.tcp_port(id)); }
    radiosim::RadioSim sim;
};

// Lines handed over by a callback on another thread, for checks on the test thread.
class Lines {
public:
    void add(std::string s) {
        {
            std::lock_guard lock(mu_);
            lines_.push_back(std::move(s));
        }
        cv_.notify_all();
    }
    auto sink() {
        return [this](const std::string& s) { add(s); };
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return lines_.size();
    }
    // Waits for a line containing needle; true when one came within the limit.
    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 15s) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& l : lines_)
                if (l.find(needle) != std::string::npos) return true;
            return false;
        });
    }
    bool contains(const std::string& needle) const {
        std::lock_guard lock(mu_);
        for (const auto& l : lines_)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// A scratch folder removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        static int n = 0;
        path = std::filesystem::temp_directory_path() /
               ("velkor_link_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
    std::ifstream f(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(f, line);) out.push_back(line);
    return out;
}

// A port on which nothing listens (bound, then closed again).
int closed_port();

}  // namespace velkor::test
