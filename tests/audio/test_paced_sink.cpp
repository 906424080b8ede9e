// The player's stream through a sound card paced like a real one: a private PulseAudio server
// with a null sink, reached as the desktop's server (the stream's own PulseAudio client) or through
// ALSA's default device and the pulse plugin (PortAudio), its monitor recorded. Checks what was
// played and what the stream's counters say, never how long it took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/cw_player.h"
#include "audio/portaudio_device.h"
#include "eventually.h"
#include "gap_scan.h"
#include "morse/synth.h"
#include "morse/timing.h"
#include "pulse_sink.h"
#include "record.h"
#include "tone_decode.h"

namespace velkor {
namespace {

using Block = std::vector<std::int16_t>;
using namespace std::chrono_literals;

using Lines = testing::Record;

class PacedSink : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::PulseNullSink::available())
            GTEST_SKIP() << "pulseaudio, pulseaudio-utils or libasound2-plugins missing (scripts/setup.sh)";
        sink = std::make_unique<testing::PulseNullSink>();
        ASSERT_TRUE(sink->started()) << sink->log();
    }
    void TearDown() override { sink.reset(); }

    // A player on the default output (the sink: the server's own stream, as on a desktop), or on
    // PortAudio's default device (ALSA's pulse plugin to the same sink), with Debug prints on.
    std::unique_ptr<Player> player(std::chrono::milliseconds report_every,
                                   AudioBuffer buffer = AudioBuffer::Auto,
                                   std::function<void(const std::string&)> log = {}, bool portaudio = false) {
        PlayerOptions o = PlayerOptions::defaults(buffer);
        if (portaudio)
            o.open_stream = [buffer] {
                return std::make_unique<StreamTone>(600, 0.6, std::make_unique<PortAudioDevice>(),
                                                    WakeLatency::platform(), buffer);
            };
        o.log = log ? std::move(log) : lines.sink();
        o.report_every = report_every;
        auto p = std::make_unique<Player>(std::move(o));
        p->set_debug(true);
        EXPECT_TRUE(eventually([&] { return p->output_settled(); }, 20s));
        return p;
    }

    // Plays `text` and waits for its completion.
    void play(Player& p, const std::string& text) {
        std::atomic<bool> done{false};
        p.play({text, 25, std::nullopt, 650, 0.7, [&] { done = true; }});
        ASSERT_TRUE(eventually([&] { return done.load(); }, 60s));
    }

    // The message has been flowing to the server for a while: a stream's first blocks can wait
    // on a sound server that is still waking its sink, and a hold then cuts nothing.
    void sounding_under_way(Player& p) {
        ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
        const std::uint64_t from = p.stream()->mixer().stats().sounding_blocks;
        ASSERT_TRUE(eventually([&] { return p.stream()->mixer().stats().sounding_blocks > from + 40; }, 10s));
    }

    // Plays a message of a few seconds and holds the sound server for 400 ms in its middle.
    void stall_during_message(Player& p, std::atomic<bool>& done) {
        p.play({"PARIS PARIS PARIS", 20, std::nullopt, 600, 0.6, [&] { done = true; }});
        ASSERT_NO_FATAL_FAILURE(sounding_under_way(p));
        std::this_thread::sleep_for(700ms);
        sink->pause_server();
        std::this_thread::sleep_for(400ms);
        sink->resume_server();
        ASSERT_TRUE(eventually([&] { return done.load(); }, 60s));
    }

    void message_arrives_whole(bool portaudio, const std::string& line, const std::string& where);

    std::unique_ptr<testing::PulseNullSink> sink;
    Lines lines;
};

constexpr const char* REOPENED = "[PLAYER] stream re-opened (";

