// The gateway's routing, loop prevention, seen-map bounds and failure handling, with recording
// transports on both sides and a controlled clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "support/transport_test_support.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/recording_transport.h"
#include "sync/transports/gateway_transport.h"

namespace velkor {
namespace {

using testing::LineSink;

// The record's identity is kept until the gateway's map overflows, while the heartbeat's expires
// after a minute. The tests of repeats and of the full map build on that difference.
constexpr const char* REC = "v1|A|1|1000|100|Tent 1|08:00||1|";
constexpr const char* HB = "hb1|Finish|4|0badcafe";

struct Clock {
    std::int64_t ms = 1'700'000'000'000;
    SyncClock clock() {
        SyncClock c = SyncClock::system();
        // Both functions read the same counter through this object, so moving ms forward moves the
        // two together. The object must stay in place for as long as a gateway uses the clock.
        c.millis = [this] { return ms; };
        c.seconds = [this] { return ms / 1000; };
        return c;
    }
};

class RadioLike : public RecordingTransport, public RadioFeatures {
public:
    const ChannelList& channels() const override { return list; }
    ChannelList list = {{0, "Public"}, {3, "race"}};
    bool route_capturing() const override { return capturing; }
    void route_resume() override { capturing = true; }
    void route_pause() override { capturing = false; }
    bool capturing = false;
};

class FailingStart : public RecordingTransport {
public:
    // Throws without calling the base class, so `started` keeps its initial value and a test can
    // tell that this side never came up.
    void start() override { throw std::runtime_error("radio did not respond to connect"); }
};

class GatewayTest : public ::testing::Test {
protected:
    GatewayTest() {
        gw.on_receive(up.callback());
        gw.start();
    }
    // The clock and the two buses stand above the gateway because it is built from them and stops
    // both buses when destroyed while running. Members are destroyed in reverse order, so they are
    // still there at that point.
    Clock clock;
    RecordingTransport cell;
    RecordingTransport mesh;
    GatewayTransport gw{cell, mesh, clock.clock()};
    LineSink up;
};

TEST_F(GatewayTest, OwnSendGoesToBothBusesAndItsRadioEchoCrossesNoMore) {
    EXPECT_TRUE(mesh.started);
    EXPECT_TRUE(cell.started);
    gw.send(REC);
    // An empty line goes to neither bus, as the single entry in each list shows.
    gw.send("");
    EXPECT_EQ(mesh.sent, std::vector<std::string>{REC});
    EXPECT_EQ(cell.sent, std::vector<std::string>{REC});
    // Sending has already marked the line as seen, so its echo goes neither up to the application
    // nor across to the relay.
    mesh.hear(REC);
    EXPECT_EQ(up.size(), 0u);
    EXPECT_EQ(cell.sent.size(), 1u);
    gw.send(REC);  // a re-send goes out again
    EXPECT_EQ(mesh.sent.size(), 2u);
    EXPECT_EQ(cell.sent.size(), 2u);
}

TEST_F(GatewayTest, LineFromOneBusGoesUpOnceAndToTheOtherBusOnce) {
    mesh.hear(REC);
    EXPECT_EQ(up.lines(), std::vector<std::string>{REC});
    EXPECT_EQ(cell.sent, std::vector<std::string>{REC});
    EXPECT_TRUE(mesh.sent.empty());
    // The line now comes back from the bus it was forwarded to, and then again from its first one.
    // Neither copy may go anywhere, or two gateways could pass it round without end.
    cell.hear(REC);
    mesh.hear(REC);
    EXPECT_EQ(up.size(), 1u);
    EXPECT_EQ(cell.sent.size(), 1u);
    EXPECT_TRUE(mesh.sent.empty());

    cell.hear("chat1|HQ|ALL|hq-1|all stations");
    EXPECT_EQ(mesh.sent, std::vector<std::string>{"chat1|HQ|ALL|hq-1|all stations"});
    EXPECT_EQ(up.size(), 2u);
}

TEST_F(GatewayTest, LinesWithoutIdentityAreDroppedFromEitherSide) {
    // In turn: no known format, a record cut short, a chat line with an empty id, and a heartbeat
    // without its last field. Without an identity a repeat could not be recognised, so such a line
    // is not let across at all.
    for (const char* line : {"hello", "v1|A|1", "chat1|A|ALL||no id", "hb1|A|1"}) {
        mesh.hear(line);
        cell.hear(line);
    }
    EXPECT_EQ(up.size(), 0u);
    EXPECT_TRUE(mesh.sent.empty());
    EXPECT_TRUE(cell.sent.empty());
}

TEST_F(GatewayTest, HeartbeatIdentityExpiresAfterSixtySeconds) {
    mesh.hear(HB);
    clock.ms += 59'000;
    mesh.hear(HB);
    EXPECT_EQ(up.size(), 1u);
    // The repeat at 59 seconds must not renew the entry. The last one is just 1.001 seconds after
    // that repeat but 60.001 after the first, and it gets through because the time counts from the
    // first.
    clock.ms += 1'001;  // 60.001 s after the first
    mesh.hear(HB);
    EXPECT_EQ(up.size(), 2u);
    EXPECT_EQ(cell.sent, (std::vector<std::string>{HB, HB}));
    clock.ms += 3'600'000;  // record identities never expire
    mesh.hear(REC);
    clock.ms += 3'600'000;
    cell.hear(REC);
    EXPECT_EQ(up.size(), 3u);
}

// A different number gives a different identity, which is how the tests below fill the map.
std::string rec(int seq) {
    return "v1|S|" + std::to_string(seq) + "|1000|1|||||";
}

TEST_F(GatewayTest, FullMapDropsExpiredHeartbeatsFirst) {
    EXPECT_TRUE(gw.first_time(HB));
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(gw.first_time(rec(i)));
    EXPECT_EQ(gw.seen_size(), 20001u);
    // The heartbeat is now 61 seconds old, and the next insertion finds the map over its limit of
    // 20000. Dropping the heartbeat leaves 20000 entries, and the new record brings the size back
    // to 20001.
    clock.ms += 61'000;
    EXPECT_TRUE(gw.first_time(rec(20000)));
    EXPECT_EQ(gw.seen_size(), 20001u);  // the heartbeat went, the records stayed
    EXPECT_FALSE(gw.first_time(rec(0)));
}

TEST_F(GatewayTest, FullMapOfLiveEntriesIsEmptiedAndOldLinesMayCrossOnceMore) {
    // The same size as in the test above, but made of records alone, so there is nothing expired
    // to drop.
    for (int i = 0; i <= 20000; ++i) ASSERT_TRUE(gw.first_time(rec(i)));
    EXPECT_EQ(gw.seen_size(), 20001u);
    EXPECT_TRUE(gw.first_time(rec(20001)));
    // The map was emptied before the new entry went in, so that entry is the only one. The price
    // is that a record already seen, such as number 0, is accepted once more and then refused
    // again.
    EXPECT_EQ(gw.seen_size(), 1u);
    EXPECT_TRUE(gw.first_time(rec(0)));
    EXPECT_FALSE(gw.first_time(rec(0)));
}

struct FailCase {
    bool mesh_fails;
    const char* log_line;
};

class GatewayFailureTest : public GatewayTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(GatewayFailureTest, AFailingBusDoesNotStarveTheOther) {
    std::vector<std::string> logged;
    dlog_observe([&](const std::string& l) { logged.push_back(l); });
    RecordingTransport& bad = GetParam().mesh_fails ? mesh : cell;
    RecordingTransport& good = GetParam().mesh_fails ? cell : mesh;
    bad.fail_sends = true;
    gw.send(REC);
    EXPECT_EQ(good.sent, std::vector<std::string>{REC});
    EXPECT_EQ(gw.last_error(), "send failed");
    // A line from the good bus forwarded to the bad one: handed up all the same.
    good.hear("v1|B|2|1000|100|Tent 2|08:05||1|");
    EXPECT_EQ(up.lines(), std::vector<std::string>{"v1|B|2|1000|100|Tent 2|08:05||1|"});
    // The observer refers to the local list, so it has to be taken off before the list goes out of
    // scope.
    dlog_observe({});
    // Both sides are RecordingTransports, so the texts are the same whichever side fails. The
    // first comes from the gateway's own send, the second from forwarding the good bus's line.
    EXPECT_EQ(logged, (std::vector<std::string>{
                          std::string("[GW] send on RecordingTransport failed: send failed"),
                          std::string("[GW] rebroadcast to RecordingTransport failed: send failed")}));
}

INSTANTIATE_TEST_SUITE_P(Sides, GatewayFailureTest,
                         ::testing::Values(FailCase{true, "mesh"}, FailCase{false, "cell"}));

TEST_F(GatewayTest, FailingReceiveCallbackStillForwards) {
    // The exception stays inside the gateway: it neither reaches the bus that delivered the line
    // nor keeps the line from the other bus.
    gw.on_receive([](const std::string&) { throw std::runtime_error("application failed"); });
    mesh.hear(REC);
    EXPECT_EQ(cell.sent, std::vector<std::string>{REC});
}

TEST(Gateway, MeshThatFailsToStartLeavesTheRelayAloneAndReachesTheCaller) {
    RecordingTransport cell;
    FailingStart mesh;
    GatewayTransport gw(cell, mesh);
    // The mesh side is started first, so when it fails the relay has not been touched and needs no
    // undoing.
    EXPECT_THROW(gw.start(), std::runtime_error);
    EXPECT_FALSE(cell.started);
}

TEST(Gateway, RelayThatFailsToStartLeavesTheRadioStoppedAndUnwired) {
    FailingStart cell;
    RecordingTransport mesh;
    LineSink up;
    {
        GatewayTransport gw(cell, mesh);
        gw.on_receive(up.callback());
        // By the time the relay fails, the radio is already running. The gateway has to stop it
        // and detach from it before passing the error on.
        EXPECT_THROW(gw.start(), std::runtime_error);
        EXPECT_FALSE(mesh.started);
        mesh.hear(REC);  // a radio still running would feed the gateway
        EXPECT_EQ(up.size(), 0u);
        EXPECT_TRUE(cell.sent.empty());
    }
    // With the gateway gone, a handler left on the radio would call into a destroyed object.
    EXPECT_FALSE(mesh.on_receive());
}

TEST(Gateway, DestroyedWhileRunningStopsBothBusesFirst) {
    RecordingTransport cell;
    RadioLike mesh;
    {
        GatewayTransport gw(cell, mesh);
        gw.start();
        ASSERT_TRUE(mesh.started && cell.started);
    }
    EXPECT_FALSE(mesh.started);
    EXPECT_FALSE(cell.started);
    EXPECT_FALSE(mesh.on_receive());
    EXPECT_FALSE(cell.on_receive());

    // A gateway that never started leaves the buses as they are.
    RecordingTransport other_cell;
    RecordingTransport other_mesh;
    other_mesh.start();
    { GatewayTransport idle(other_cell, other_mesh); }
    // The destructor stops just what the gateway itself has started, so a bus that someone else
    // started keeps running.
    EXPECT_TRUE(other_mesh.started);
}

// A radio side that can lose its link: send() then drops the line (as the radio transport
// does), offer() refuses it. Lines are taken on the gateway's retry thread too, hence the lock.
class LinkedRadio : public Transport {
public:
    void start() override {}
    void send(const std::string& text) override {
        std::lock_guard lock(m_);
        if (up_) sent_.push_back(text);
    }
    bool offer(const std::string& text) override {
        std::lock_guard lock(m_);
        // Refusing the line, where send() would lose it silently, tells the gateway to keep it and
        // try again later.
        if (!up_) return false;
        sent_.push_back(text);
        return true;
    }
    void set_up(bool up) {
        std::lock_guard lock(m_);
        up_ = up;
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(m_);
        return sent_;
    }

private:
    mutable std::mutex m_;
    bool up_ = true;
    std::vector<std::string> sent_;
};

TEST(Gateway, RelayLinesDuringARadioOutageAreHeldAndDeliveredOnceInOrder) {
    std::vector<std::string> logged;
    // Lines may be logged from this thread and from the gateway's retry thread, so the list needs
    // a lock.
    std::mutex log_mutex;
    dlog_observe([&](const std::string& l) {
        std::lock_guard lock(log_mutex);
        logged.push_back(l);
    });
    RecordingTransport cell;
    LinkedRadio radio;
    GatewayTransport gw(cell, radio);
    LineSink up;
    gw.on_receive(up.callback());
    gw.start();

    radio.set_up(false);
    std::vector<std::string> lines;
    // Two lines more than the gateway holds, so the first two have to go.
    for (int i = 1; i <= 1002; ++i) lines.push_back(rec(i));
    for (const auto& l : lines) cell.hear(l);
    EXPECT_EQ(up.size(), 1002u);  // the application hears them at once
    EXPECT_TRUE(radio.sent().empty());
    EXPECT_EQ(gw.held(), GatewayTransport::HELD_MAX);
    EXPECT_EQ(gw.last_error().rfind("radio side is down", 0), 0u) << gw.last_error();
    // This line, number 6, is still waiting. The count would read the same even if it were held
    // twice, because another line would be dropped for it; the check below for exactly two drop
    // messages is what shows the difference.
    cell.hear(lines[5]);  // the relay's repeat of a held line is not held twice
    EXPECT_EQ(gw.held(), GatewayTransport::HELD_MAX);

    radio.set_up(true);
    // The held lines go out on the retry thread some time after the link returns, so the test
    // waits for the store to empty.
    ASSERT_TRUE(testing::eventually([&] { return gw.held() == 0; }));
    // The two oldest made room; the rest arrive once each, oldest first.
    EXPECT_EQ(radio.sent(), std::vector<std::string>(lines.begin() + 2, lines.end()));
    EXPECT_EQ(gw.last_error(), "");
    cell.hear(rec(2000));  // and the radio side takes lines at once again
    EXPECT_EQ(radio.sent().back(), rec(2000));
    gw.stop();
    dlog_observe({});
    // Holding is reported once for the whole outage, while each dropped line has a message of its
    // own, hence 1 here and 2 below.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "[GW] radio side down: holding lines from the relay"),
              1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "[GW] radio side down: dropped 1 oldest line(s) from the relay (1000 held)"),
              2);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "[GW] radio side up: 1000 held line(s) sent"), 1);
}

