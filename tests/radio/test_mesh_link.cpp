// The CW net link: splitting, repeat suppression and the receive filters (on events made here),
// then connect, fallback, receiving through real RX log pushes, pings, loss and renaming
// against the simulated companion radio.
#include <gtest/gtest.h>

#include <atomic>

#include "radio/mesh_link.h"
#include "radio/repeat_window.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

using meshcore::Event;
using meshcore::EventType;

TEST(SplitTest, SenderAndBody) {
    struct Case {
        std::string text, sender, body;
    } cases[] = {
        {"K1ABC: hello there", "K1ABC", "hello there"},
        {": hi", "", ": hi"},
        {std::string(32, 'N') + ": x", std::string(32, 'N'), "x"},
        {std::string(33, 'N') + ": x", "", std::string(33, 'N') + ": x"},
        {"A:B", "", "A:B"},
        {"  K1ABC :  spaced  ", "K1ABC", "spaced"},
        {"K1ABC:    ", "K1ABC", ""},
        {"Ünïcödé Ñame: ok: more", "Ünïcödé Ñame", "ok: more"},
        {std::string(16, 'x') + "\xc3\x96" + std::string(15, 'y') + ": 32 characters",
         std::string(16, 'x') + "\xc3\x96" + std::string(15, 'y'), "32 characters"},
    };
    for (const auto& c : cases) {
        auto [sender, body] = VelkorTransport::split(c.text);
        EXPECT_EQ(sender, c.sender) << c.text;
        EXPECT_EQ(body, c.body) << c.text;
    }
}

TEST(RepeatWindowTest, CopiesRefreshTheWindow) {
    RepeatWindow w;
    EXPECT_FALSE(w.heard("K1ABC", "hi", 1000));
    EXPECT_TRUE(w.heard("K1ABC", "hi", 1010));   // 10 s later
    EXPECT_TRUE(w.heard("K1ABC", "hi", 1035));   // 25 s after the second, 35 after the first
    EXPECT_FALSE(w.heard("K1ABC", "hi", 1065));  // 30 s after the last copy
    EXPECT_FALSE(w.heard("K2XYZ", "hi", 1066));  // same body, another sender
}

TEST(RepeatWindowTest, PrunesOnlyOldPairsAndOnlyWhenFull) {
    RepeatWindow w;
    for (int i = 0; i < 200; ++i) w.heard("S", std::to_string(i), 0);
    w.prune(100);
    EXPECT_EQ(w.size(), 200u);  // not above the limit yet
    w.heard("S", "new", 90);
    w.prune(100);
    EXPECT_EQ(w.size(), 1u);
    EXPECT_TRUE(w.heard("S", "new", 100));
}

TEST(Utf8CutTest, CutsOnACharacterBoundary) {
    EXPECT_EQ(utf8_cut("abc", 31), "abc");
    EXPECT_EQ(utf8_cut(std::string(40, 'A'), 31), std::string(31, 'A'));
    std::string oe;
    for (int i = 0; i < 16; ++i) oe += "\xc3\x96";  // Ö, two bytes each
    EXPECT_EQ(utf8_cut(oe, 31).size(), 30u);
    EXPECT_EQ(utf8_cut("ab\xe2\x82\xac", 4), "ab");  // € needs three
}

// The receive handler on events made here (a link that is not started has no loop: the test
// thread stands in for it).
class Handler : public VelkorTransport {
public:
    explicit Handler(NetLinkCallbacks cb, int slot, double* clock)
        : VelkorTransport(std::move(cb), params(slot), [clock] { return *clock; }) {}
    using VelkorTransport::on_rxlog;
    static MeshCoreParams params(int slot) {
        MeshCoreParams p;
        p.channel = slot;
        return p;
    }
};

Event rx(Value payload) {
    return Event{EventType::RX_LOG_DATA, std::move(payload)};
}

TEST(ReceiveFilterTest, SlotFieldsWhenNoChannelName) {
    Lines messages, diags;
    double clock = 1000;
    Handler h(
        {[&](const std::string& s, const std::string& t) { messages.add(s + "|" + t); }, diags.sink(), {}}, 2,
        &clock);
    h.on_rxlog(rx(make_record({{"message", Value("K1: one")}, {"channel_idx", Value(3)}})));
    h.on_rxlog(rx(make_record({{"message", Value("K1: two")}, {"chan_idx", Value(2)}})));
    h.on_rxlog(rx(make_record(
        {{"message", Value("K1: three")}, {"channel_idx", Value("3")}, {"channel_index", Value(4)}})));
    h.on_rxlog(rx(make_record({{"message", Value("K1: four")}})));
    h.on_rxlog(rx(make_record({{"message", Value("K1:    ")}})));
    h.on_rxlog(rx(make_record({{"message", Value("   ")}})));
    h.on_rxlog(rx(Value("not a record")));
    h.on_rxlog(rx(Value()));
    const std::vector<std::string> want = {"K1|two", "K1|four"};
    EXPECT_EQ(messages.all(), want);
    EXPECT_TRUE(diags.contains("skip (slot 3): K1: one"));
    EXPECT_TRUE(diags.contains("skip (slot 4): K1: three"));
    EXPECT_TRUE(diags.contains("RX ?  snr=? hops=?  K1: four"));
    EXPECT_EQ(diags.size(), 4u);  // the empty body leaves no line
}