void PacedSink::message_arrives_whole(bool portaudio, const std::string& line, const std::string& where) {
    auto p = player(60s, AudioBuffer::Auto, {}, portaudio);
    ASSERT_TRUE(p->has_stream()) << sink->log();
    EXPECT_EQ(p->sidetone_backend(), portaudio ? "fast (PortAudio)" : "fast (PulseAudio)");
    const auto out = lines.starting(line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find(where), std::string::npos) << out[0];
    // The terminal's stream asks the processors to wake at once while it sounds, and says
    // whether the system granted that (only a privileged user may ask on Linux).
    const bool granted =
        out[0].find(", processor wake-ups kept short while sound plays") != std::string::npos;
    const bool refused =
        out[0].find(", processor wake-ups not held (/dev/cpu_dma_latency: ") != std::string::npos;
    EXPECT_TRUE(granted != refused) << out[0];
    EXPECT_EQ(granted, ::access("/dev/cpu_dma_latency", W_OK) == 0) << out[0];

    const std::string text = "CQ CQ DE VELKOR K";
    const Block msg = build_samples(text, 25, std::nullopt, 650, 0.7, 44100);
    sink->start_recording();
    ASSERT_TRUE(eventually([&] { return sink->recorded() > 0; }));
    ASSERT_NO_FATAL_FAILURE(play(*p, text));
    std::this_thread::sleep_for(200ms);  // the sink's last blocks reach the recording
    sink->stop_recording();
    const ToneMixer::Stats st = p->stream()->mixer().stats();
    p->close();

    EXPECT_GT(st.sounding_blocks, 0u);
    EXPECT_EQ(st.silent_blocks, 0u);
    const testing::GapScan scan = testing::scan_gaps(sink->samples(), {msg});
    EXPECT_EQ(scan.messages_found, 1u);
    EXPECT_EQ(scan.corrupted, 0u);
    // A loaded machine may still make the device run dry; then the device must have said so.
    if (st.underflows == 0 && st.stalls == 0) {
        EXPECT_EQ(scan.drops, 0u);
        EXPECT_EQ(scan.messages_clean, 1u) << scan.gaps << " gaps";
    }
    const auto at_close = lines.starting("[PLAYER] stream at close: ");
    ASSERT_EQ(at_close.size(), 1u);
    EXPECT_EQ(
        at_close[0].rfind("[PLAYER] stream at close: " + std::to_string(st.underflows) +
                              (st.underflows == 1 ? " underflow" : " underflows") + ", 0 silent blocks, " +
                              std::to_string(st.stalls) + (st.stalls == 1 ? " stall" : " stalls") + " in ",
                          0),
        0u)
        << at_close[0];
}

// Where a sound server answers, the stream is its own client; PortAudio reaches the same sink
// through ALSA's pulse plugin where none does (and on Windows). Both carry a message whole.
TEST_F(PacedSink, MessageArrivesWholeAndTheCountersAreReportedAtClose) {
    struct Case {
        bool portaudio;
        const char* line;   // the line that names the output
        std::string where;  // in it
    };
    const Case cases[] = {
        {false,
         "[PLAYER] PulseAudio output: ", "'velkor_null' (PulseAudio server " + sink->server() + ", native)"},
        {true, "[PLAYER] PortAudio output: ", "'default' (ALSA)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        lines.clear();
        ASSERT_NO_FATAL_FAILURE(message_arrives_whole(c.portaudio, c.line, c.where));
    }
}

TEST_F(PacedSink, AStutterForcedByHoldingTheServerShowsInTheLog) {
    auto p = player(300ms);
    ASSERT_TRUE(p->has_stream()) << sink->log();
    std::atomic<bool> done{false};
    p->play({"PARIS PARIS PARIS", 20, std::nullopt, 600, 0.6, [&] { done = true; }});
    ASSERT_NO_FATAL_FAILURE(sounding_under_way(*p));
    sink->pause_server();  // the sound server stops taking blocks for a moment
    std::this_thread::sleep_for(400ms);
    sink->resume_server();
    ASSERT_TRUE(eventually([&] { return done.load(); }, 60s));
    const ToneMixer::Stats st = p->stream()->mixer().stats();
    // The server took nothing while held: the device's buffer ran dry under a message.
    EXPECT_GT(st.stalls + st.underflows, 0u) << "holding the server left no trace in the counters";
    EXPECT_TRUE(eventually([&] { return !lines.starting("[PLAYER] stream: ").empty(); }, 5s));
    const auto reports = lines.starting("[PLAYER] stream: ");
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().find(" since start)"), std::string::npos) << reports.back();
    p->close();
    const auto at_close = lines.starting("[PLAYER] stream at close: ");
    ASSERT_EQ(at_close.size(), 1u);
    EXPECT_NE(at_close[0].find(std::to_string(st.stalls) + (st.stalls == 1 ? " stall in" : " stalls in")),
              std::string::npos)
        << at_close[0];
}

