// The companion client against the simulated radio, over real TCP and a real
// pseudo-terminal: handshake, channel table, traffic with decryption, repeater
// echoes, foreign channels, faults and disconnects.
#include <gtest/gtest.h>

#include <thread>

#include "common/unicode.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/radio_text.h"
#include "tests/radio/client_test_support.h"
#include "tools/radio_sim/radio_node.h"
#include "tools/radio_sim/radio_sim.h"

namespace velkor::meshcore::testing {
namespace {

using radiosim::RadioConfig;
using radiosim::RadioSim;
using radiosim::SimConfig;

SimConfig mesh_config() {
    SimConfig cfg;
    cfg.airtime_ms = 5;
    cfg.repeat_delay_ms = 5;
    RadioConfig a;
    a.id = "A";
    a.name = "Alice";
    a.tcp_port = 0;
    a.pty = true;
    RadioConfig b;
    b.id = "B";
    b.name = "Bob";
    b.tcp_port = 0;
    b.channels.push_back({3, "CWNet", radiosim::secret_for_name("#cwnet")});
    RadioConfig c;
    c.id = "C";
    c.name = "Carol";
    c.tcp_port = 0;
    c.max_channels = 8;
    cfg.radios = {a, b, c};
    cfg.repeaters = {radiosim::RepeaterConfig{"R1", 0xa7, {}}};
    return cfg;
}

bool is_message(const Event& e, const std::string& text) {
    return e.type == EventType::RX_LOG_DATA && text_field(e, "message") == text;
}

class ClientSimTest : public ::testing::Test {
protected:
    ClientSimTest() : sim(mesh_config()) { sim.start(); }

    ~ClientSimTest() override {
        for (auto& c : clients) on_loop_sync(loop, [c] { c->disconnect(); });
        clients.clear();
        loop.stop();
        sim.stop();
    }

    std::shared_ptr<CompanionClient> tcp(const std::string& id, ClientOptions opts = {}) {
        int port = sim.tcp_port(id);
        auto c = on_loop<std::shared_ptr<CompanionClient>>(loop, [port, opts]() {
            return CompanionClient::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(port), opts);
        });
        clients.push_back(c);
        return c;
    }

    std::shared_ptr<CompanionClient> serial(const std::string& id, ClientOptions opts = {}) {
        std::string path = sim.pty_path(id);
        auto c = on_loop<std::shared_ptr<CompanionClient>>(
            loop, [path, opts]() { return CompanionClient::connect_serial(path, opts); });
        clients.push_back(c);
        return c;
    }

    Event call(const std::shared_ptr<CompanionClient>& c,
               std::function<asio::awaitable<Event>(CompanionClient&)> op) {
        return on_loop<Event>(loop, [c, op]() { return op(*c); });
    }

    // What a terminal does after opening: V3 frames, the channel table, decryption.
    std::vector<Event> prime(const std::shared_ptr<CompanionClient>& c, EventLog& log) {
        on_loop_sync(loop, [&] { c->subscribe(std::nullopt, log.handler()); });
        Event info = call(c, [](CompanionClient& cl) { return cl.send_device_query(3); });
        EXPECT_EQ(info.type, EventType::DEVICE_INFO);
        int slots = static_cast<int>(int_field(info, "max_channels").value_or(0));
        std::vector<Event> table;
        for (int i = 0; i < slots; ++i)
            table.push_back(
                call(c, [i](CompanionClient& cl) { return cl.get_channel(static_cast<std::uint8_t>(i)); }));
        on_loop_sync(loop, [&] { c->set_decrypt_channel_logs(true); });
        return table;
    }

    LoopThread loop;
    RadioSim sim;
    std::vector<std::shared_ptr<CompanionClient>> clients;
};

TEST_F(ClientSimTest, HandshakeAndDeviceInfoOverTcp) {
    auto a = tcp("A");
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = a->self_info(); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("name")->as_text(), "Alice");
    EXPECT_EQ(info->find("public_key")->as_text().size(), 64u);
    Event dev = call(a, [](CompanionClient& c) { return c.send_device_query(3); });
    ASSERT_EQ(dev.type, EventType::DEVICE_INFO);
    EXPECT_EQ(int_field(dev, "max_channels"), 40);
    EXPECT_EQ(int_field(dev, "fw ver"), 13);
    EXPECT_TRUE(sim.wait_for_log("[A] rx tcp APP_START", 2s));
}

