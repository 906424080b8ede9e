// The companion client against a scripted fake radio on a local TCP port:
// exact control of replies, pushes, garbage and silence.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <cmath>
#include <thread>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/commands.h"
#include "radio/meshcore/frame_codec.h"
#include "radio/meshcore/messages.h"
#include "radio/meshcore/packet.h"
#include "tests/radio/client_test_support.h"
#include "tests/radio/fake_radio.h"

namespace velkor::meshcore::testing {
namespace {

// Each call builds the same bytes, so a test can both send this frame and compare a received one
// with it.
ByteVec battery_frame() {
    return build_battery(4012, 12, 1024);
}

ByteVec rx_log_frame() {
    // Header 15, path length 1, path byte a7, then a channel payload that starts with hash 11 and
    // MAC 4ac1.
    ByteVec pkt = from_hex("1501a7114ac1e93ae88fa605bdcba4bf19f546519e30a10f37a224f5064d772354633c4c1f22");
    return *build_rx_log({0x1D, -85, pkt});
}

// Runs the client on its own loop thread while the test body blocks on the results. Client state
// is read and changed through jobs on that loop, so the test thread does not race with frames
// arriving there.
class ClientFakeTest : public ::testing::Test {
protected:
    // Returns once the handshake is over, or rethrows its failure in the test thread. The port is
    // read first and captured by value, so the coroutine needs no reference to the radio.
    std::shared_ptr<CompanionClient> connect(FakeRadio& radio, ClientOptions opts = {}) {
        auto port = radio.port();
        return on_loop<std::shared_ptr<CompanionClient>>(
            loop, [port, opts]() { return CompanionClient::connect_tcp("127.0.0.1", port, opts); });
    }
    // Runs one client command to its end and returns the event it gave. The lambda holds the
    // shared pointer, which keeps the client alive while the command is suspended.
    Event call(std::shared_ptr<CompanionClient> c,
               std::function<asio::awaitable<Event>(CompanionClient&)> op) {
        return on_loop<Event>(loop, [c, op]() { return op(*c); });
    }
    // The order matters: the disconnect is a job on the loop, so the loop may stop only after it
    // has run and the client has been let go.
    void TearDown() override {
        if (client) on_loop_sync(loop, [c = client] { c->disconnect(); });
        client.reset();
        loop.stop();
    }

    LoopThread loop;
    std::shared_ptr<CompanionClient> client;
};

TEST_F(ClientFakeTest, HandshakeSendsAppStartAndKeepsSelfInfo) {
    FakeRadio radio;
    client = connect(radio);
    auto frames = radio.received();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], cmd::kAppStart);
    EXPECT_GE(frames[0].size(), 8u);
    // The app's name follows eight leading bytes, the first of which is the command code.
    EXPECT_EQ(to_string(ByteSpan(frames[0]).subspan(8)), "velkor");
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = client->self_info(); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("name")->as_text(), "Fake");
    EXPECT_EQ(info->find("public_key")->as_text().substr(0, 2), "fa");
}

TEST_F(ClientFakeTest, OpeningFailsWhenTheRadioDoesNotAnswerOrRefuses) {
    // This script swallows every frame, the handshake included, so connecting can only end by the
    // time-out.
    FakeRadio silent([](FakeRadio&, const ByteVec&) {});
    ClientOptions opts;
    opts.command_timeout = 0.2;
    try {
        connect(silent, opts);
        // FAIL records the failure and returns from the test, so the catch below does not swallow
        // it.
        FAIL() << "connect succeeded without a reply";
    } catch (const RadioError& e) {
        EXPECT_NE(std::string(e.what()).find("no_event_received"), std::string::npos) << e.what();
    }
    // Here an answer does come, but it is an error, which must fail the opening just as silence
    // does.
    FakeRadio refusing([](FakeRadio& r, const ByteVec&) { r.reply(build_err(err::kUnsupportedCmd)); });
    EXPECT_THROW(connect(refusing, opts), RadioError);
}