TEST_F(PacedSink, AStallUnderAMessageDeepensTheStreamOnceTheMessageIsOver) {
    std::atomic<bool> first_done{false};
    std::atomic<int> reopened_under_message{0};
    auto p = player(60s, AudioBuffer::Auto, [&](const std::string& line) {
        if (line.rfind(REOPENED, 0) == 0 && !first_done) ++reopened_under_message;
        lines.add(line);
    });
    ASSERT_TRUE(p->has_stream()) << sink->log();
    ASSERT_TRUE(eventually([&] { return p->output_latency().has_value(); }));
    const AudioDevice::Latency before = p->stream()->latency();

    ASSERT_NO_FATAL_FAILURE(stall_during_message(*p, first_done));
    const ToneMixer::Stats st = p->stream()->mixer().stats();
    ASSERT_GT(st.stalls + st.due_underflows, 0u) << "holding the server left no trace in the counters";
    ASSERT_TRUE(eventually([&] { return !lines.starting(REOPENED).empty(); }, 10s));
    EXPECT_EQ(reopened_under_message.load(), 0);
    const auto steps = lines.starting(REOPENED);
    ASSERT_EQ(steps.size(), 1u);
    const AudioDevice::Latency after = p->stream()->latency();
    EXPECT_NEAR(after.asked, before.asked * 1.5, 1e-6);
    EXPECT_GT(after.granted, before.granted);
    EXPECT_NE(steps[0].find("while sound was due): latency asked "), std::string::npos) << steps[0];
    EXPECT_EQ(p->output_latency(), after.granted);

    // The next message comes through the re-opened stream whole.
    const std::string text = "CQ CQ DE VELKOR K";
    const Block msg = build_samples(text, 25, std::nullopt, 650, 0.7, 44100);
    sink->start_recording();
    ASSERT_TRUE(eventually([&] { return sink->recorded() > 0; }));
    const ToneMixer::Stats st2 = p->stream()->mixer().stats();
    ASSERT_NO_FATAL_FAILURE(play(*p, text));
    std::this_thread::sleep_for(200ms);
    sink->stop_recording();
    const ToneMixer::Stats st3 = p->stream()->mixer().stats();
    p->close();
    const testing::GapScan scan = testing::scan_gaps(sink->samples(), {msg});
    EXPECT_EQ(scan.messages_found, 1u);
    EXPECT_EQ(scan.corrupted, 0u);
    if (st3.underflows == st2.underflows && st3.stalls == st2.stalls) {
        EXPECT_EQ(scan.messages_clean, 1u) << scan.gaps << " gaps, " << scan.drops << " losses";
    }
}

TEST_F(PacedSink, AStallUnderAMessageLeavesAShortStreamAsItIs) {
    std::atomic<bool> done{false};
    auto p = player(60s, AudioBuffer::Short);
    ASSERT_TRUE(p->has_stream()) << sink->log();
    ASSERT_TRUE(eventually([&] { return p->output_latency().has_value(); }));
    const AudioDevice::Latency before = p->stream()->latency();
    ASSERT_NO_FATAL_FAILURE(stall_during_message(*p, done));
    // Longer than the quiet second that an adapting stream would wait for.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(lines.starting(REOPENED).empty());
    EXPECT_EQ(p->stream()->latency().asked, before.asked);
    p->close();
}

// ---- A held client: the player runs in a child process that the test stops (SIGSTOP) in the
// middle of a message and lets go (SIGCONT), as a host that takes the processor away does. A
// process cannot hold itself; the child is this test program again, running only this case.

constexpr const char* HELD_CHILD = "VELKOR_HELD_PLAYER";  // set in the child: the buffer choice
constexpr int HELD_FD = 3;                                // the child's lines to the test
constexpr const char* HELD_TEXT = "PARIS CQ TEST DE VELKOR PARIS K";
constexpr double HELD_WPM = 25;
constexpr auto HOLD = 150ms;