TEST_F(ClientSimTest, ChannelTableOfBothBoardSizes) {
    auto b = tcp("B");
    EventLog log;
    auto table = prime(b, log);
    ASSERT_EQ(table.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(table[i].type, EventType::CHANNEL_INFO) << i;
        EXPECT_EQ(int_field(table[i], "channel_idx"), i);
    }
    EXPECT_EQ(text_field(table[0], "channel_name"), "Public");
    EXPECT_EQ(table[0].get("channel_secret")->as_bytes().data, to_string(kPublicChannelSecret));
    EXPECT_EQ(text_field(table[0], "channel_hash"), "11");
    EXPECT_EQ(text_field(table[3], "channel_name"), "CWNet");
    EXPECT_EQ(text_field(table[1], "channel_name"), "");
    Event past = call(b, [](CompanionClient& c) { return c.get_channel(40); });
    ASSERT_EQ(past.type, EventType::ERROR);
    EXPECT_EQ(int_field(past, "error_code"), 2);

    auto c = tcp("C");
    EventLog clog;
    EXPECT_EQ(prime(c, clog).size(), 8u);
    EXPECT_EQ(call(c, [](CompanionClient& cl) { return cl.get_channel(8); }).type, EventType::ERROR);
}

TEST_F(ClientSimTest, SendReceiveDecryptAndRepeaterEchoes) {
    auto a = tcp("A");
    auto b = tcp("B");
    EventLog alog, blog;
    prime(a, alog);
    prime(b, blog);
    const std::uint32_t ts = 1700000000;
    Event sent = call(a, [ts](CompanionClient& c) { return c.send_chan_msg(0, "Hello", ts); });
    EXPECT_EQ(sent.type, EventType::OK);

    // Bob hears the original and the repeater's copy.
    auto direct = blog.wait_for(
        [](const Event& e) { return is_message(e, "Alice: Hello") && int_field(e, "path_len") == 0; });
    auto repeated = blog.wait_for(
        [](const Event& e) { return is_message(e, "Alice: Hello") && text_field(e, "path") == "a7"; });
    ASSERT_TRUE(direct);
    ASSERT_TRUE(repeated);
    for (const Event* e : {&*direct, &*repeated}) {
        EXPECT_EQ(text_field(*e, "chan_name"), "Public");
        EXPECT_EQ(text_field(*e, "route_typename"), "FLOOD");
        EXPECT_EQ(text_field(*e, "payload_typename"), "GRP_TXT");
        EXPECT_DOUBLE_EQ(e->get("snr")->as_real(), 7.25);
        EXPECT_EQ(int_field(*e, "rssi"), -85);
        EXPECT_EQ(int_field(*e, "sender_timestamp"), ts);
        EXPECT_EQ(int_field(*e, "msg_hash"), message_hash(ts, "Alice: Hello"));
    }
    EXPECT_EQ(int_field(*repeated, "path_len"), 1);
    EXPECT_EQ(int_field(*direct, "pkt_hash"), int_field(*repeated, "pkt_hash"));

    // Alice hears only the echo through the repeater, never her own transmission.
    auto echo = alog.wait_for([](const Event& e) { return is_message(e, "Alice: Hello"); });
    ASSERT_TRUE(echo);
    EXPECT_EQ(text_field(*echo, "path"), "a7");
    std::this_thread::sleep_for(100ms);
    for (const auto& e : alog.of(EventType::RX_LOG_DATA)) EXPECT_NE(int_field(e, "path_len"), 0);

    // Bob's radio queued the message: messages-waiting push, then the V3 frame.
    ASSERT_TRUE(blog.wait_for_type(EventType::MESSAGES_WAITING));
    auto msgs = on_loop<std::vector<Event>>(loop, [b]() { return b->drain_messages(); });
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs[0].type, EventType::CHANNEL_MSG_RECV);
    EXPECT_EQ(text_field(msgs[0], "text"), "Alice: Hello");
    EXPECT_EQ(int_field(msgs[0], "channel_idx"), 0);
    EXPECT_EQ(int_field(msgs[0], "sender_timestamp"), ts);
    EXPECT_EQ(int_field(msgs[0], "txt_hash"), message_hash(ts, "Alice: Hello"));
    // Joined with the RX log that carried it: path, RSSI and receive time.
    EXPECT_TRUE(msgs[0].get("path"));
    EXPECT_EQ(int_field(msgs[0], "RSSI"), -85);
    EXPECT_TRUE(msgs[0].get("recv_time"));
}

