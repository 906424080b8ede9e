// The player's stream through a sound card paced like a real one: a private PulseAudio server
// with a null sink, reached through ALSA's default device and the pulse plugin, its monitor
// recorded. Checks what was played and what the stream's counters say, never how long it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
    std::unique_ptr<Player> player(std::chrono::milliseconds report_every) {
        PlayerOptions o = PlayerOptions::defaults();
        o.log = lines.sink();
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

    std::unique_ptr<testing::PulseNullSink> sink;
    Lines lines;
};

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
    ASSERT_TRUE(eventually([&] { return !p->stream()->msg_done(); }));
    std::this_thread::sleep_for(500ms);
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

}  // namespace
}  // namespace velkor