TEST(ReceiveFilterTest, RawDebugShowsEveryPayloadAndEverySkip) {
    Lines diags;
    double clock = 1000;
    Handler h({{}, diags.sink(), {}}, 0, &clock);
    h.set_raw_debug(true);
    h.on_rxlog(rx(make_record({{"message", Value("K1: hi")}, {"snr", Value(7.25)}, {"path_len", Value(1)}})));
    h.on_rxlog(rx(make_record({{"message", Value("K1: hi")}})));
    const std::vector<std::string> want = {"RX-RAW {'message': 'K1: hi', 'snr': 7.25, 'path_len': 1}",
                                           "RX ?  snr=7.25 hops=1  K1: hi", "RX-RAW {'message': 'K1: hi'}",
                                           "skip (repeat copy): K1: hi"};
    EXPECT_EQ(diags.all(), want);
}

// ---- against the simulated radio ---------------------------------------------------------

class MeshLinkTest : public ::testing::Test {
protected:
    MeshCoreParams tcp(const std::string& id, const std::string& channel = "CWNet") {
        MeshCoreParams p;
        p.tcp_host = "127.0.0.1";
        p.tcp_port = Value(s.sim.tcp_port(id));
        p.channel_name = channel;
        return p;
    }
    NetLinkCallbacks callbacks() {
        return {
            [this](const std::string& sender, const std::string& text) { messages.add(sender + "|" + text); },
            diags.sink(),
            [this](const std::string& reason) {
                ++lost_calls;
                losses.add(reason);
            }};
    }
    std::unique_ptr<VelkorTransport> link(MeshCoreParams p) {
        auto l =
            std::make_unique<VelkorTransport>(callbacks(), std::move(p), [this] { return clock.load(); });
        l->start();
        return l;
    }

    LinkSim s;
    Lines messages, diags, losses;
    std::atomic<int> lost_calls{0};
    std::atomic<double> clock{1.7e9};
};

TEST_F(MeshLinkTest, ConnectsOverTcp) {
    auto l = link(tcp("A"));
    EXPECT_EQ(l->node_name(), "Alice");
    EXPECT_EQ(l->channel(), 2);
    EXPECT_EQ(l->channel_label(), "CWNet");
    EXPECT_EQ(l->channel_problem(), "");
    EXPECT_TRUE(
        diags.contains("connected: node='Alice' channel='CWNet' (slot 2)  radio channels=[(0, 'Public'), "
                       "(2, 'CWNet'), (3, 'Other'), (5, 'CWNet')]"));
}

TEST_F(MeshLinkTest, ConnectsOverAPseudoTerminalAndSendsToTheOtherStation) {
    MeshCoreParams p;
    p.port = s.sim.pty_path("A");
    p.channel_name = "CWNet";
    auto a = link(p);
    Lines at_b;
    NetLinkCallbacks cb;
    cb.on_message = [&](const std::string& sender, const std::string& text) {
        at_b.add(sender + "|" + text);
    };
    VelkorTransport b(cb, tcp("B"));
    b.start();
    a->send("CQ CQ DE ALICE");
    EXPECT_TRUE(at_b.wait_for("Alice|CQ CQ DE ALICE"));
}