TEST_F(ClientSimTest, ForeignAndOwnChannelsFromOutsideStations) {
    auto b = tcp("B");
    EventLog blog;
    prime(b, blog);
    // The repeater keeps its echoes until decryption is off below.
    sim.must("repeater R1 hold");
    sim.inject("#elsewhere", "W9XYZ", "not for you");
    sim.inject("CWNet", "W1AW", "v1|hello", 1700000100);
    auto ours = blog.wait_for([](const Event& e) { return is_message(e, "W1AW: v1|hello"); });
    ASSERT_TRUE(ours);
    EXPECT_EQ(text_field(*ours, "chan_name"), "CWNet");
    // The foreign packet arrived (it was injected first) but names no channel.
    auto foreign = blog.wait_for([](const Event& e) {
        return e.type == EventType::RX_LOG_DATA &&
               text_field(e, "chan_hash") ==
                   to_hex(std::array<std::uint8_t, 1>{channel_hash(hashtag_channel_secret("#elsewhere"))});
    });
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(foreign->get("chan_name"));
    EXPECT_FALSE(foreign->get("message"));
    EXPECT_EQ(text_field(*foreign, "payload_typename"), "GRP_TXT");

    // Without decryption the channel is still named, but nothing is decrypted:
    // neither a new packet nor the echo of one decrypted before the switch.
    on_loop_sync(loop, [&] { b->set_decrypt_channel_logs(false); });
    std::size_t from = blog.size();
    sim.inject("CWNet", "K2XX", "quiet", 1700000200);
    sim.must("repeater R1 release");
    for (const std::string path : {"", "a7"}) {
        SCOPED_TRACE("path '" + path + "'");
        auto plain = blog.wait_for(
            [&](const Event& e) {
                return e.type == EventType::RX_LOG_DATA && text_field(e, "chan_name") == "CWNet" &&
                       text_field(e, "path") == path;
            },
            10s, from);
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->get("message"));
    }
}

TEST_F(ClientSimTest, TimeOutWhileMutedThenRecovers) {
    auto a = tcp("A");
    on_loop_sync(loop, [&] { a->set_command_timeout(0.3); });
    sim.mute("A", true);
    Event ev = call(a, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(ev.type, EventType::ERROR);
    EXPECT_EQ(text_field(ev, "reason"), "no_event_received");
    sim.mute("A", false);
    // A late reply to the muted query never arrives, so the next one is clean.
    Event bat = call(a, [](CompanionClient& c) { return c.get_bat(); });
    ASSERT_EQ(bat.type, EventType::BATTERY);
    EXPECT_EQ(int_field(bat, "level"), 4012);
}

TEST_F(ClientSimTest, RenameAndRefusedRename) {
    auto a = tcp("A");
    auto b = tcp("B");
    EventLog blog;
    prime(b, blog);
    Event ok = call(a, [](CompanionClient& c) { return c.set_name("K1ABC"); });
    EXPECT_EQ(ok.type, EventType::OK);
    EXPECT_EQ(sim.snapshot("A").name, "K1ABC");
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.send_advert(false); }).type, EventType::OK);
    call(a, [](CompanionClient& c) { return c.send_chan_msg(0, "de K1ABC"); });
    EXPECT_TRUE(blog.wait_for([](const Event& e) { return is_message(e, "K1ABC: de K1ABC"); }));

    sim.refuse_rename("A", 5);
    Event refused = call(a, [](CompanionClient& c) { return c.set_name("NOPE"); });
    ASSERT_EQ(refused.type, EventType::ERROR);
    EXPECT_EQ(int_field(refused, "error_code"), 5);
    EXPECT_EQ(sim.snapshot("A").name, "K1ABC");
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = a->self_info(); });
    EXPECT_EQ(info->find("name")->as_text(), "K1ABC");
}