TEST_F(ClientFakeTest, OpeningFailsClearlyWithoutARadio) {
    // Taking the port of a radio that has just been destroyed gives a number on which nothing
    // should be listening any more.
    std::uint16_t port;
    {
        FakeRadio gone;
        port = gone.port();
    }
    EXPECT_THROW(on_loop<std::shared_ptr<CompanionClient>>(
                     loop, [port]() { return CompanionClient::connect_tcp("127.0.0.1", port); }),
                 RadioError);
    EXPECT_THROW(on_loop<std::shared_ptr<CompanionClient>>(
                     loop, []() { return CompanionClient::connect_serial("/dev/velkor-no-such-port"); }),
                 RadioError);
    try {
        on_loop<std::shared_ptr<CompanionClient>>(
            loop, []() { return CompanionClient::connect_ble("AA:BB:CC:DD:EE:FF"); });
        FAIL() << "BLE connect succeeded";
    } catch (const RadioError& e) {
        // No adapter here, or no such device near one: either way a text about Bluetooth.
        EXPECT_NE(std::string(e.what()).find("Bluetooth"), std::string::npos) << e.what();
    }
}

TEST_F(ClientFakeTest, PushesAroundRepliesReachSubscribersAndRepliesReachTheCommand) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        if (f[0] == cmd::kGetBattAndStorage) {
            r.reply(rx_log_frame());       // before the reply
            r.reply(build_msg_waiting());  // still before
            r.reply(battery_frame());
            r.reply(rx_log_frame());  // after
        }
    });
    client = connect(radio);
    EventLog all;
    // Subscribed after connecting, so the handshake's events are not in the log and the count
    // below starts at the first push.
    on_loop_sync(loop, [&] { client->subscribe(std::nullopt, all.handler()); });
    Event ev = call(client, [](CompanionClient& c) { return c.get_bat(); });
    ASSERT_EQ(ev.type, EventType::BATTERY);
    EXPECT_EQ(int_field(ev, "level"), 4012);
    EXPECT_EQ(int_field(ev, "total_kb"), 1024);
    // The last argument is the index to search from: index 3 asks for a fourth event. The wait is
    // needed because the push after the reply may arrive when the command has already returned.
    ASSERT_TRUE(all.wait_for([](const Event&) { return true; }, 5s, 3));
    auto evs = all.events();
    ASSERT_EQ(evs.size(), 4u);
    EXPECT_EQ(evs[0].type, EventType::RX_LOG_DATA);
    EXPECT_EQ(evs[1].type, EventType::MESSAGES_WAITING);
    // The reply is also handed to subscribers, in its place between the pushes, besides ending the
    // command.
    EXPECT_EQ(evs[2].type, EventType::BATTERY);
    EXPECT_EQ(evs[3].type, EventType::RX_LOG_DATA);
    EXPECT_EQ(evs[0].name(), "RX_LOG_DATA");
}

TEST_F(ClientFakeTest, GarbageAndUndecodableFramesAreDroppedAndCounted) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        if (f[0] == cmd::kGetBattAndStorage) {
            r.send_raw(as_bytes("DEBUG: radio log line\r\n"));
            r.send_raw(from_hex("3effff"));  // start byte with an impossible length
            r.reply(from_hex("7f0102"));     // unknown code
            r.reply(from_hex("0501"));       // SELF_INFO cut short
            // This has the code the command is waiting for, yet it must not end the wait, as it
            // carries no values.
            r.reply(from_hex("0c"));         // BATTERY cut short
            r.reply(battery_frame());
        }
    });
    client = connect(radio);
    Event ev = call(client, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(ev.type, EventType::BATTERY);
    std::uint64_t dropped = 0, garbage = 0;
    bool connected = false;
    // All three values are read in one job, before the second query makes the script send the same
    // garbage again.
    on_loop_sync(loop, [&] {
        dropped = client->dropped_frames();
        garbage = client->garbage_bytes();
        connected = client->is_connected();
    });
    // The three are the unknown code, the short SELF_INFO and the short BATTERY. The text line and
    // the impossible length never become frames, so they count as garbage bytes instead.
    EXPECT_EQ(dropped, 3u);
    // The text line alone is 23 bytes with its line end. A lower bound leaves open how many bytes
    // of the bad header are added.
    EXPECT_GE(garbage, 23u);
    EXPECT_TRUE(connected);
    // And the link still works.
    EXPECT_EQ(call(client, [](CompanionClient& c) { return c.get_bat(); }).type, EventType::BATTERY);
}