std::string held_stats(const ToneMixer::Stats& st) {
    return "stats " + std::to_string(st.due_underflows) + " " + std::to_string(st.stalls) + " " +
           std::to_string(st.silent_blocks);
}

struct Held {
    AudioBuffer buffer;
    // PortAudio through ALSA's pulse plugin instead of the server's own stream: what serves where
    // no server answers. Its recovery after a hold has been measured to leave a hole of up to two
    // seconds on an idle machine (README), so only its counters are held to the rule here.
    bool portaudio;
};

void PrintTo(const Held& h, std::ostream* os) {
    *os << audio_buffer_text(h.buffer) << (h.portaudio ? " PortAudio" : "");
}

class HeldClient : public PacedSink, public ::testing::WithParamInterface<Held> {
protected:
    void SetUp() override {
        if (!std::getenv(HELD_CHILD)) PacedSink::SetUp();  // the child plays on the test's server
    }

    // In the child: plays the message on the default output and tells the test, line by line,
    // when it flows, its counters as they go, and when it is done.
    static void play_held() {
        FILE* out = ::fdopen(HELD_FD, "w");
        ASSERT_NE(out, nullptr);
        const auto say = [out](const std::string& line) {
            std::fprintf(out, "%s\n", line.c_str());
            std::fflush(out);
        };
        const AudioBuffer buffer = GetParam().buffer;
        PlayerOptions o = PlayerOptions::defaults(buffer);
        if (GetParam().portaudio)
            o.open_stream = [buffer] {
                return std::make_unique<StreamTone>(600, 0.6, std::make_unique<PortAudioDevice>(),
                                                    WakeLatency::platform(), buffer);
            };
        o.log = [say](const std::string& line) { say("log " + line); };
        Player p(std::move(o));
        ASSERT_TRUE(eventually([&] { return p.output_settled(); }, 20s));
        ASSERT_TRUE(p.has_stream());
        // Past the first second of the stream, in which it counts no gaps.
        std::this_thread::sleep_for(1200ms);
        std::atomic<bool> done{false};
        p.play({HELD_TEXT, HELD_WPM, std::nullopt, 650, 0.7, [&] { done = true; }});
        ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
        const std::uint64_t from = p.stream()->mixer().stats().sounding_blocks;
        ASSERT_TRUE(eventually([&] { return p.stream()->mixer().stats().sounding_blocks > from + 40; }, 10s));
        say("flowing");
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!done && std::chrono::steady_clock::now() < until) {
            say(held_stats(p.stream()->mixer().stats()));
            std::this_thread::sleep_for(20ms);
        }
        say(done ? "done" : "not done");
        p.close();
        std::fclose(out);
    }

    // The child's next line, or none when it has said nothing more by `until`.
    std::optional<std::string> next_line(std::chrono::steady_clock::time_point until) {
        for (;;) {
            if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[512];
            const ssize_t n = ::read(from_child_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Reads lines until one begins with `prefix` (returned) or the bound; every "stats" line
    // read on the way is kept as the latest.
    std::optional<std::string> read_until(const std::string& prefix, std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (auto line = next_line(until)) {
            if (line->rfind("stats ", 0) == 0) latest_ = *line;
            if (line->rfind("log ", 0) == 0) lines.add(line->substr(4));
            if (line->rfind(prefix, 0) == 0) return line;
        }
        return std::nullopt;
    }

    pid_t spawn_child() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter =
            std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string choice(audio_buffer_text(GetParam().buffer));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], HELD_FD);
            ::setenv(HELD_CHILD, choice.c_str(), 1);
            ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        from_child_ = fds[0];
        return pid;
    }
    void TearDown() override {
        if (from_child_ >= 0) ::close(from_child_);
        PacedSink::TearDown();
    }

    int from_child_ = -1;
    std::string pending_;
    std::string latest_;  // the child's latest counters
};