struct FallbackCase {
    std::string name, radio, channel_name;
    int channel;
    std::string label, problem;
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelFallbackTest : public MeshLinkTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ChannelFallbackTest, SlotLabelAndProblem) {
    const auto& c = GetParam();
    auto l = link(tcp(c.radio, c.channel_name));
    EXPECT_EQ(l->channel(), c.channel);
    EXPECT_EQ(l->channel_label(), c.label);
    EXPECT_EQ(l->channel_problem(), c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelFallbackTest,
    ::testing::Values(FallbackCase{"OtherCaseFound", "U", "cwnet", 4, "CWNet", ""},
                      FallbackCase{"OtherCaseOnTwoSlots", "A", "CWNET", 2, "CWNet", ""},
                      FallbackCase{"MissingSlotZeroUnnamed", "U", "Missing", 0, "slot 0",
                                   "Channel 'Missing' is not on this radio.  Radio has: CWNet"},
                      FallbackCase{
                          "MissingSlotZeroNamed", "A", "Missing", 0, "Public",
                          "Channel 'Missing' is not on this radio - using 'Public' instead.  Radio has: "
                          "Public, CWNet, Other, CWNet"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MeshLinkTest, ReceivesNetMessagesOncePerWindow) {
    auto l = link(tcp("A"));
    l->set_raw_debug(true);
    const double t0 = clock;
    std::uint32_t ts = 1700000000;
    auto inject = [&](const std::string& channel, const std::string& station, const std::string& text) {
        s.sim.inject(channel, station, text, ++ts);
    };

    inject("CWNet", "K1ABC", "hello there");
    ASSERT_TRUE(messages.wait_for("K1ABC|hello there"));
    EXPECT_TRUE(diags.wait_for("RX CWNet  snr=7.25 hops=0  K1ABC: hello there"));

    clock = t0 + 10;
    inject("CWNet", "K1ABC", "hello there");
    ASSERT_TRUE(diags.wait_for("skip (repeat copy): K1ABC: hello there"));
    clock = t0 + 35;  // 25 s after the last copy
    inject("CWNet", "K1ABC", "hello there");
    inject("CWNet", "W2DEF", "hello there");  // another sender: passes
    ASSERT_TRUE(messages.wait_for("W2DEF|hello there"));
    clock = t0 + 65;  // 30 s after the last copy
    inject("CWNet", "K1ABC", "hello there");
    ASSERT_TRUE(eventually([&] { return messages.size() == 3; }));

    inject("CWNet", "Alice", "my own words");  // own echo
    ASSERT_TRUE(diags.wait_for("skip (own echo): Alice: my own words"));
    inject("CWNet", "alice", "not me");  // case matters
    ASSERT_TRUE(messages.wait_for("alice|not me"));
    inject("Other", "K1ABC", "wrong net");
    ASSERT_TRUE(diags.wait_for("skip (channel Other): K1ABC: wrong net"));
    inject("CWNet", std::string(33, 'L'), "long name");
    ASSERT_TRUE(messages.wait_for("?|" + std::string(33, 'L') + ": long name"));

    const std::vector<std::string> want = {"K1ABC|hello there", "W2DEF|hello there", "K1ABC|hello there",
                                           "alice|not me", "?|" + std::string(33, 'L') + ": long name"};
    EXPECT_EQ(messages.all(), want);
}

TEST_F(MeshLinkTest, PingAnswersAndMisses) {
    auto l = link(tcp("A"));
    l->set_raw_debug(true);
    EXPECT_TRUE(l->ping());
    EXPECT_TRUE(diags.contains("ping ok: BATTERY {'level': 4012"));
    s.sim.mute("A", true);
    EXPECT_FALSE(l->ping());
    EXPECT_TRUE(diags.contains("ping: no answer (no_event_received)"));
    s.sim.mute("A", false);
    EXPECT_TRUE(eventually([&] { return l->ping(); }));
}

TEST_F(MeshLinkTest, DisconnectIsReportedOnceAndLatches) {
    auto l = link(tcp("A"));
    s.sim.drop("A");
    ASSERT_TRUE(losses.wait_for("radio disconnected ("));
    EXPECT_TRUE(l->lost());
    const std::string reason = losses.all().front();
    EXPECT_TRUE(diags.contains("LOST: " + reason));
    const std::size_t lines = diags.size();
    EXPECT_FALSE(l->ping());
    EXPECT_EQ(l->set_name("K1ABC"), std::make_pair(false, std::string("not connected")));
    EXPECT_EQ(diags.size(), lines);  // no ping diagnostic after the loss
    l->mark_lost("again");
    l->stop();
    EXPECT_EQ(lost_calls.load(), 1);
}

TEST_F(MeshLinkTest, RenameCutsToWhatTheRadioKeeps) {
    auto l = link(tcp("A"));
    EXPECT_EQ(l->set_name("   "), std::make_pair(false, std::string("no name given")));

    const std::string forty = "K1ABC-" + std::string(34, 'Z');
    auto [ok, name] = l->set_name(forty);
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, forty.substr(0, 31));
    EXPECT_EQ(l->node_name(), forty.substr(0, 31));
    EXPECT_EQ(s.sim.snapshot("A").name, forty.substr(0, 31));
    EXPECT_TRUE(s.sim.wait_for_log("[A] rx tcp SEND_SELF_ADVERT", 10s).has_value());
    EXPECT_TRUE(diags.contains("radio renamed to '" + forty.substr(0, 31) + "'"));

    std::string oe;
    for (int i = 0; i < 16; ++i) oe += "\xc3\x96";  // 32 bytes of Ö
    auto [ok2, name2] = l->set_name(" " + oe + " ");
    EXPECT_TRUE(ok2);
    EXPECT_EQ(name2, oe.substr(0, 30));
    EXPECT_EQ(s.sim.snapshot("A").name, oe.substr(0, 30));

    s.sim.must("fault A rename refuse");
    auto [ok3, why] = l->set_name("W1AW");
    EXPECT_FALSE(ok3);
    EXPECT_EQ(why.rfind("radio refused the rename ({'error_code': 5", 0), 0u) << why;
    EXPECT_EQ(l->node_name(), oe.substr(0, 30));
}

}  // namespace
}  // namespace velkor::test
