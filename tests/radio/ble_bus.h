// A private D-Bus and the simulator's Bluetooth face on it, for the Bluetooth LE tests.
//
// PrivateBus starts a dbus-daemon with a configuration of its own in a fresh folder (anyone
// may own any name, as the stand-in must own org.bluez) and stops it within a bound;
// SimProcess runs velkor-radio-sim on that bus, reads its output lines and takes control
// commands on its standard input. Both end their processes and remove their folders.
//
// Threads: the owner's; each child's output is read on a thread of its own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/child_end.h"

namespace velkor::test {

// A child process with its standard output (and error) read into lines and its standard input
// open for writing.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies takes its daemons with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const int rc = pid_ > 0 ? 0 : -1;
        ::close(out[1]);
        ::close(in[0]);
        in_ = in[1];
        if (rc != 0) {
            ::close(out[0]);
            ::close(in_);
            throw std::runtime_error("cannot start " + args[0]);
        }
        reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
    }

    ~Child() { end(); }

    // Waits up to `limit` for the child to end by itself, then ends it.
    void wait_exit(std::chrono::milliseconds limit) { end(std::chrono::seconds(5), limit); }

    // SIGTERM (after `grace` without one), then SIGKILL after `limit`; reaps the child and joins
    // the reader.
    void end(std::chrono::milliseconds limit = std::chrono::seconds(5),
             std::chrono::milliseconds grace = std::chrono::milliseconds(0)) {
        if (pid_ > 0) {
            int status = 0;
            const auto patience = std::chrono::steady_clock::now() + grace;
            while (std::chrono::steady_clock::now() < patience) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exited_normally_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (pid_ > 0) {
            const int status = testing::end_child(pid_, limit);
            exited_normally_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid_ = -1;
        }
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (reader_.joinable()) reader_.join();
    }

    // Ctrl-C.
    void interrupt() {
        if (pid_ > 0) ::kill(pid_, SIGINT);
    }

    void write_line(const std::string& line) {
        const std::string l = line + "\n";
        if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            throw std::runtime_error("cannot write to the child");
    }

    // The first line at or after `from` that contains `needle`, waiting up to `limit`.
    std::optional<std::string> wait_for(const std::string& needle, std::chrono::milliseconds limit,
                                        std::size_t from = 0) {
        std::unique_lock lock(mu_);
        std::optional<std::string> hit;
        cv_.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (lines_[i].find(needle) != std::string::npos) {
                    hit = lines_[i];
                    return true;
                }
            return closed_;
        });
        return hit;
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return lines_.size();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool exited_normally() const { return exited_normally_; }
    std::string joined() const {
        std::string s;
        for (const auto& l : lines()) s += l + "\n";
        return s;
    }

private:
    void read_lines(int fd) {
        std::string buf;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = buf.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mu_);
                    lines_.push_back(buf.substr(0, nl));
                }
                cv_.notify_all();
                buf.erase(0, nl + 1);
            }
        }
        ::close(fd);
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
    bool exited_normally_ = false;
};

// A folder under the temporary directory, removed with the object.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string t = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path_ = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class PrivateBus {
public:
    PrivateBus() : dir_("velkor_bus_") {
        const auto socket = dir_.path() / "bus";
        std::ofstream(dir_.path() / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>velkor-test</type>
  <listen>unix:path=)" << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)";
        daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                                 "--config-file=" + (dir_.path() / "bus.conf").string(),
                                                 "--nofork", "--print-address"});
        auto line = daemon_->wait_for("unix:", std::chrono::seconds(10));
        if (!line) throw std::runtime_error("dbus-daemon did not start");
        address_ = "unix:path=" + socket.string();
    }
    ~PrivateBus() { daemon_.reset(); }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::optional<Child> daemon_;
    std::string address_;
};

// velkor-radio-sim on the bus; `args` are its radio, channel and stand-in options.
class SimProcess {
public:
    SimProcess(const std::string& exe, const std::string& bus, std::vector<std::string> args) {
        std::vector<std::string> argv{exe, "--ble-bus", bus};
        argv.insert(argv.end(), args.begin(), args.end());
        child_.emplace(argv);
        if (!child_->wait_for("ready", std::chrono::seconds(20)))
            throw std::runtime_error("the simulator did not start: " + joined());
    }
    ~SimProcess() { stop(); }

    // The Bluetooth address of radio `id` from the simulator's "radio ID ... ble ADDRESS" line.
    std::string address(const std::string& id) {
        auto line = child_->wait_for("radio " + id + " ", std::chrono::seconds(1));
        if (!line) return {};
        const auto at = line->find(" ble ");
        return at == std::string::npos ? std::string() : line->substr(at + 5, 17);
    }
    // The TCP port of radio `id` from its "radio ID tcp HOST:PORT" line; -1 when none.
    int tcp_port(const std::string& id) {
        auto line = child_->wait_for("radio " + id + " tcp ", std::chrono::seconds(1));
        if (!line) return -1;
        const auto colon = line->find(':');
        return colon == std::string::npos ? -1 : std::atoi(line->c_str() + colon + 1);
    }
    // Runs a control command and waits for its "ok".
    bool command(const std::string& line) {
        const std::size_t from = child_->size();
        child_->write_line(line);
        return child_->wait_for("ok", std::chrono::seconds(5), from).has_value();
    }
    bool saw(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return child_->wait_for(needle, limit).has_value();
    }
    // Ends the simulator; true when it stopped by itself on SIGTERM.
    bool stop() {
        if (!child_) return true;
        child_->end();
        const bool ok = child_->exited_normally();
        stopped_lines_ = child_->lines();
        child_.reset();
        return ok;
    }
    std::string joined() const {
        std::string s;
        for (const auto& l : child_ ? child_->lines() : stopped_lines_) s += l + "\n";
        return s;
    }

private:
    std::optional<Child> child_;
    std::vector<std::string> stopped_lines_;
};

}  // namespace velkor::test