// A name another program gave the radio, cut by the firmware at 31 bytes in
// the middle of its last letter, reaches every caller as valid UTF-8.
TEST_F(ClientSimTest, NamesAndMessagesCutMidCharacterArriveAsValidUtf8) {
    const std::string long_name = "Station-Kiruna-North-Lapland-X\xC3\xA9\xC3\xA9";  // 34 bytes
    sim.must("set B name " + long_name);
    const std::string stored = long_name.substr(0, 31);  // ends in a lone 0xC3
    ASSERT_EQ(sim.snapshot("B").name, stored);
    const std::string shown = long_name.substr(0, 30) + "\xEF\xBF\xBD";  // the stray byte as U+FFFD

    auto a = tcp("A");
    auto b = tcp("B");
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = b->self_info(); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("name")->as_text(), shown);

    EventLog alog;
    prime(a, alog);
    const std::uint32_t ts = 1700000300;
    ASSERT_EQ(call(b, [ts](CompanionClient& c) { return c.send_chan_msg(0, "ok", ts); }).type, EventType::OK);
    auto heard = alog.wait_for([&](const Event& e) { return is_message(e, shown + ": ok"); });
    ASSERT_TRUE(heard);
    // The hash still covers the bytes as sent, so the queued frame joins it.
    EXPECT_EQ(int_field(*heard, "msg_hash"), message_hash(ts, stored + ": ok"));
    auto msgs = on_loop<std::vector<Event>>(loop, [a]() { return a->drain_messages(); });
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(text_field(msgs[0], "text"), shown + ": ok");
    EXPECT_EQ(int_field(msgs[0], "RSSI"), -85);
}

std::size_t count_in_log(RadioSim& sim, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& l : sim.log_lines()) n += l.find(needle) != std::string::npos;
    return n;
}

// The radio puts "node name: " in front of a channel text and cuts the whole
// at 160 bytes without a word, possibly inside a letter: the client refuses a
// text over that budget instead of letting a cut record line reach the peers.
TEST_F(ClientSimTest, ChannelTextOverTheBudgetIsRefusedNotCut) {
    auto a = tcp("A");
    auto b = tcp("B");
    EventLog blog;
    prime(b, blog);
    const std::string name =
        "\xC5\xBD"
        "aneta \xC3\x98vreb\xC3\xB8-\xC5\x81uka\xC5\xA1";  // 19 letters, 24 bytes
    ASSERT_EQ(call(a, [name](CompanionClient& c) { return c.set_name(name); }).type, EventType::OK);
    std::size_t budget = 0;
    on_loop_sync(loop, [&] { budget = a->channel_text_budget(); });
    EXPECT_EQ(budget, 160u - 2 - 24);

    // A 152-byte record line with accented letters: the radio would send 134
    // bytes of it, the last one half a letter.
    std::string line = "v1|K1ABC|";
    while (line.size() < 150) line += "\xC3\xA9t\xC3\xA9 ";
    line.resize(150);
    line += "|7";
    ASSERT_EQ(line.size(), 152u);
    try {
        call(a, [line](CompanionClient& c) { return c.send_chan_msg(0, line); });
        FAIL() << "an over-long channel text was sent";
    } catch (const CommandRefused& e) {
        EXPECT_NE(std::string(e.what()).find("too long"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(std::to_string(budget)), std::string::npos) << e.what();
    }

    // A text of exactly the budget goes out whole, and it was the only send.
    // (At 160 bytes the packet is too long for the peer's RX log: it arrives
    // through the radio's message queue only.)
    std::string fits = cut_utf8(line, budget);
    while (fits.size() < budget) fits += "x";
    ASSERT_EQ(call(a, [fits](CompanionClient& c) { return c.send_chan_msg(0, fits); }).type, EventType::OK);
    ASSERT_TRUE(blog.wait_for_type(EventType::MESSAGES_WAITING));
    auto msgs = on_loop<std::vector<Event>>(loop, [b]() { return b->drain_messages(); });
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(text_field(msgs[0], "text"), name + ": " + fits);
    EXPECT_EQ(count_in_log(sim, "[A] rx tcp SEND_CHANNEL_TXT_MSG"), 1u);
    EXPECT_THROW(call(a, [fits](CompanionClient& c) { return c.send_chan_msg(0, fits + "y"); }),
                 CommandRefused);
}

// An empty slot has an all-zero secret; the radio would transmit under it and
// answer OK although nobody can hear it.
TEST_F(ClientSimTest, SendToAnEmptySlotIsRefused) {
    auto a = tcp("A");
    EXPECT_THROW(call(a, [](CompanionClient& c) { return c.send_chan_msg(5, "anyone?"); }), CommandRefused);
    EXPECT_EQ(count_in_log(sim, "[A] rx tcp GET_CHANNEL"), 1u);  // the slot was read first
    EXPECT_EQ(count_in_log(sim, "SEND_CHANNEL_TXT_MSG"), 0u);
    // A slot past the radio's table: the radio's own refusal of the read.
    Event past = call(a, [](CompanionClient& c) { return c.send_chan_msg(45, "anyone?"); });
    ASSERT_EQ(past.type, EventType::ERROR);
    EXPECT_EQ(int_field(past, "error_code"), 2);

    // Once the slot has a secret the send goes out.
    const auto secret = radiosim::secret_for_name("#cwnet");
    ASSERT_EQ(call(a, [secret](CompanionClient& c) { return c.set_channel(5, "#cwnet", secret); }).type,
              EventType::OK);
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.send_chan_msg(5, "anyone?"); }).type, EventType::OK);
    // ... and emptied again, it is refused again.
    ASSERT_EQ(call(a, [](CompanionClient& c) { return c.set_channel(5, "", ChannelSecret{}); }).type,
              EventType::OK);
    EXPECT_THROW(call(a, [](CompanionClient& c) { return c.send_chan_msg(5, "anyone?"); }), CommandRefused);
    EXPECT_EQ(count_in_log(sim, "SEND_CHANNEL_TXT_MSG"), 1u);
}

