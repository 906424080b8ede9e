// The paddle keyer without a stream (its own thread on the steady clock) and the choice between
// it and the stream's keyer. Paddle moves are given times in the past, so the elements they make
// are fixed whatever the thread's wake-ups: the reports carry the ideal times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/keyer_thread.h"
#include "audio/paddle_keying.h"
#include "audio/tone_mixer.h"
#include "eventually.h"
#include "keyer_report_text.h"

namespace velkor {
namespace {

using namespace std::chrono_literals;

template <class Source>
std::vector<KeyerReport> wait_idle(Source& src, std::chrono::milliseconds limit = 5000ms) {
    std::vector<KeyerReport> all;
    eventually(
        [&] {
            KeyerReport buf[64];
            const std::size_t n = src.reports(buf, 64);
            all.insert(all.end(), buf, buf + n);
            return !all.empty() && all.back().kind == KeyerReport::Kind::Idle;
        },
        limit);
    return all;
}

using testing::pattern_of;

// Edge times in whole microseconds from the first report.
std::vector<long long> micros(const std::vector<KeyerReport>& rs) {
    std::vector<long long> us;
    for (const auto& r : rs)
        if (r.kind != KeyerReport::Kind::Idle) us.push_back((r.tick - rs.front().tick) / 1000);
    return us;
}

// The clock a test holds: the keyer thread keys on to it when woken.
std::atomic<double> held_now{0};
double held_clock() {
    return held_now.load();
}

TEST(KeyerThread, ASqueezeGivesItsElementsAtTheirIdealTimes) {
    const double t0 = 1000.0;
    held_now = t0 - 1;
    KeyerThread k(&held_clock);
    k.configure(true, KeyerMode::IambicB, 40);  // dit 30 ms
    k.paddle(Paddle::Dah, true, t0);
    k.paddle(Paddle::Dit, true, t0 + 0.001);
    k.paddle(Paddle::Dah, false, t0 + 0.2);
    k.paddle(Paddle::Dit, false, t0 + 0.2);
    held_now = t0 + 1;
    k.configure(true, KeyerMode::IambicB, 40);
    const auto rs = wait_idle(k);
    EXPECT_EQ(pattern_of(rs), "-.-.");
    EXPECT_EQ(micros(rs), (std::vector<long long>{0, 90000, 120000, 150000, 180000, 270000, 300000, 330000}));
    ASSERT_FALSE(rs.empty());
    EXPECT_EQ(rs.front().tick, KeyerThread::ticks(t0));
    EXPECT_DOUBLE_EQ(rs.front().t, double(rs.front().tick) * 1e-9);
    EXPECT_FALSE(k.busy());
}

TEST(KeyerThread, SwitchedOffItIgnoresThePaddles) {
    KeyerThread k;
    k.configure(false, KeyerMode::IambicA, 20);
    k.paddle(Paddle::Dit, true, KeyerThread::seconds_now());
    k.paddle(Paddle::Dit, false, KeyerThread::seconds_now());
    std::this_thread::sleep_for(100ms);
    KeyerReport buf[4];
    EXPECT_EQ(k.reports(buf, 4), 0u);
    EXPECT_FALSE(k.busy());
}

// Switched off with a paddle held, the keyer counts it as let go there and then: the next press,
// with no release reported in between, keys.
TEST(KeyerThread, APaddleHeldWhenSwitchedOffIsLetGoSoThatTheNextPressKeys) {
    const double t0 = 2000.0;
    held_now = t0;
    KeyerThread k(&held_clock);
    k.configure(true, KeyerMode::IambicB, 40);
    k.paddle(Paddle::Dit, true, t0);
    held_now = t0 + 0.01;
    k.configure(false, KeyerMode::IambicB, 40);
    held_now = t0 + 1;
    k.configure(true, KeyerMode::IambicB, 40);
    k.paddle(Paddle::Dit, true, t0 + 1);
    k.paddle(Paddle::Dit, false, t0 + 1.01);
    held_now = t0 + 2;
    k.configure(true, KeyerMode::IambicB, 40);
    std::vector<KeyerReport> all;
    EXPECT_TRUE(eventually([&] {
        KeyerReport buf[64];
        const std::size_t n = k.reports(buf, 64);
        all.insert(all.end(), buf, buf + n);
        return pattern_of(all) == ".." && all.back().kind == KeyerReport::Kind::Idle;
    })) << pattern_of(all);
}

TEST(PaddleKeying, UsesTheStreamsMixerWhileItPlaysAndTheThreadOtherwise) {
    std::shared_ptr<ToneMixer> live;
    PaddleKeying keying([&] { return live; });
    keying.configure(true, KeyerMode::IambicA, 20);
    const double t = KeyerThread::seconds_now() - 1.0;

    // No stream: the thread keys.
    keying.paddle(Paddle::Dah, true, t);
    keying.paddle(Paddle::Dah, false, t + 0.01);
    EXPECT_FALSE(keying.on_stream());
    auto rs = wait_idle(keying);
    EXPECT_EQ(pattern_of(rs), "-");

    // The stream plays now: the next press goes to its mixer, whose blocks form the element.
    live = std::make_shared<ToneMixer>();
    keying.paddle(Paddle::Dit, true, t + 0.5);
    EXPECT_TRUE(keying.on_stream());
    EXPECT_TRUE(keying.busy());
    std::vector<std::int16_t> block(256);
    live->fill(block.data(), block.size());
    keying.paddle(Paddle::Dit, false, t + 0.51);
    for (int i = 0; i < 30; ++i) live->fill(block.data(), block.size());
    KeyerReport buf[16];
    rs.assign(buf, buf + keying.reports(buf, 16));
    EXPECT_EQ(pattern_of(rs), ".");
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(rs[1].tick - rs[0].tick, PaddleKeying::dit_samples(20));
    EXPECT_FALSE(keying.busy());

    // The stream is gone while a paddle is held: the run stays on the mixer until it is over.
    keying.paddle(Paddle::Dah, true, t + 1.0);
    live.reset();
    keying.paddle(Paddle::Dit, true, t + 1.01);
    EXPECT_TRUE(keying.on_stream());
}

TEST(PaddleKeying, ADitIsTheStreamSamplesOfOneTwentiethOfTwelveSecondsOverTheSpeed) {
    EXPECT_EQ(PaddleKeying::dit_samples(20), 2646);
    EXPECT_EQ(PaddleKeying::dit_samples(15), 3528);
    EXPECT_EQ(PaddleKeying::dit_samples(25), 2117);
    EXPECT_EQ(PaddleKeying::dit_samples(40), 1323);
}

}  // namespace
}  // namespace velkor
