// The simulated radios over real TCP connections, byte for byte.
#include <thread>

#include "sim_fixture.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::radiosim::test {
namespace {

namespace mc = velkor::meshcore;

using SimTcp = SimFixture;

TEST_F(SimTcp, HandshakeRepliesAndTheFramePrintout) {
    auto a = connect("A");
    auto self = a.ask(app_start());
    ASSERT_TRUE(self);
    // 58 fixed bytes plus the 5 of "Alice".
    ASSERT_EQ(self->size(), 63u);
    EXPECT_EQ((*self)[0], 0x05);
    EXPECT_EQ(mc::to_string(mc::ByteSpan(*self).subspan(58)), "Alice");

    auto info = a.ask({0x16, 0x03});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size(), 82u);
    EXPECT_EQ((*info)[3], 40);
    // The version reached the radio itself, which later decides the layout of its message frames.
    EXPECT_EQ(sim->snapshot("A").app_target_ver, 3);

    auto c = connect("C");
    // Carol's radio has a smaller table than Alice's, so a client has to take the slot count from
    // this reply.
    EXPECT_EQ(c.ask({0x16, 0x03}).value().at(3), 8);

    EXPECT_TRUE(sim->wait_for_log("[A] rx tcp APP_START: 01 03 20 20 20 20 20 20 6d 63 63 6c 69", 1s));
    EXPECT_TRUE(sim->wait_for_log("[A] rx tcp DEVICE_QUERY: 16 03", 1s));
}

TEST_F(SimTcp, ChannelTableAsAClientReadsIt) {
    auto a = connect("A");
    for (int i = 0; i < 40; ++i) {
        auto r = a.ask({0x1F, static_cast<std::uint8_t>(i)});
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(r->size(), 50u) << i;
        EXPECT_EQ((*r)[1], i);
        // Reads the name only up to its terminator; the bytes behind it may be left over from an
        // earlier reply.
        mc::ByteReader rd(mc::ByteSpan(*r).subspan(2));
        EXPECT_EQ(rd.cstring(32), i == 0 ? "Public" : "") << i;
    }
    EXPECT_EQ(a.ask({0x1F, 40}), (ByteVec{0x01, 0x02}));
}

TEST_F(SimTcp, SentMessageReachesTheOthersAndEchoesBack) {
    auto a = connect("A");
    auto b = connect("B");
    auto c = connect("C");
    // Asking for version 3 before the message is read makes B deliver it as 0x11 with the SNR, not
    // in the older 0x08 form.
    ASSERT_EQ(b.ask({0x16, 0x03}).value()[0], 0x0D);
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000000, "Hello")), (ByteVec{0x00}));

    // B hears Alice directly, then R1's copy.
    auto first = b.wait_for(0x88);
    ASSERT_TRUE(first);
    // 1d is 7.25 dB * 4 = 29 and ab is -85 as an unsigned byte (256 - 85 = 171); the packet
    // follows unchanged, with path length 00.
    EXPECT_EQ(mc::to_hex(mc::ByteSpan(*first).subspan(1)),
              "1dab1500114ac1e93ae88fa605bdcba4bf19f546519e30a10f37a224f5064d772354633c4c1f22");
    EXPECT_EQ(rx_text(*first), "Alice: Hello");
    auto second = b.wait_for(0x88);
    ASSERT_TRUE(second);
    EXPECT_EQ(rx_packet(*second).path, (ByteVec{0xA7}));
    EXPECT_EQ(rx_text(*second), "Alice: Hello");
    // The radio announces the message along with the first copy, ahead of the second RX log, so
    // this relies on wait_for having kept the frames it passed over.
    ASSERT_TRUE(b.wait_for(0x83));
    auto msg = b.ask({0x0A});
    ASSERT_TRUE(msg);
    // The path length is 00 although a repeated copy came too: the message keeps the data of the
    // copy heard first.
    EXPECT_EQ(mc::to_hex(*msg), "111d000000000000f15365" + mc::to_hex(mc::as_bytes("Alice: Hello")));
    EXPECT_EQ(b.ask({0x0A}), (ByteVec{0x0A}));

    // Alice only hears the echo through R1, never her own transmission.
    auto echo = a.wait_for(0x88);
    ASSERT_TRUE(echo);
    EXPECT_EQ(rx_packet(*echo).path, (ByteVec{0xA7}));
    EXPECT_EQ(rx_text(*echo), "Alice: Hello");
    // An absence can only be shown by listening for a while; a shorter time could end before a
    // wrong copy arrives.
    for (const auto& f : a.collect(100ms)) EXPECT_NE(f[0], 0x88) << "a second copy reached the sender";
    EXPECT_EQ(sim->snapshot("A").queued, 0u);

    // Carol hears only the repeater, with her own link quality.
    auto far = c.wait_for(0x88);
    ASSERT_TRUE(far);
    // -7.5 dB * 4 = -30, which is 0xE2 as a byte.
    EXPECT_EQ((*far)[1], 0xE2);
    EXPECT_EQ((*far)[2], static_cast<std::uint8_t>(-110));
    EXPECT_EQ(rx_packet(*far).path, (ByteVec{0xA7}));
}

