// The file back-ends on their own: the child-process player over real processes, and the
// silent wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "audio/audio_error.h"
#include "audio/process_player.h"
#include "audio/silent_wait.h"
#include "common/stop_signal.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

class Backends : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("velkor_backend_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs f on another thread; false when it has not returned within the limit (a hang).
    template <class F>
    static bool returns(F f, std::chrono::seconds limit = 10s) {
        // std::launch::async forces a thread of its own; a deferred task would not start during
        // wait_for(), which would then never report ready.
        auto fut = std::async(std::launch::async, std::move(f));
        bool ok = fut.wait_for(limit) == std::future_status::ready;
        // get() rethrows in the test whatever f threw on its thread.
        if (ok) fut.get();
        return ok;
    }

    std::filesystem::path dir;
};

TEST_F(Backends, ChildGetsTheFileAsItsLastArgument) {
    const auto src = dir / "msg0.wav", dst = dir / "copy.wav";
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the child reads it.
    std::ofstream(src) << "RIFF....WAVE";
    // With sh -c, the first argument after the script becomes $0 and the next $1. Here $0 is
    // copy.wav and $1 is the path that play() appends, so the copy appears only if that path comes
    // last.
    ProcessPlayer p({"/bin/sh", "-c", "cp \"$1\" \"$0\"", dst.string()});
    StopSignal stop;
    p.play(src, 0.1, stop);
    std::ifstream in(dst);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(s, "RIFF....WAVE");
    EXPECT_FALSE(p.running());
}

TEST_F(Backends, ProgramIsFoundOnThePath) {
    // The name has no slash, so it must be looked up in PATH. The program ignores its argument, so
    // x.wav need not exist.
    ProcessPlayer p({"true"});
    StopSignal stop;
    EXPECT_NO_THROW(p.play(dir / "x.wav", 0.1, stop));
}

TEST_F(Backends, HaltTerminatesTheRunningChild) {
    // exec makes sleep take over the shell's process, so the ID read below is the sleeper's own.
    // The final "sh" fills $0, and the appended file becomes an unused $1.
    ProcessPlayer p({"/bin/sh", "-c", "exec sleep 30", "sh"});
    StopSignal stop;
    std::promise<void> finished;
    std::thread t([&] {
        p.play(dir / "x.wav", 30, stop);
        finished.set_value();
    });
    auto f = finished.get_future();
    // Also watching the future ends the loop if play() returns before a child is seen; its 1 ms
    // wait paces the polling.
    while (!p.running() && f.wait_for(1ms) != std::future_status::ready) {
    }
    ASSERT_TRUE(p.running());
    // The ID is copied before halt(), because running() is empty afterwards and the check with
    // signal 0 still needs it.
    const pid_t child = *p.running();
    p.halt();
    // The 10 s limit is well below the child's 30 s sleep, so a ready future means that halt()
    // ended it.
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    t.join();
    EXPECT_FALSE(p.running());
    EXPECT_EQ(::kill(child, 0), -1);  // reaped, not left as a zombie
    p.halt();                         // nothing running: harmless
}

TEST_F(Backends, StopAlreadySetEndsTheChildAtOnce) {
    ProcessPlayer p({"/bin/sh", "-c", "exec sleep 30", "sh"});
    StopSignal stop;
    stop.set();
    EXPECT_TRUE(returns([&] { p.play(dir / "x.wav", 30, stop); }));
    EXPECT_FALSE(p.running());
}

TEST_F(Backends, StartFailuresAreOsErrors) {
    std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
    struct Case {
        std::string program;
        std::string description;
    };
    // The cases cover a bare name looked up in PATH, a full path that does not exist, and a file
    // created without execute permission.
    for (const Case& c :
         {Case{"velkor-no-such-player", "FileNotFoundError(2, 'No such file or directory')"},
          Case{(dir / "missing").string(), "FileNotFoundError(2, 'No such file or directory')"},
          Case{(dir / "not-executable").string(), "PermissionError(13, 'Permission denied')"}}) {
        ProcessPlayer p({c.program});
        StopSignal stop;
        try {
            p.play(dir / "x.wav", 0.1, stop);
            // ADD_FAILURE() does not return, unlike FAIL(), so the remaining programs are still
            // tried.
            ADD_FAILURE() << c.program << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(describe(e), c.description) << c.program;
        }
        EXPECT_FALSE(p.running());
    }
    EXPECT_THROW(ProcessPlayer({}), std::invalid_argument);
}

TEST_F(Backends, NonZeroExitIsAFailureOfItsOwn) {
    ProcessPlayer p({"/bin/sh", "-c", "exit 4", "sh"});
    StopSignal stop;
    try {
        p.play("/x/msg1.wav", 0.1, stop);
        FAIL() << "nothing thrown";
    } catch (const AudioError& e) {
        EXPECT_EQ(describe(e), "CalledProcessError(4, ['/bin/sh', '-c', 'exit 4', 'sh', '/x/msg1.wav'])");
    }
}

TEST_F(Backends, SilentWaitReturnsAtOnceForNothingToWaitOrWhenStopped) {
    SilentWait w;
    StopSignal stop;
    // NaN compares false with everything, so a check for zero or less alone would not catch it.
    for (double s : {0.0, -1.0, std::nan("")}) EXPECT_TRUE(returns([&] { w.play({}, s, stop); }, 1s));
    stop.set();
    EXPECT_TRUE(returns([&] { w.play({}, 3600, stop); }));
}

TEST_F(Backends, SilentWaitNoticesAStopWhileWaiting) {
    SilentWait w;
    StopSignal stop;
    std::promise<void> finished;
    std::thread t([&] {
        w.play({}, 3600, stop);
        finished.set_value();
    });
    // The pause lets the thread get into its wait first. Should it be slower, play() finds the
    // stop already set and returns as well, so the outcome does not depend on timing.
    std::this_thread::sleep_for(20ms);
    stop.set();
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
    t.join();
}

}  // namespace
}  // namespace velkor