// Counters as the child reported them: underflows while sound was due, stalls, silent blocks.
struct HeldCounts {
    std::uint64_t underflows = 0, stalls = 0, silent = 0;
};
HeldCounts held_counts(const std::string& line) {
    HeldCounts c;
    unsigned long long u = 0, st = 0, si = 0;
    if (std::sscanf(line.c_str(), "stats %llu %llu %llu", &u, &st, &si) == 3) c = {u, st, si};
    return c;
}

TEST_P(HeldClient, AHeldPlayerLosesAtMostTheLettersSoundingDuringTheHold) {
    if (std::getenv(HELD_CHILD)) {
        play_held();
        return;
    }
    sink->start_recording();
    ASSERT_TRUE(eventually([&] { return sink->recorded() > 0; }));
    const pid_t pid = spawn_child();
    ASSERT_GT(pid, 0);
    // The child ends by itself after the message; one that does not is ended.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            const auto until = std::chrono::steady_clock::now() + 10s;
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    testing::end_child(pid, 5s);
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
        }
    } reaped{pid};
    ASSERT_TRUE(read_until("flowing", 30s)) << "the player in the child did not start";
    const auto out =
        lines.starting(GetParam().portaudio ? "[PLAYER] PortAudio output: " : "[PLAYER] PulseAudio output: ");
    ASSERT_EQ(out.size(), 1u) << "the desktop's path is the server's own stream";

    ASSERT_TRUE(read_until("stats ", 5s));
    const HeldCounts first = held_counts(latest_);
    std::this_thread::sleep_for(500ms);
    read_until("never", 50ms);
    const HeldCounts before = held_counts(latest_);
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(HOLD);
    ::kill(pid, SIGCONT);
    // Whatever the hold made the stream count, it has counted within this.
    read_until("never", 600ms);
    const HeldCounts after = held_counts(latest_);
    const auto end = read_until("done", 60s);
    ASSERT_TRUE(end) << "the message did not finish after the hold";
    const HeldCounts last = held_counts(latest_);
    std::this_thread::sleep_for(200ms);  // the sink's last blocks reach the recording
    sink->stop_recording();

    // The hold is counted; the mixer itself never went silent.
    EXPECT_GE(after.underflows + after.stalls, before.underflows + before.stalls + 1)
        << "the hold left no trace in the counters";
    EXPECT_EQ(last.silent, first.silent);
    // A loaded machine may break the sound elsewhere in the message too; then neither the counts
    // nor the letters can be laid to the hold alone, and the stream's counters must have said so.
    const std::uint64_t elsewhere = (before.underflows + before.stalls - first.underflows - first.stalls) +
                                    (last.underflows + last.stalls - after.underflows - after.stalls);
    if (elsewhere > 0) return;
    // Once in each counter that saw it.
    EXPECT_LE(after.underflows, before.underflows + 1);
    EXPECT_LE(after.stalls, before.stalls + 1);
    if (GetParam().portaudio) return;

    // Every letter is heard but those sounding while the child was held: the hold takes at most
    // two letters (it is shorter than any letter with the space after it), and what follows the
    // hold is all there, in order.
    const std::string heard = testing::decode_tone(sink->samples(), 44100, timings(HELD_WPM).dit);
    const std::string sent = HELD_TEXT;
    const testing::Kept kept = testing::kept_letters(sent, heard);
    std::size_t lost = 0;
    for (std::size_t i = kept.head; i + kept.tail < sent.size(); ++i) lost += sent[i] != ' ';
    EXPECT_LE(lost, 2u) << "sent  \"" << sent << "\"\nheard \"" << heard << "\"";
    EXPECT_GT(kept.head, 0u) << heard;
    EXPECT_GT(kept.tail, 0u) << heard;
}

INSTANTIATE_TEST_SUITE_P(Outputs, HeldClient,
                         ::testing::Values(Held{AudioBuffer::Short, false}, Held{AudioBuffer::Auto, false},
                                           Held{AudioBuffer::Short, true}),
                         [](const ::testing::TestParamInfo<Held>& i) {
                             return std::string(audio_buffer_text(i.param.buffer)) +
                                    (i.param.portaudio ? "PortAudio" : "");
                         });

}  // namespace
}  // namespace velkor