TEST_F(ClientFakeTest, TimeOutGivesNoEventReceivedAndTheNextCommandStillWorks) {
    std::atomic<int> asked{0};
    FakeRadio radio([&](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        // The first battery query finds 0 and stays unanswered, the second finds 1 and gets its
        // reply. Because the command code is tested first, other commands do not advance the
        // counter.
        if (f[0] == cmd::kGetBattAndStorage && asked++ > 0) r.reply(battery_frame());
        // The test makes no such call itself; this answers the client should it ask for the time
        // on its own between commands.
        if (f[0] == cmd::kGetDeviceTime) r.reply(build_curr_time(1700000000));
    });
    client = connect(radio);
    // Shortened only after connecting, so the handshake still has the normal time.
    on_loop_sync(loop, [&] { client->set_command_timeout(0.2); });
    Event ev = call(client, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(ev.type, EventType::ERROR);
    EXPECT_EQ(text_field(ev, "reason"), "no_event_received");
    EXPECT_EQ(call(client, [](CompanionClient& c) { return c.get_bat(); }).type, EventType::BATTERY);
}

TEST_F(ClientFakeTest, LateReplyForAnotherSlotIsNotTakenForThisOne) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        if (f[0] == cmd::kGetDeviceTime) r.reply(build_curr_time(1700000000));
        // The command code is tested first, so the slot byte is read only from a frame that has
        // one.
        if (f[0] != cmd::kGetChannel || f[1] == 1) return;  // slot 1: answered only later
        r.reply(build_channel_info({1, "One", {}}));        // the late answer for slot 1
        // For slot 2 the client sees "One" for slot 1 and then "Two" for slot 2. Taking the first
        // CHANNEL_INFO that arrives would give the wrong slot, so the reply has to be matched by
        // its index.
        r.reply(build_channel_info({f[1], "Two", {}}));
    });
    client = connect(radio);
    on_loop_sync(loop, [&] { client->set_command_timeout(0.2); });
    Event first = call(client, [](CompanionClient& c) { return c.get_channel(1); });
    EXPECT_EQ(text_field(first, "reason"), "no_event_received");
    Event second = call(client, [](CompanionClient& c) { return c.get_channel(2); });
    ASSERT_EQ(second.type, EventType::CHANNEL_INFO);
    EXPECT_EQ(int_field(second, "channel_idx"), 2);
    EXPECT_EQ(text_field(second, "channel_name"), "Two");
}

// Every text field a radio hands over (names, channel names, device strings,
// messages) is valid UTF-8, whatever bytes the radio sent.
TEST_F(ClientFakeTest, EveryTextFromTheRadioIsValidUtf8) {
    const std::string bad = "Caf\xC3";            // cut inside a letter
    const std::string fixed = "Caf\xEF\xBF\xBD";  // ... with U+FFFD for the stray byte
    GroupText gt;
    gt.timestamp = 1700000000;
    // The two bytes of the accented letter are valid and must survive, while the lone 0xC3 and the
    // 0xFF must each be replaced.
    gt.text = "Zo\xC3\xAB: " + bad + " \xFF";
    Packet p;
    p.route_type = route::kFlood;
    p.payload_type = payload_type::kGrpTxt;
    p.payload = encrypt_group_text(kPublicChannelSecret, gt);
    ByteVec rx = *build_rx_log({0x1D, -85, build_packet(p)});
    DeviceInfo dev;
    dev.model = bad;
    dev.version = "v1\x80";
    FakeRadio radio([&](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f, bad)) return;
        if (f[0] == cmd::kDeviceQuery) r.reply(build_device_info(dev));
        // Every slot has the key the packet above was encrypted with, so reading any slot lets the
        // client name and decrypt that packet.
        if (f[0] == cmd::kGetChannel) r.reply(build_channel_info({f[1], bad, kPublicChannelSecret}));
        if (f[0] == cmd::kGetBattAndStorage) {
            r.reply(rx);
            r.reply(battery_frame());
        }
        // The queued copy carries the same timestamp and raw text as the packet heard on the air,
        // so the two can be compared at the end.
        if (f[0] == cmd::kSyncNextMessage)
            r.reply(build_channel_message({true, 28, 0, 0, 0, gt.timestamp, gt.text}));
    });
    client = connect(radio);
    EventLog rxlog;
    on_loop_sync(loop, [&] {
        client->subscribe(EventType::RX_LOG_DATA, rxlog.handler());
        client->set_decrypt_channel_logs(true);
    });
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = client->self_info(); });
    EXPECT_EQ(info->find("name")->as_text(), fixed);
    Event d = call(client, [](CompanionClient& c) { return c.send_device_query(3); });
    EXPECT_EQ(text_field(d, "model"), fixed);
    EXPECT_EQ(text_field(d, "ver"), "v1\xEF\xBF\xBD");
    EXPECT_EQ(text_field(call(client, [](CompanionClient& c) { return c.get_channel(0); }), "channel_name"),
              fixed);
    // Called for its side effect: the script sends the RX log before the battery reply. It has to
    // follow the channel read above, which gives the client the key and the name.
    call(client, [](CompanionClient& c) { return c.get_bat(); });
    auto heard = rxlog.wait_for_type(EventType::RX_LOG_DATA);
    ASSERT_TRUE(heard);
    const std::string message = "Zo\xC3\xAB: " + fixed + " \xEF\xBF\xBD";
    EXPECT_EQ(text_field(*heard, "message"), message);
    EXPECT_EQ(text_field(*heard, "chan_name"), fixed);
    Event msg = call(client, [](CompanionClient& c) { return c.get_msg(); });
    EXPECT_EQ(text_field(msg, "text"), message);
    // Both paths must arrive at the same hash for the same message, even with invalid bytes in it,
    // or a queued message could not be matched with its RX log.
    EXPECT_EQ(int_field(msg, "txt_hash"), int_field(*heard, "msg_hash"));
}