TEST(Gateway, StartWritesItsDebugLineAndStopStopsBoth) {
    std::vector<std::string> logged;
    dlog_observe([&](const std::string& l) { logged.push_back(l); });
    RecordingTransport cell;
    RadioLike mesh;
    GatewayTransport gw(cell, mesh);
    gw.start();
    // Taken off before stop(), so the list holds what starting wrote and nothing from stopping.
    dlog_observe({});
    EXPECT_EQ(logged, std::vector<std::string>{"[GW] gateway up: mesh=RadioLike cell=RecordingTransport"});
    gw.stop();
    EXPECT_FALSE(cell.started);
    EXPECT_FALSE(mesh.started);
    EXPECT_TRUE(gw.wants_heartbeat());
    EXPECT_FALSE(gw.online());
    EXPECT_EQ(gw.station_count(), 0);
}

TEST(Gateway, RadioFeaturesPassThroughToTheMeshSide) {
    RecordingTransport cell;
    RadioLike radio;
    GatewayTransport gw(cell, radio);
    RadioFeatures* f = radio_features(gw);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->channels(), (std::vector<std::pair<int, std::string>>{{0, "Public"}, {3, "race"}}));
    EXPECT_FALSE(f->route_capturing());
    f->route_resume();
    // Checked on the radio itself, to show that the gateway passes the call on and does not just
    // remember the state.
    EXPECT_TRUE(radio.capturing);
    EXPECT_TRUE(f->route_capturing());
    f->route_pause();
    EXPECT_FALSE(radio.capturing);
    EXPECT_EQ(&gw.mesh(), &radio);

    RecordingTransport plain;
    // A gateway over a mesh side without radio features still has these methods: the channel list
    // is empty, and resuming a capture does nothing.
    GatewayTransport bare(cell, plain);
    EXPECT_TRUE(bare.channels().empty());
    bare.route_resume();
    EXPECT_FALSE(bare.route_capturing());
    EXPECT_EQ(radio_features(plain), nullptr);
}

}  // namespace
}  // namespace velkor