// The radio keeps 31 bytes of a name; a 31-letter name with letters beyond
// ASCII is cut on a letter boundary by the client, and the client reports the
// name the radio then has.
TEST_F(ClientSimTest, LongNameIsCutOnACharacterBoundary) {
    auto a = tcp("A");
    const std::string wanted =
        "\xC3\x98rjan \xC3\x98"
        "deg\xC3\xA5rd-\xC3\x85sheim \xC3\x86rsk\xC3\xB8\xC3\xB8"
        "bing";
    ASSERT_EQ(char_count(wanted), 31u);
    ASSERT_EQ(call(a, [wanted](CompanionClient& c) { return c.set_name(wanted); }).type, EventType::OK);
    const std::string kept = wanted.substr(0, 30);  // "... Ærsk", the half letter after it left out
    EXPECT_EQ(sim.snapshot("A").name, kept);
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = a->self_info(); });
    EXPECT_EQ(info->find("name")->as_text(), kept);
    std::size_t budget = 0;
    on_loop_sync(loop, [&] { budget = a->channel_text_budget(); });
    EXPECT_EQ(budget, 160u - 2 - 30);
    EXPECT_EQ(count_in_log(sim, "[A] rx tcp SET_ADVERT_NAME: 08 " + radiosim::hex_spaced(as_bytes(kept))),
              1u);
}

// A rename writes flash and takes longer than a query: it gets its own,
// longer time-out rather than the short one every other command uses.
TEST_F(ClientSimTest, SlowFlashWriteGetsItsOwnTimeOut) {
    ClientOptions opts;
    opts.command_timeout = 0.5;
    auto a = tcp("A", opts);
    sim.slow_flash("A", 1000);
    Event ev = call(a, [](CompanionClient& c) { return c.set_name("K1ABC"); });
    EXPECT_EQ(ev.type, EventType::OK) << text_field(ev, "reason");
    EXPECT_EQ(sim.snapshot("A").name, "K1ABC");
    on_loop_sync(loop, [&] {
        EXPECT_DOUBLE_EQ(a->timeout_for(0x08), 5.0);   // SET_ADVERT_NAME
        EXPECT_DOUBLE_EQ(a->timeout_for(0x20), 10.0);  // SET_CHANNEL
        EXPECT_DOUBLE_EQ(a->timeout_for(0x14), 0.5);   // GET_BATT_AND_STORAGE
    });
}