TEST_F(SimTcp, NameAndTextCuts) {
    auto a = connect("A");
    auto b = connect("B");
    std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 bytes
    ByteVec rename = {0x08};
    rename.insert(rename.end(), long_name.begin(), long_name.end());
    EXPECT_EQ(a.ask(rename), (ByteVec{0x00}));
    auto self = a.ask(app_start()).value();
    EXPECT_EQ(mc::to_string(mc::ByteSpan(self).subspan(58)), long_name.substr(0, 31));

    // The longest text a frame holds. The packet (181 bytes) is too long for
    // the RX log, so it arrives only through the message queue.
    std::string text(169, 't');
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000001, text)), (ByteVec{0x00}));
    // B never asked for a version, so its message comes in the old layout with the text at byte 8.
    ASSERT_TRUE(b.wait_for(0x83));
    auto msg = b.ask({0x0A});
    ASSERT_TRUE(msg);
    ASSERT_EQ((*msg)[0], 0x08);
    std::string got = mc::to_string(mc::ByteSpan(*msg).subspan(8));
    EXPECT_EQ(got.size(), 160u);
    // 31 bytes of name and 2 of separator leave 160 - 33 = 127 letters.
    EXPECT_EQ(got, long_name.substr(0, 31) + ": " + std::string(160 - 33, 't'));
    for (const auto& f : b.collect(50ms)) EXPECT_NE(f[0], 0x88) << "an RX log of a 181-byte packet";

    // The longest text whose packet still shows in the RX log: "<name>: <text>" of 155 bytes.
    std::string fits(155 - 33, 'f');
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000002, fits)), (ByteVec{0x00}));
    auto heard = b.wait_for(0x88);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->size(), 3u + 165u);  // 10 cipher blocks; 11 would make 181
    EXPECT_EQ(rx_text(*heard), long_name.substr(0, 31) + ": " + fits);
}

TEST_F(SimTcp, NewestClientWins) {
    auto first = connect("A");
    ASSERT_TRUE(first.ask(app_start()));
    auto second = connect("A");
    // The radio serves one TCP client at a time, and it is the older connection that has to give
    // way.
    EXPECT_TRUE(first.closed_within(2s));
    EXPECT_TRUE(second.ask(app_start()));
    EXPECT_TRUE(sim->wait_for_log("closed (a newer client connected)", 1s));
}

