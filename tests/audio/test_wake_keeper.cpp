// The processor wake-up request: held from the moment sound is due until a tail after it ends,
// tried once when the system refuses it, and given up with the stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/stream_tone.h"
#include "audio/wake_keeper.h"
#include "audio/wake_latency.h"
#include "eventually.h"
#include "manual_device.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// Counts what the keeper asks of the system; `refuse_from` makes every hold from that one on
// (1-based) fail.
struct FakeLatency : WakeLatency {
    struct Log {
        std::atomic<int> holds{0}, releases{0};
        std::atomic<bool> in_force{false};
        int refuse_from = 1000;
    };
    explicit FakeLatency(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    bool hold() override {
        if (++log_->holds >= log_->refuse_from) return false;
        log_->in_force = true;
        return true;
    }
    void release() noexcept override {
        if (log_->in_force.exchange(false)) ++log_->releases;
    }
    std::string problem() const override { return "/dev/cpu_dma_latency: Permission denied"; }
    std::shared_ptr<Log> log_;
};

struct Keeper {
    std::shared_ptr<FakeLatency::Log> log = std::make_shared<FakeLatency::Log>();
    std::atomic<bool> sounding{false};
    std::unique_ptr<WakeKeeper> keeper;
    explicit Keeper(int refuse_from = 1000, std::chrono::milliseconds tail = 20ms) {
        log->refuse_from = refuse_from;
        keeper = std::make_unique<WakeKeeper>(
            std::make_unique<FakeLatency>(log), [this] { return sounding.load(); }, tail);
    }
};

TEST(WakeKeeper, HeldFromTheFirstSoundUntilTheTailAfterTheLast) {
    Keeper k;
    // The probe at the start leaves nothing in force.
    EXPECT_EQ(k.log->holds, 1);
    EXPECT_FALSE(k.log->in_force);
    EXPECT_FALSE(k.keeper->held());
    EXPECT_EQ(k.keeper->note(), "processor wake-ups kept short while sound plays");

    k.sounding = true;
    k.keeper->sound_due();
    EXPECT_TRUE(k.log->in_force);  // before the first block is computed
    k.keeper->sound_due();         // more sound while held asks nothing more
    EXPECT_EQ(k.log->holds, 2);

    // Many tails long while sounding: still the one request.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(k.keeper->held());
    EXPECT_EQ(k.log->holds, 2);

    k.sounding = false;
    EXPECT_TRUE(eventually([&] { return !k.keeper->held(); }));
    EXPECT_FALSE(k.log->in_force);

    // The next sound asks again.
    k.keeper->sound_due();
    EXPECT_TRUE(k.log->in_force);
    EXPECT_EQ(k.log->holds, 3);
    EXPECT_TRUE(eventually([&] { return !k.log->in_force; }));
}

TEST(WakeKeeper, ARefusedRequestIsToldOnceAndNeverAskedAgain) {
    struct Case {
        int refuse_from;  // the probe is hold 1
        int holds_after;  // after three sound_due calls
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}}) {
        SCOPED_TRACE(c.refuse_from);
        Keeper k(c.refuse_from);
        for (int i = 0; i < 3; ++i) k.keeper->sound_due();
        EXPECT_FALSE(k.keeper->held());
        EXPECT_FALSE(k.log->in_force);
        EXPECT_EQ(k.log->holds, c.holds_after);
        EXPECT_EQ(k.keeper->note(), "processor wake-ups not held (/dev/cpu_dma_latency: Permission denied)");
    }
}

TEST(WakeKeeper, StopReleasesAHeldRequestAndEndsTheWatch) {
    Keeper k(1000, std::chrono::hours(1));
    k.sounding = true;
    k.keeper->sound_due();
    ASSERT_TRUE(k.log->in_force);
    k.keeper->stop();
    EXPECT_FALSE(k.log->in_force);
    k.keeper->sound_due();
    EXPECT_FALSE(k.log->in_force);
    k.keeper.reset();
    EXPECT_EQ(k.log->releases, 2);  // the probe's and the stop's
}

TEST(WakeKeeper, TheStreamAsksBeforeItsSoundAndTellsInItsDescription) {
    auto log = std::make_shared<FakeLatency::Log>();
    auto device = std::make_unique<testing::ManualDevice>();
    auto* dev = device.get();
    StreamTone st(600, 0.6, std::move(device), std::make_unique<FakeLatency>(log));
    const StreamTone::Opened opened = st.wait_open(10s);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.description, "manual device, processor wake-ups kept short while sound plays");

    st.on();
    EXPECT_TRUE(log->in_force);
    st.off();
    dev->pump(8);  // the sidetone fades out
    EXPECT_TRUE(eventually([&] { return !log->in_force; }));

    st.play_samples(std::vector<std::int16_t>(2000, 100));
    EXPECT_TRUE(log->in_force);
    st.close();
    EXPECT_FALSE(log->in_force);
}

}  // namespace
}  // namespace velkor
