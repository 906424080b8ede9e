// The stop signal the player and the sync transports share: a set signal ends every wait at
// once, a cleared one waits its time out again.
#include "common/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace velkor {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, ASetEndsWaitsAndAClearedOneWaitsAgain) {
    StopSignal stop;
    EXPECT_FALSE(stop.is_set());
    EXPECT_FALSE(stop.wait_for(0s));  // a zero time only tests it
    EXPECT_FALSE(stop.wait_for(-1s));
    EXPECT_FALSE(stop.wait_for(1ms));

    // A waiter with a long time is woken by set() from another thread.
    auto waiter = std::async(std::launch::async, [&] { return stop.wait_for(std::chrono::hours(1)); });
    std::thread setter([&] { stop.set(); });
    setter.join();
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(stop.is_set());
    EXPECT_TRUE(stop.flag().load());
    EXPECT_TRUE(stop.wait_for(0s));
    stop.wait();  // returns at once while set

    stop.clear();
    EXPECT_FALSE(stop.is_set());
    EXPECT_FALSE(stop.flag().load());
    EXPECT_FALSE(stop.wait_for(1ms));
}

}  // namespace
}  // namespace velkor