TEST_F(SimTcp, OutsideTrafficOnDemand) {
    auto a = connect("A");
    // Version 3 puts the path length at byte 5 and the text at byte 11 of the message read below.
    ASSERT_TRUE(a.ask({0x16, 0x03}));
    sim->inject("Public", "W1AW", "v1|101|Tent 1", 1700000500);
    auto heard = a.wait_for(0x88);
    ASSERT_TRUE(heard);
    EXPECT_EQ(rx_text(*heard), "W1AW: v1|101|Tent 1");
    ASSERT_TRUE(a.wait_for(0x83));
    auto msg = a.ask({0x0A}).value();
    EXPECT_EQ(mc::to_string(mc::ByteSpan(msg).subspan(11)), "W1AW: v1|101|Tent 1");
    EXPECT_EQ(msg[5], 0x00) << "heard directly: no hops";
    auto copy = a.wait_for(0x88);
    ASSERT_TRUE(copy) << "the repeater's copy";
    EXPECT_EQ(rx_packet(*copy).path, (ByteVec{0xA7}));

    // A channel A does not have: logged, nothing queued.
    sim->must("inject to=A #elsewhere W1AW not for you");
    auto foreign = a.wait_for(0x88);
    ASSERT_TRUE(foreign);
    // The secret is derived from the channel's name, so the test can read what radio A itself has
    // no key for.
    EXPECT_EQ(rx_text(*foreign, mc::hashtag_channel_secret("#elsewhere")), "W1AW: not for you");
    for (const auto& f : a.collect(100ms)) EXPECT_NE(f[0], 0x83);
    EXPECT_EQ(sim->snapshot("A").queued, 0u);

    // An advert from a station that is not a simulated radio.
    sim->must("advert to=A K1ABC flood");
    auto adv_log = a.wait_for(0x88);
    ASSERT_TRUE(adv_log);
    EXPECT_EQ(rx_packet(*adv_log).payload_type, mc::payload_type::kAdvert);
    auto adv = a.wait_for(0x80);
    ASSERT_TRUE(adv);
    // The code 0x80 and the 32-byte public key of the station.
    EXPECT_EQ(adv->size(), 33u);
}

TEST_F(SimTcp, EachCopyWithItsOwnSignalAndInjectedPaths) {
    auto b = connect("B");
    ASSERT_TRUE(b.ask({0x16, 0x03}));
    // Changes only the way from R1 to B, so the direct copy from A keeps its 7.25 dB and -85 while
    // the repeated one gets the new values.
    sim->must("link R1 B -3.25 -100");
    sim->must("send A 0 two copies");
    auto direct = b.wait_for(0x88);
    auto repeated = b.wait_for(0x88);
    // Both copies are needed before either is dereferenced, so a missing one ends the test here.
    ASSERT_TRUE(direct && repeated);
    EXPECT_EQ((*direct)[1], 0x1D);
    EXPECT_EQ((*direct)[2], 0xAB);
    EXPECT_EQ((*repeated)[1], static_cast<std::uint8_t>(-13));  // -3.25 dB * 4
    EXPECT_EQ((*repeated)[2], static_cast<std::uint8_t>(-100));
    EXPECT_EQ(rx_packet(*repeated).path, (ByteVec{0xA7}));
    ASSERT_TRUE(b.wait_for(0x83));
    EXPECT_EQ(b.ask({0x0A}).value().at(1), 0x1D) << "the message carries the SNR of the first copy heard";

    sim->must("inject to=B path=c3d4 Public W1AW from afar");
    auto far = b.wait_for(0x88);
    ASSERT_TRUE(far);
    EXPECT_EQ(rx_packet(*far).path, (ByteVec{0xC3, 0xD4}));
    ASSERT_TRUE(b.wait_for(0x83));
    auto msg = b.ask({0x0A}).value();
    // The injected path c3d4 holds two one-byte hashes, which the message reports as two hops.
    EXPECT_EQ(msg[5], 0x02);
    EXPECT_EQ(mc::to_string(mc::ByteSpan(msg).subspan(11)), "W1AW: from afar");
}