TEST_F(ClientFakeTest, RadioErrorCarriesTheErrorCode) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        r.reply(build_err(err::kIllegalArg));
    });
    client = connect(radio);
    Event ev = call(client, [](CompanionClient& c) { return c.set_name("K1ABC"); });
    ASSERT_EQ(ev.type, EventType::ERROR);
    EXPECT_EQ(int_field(ev, "error_code"), 6);
    EXPECT_EQ(text_field(ev, "code_string"), "ERR_CODE_ILLEGAL_ARG");
    // "reason" belongs to errors the client makes itself, such as a time-out. An error sent by the
    // radio has a code instead, so callers can tell the two apart.
    EXPECT_FALSE(ev.get("reason"));
}

TEST_F(ClientFakeTest, RadioClosingRaisesDisconnectedOnceAndEndsAWaitingCommand) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        if (f[0] == cmd::kGetBattAndStorage) r.close_client();  // no reply, just hang up
    });
    ClientOptions opts;
    opts.command_timeout = 60;  // the hang-up, not the time-out, must end the wait
    client = connect(radio, opts);
    EventLog gone;
    on_loop_sync(loop, [&] { client->subscribe(EventType::DISCONNECTED, gone.handler()); });
    // The script hangs up on this query, so the command ends through the lost link, with the same
    // reason a time-out gives.
    Event ev = call(client, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(ev.type, EventType::ERROR);
    EXPECT_EQ(text_field(ev, "reason"), "no_event_received");
    auto d = gone.wait_for_type(EventType::DISCONNECTED);
    ASSERT_TRUE(d);
    EXPECT_EQ(text_field(*d, "reason"), "tcp_disconnect");
    // Later commands and a manual disconnect raise nothing more.
    Event after = call(client, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(text_field(after, "reason"), "no_event_received");
    on_loop_sync(loop, [&] { client->disconnect(); });
    // An empty job lets work already queued on the loop run first, so a second event would be in
    // the log before it is counted.
    on_loop_sync(loop, [] {});
    EXPECT_EQ(gone.size(), 1u);
}

TEST_F(ClientFakeTest, ManualDisconnectRaisesDisconnectedOnce) {
    FakeRadio radio;
    client = connect(radio);
    EventLog gone;
    // One job does all three steps, so nothing else on the loop runs between subscribing and the
    // two disconnects.
    on_loop_sync(loop, [&] {
        client->subscribe(EventType::DISCONNECTED, gone.handler());
        client->disconnect();
        client->disconnect();
    });
    on_loop_sync(loop, [] {});
    auto evs = gone.events();
    ASSERT_EQ(evs.size(), 1u);
    EXPECT_EQ(text_field(evs[0], "reason"), "manual_disconnect");
    // Starts as true, so the check fails if the job does not store a value.
    bool connected = true;
    on_loop_sync(loop, [&] { connected = client->is_connected(); });
    EXPECT_FALSE(connected);
}

TEST_F(ClientFakeTest, OneCommandAtATimeOnTheWire) {
    // Shared by the test thread and the radio's script, hence atomic. While it is true, channel
    // queries are received but not answered.
    std::atomic<bool> hold{true};
    FakeRadio radio([&](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        if (f[0] == cmd::kGetChannel && !hold)
            r.reply(build_channel_info({f[1], "Slot" + std::to_string(f[1]), {}}));
    });
    client = connect(radio);
    // The coroutines are detached and may still run if an assertion ends the test early, so they
    // share ownership of the results rather than refer to locals.
    auto results = std::make_shared<std::vector<Event>>();
    auto done = std::make_shared<std::atomic<int>>(0);
    // Both commands are started from one job, slot 1 first, so the second is already waiting while
    // the first is on the wire.
    on_loop_sync(loop, [&] {
        for (std::uint8_t i : {1, 2}) {
            asio::co_spawn(
                loop.executor(),
                [c = client, i, results, done]() -> asio::awaitable<void> {
                    Event e = co_await c->get_channel(i);
                    results->push_back(e);
                    ++*done;
                },
                asio::detached);
        }
    });
    // Two frames are the handshake and the query for slot 1.
    ASSERT_TRUE(radio.wait_received(2, 5s));
    // Gives a second query time to show up if the client were to send it too early.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(radio.received().size(), 2u) << "second command went out before the first was answered";
    // Must come before the reply below: that reply releases the query for slot 2, which the script
    // would otherwise leave unanswered.
    hold = false;
    // Sent by hand, because the script already let the query for slot 1 pass without an answer.
    radio.reply(build_channel_info({1, "Slot1", {}}));
    ASSERT_TRUE(radio.wait_received(3, 5s));
    // Waits at most 100 times 20 ms, about two seconds, for both coroutines to finish.
    for (int i = 0; i < 100 && *done < 2; ++i) std::this_thread::sleep_for(20ms);
    std::vector<Event> got;
    on_loop_sync(loop, [&] { got = *results; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text_field(got[0], "channel_name"), "Slot1");
    EXPECT_EQ(text_field(got[1], "channel_name"), "Slot2");
}

TEST_F(ClientFakeTest, WrappedRawFrameHandlerSeesEveryFrameUnchanged) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        r.reply(rx_log_frame());
        r.reply(from_hex("7f"));  // unknown: the hook sees it even though it decodes to nothing
        r.reply(battery_frame());
    });
    client = connect(radio);
    // The handler stays in the client after the test body ends, so it shares ownership of the
    // list.
    auto seen = std::make_shared<std::vector<std::string>>();
    on_loop_sync(loop, [&] {
        // The handler in place is the one that decodes. The wrapper must call it, or no frame
        // would reach the waiting command.
        auto inner = client->raw_frame_handler();
        client->set_raw_frame_handler([seen, inner](const ByteVec& f) {
            seen->push_back(to_hex(f));
            inner(f);
        });
    });
    Event ev = call(client, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(ev.type, EventType::BATTERY);  // passed on to the decoder
    std::vector<std::string> got;
    on_loop_sync(loop, [&] { got = *seen; });
    // The handshake's frames came before the wrapper was set, and the battery reply is the last
    // frame sent, so all three have been seen when the command returns.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], to_hex(rx_log_frame()));
    // The handler gets the frame's content only, without the start byte and length used on the
    // link.
    EXPECT_EQ(got[1], "7f");
    EXPECT_EQ(got[2], to_hex(battery_frame()));
}

