// The player's stream through a sound card paced like a real one: a private PulseAudio server
// with a null sink, reached through ALSA's default device and the pulse plugin, its monitor
// recorded. Checks what was played and what the stream's counters say, never how long it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/cw_player.h"
#include "eventually.h"
#include "gap_scan.h"
#include "morse/synth.h"
#include "pulse_sink.h"
#include "record.h"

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

    // A player on the default device (the sink), with Debug prints on.
    std::unique_ptr<Player> player(std::chrono::milliseconds report_every,
                                   AudioBuffer buffer = AudioBuffer::Auto,
                                   std::function<void(const std::string&)> log = {}) {
        PlayerOptions o = PlayerOptions::defaults(buffer);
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

    std::unique_ptr<testing::PulseNullSink> sink;
    Lines lines;
};

constexpr const char* REOPENED = "[PLAYER] stream re-opened (";

TEST_F(PacedSink, MessageArrivesWholeAndTheCountersAreReportedAtClose) {
    auto p = player(60s);
    ASSERT_TRUE(p->has_stream()) << sink->log();
    const auto out = lines.starting("[PLAYER] PortAudio output: ");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("'default' (ALSA)"), std::string::npos) << out[0];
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

}  // namespace
}  // namespace velkor