TEST_F(SimTcp, MutedRadioReadsButDoesNotAnswer) {
    auto a = connect("A");
    sim->mute("A", true);
    // The short limit keeps the test quick, as this request is meant to run out of time.
    EXPECT_FALSE(a.ask(app_start(), 300ms));
    EXPECT_TRUE(sim->wait_for_log("[A] muted: no answer", 1s));
    // The logged request shows that the silence comes from muting and not from a lost frame.
    EXPECT_TRUE(sim->wait_for_log("[A] rx tcp APP_START", 1s));
    sim->mute("A", false);
    EXPECT_TRUE(a.ask(app_start()));
}

TEST_F(SimTcp, LateAnswerStillArrivesInOrder) {
    auto a = connect("A");
    sim->delay("A", 150);
    // Both requests go out before any reply is read, so the second is waiting while the first
    // answer is held back.
    a.send({0x14});
    a.send({0x1F, 0});
    auto first = a.reply();
    auto second = a.reply();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)[0], 0x0C);
    EXPECT_EQ((*second)[0], 0x12);
    EXPECT_NE(sim->command("status").front().find("DELAY=150ms"), std::string::npos);
}

TEST_F(SimTcp, GarbageBetweenFramesLeavesTheFramesIntact) {
    auto a = connect("A");
    sim->garbage("A");
    // After the start byte 3e comes a little-endian length: 00 00 is zero and ff 7f is 32767, far
    // above the 176 bytes a frame may have.
    sim->garbage("A", "3e 00 00 3e ff 7f 01 02");  // start bytes with impossible lengths
    EXPECT_EQ(a.ask({0x1F, 0}).value().size(), 50u);
    // The sum is checked because the decoder may book such bytes under either counter.
    EXPECT_GT(a.decoder().garbage_bytes() + a.decoder().bad_lengths(), 0u);

    sim->must("fault A noisy on");
    // Asked twice, so that the decoder also has to find its way back after a frame it has already
    // read.
    EXPECT_EQ(a.ask({0x14}).value()[0], 0x0C);
    EXPECT_EQ(a.ask({0x14}).value()[0], 0x0C);
}

TEST_F(SimTcp, DropClosesTheConnection) {
    auto a = connect("A");
    ASSERT_TRUE(a.ask(app_start()));
    sim->drop("A");
    EXPECT_TRUE(a.closed_within(2s));
    // The drop ends the connection but not the listener, so a new client gets in.
    auto again = connect("A");
    EXPECT_TRUE(again.ask(app_start()));
}

TEST_F(SimTcp, RefusedRename) {
    auto a = connect("A");
    sim->refuse_rename("A", 5);
    EXPECT_EQ(a.ask({0x08, 'Z', 'e', 'd'}), (ByteVec{0x01, 0x05}));
    EXPECT_EQ(sim->snapshot("A").name, "Alice");
    // An empty optional lifts the refusal, and the same rename then succeeds.
    sim->refuse_rename("A", std::nullopt);
    EXPECT_EQ(a.ask({0x08, 'Z', 'e', 'd'}), (ByteVec{0x00}));
    EXPECT_EQ(sim->snapshot("A").name, "Zed");
}

TEST_F(SimTcp, BadClientBytesNeverStopTheRadio) {
    auto a = connect("A");
    // The WiFi firmware reads a 3-byte header, then skips the length it names
    // when the start byte is wrong, and skips frames longer than 176 bytes.
    a.send_bytes({0x00, 0x02, 0x00, 0xAA, 0xBB});
    // The right start byte with length 255, sent in full by the next line. With fewer bytes the
    // radio would swallow the start of the following command as well.
    a.send_bytes({0x3C, 0xFF, 0x00});
    a.send_bytes(ByteVec(255, 0x41));
    // An ordinary reply shows that the radio is back at a frame boundary.
    EXPECT_EQ(a.ask({0x1F, 0}).value().size(), 50u);
    a.send({0x99, 0x01});
    EXPECT_EQ(a.reply(), (ByteVec{0x01, 0x01}));
}