TEST_F(ClientFakeTest, SubscriptionsFilterUnsubscribeAndSurviveFailingHandlers) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        r.reply(rx_log_frame());
        r.reply(battery_frame());
    });
    client = connect(radio);
    EventLog rx, bat;
    CompanionClient::SubscriptionId rx_id = 0;
    on_loop_sync(loop, [&] {
        // Subscribed first, and to every event, so the handlers after it get their events only if
        // the client contains the exception.
        client->subscribe(std::nullopt, [](const Event&) { throw std::runtime_error("handler fault"); });
        rx_id = client->subscribe(EventType::RX_LOG_DATA, rx.handler());
        client->subscribe(EventType::BATTERY, bat.handler());
    });
    call(client, [](CompanionClient& c) { return c.get_bat(); });
    on_loop_sync(loop, [&] { client->unsubscribe(rx_id); });
    call(client, [](CompanionClient& c) { return c.get_bat(); });
    // One from the first query; the second query's RX log came after the unsubscribe. The battery
    // log stays subscribed and gets both.
    EXPECT_EQ(rx.size(), 1u);
    EXPECT_EQ(bat.size(), 2u);
    std::uint64_t failures = 0;
    on_loop_sync(loop, [&] { failures = client->handler_failures(); });
    // The throwing handler is called for two events in each of two queries, and it stays
    // subscribed after it has failed.
    EXPECT_EQ(failures, 4u);
}