// A flash write slower than even its own time-out: its late OK must not be
// taken for the reply to the next command that expects OK.
TEST_F(ClientSimTest, LateReplyIsNeverTakenForALaterCommand) {
    ClientOptions opts;
    opts.command_timeout = 0.5;
    opts.flash_write_timeout = 0.5;
    auto a = tcp("A", opts);
    EventLog oks;
    on_loop_sync(loop, [&] { a->subscribe(EventType::OK, oks.handler()); });
    sim.slow_flash("A", 750);
    Event renamed = call(a, [](CompanionClient& c) { return c.set_name("K1ABC"); });
    ASSERT_EQ(text_field(renamed, "reason"), "no_event_received");

    // The advert's answer is its own OK, the second one from the radio (the
    // first is the rename's, late). While the radio is still busy a command
    // reports that, without being sent.
    Event advert = client_error("not sent yet");
    auto oks_seen = std::make_shared<std::size_t>(0);
    for (int attempt = 0; attempt < 20 && advert.type != EventType::OK; ++attempt) {
        advert = on_loop<Event>(loop, [a, oks, oks_seen]() -> asio::awaitable<Event> {
            Event e = co_await a->send_advert(false);
            *oks_seen = oks.size();
            co_return e;
        });
    }
    ASSERT_EQ(advert.type, EventType::OK);
    EXPECT_EQ(*oks_seen, 2u);
    EXPECT_EQ(count_in_log(sim, "SEND_SELF_ADVERT"), 1u);
    EXPECT_EQ(sim.snapshot("A").name, "K1ABC");
    // And the replies stay in step afterwards.
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.get_bat(); }).type, EventType::BATTERY);
}

TEST_F(ClientSimTest, DroppedTcpEndpointRaisesDisconnectedOnce) {
    auto a = tcp("A");
    EventLog gone;
    on_loop_sync(loop, [&] { a->subscribe(EventType::DISCONNECTED, gone.handler()); });
    sim.drop("A");
    auto d = gone.wait_for_type(EventType::DISCONNECTED);
    ASSERT_TRUE(d);
    EXPECT_EQ(text_field(*d, "reason"), "tcp_disconnect");
    Event after = call(a, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(text_field(after, "reason"), "no_event_received");
    on_loop_sync(loop, [&] { a->disconnect(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gone.size(), 1u);
}

TEST_F(ClientSimTest, NewestTcpClientWins) {
    auto first = tcp("A");
    EventLog gone;
    on_loop_sync(loop, [&] { first->subscribe(EventType::DISCONNECTED, gone.handler()); });
    auto second = tcp("A");
    ASSERT_TRUE(gone.wait_for_type(EventType::DISCONNECTED));
    EXPECT_EQ(call(second, [](CompanionClient& c) { return c.get_bat(); }).type, EventType::BATTERY);
}

TEST_F(ClientSimTest, GarbageBetweenFramesIsSkipped) {
    auto a = tcp("A");
    sim.garbage("A");
    sim.garbage("A", "3e ff ff 00 3e 00 00 41 42 43");
    Event bat = call(a, [](CompanionClient& c) { return c.get_bat(); });
    EXPECT_EQ(bat.type, EventType::BATTERY);
    std::uint64_t garbage = 0;
    bool connected = false;
    on_loop_sync(loop, [&] {
        garbage = a->garbage_bytes();
        connected = a->is_connected();
    });
    EXPECT_GT(garbage, 0u);
    EXPECT_TRUE(connected);
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.get_channel(0); }).type, EventType::CHANNEL_INFO);
}

TEST_F(ClientSimTest, SerialOverPseudoTerminal) {
    auto a = serial("A");
    EXPECT_EQ(a->link_kind(), "serial");
    std::optional<Record> info;
    on_loop_sync(loop, [&] { info = a->self_info(); });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->find("name")->as_text(), "Alice");
    EventLog alog;
    prime(a, alog);
    auto b = tcp("B");
    call(b, [](CompanionClient& c) { return c.send_chan_msg(0, "over the pty"); });
    EXPECT_TRUE(alog.wait_for([](const Event& e) { return is_message(e, "Bob: over the pty"); }));
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.send_chan_msg(0, "back"); }).type, EventType::OK);

    // Garbage and a time-out over the terminal too.
    sim.garbage("A");
    EXPECT_EQ(call(a, [](CompanionClient& c) { return c.get_bat(); }).type, EventType::BATTERY);
    on_loop_sync(loop, [&] { a->set_command_timeout(0.3); });
    sim.mute("A", true);
    EXPECT_EQ(text_field(call(a, [](CompanionClient& c) { return c.get_bat(); }), "reason"),
              "no_event_received");
    sim.mute("A", false);

    EventLog gone;
    on_loop_sync(loop, [&] { a->subscribe(EventType::DISCONNECTED, gone.handler()); });
    sim.drop("A");
    auto d = gone.wait_for_type(EventType::DISCONNECTED);
    ASSERT_TRUE(d);
    EXPECT_EQ(text_field(*d, "reason").rfind("serial_", 0), 0u) << text_field(*d, "reason");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gone.size(), 1u);
}

}  // namespace
}  // namespace velkor::meshcore::testing