TEST_F(SimTcp, FirmwareSendQueueDropsFramesInABurst) {
    auto a = connect("A");
    sim->must("fault A tcpqueue 1");
    // RX log and messages-waiting are pushed in one go: the second finds the queue full.
    sim->inject("Public", "W1AW", "burst");
    auto heard = a.wait_for(0x88);
    ASSERT_TRUE(heard);
    EXPECT_TRUE(sim->wait_for_log("[A] tcp send queue full: frame 83 dropped", 2s));
    for (const auto& f : a.collect(100ms)) EXPECT_NE(f[0], 0x83);
    auto msg = a.ask({0x0A});
    ASSERT_TRUE(msg) << "the message itself is still queued on the radio";
    // No version was asked for on this connection, so the text starts at byte 8.
    EXPECT_EQ(mc::to_string(mc::ByteSpan(*msg).subspan(8)), "W1AW: burst");

    // Paced one frame per loop pass, a series of commands still gets every answer.
    sim->must("fault A tcpqueue 4");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.ask({0x14}).value_or(ByteVec{0xFF})[0], 0x0C);
    sim->must("fault A tcpqueue off");
}

TEST_F(SimTcp, ClientsOnEveryRadioAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (const char* id : {"A", "B", "C"}) {
        // The port is looked up here and copied, because the loop variable id is gone by the time
        // the thread may run. Everything else is shared by reference, which holds only because the
        // threads are joined before the function ends.
        threads.emplace_back([&, port = sim->tcp_port(id)] {
            auto c = RawClient::tcp(port);
            for (int i = 0; i < 50; ++i)
                if (c.ask({0x14}).value_or(ByteVec{0xFF})[0] == 0x0C) ++good;
        });
    }
    for (auto& t : threads) t.join();
    // 3 radios times 50 requests; the threads only count, and the check waits until they have all
    // finished.
    EXPECT_EQ(good.load(), 150);
}

}  // namespace
}  // namespace velkor::radiosim::test

namespace velkor::radiosim::test {
namespace {

TEST(SimMesh, RepeaterChainGrowsThePath) {
    // A -> R1 -> R2 -> D: D is out of A's and R1's reach.
    SimConfig cfg;
    // Short air and repeat times keep the two-hop relay quick.
    cfg.airtime_ms = 1;
    cfg.repeat_delay_ms = 1;
    cfg.radios = {parse_radio_def("A:Alice,tcp=0,hears=R1"), parse_radio_def("D:Dave,tcp=0,hears=R2")};
    cfg.repeaters = {parse_repeater_def("R1,hash=a7,hears=A+R2"), parse_repeater_def("R2,hash=b2,hears=R1")};
    RadioSim sim(cfg);
    // Port 0 lets the system choose, so the real port can be asked for only after the start.
    sim.start();
    auto a = RawClient::tcp(sim.tcp_port("A"));
    auto d = RawClient::tcp(sim.tcp_port("D"));
    ASSERT_TRUE(d.ask({0x16, 0x03}));
    ASSERT_EQ(a.ask(send_channel_text(0, 1700000000, "far away")), (ByteVec{0x00}));

    auto heard = d.wait_for(0x88);
    ASSERT_TRUE(heard);
    // Each repeater appends its hash, so the path reads in travel order, R1 before R2.
    EXPECT_EQ(rx_packet(*heard).path, (ByteVec{0xA7, 0xB2}));
    EXPECT_EQ(rx_text(*heard), "Alice: far away");
    ASSERT_TRUE(d.wait_for(0x83));
    auto msg = d.ask({0x0A});
    ASSERT_TRUE(msg);
    EXPECT_EQ((*msg)[5], 0x02) << "two hops in the message frame's path length";

    // Alice hears R1's copy only; R2's copy does not reach her.
    auto echo = a.wait_for(0x88);
    ASSERT_TRUE(echo);
    EXPECT_EQ(rx_packet(*echo).path, (ByteVec{0xA7}));
    // R1 does hear R2's copy; a second log here would mean that it sent the message on again.
    for (const auto& f : a.collect(100ms)) EXPECT_NE(f[0], 0x88);
    sim.stop();
}

TEST(SimMesh, StartFailsClearlyWhenThePortIsTaken) {
    SimConfig cfg;
    cfg.radios = {parse_radio_def("A,tcp=0")};
    RadioSim first(cfg);
    first.start();
    // Port 0 would just get another free port, so the clash needs the number the first simulation
    // really holds.
    cfg.radios[0].tcp_port = first.tcp_port("A");
    RadioSim second(cfg);
    EXPECT_THROW(second.start(), std::system_error);
    EXPECT_FALSE(second.running());
    cfg.radios.push_back(cfg.radios[0]);
    RadioSim twice(cfg);
    // The port is still taken, yet the error is a different one: the doubled radio is rejected as
    // a bad configuration.
    EXPECT_THROW(twice.start(), std::invalid_argument);
}

TEST_F(SimTcp, ASwitchedOffRepeaterSendsNothingOn) {
    auto a = connect("A");
    sim->must("repeater R1 off");
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000000, "Nobody")), (ByteVec{0x00}));
    for (const auto& f : a.collect(150ms)) EXPECT_NE(f[0], 0x88) << "an echo without a repeater";
    sim->must("repeater R1 on");
    // A new timestamp and text make this a fresh message rather than a repeat of the one sent
    // while R1 was off.
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000001, "Again")), (ByteVec{0x00}));
    auto echo = a.wait_for(0x88);
    ASSERT_TRUE(echo);
    EXPECT_EQ(rx_packet(*echo).path, (ByteVec{0xA7}));
    EXPECT_NE(sim->command("repeater R9 on").back().find("error: no repeater 'R9'"), std::string::npos);

    // Held, a repeater keeps its copy until it is released.
    sim->must("repeater R1 hold");
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000002, "Later")), (ByteVec{0x00}));
    for (const auto& f : a.collect(150ms)) EXPECT_NE(f[0], 0x88) << "a held copy was sent";
    sim->must("repeater R1 release");
    auto late = a.wait_for(0x88);
    ASSERT_TRUE(late);
    EXPECT_EQ(rx_text(*late), "Alice: Later");
}