TEST_F(ClientFakeTest, CommandTimeoutAndMessageChecks) {
    FakeRadio radio([](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f)) return;
        // Sending to a channel reads its slot first, so the script must offer one with a key
        // before the send can go out.
        if (f[0] == cmd::kGetChannel)
            r.reply(build_channel_info({f[1], "#cwnet", hashtag_channel_secret("#cwnet")}));
        else
            r.reply(build_ok());
    });
    client = connect(radio);
    on_loop_sync(loop, [&] {
        EXPECT_DOUBLE_EQ(client->command_timeout(), 5.0);
        client->set_command_timeout(1.5);
        EXPECT_DOUBLE_EQ(client->command_timeout(), 1.5);
        EXPECT_THROW(client->set_command_timeout(0), std::invalid_argument);
        EXPECT_THROW(client->set_command_timeout(-1), std::invalid_argument);
        // NaN compares false with everything, so a plain test for zero or less would let it
        // through.
        EXPECT_THROW(client->set_command_timeout(std::nan("")), std::invalid_argument);
        EXPECT_DOUBLE_EQ(client->command_timeout(), 1.5);
    });
    // 170 bytes exceed the 160 even without the name in front, and this is reported as a bad
    // argument rather than as a refusal.
    EXPECT_THROW(call(client, [](CompanionClient& c) { return c.send_chan_msg(0, std::string(170, 'x')); }),
                 std::invalid_argument);
    // "Fake: " leaves 154 bytes of the radio's 160.
    EXPECT_THROW(call(client, [](CompanionClient& c) { return c.send_chan_msg(3, std::string(155, 'x')); }),
                 CommandRefused);
    EXPECT_THROW(call(client, [](CompanionClient& c) { return c.set_name(""); }), std::invalid_argument);
    Event ok = call(client, [](CompanionClient& c) { return c.send_chan_msg(3, "Hello", 1700000000u); });
    EXPECT_EQ(ok.type, EventType::OK);
    auto frames = radio.received();
    // Command 03, a zero byte, slot 3, then the time in little-endian order: 1700000000 is
    // 0x6553f100, sent as 00 f1 53 65. The text follows without a terminator.
    EXPECT_EQ(to_hex(frames.back()),
              "030003"
              "00f15365"
              "48656c6c6f");
}

TEST_F(ClientFakeTest, BlockingFacadeFromAnotherThread) {
    // The script holds a reference to this string, so it is declared before the radio and outlives
    // it.
    std::string name = "Fake";
    FakeRadio radio([&name](FakeRadio& r, const ByteVec& f) {
        if (r.answer_app_start(f, name)) return;
        if (f[0] == cmd::kGetBattAndStorage) r.reply(battery_frame());
        // Keeps the new name, so a later handshake query would be answered with it.
        if (f[0] == cmd::kSetAdvertName) name = to_string(ByteSpan(f).subspan(1));
        if (f[0] == cmd::kSetAdvertName || f[0] == cmd::kSendSelfAdvert) r.reply(build_ok());
    });
    BlockingClient bc(loop.executor());
    EXPECT_THROW(bc.get_bat(1s), RadioError);  // not connected yet
    bc.connect_tcp("127.0.0.1", radio.port(), {}, 5s);
    EXPECT_EQ(bc.get_bat(5s).type, EventType::BATTERY);
    EXPECT_EQ(bc.set_name("W1AW", 5s).type, EventType::OK);
    EXPECT_EQ(bc.send_advert(false, 5s).type, EventType::OK);
    auto info = bc.self_info(5s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("name")->as_text(), "W1AW");
    // The advert is still the last frame, so reading the self info sent nothing. Without flooding
    // the command is the bare code.
    EXPECT_EQ(to_hex(radio.received().back()), "07");
    // A call from the loop thread itself would wait for itself.
    std::string error;
    // Blocking here would stop the very thread that has to complete the command, so the call must
    // throw at once instead of waiting.
    on_loop_sync(loop, [&] {
        try {
            bc.get_bat(1s);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
    });
    EXPECT_FALSE(error.empty());
    bc.disconnect(5s);
    client = nullptr;
}

TEST_F(ClientFakeTest, BlockingCallGivesUpAfterItsWait) {
    FakeRadio radio;  // never answers the battery query
    BlockingClient bc(loop.executor());
    bc.connect_tcp("127.0.0.1", radio.port(), {}, 5s);
    // 100 ms is far below the command's own default of 5 seconds, so it is the caller's wait that
    // ends here, and it throws instead of returning an error event.
    EXPECT_THROW(bc.get_bat(100ms), RadioTimeout);
    bc.disconnect(5s);
}

}  // namespace
}  // namespace velkor::meshcore::testing