TEST_F(SimTcp, ARadioAwayClosesEveryConnectionUntilItIsBack) {
    auto a = connect("A");
    ASSERT_TRUE(a.ask(app_start()));
    sim->must("fault A away on");
    EXPECT_TRUE(a.closed_within(2s));
    // The port still accepts while the radio is away, so a refusal shows as a connection that is
    // closed at once.
    auto refused = connect("A");
    EXPECT_TRUE(refused.closed_within(2s));
    EXPECT_TRUE(sim->wait_for_log("tcp client refused (radio away)", 1s));
    sim->must("fault A away off");
    auto back = connect("A");
    EXPECT_TRUE(back.ask(app_start()));
}

TEST(SimTcpPathHash, HopsAddAsManyBytesAsTheSenderAsks) {
    SimConfig cfg = fixture_config();
    // The hash size belongs to the radio's definition, so it is set before the simulation is built
    // instead of by a command.
    cfg.radios[0] = parse_radio_def("A:Alice,tcp=0,pathhash=2");
    RadioSim sim(cfg);
    sim.start();
    auto a = RawClient::tcp(sim.tcp_port("A"));
    EXPECT_EQ(a.ask(send_channel_text(0, 1700000000, "Two")), (ByteVec{0x00}));
    auto echo = a.wait_for(0x88);
    ASSERT_TRUE(echo);
    const auto p = rx_packet(*echo);
    EXPECT_EQ(p.hash_size, 2);
    ASSERT_EQ(p.path.size(), 2u);
    EXPECT_EQ(p.path[0], 0xA7);
    // The first byte is R1's usual hash and the second comes from its public key. The key depends
    // only on the name given to Identity, so the test can work it out again.
    EXPECT_EQ(p.path[1], Identity("R1").public_key()[1]);
    sim.stop();
}

}  // namespace
}  // namespace velkor::radiosim::test
