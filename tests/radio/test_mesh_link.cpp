// The CW net link: splitting, repeat suppression and the receive filters (on events made here),
// then connect, fallback, receiving through real RX log pushes, pings, loss and renaming
// against the simulated companion radio.
#include <gtest/gtest.h>

#include <atomic>

#include "radio/air_budget.h"
#include "radio/loss_reason.h"
#include "radio/mesh_link.h"
#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/repeat_window.h"
#include "tests/radio/link_sim.h"
#include "tools/radio_sim/sim_identity.h"

namespace velkor::test {
namespace {

using meshcore::Event;
using meshcore::EventType;

// The sender is what stands before the first ": ", with both parts trimmed, so "ok: more" stays
// whole in the body. A name may have 32 characters at most: with 33, with no name, or with a colon
// that no space follows, the sender is empty and the whole text is the body. The last row has 33
// bytes but 32 characters, which shows that the limit counts characters.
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
    // A failing row is named by its input text, since the rows carry no name of their own.
    for (const auto& c : cases) {
        auto [sender, body] = VelkorTransport::split(c.text);
        EXPECT_EQ(sender, c.sender) << c.text;
        EXPECT_EQ(body, c.body) << c.text;
    }
}

// Sender, body and timestamp together make one transmission, and a missing timestamp matches
// another missing one. A copy renews the window: the one at 1035 is 35 s after the first but 25 s
// after the copy at 1010, so it is still a repeat. At 1065 exactly 30 s have passed since 1035,
// and that already counts as new.
TEST(RepeatWindowTest, CopiesOfOneTransmissionWithinTheWindow) {
    struct Case {
        const char* what;
        Transmission t;
        double at;
        bool repeat;
    } cases[] = {
        {"first", {"K1ABC", "hi", 100}, 1000, false},
        {"copy 10 s later", {"K1ABC", "hi", 100}, 1010, true},
        {"copy 25 s after the last", {"K1ABC", "hi", 100}, 1035, true},
        {"copy 30 s after the last", {"K1ABC", "hi", 100}, 1065, false},
        {"same body, another sender", {"K2XYZ", "hi", 100}, 1066, false},
        {"same text sent again", {"K1ABC", "hi", 101}, 1067, false},
        {"copy of the new one", {"K1ABC", "hi", 101}, 1068, true},
        {"no timestamp", {"K1ABC", "hi", std::nullopt}, 1069, false},
        {"no timestamp again", {"K1ABC", "hi", std::nullopt}, 1070, true},
    };
    // One window takes all the rows in turn, so each result depends on the rows above it;
    // reordering them or inserting one changes what is expected.
    RepeatWindow w;
    for (const auto& c : cases) EXPECT_EQ(w.heard(c.t, c.at), c.repeat) << c.what;
}

// Age alone removes nothing. At time 100 the 200 entries from time 0 are far past the 30 s window
// but stay, because 200 is not above the limit. The 201st entry tips it over, and the next prune
// drops the 200 old ones and keeps the one heard at 90.
TEST(RepeatWindowTest, PrunesOnlyOldTransmissionsAndOnlyWhenFull) {
    RepeatWindow w;
    for (int i = 0; i < 200; ++i) w.heard({"S", std::to_string(i), 1}, 0);
    w.prune(100);
    EXPECT_EQ(w.size(), 200u);  // not above the limit yet
    w.heard({"S", "new", 1}, 90);
    w.prune(100);
    EXPECT_EQ(w.size(), 1u);
    // The survivor must still work as a memory, not just be counted: heard again 10 s later, it is
    // a repeat.
    EXPECT_TRUE(w.heard({"S", "new", 1}, 100));
}

// The limit is in bytes, and a character that would straddle it is left out whole. Sixteen Ö are
// 32 bytes, so a limit of 31 would split the last one and the result is 30 bytes. In "ab€" the
// limit of 4 falls inside the €, which leaves "ab".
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
    // The clock is read through the pointer at each call, so a test can move time after
    // construction; the double it points to must outlive the handler.
    explicit Handler(NetLinkCallbacks cb, int slot, double* clock)
        : VelkorTransport(std::move(cb), params(slot), [clock] { return *clock; }) {}
    using VelkorTransport::on_rxlog;
    // Static, because the constructor calls it for the base class's argument, before the object
    // exists.
    static MeshCoreParams params(int slot) {
        MeshCoreParams p;
        p.channel = slot;
        return p;
    }
};

// A receive-log event for channel text: the payload as the routing capture sees it, the message
// typed as the link reads it.
Event rx(meshcore::ChannelText t) {
    // The order of these calls is the order in which the raw debug line prints the fields, and a
    // field that is not set is left out of it: a text without snr and hops prints as {'message':
    // 'K1: hi'}.
    Record r;
    r.set("message", Value(t.text));
    if (t.chan_name) r.set("chan_name", Value(*t.chan_name));
    if (t.snr) r.set("snr", Value(*t.snr));
    if (t.hops) r.set("path_len", Value(*t.hops));
    Event e{EventType::RX_LOG_DATA, Value(std::move(r))};
    // Moved only here, after the record has taken its copies; moved earlier, the message and the
    // channel name could be empty in the payload.
    e.channel_text = std::move(t);
    return e;
}

// The timestamp defaults to 1, so two calls with the same text make two copies of one
// transmission. A test that wants the second one heard as new has to pass another timestamp.
meshcore::ChannelText text(std::string t, std::optional<int> slot = std::nullopt, std::uint32_t ts = 1) {
    meshcore::ChannelText m;
    m.text = std::move(t);
    m.channel_idx = slot;
    m.sender_timestamp = ts;
    return m;
}

// Without a usable channel name the slot decides: slot 2 is the link's own and passes, slot 3 is
// skipped. An event with neither name nor slot passes too, as "K1: four" shows.
TEST(ReceiveFilterTest, SlotWhenNoChannelName) {
    Lines messages, diags;
    double clock = 1000;
    Handler h({[&](const NetMessage& m) { messages.add(m.sender + "|" + m.text); }, diags.sink(), {}, {}, {}},
              2, &clock);
    h.on_rxlog(rx(text("K1: one", 3)));
    h.on_rxlog(rx(text("K1: two", 2)));
    // A name of blanks only counts as no name, so slot 4 decides and the text is skipped by its
    // slot.
    auto blank_name = text("K1: three", 4);
    blank_name.chan_name = "  ";
    h.on_rxlog(rx(blank_name));
    h.on_rxlog(rx(text("K1: four")));
    // A sender with nothing after it, and a text of blanks, give neither a message nor a
    // diagnostic line.
    h.on_rxlog(rx(text("K1:    ")));
    h.on_rxlog(rx(text("   ")));
    // These three events carry no typed channel text. The last one has a well-formed record with a
    // message in it and is still ignored, because the filter reads the typed message and not the
    // payload.
    h.on_rxlog(Event{EventType::RX_LOG_DATA, Value("not a record")});
    h.on_rxlog(Event{EventType::RX_LOG_DATA, Value()});
    h.on_rxlog(Event{EventType::RX_LOG_DATA, make_record({{"message", Value("K1: untyped")}})});
    const std::vector<std::string> want = {"K1|two", "K1|four"};
    EXPECT_EQ(messages.all(), want);
    EXPECT_TRUE(diags.contains("skip (slot 3): K1: one"));
    EXPECT_TRUE(diags.contains("skip (slot 4): K1: three"));
    EXPECT_TRUE(diags.contains("RX ?  snr=? hops=?  K1: four"));
    // The four lines are the skips of slots 3 and 4 and the receptions of "two" and "four".
    EXPECT_EQ(diags.size(), 4u);  // the empty body leaves no line
}

// The raw line comes before the verdict on the same event. The second event lacks snr and hops but
// has the same sender, body and timestamp at an unmoved clock, so it is a repeat: reception
// details play no part in the comparison. The message callback is left empty on purpose of the
// test's setup, and the reception is still written.
TEST(ReceiveFilterTest, RawDebugShowsEveryPayloadAndEverySkip) {
    Lines diags;
    double clock = 1000;
    Handler h({{}, diags.sink(), {}, {}, {}}, 0, &clock);
    h.set_raw_debug(true);
    auto heard = text("K1: hi");
    heard.snr = 7.25;
    heard.hops = 1;
    h.on_rxlog(rx(heard));
    h.on_rxlog(rx(text("K1: hi")));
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
    // The callbacks capture the fixture, so a link made with them must be gone before the fixture
    // is. The list of received messages is a plain vector filled from the link's side, which is
    // why a test must hold the mutex while it reads it.
    NetLinkCallbacks callbacks() {
        return {[this](const NetMessage& m) {
                    messages.add(m.sender + "|" + m.text);
                    std::lock_guard lock(mu);
                    received.push_back(m);
                },
                diags.sink(),
                [this](const std::string& reason) {
                    // Counted before the reason is added, so a test that has waited for the reason
                    // finds this call already in the count.
                    ++lost_calls;
                    losses.add(reason);
                },
                {},
                [this](bool answering) { answers.add(answering ? "answering" : "silent"); }};
    }
    // Returns a started link. The tests read its node name and channel right away, so they rely on
    // start() coming back only once the connection is up and the channels are read.
    std::unique_ptr<VelkorTransport> link(MeshCoreParams p) {
        auto l =
            std::make_unique<VelkorTransport>(callbacks(), std::move(p), [this] { return clock.load(); });
        l->start();
        return l;
    }

    LinkSim s;
    Lines messages, diags, losses, answers;
    std::mutex mu;
    std::vector<NetMessage> received;
    std::atomic<int> lost_calls{0};
    // Atomic because a test moves the time while a running link may be reading it.
    std::atomic<double> clock{1.7e9};
};

// Radio A has CWNet on slots 2 and 5, and the link takes the lower one.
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

// Both ways of connecting are used at once: A is reached by its port path, B by TCP. B is started
// before A sends, so that it is there to hear the text. The list is declared before B and so
// outlives it, since B's callback writes to it.
TEST_F(MeshLinkTest, ConnectsOverAPseudoTerminalAndSendsToTheOtherStation) {
    MeshCoreParams p;
    p.port = s.sim.pty_path("A");
    p.channel_name = "CWNet";
    auto a = link(p);
    Lines at_b;
    NetLinkCallbacks cb;
    cb.on_message = [&](const NetMessage& m) { at_b.add(m.sender + "|" + m.text); };
    VelkorTransport b(cb, tcp("B"));
    b.start();
    a->send("CQ CQ DE ALICE");
    EXPECT_TRUE(at_b.wait_for("Alice|CQ CQ DE ALICE"));
}

// The channel and label are what the link really uses; the problem is empty when the wanted
// channel was found.
struct FallbackCase {
    std::string name, radio, channel_name;
    int channel;
    std::string label, problem;
};

// GoogleTest finds this by argument type and shows the case's name in its output in place of the
// struct's raw bytes.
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

// Letter case is ignored when no exact name matches, and the label takes the radio's spelling:
// "cwnet" gives "CWNet". "CWNET" matches slots 2 and 5 on A, and the lower one wins. A missing
// channel falls back to slot 0, labelled by its name or, if it has none, as "slot 0"; only a named
// slot is mentioned as the substitute in the problem text.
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

// The clock is moved by hand and real time plays no part in the window, so before each jump the
// test waits until the texts already injected have been handled. A copy read after the jump would
// be measured at the wrong time.
TEST_F(MeshLinkTest, ReceivesNetMessagesOncePerWindow) {
    auto l = link(tcp("A"));
    l->set_raw_debug(true);
    const double t0 = clock;
    std::uint32_t ts = 1700000000;
    // Every call takes a fresh sender timestamp, so nothing sent this way can pass for a copy of
    // an earlier text.
    auto inject = [&](const std::string& channel, const std::string& station, const std::string& text) {
        s.sim.inject(channel, station, text, ++ts);
    };
    // Copies of one transmission: the same sender timestamp, heard again through a repeater.
    const std::uint32_t first = ts + 1;
    auto copy = [&](const std::string& station, const std::string& text, const std::string& path) {
        s.sim.must("inject ts=" + std::to_string(first) + " path=" + path + " CWNet " + station + " " + text);
    };

    inject("CWNet", "K1ABC", "hello there");
    ASSERT_TRUE(messages.wait_for("K1ABC|hello there"));
    EXPECT_TRUE(diags.wait_for("RX CWNet  snr=7.25 hops=0  K1ABC: hello there"));

    clock = t0 + 10;
    copy("K1ABC", "hello there", "c3");
    ASSERT_TRUE(diags.wait_for("skip (repeat copy): K1ABC: hello there"));
    // The window now runs from this copy. It gets no wait of its own; the wait for W2DEF, injected
    // after it, covers it. Were it read only after the jump to t0 + 65, it would lie 55 s after
    // the copy at t0 + 10 and pass as a message.
    clock = t0 + 35;  // 25 s after the last copy
    copy("K1ABC", "hello there", "c3d4");
    copy("W2DEF", "hello there", "c3");  // another sender: passes
    ASSERT_TRUE(messages.wait_for("W2DEF|hello there"));
    // The radio queued it too (new to the radio): its copy from the queue is merged before the
    // clock moves on.
    ASSERT_TRUE(diags.wait_for("skip (repeat copy): W2DEF: hello there"));
    clock = t0 + 65;  // 30 s after the last copy
    copy("K1ABC", "hello there", "d4");
    // Waiting for the text would succeed at once, because the same line is in the list from the
    // first reception; only the count shows that it came a second time.
    ASSERT_TRUE(eventually([&] { return messages.size() == 3; }));

    inject("CWNet", "Alice", "my own words");  // own echo
    ASSERT_TRUE(diags.wait_for("skip (own echo): Alice: my own words"));
    inject("CWNet", "alice", "not me");  // case matters
    ASSERT_TRUE(messages.wait_for("alice|not me"));
    inject("Other", "K1ABC", "wrong net");
    ASSERT_TRUE(diags.wait_for("skip (channel Other): K1ABC: wrong net"));
    // One character over the name limit, so no sender is split off: the text is kept whole and the
    // sender is shown as "?".
    inject("CWNet", std::string(33, 'L'), "long name");
    ASSERT_TRUE(messages.wait_for("?|" + std::string(33, 'L') + ": long name"));

    const std::vector<std::string> want = {"K1ABC|hello there", "W2DEF|hello there", "K1ABC|hello there",
                                           "alice|not me", "?|" + std::string(33, 'L') + ": long name"};
    EXPECT_EQ(messages.all(), want);
}

// A station that sends the same text again is heard again; the repeaters' copies of each
// transmission are not.
TEST_F(MeshLinkTest, ARepeatedTransmissionPassesItsCopiesDoNot) {
    // The eight rows hold five timestamps, which makes five messages before END. "R a third time"
    // has travelled a hop and still passes, since the path does not make a copy; the timestamp
    // does. The last row repeats the first R after two newer ones, so the window must remember
    // transmissions one by one and not just the latest.
    auto l = link(tcp("A"));
    struct Heard {
        const char* what;
        double at;  // seconds after the start
        std::uint32_t ts;
        const char* path;  // hops already travelled ("-" for none)
        const char* text;
    } sequence[] = {
        {"QRZ? sent", 0, 1700000100, "-", "QRZ?"},
        {"its copy through one repeater", 1, 1700000100, "c3", "QRZ?"},
        {"QRZ? sent again", 5, 1700000105, "-", "QRZ?"},
        {"the second one's copy", 6, 1700000105, "c3d4", "QRZ?"},
        {"R", 8, 1700000108, "-", "R"},
        {"R again", 9, 1700000109, "-", "R"},
        {"R a third time", 10, 1700000110, "c3", "R"},
        {"a copy of the first R", 11, 1700000108, "d4", "R"},
    };
    const double t0 = clock;
    for (const auto& h : sequence) {
        // No wait is needed between the rows: they span 11 s, well inside the 30 s window, so a
        // text read a little late gets the same verdict.
        clock = t0 + h.at;
        std::string opts = "ts=" + std::to_string(h.ts);
        if (std::string(h.path) != "-") opts += std::string(" path=") + h.path;
        s.sim.must("inject " + opts + " CWNet K1ABC " + h.text);
    }
    // Sent last as a marker: once it has arrived, the texts before it have been dealt with and the
    // list can be compared as complete.
    s.sim.inject("CWNet", "K1ABC", "END", 1700000200);
    ASSERT_TRUE(messages.wait_for("K1ABC|END"));
    const std::vector<std::string> want = {"K1ABC|QRZ?", "K1ABC|QRZ?", "K1ABC|R",
                                           "K1ABC|R",    "K1ABC|R",    "K1ABC|END"};
    EXPECT_EQ(messages.all(), want);
}

// A channel text whose packet is too long for the radio's receive log reaches the link through
// the radio's message queue, once.
struct LongCase {
    std::string name;
    std::size_t bytes;  // of "K1ABC: text", as the sending radio composes it
    std::string path;   // hops already travelled
};

void PrintTo(const LongCase& c, std::ostream* os) {
    *os << c.name;
}

class LongMessageTest : public MeshLinkTest, public ::testing::WithParamInterface<LongCase> {};

TEST_P(LongMessageTest, ArrivesThroughTheQueueOnce) {
    const auto& c = GetParam();
    auto l = link(tcp("A"));
    // The count of logged texts at the end relies on the RX-RAW lines, which need raw debug.
    l->set_raw_debug(true);
    // "K1ABC: " takes 7 bytes, so the body gets the rest: 153 for a case of 160. Every tenth
    // character is a space, but never the last one, because the link trims the body and the
    // comparison would fail. With 157 bytes the last index would be 149, where the second
    // condition puts an X.
    std::string body;
    for (std::size_t i = 0; body.size() < c.bytes - 7; ++i)
        body += (i % 10 == 9 && body.size() < c.bytes - 8) ? ' ' : 'X';
    std::string opts = "ts=1700000300";
    if (!c.path.empty()) opts += " path=" + c.path;
    s.sim.must("inject " + opts + " CWNet K1ABC " + body);
    ASSERT_TRUE(messages.wait_for("K1ABC|" + body));
    s.sim.inject("CWNet", "K1ABC", "END", 1700000301);
    ASSERT_TRUE(messages.wait_for("K1ABC|END"));
    const std::vector<std::string> want = {"K1ABC|" + body, "K1ABC|END"};
    EXPECT_EQ(messages.all(), want);
    // The premise: the radio logged only the short one.
    int logged = 0;
    // A search backwards from position 0 can match only at the start of the line. The single line
    // expected is END's, so the long text did not come by the receive log.
    for (const auto& d : diags.all()) logged += d.rfind("RX-RAW", 0) == 0;
    EXPECT_EQ(logged, 1);
}

// The third text is shorter than the second, but its path of nine one-byte hops travels in the
// same packet and takes up room too.
INSTANTIATE_TEST_SUITE_P(Cases, LongMessageTest,
                         ::testing::Values(LongCase{"Bytes160", 160, ""}, LongCase{"Bytes156", 156, ""},
                                           LongCase{"Bytes150AfterNineRepeaters", 150, "c1c2c3c4c5c6c7c8c9"}),
                         [](const auto& info) { return info.param.name; });

// What reached the radio while no client was connected is fetched once the link connects:
// the net's messages as earlier traffic with the sender's time, another net's skipped, and a
// direct message passed on as one. What comes afterwards is live again.
TEST_F(MeshLinkTest, MessagesQueuedWhileAwayAreEarlierTraffic) {
    // Injected before any link exists, so the radio has no client to pass them to and keeps them
    // in its queue.
    s.sim.inject("CWNet", "K1ABC", "FIRST WHILE AWAY", 1700000400);
    s.sim.inject("Other", "K1ABC", "OTHER NET", 1700000401);
    s.sim.inject("CWNet", "W2DEF", "SECOND WHILE AWAY", 1700000402);
    ASSERT_TRUE(eventually([&] { return s.sim.snapshot("A").queued == 3; }));  // after their air time
    s.sim.must("direct ts=1700000403 A B PSE QSL");
    ASSERT_EQ(s.sim.snapshot("A").queued, 4u);

    auto l = link(tcp("A"));
    ASSERT_TRUE(eventually([&] { return messages.size() == 3; }));
    // The queued text is skipped by its slot number, while a live one from the same channel is
    // skipped by name, as "channel Other".
    EXPECT_TRUE(diags.wait_for("skip (slot 3): K1ABC: OTHER NET"));
    s.sim.inject("CWNet", "K1ABC", "NOW LIVE", 1700000500);
    ASSERT_TRUE(messages.wait_for("K1ABC|NOW LIVE"));
    EXPECT_TRUE(eventually([&] { return s.sim.snapshot("A").queued == 0; }));

    const radiosim::Identity bob_radio("B");
    // A direct message carries no name in its text, so its sender is given as the first 6 bytes of
    // the public key, in 12 hex digits.
    const std::string bob = meshcore::to_hex(meshcore::ByteSpan(bob_radio.public_key().data(), 6));
    struct Want {
        std::string sender, text;
        bool direct, earlier;
        std::uint32_t ts;
    } want[] = {
        {"K1ABC", "FIRST WHILE AWAY", false, true, 1700000400},
        {"W2DEF", "SECOND WHILE AWAY", false, true, 1700000402},
        {bob, "PSE QSL", true, true, 1700000403},
        {"K1ABC", "NOW LIVE", false, false, 1700000500},
    };
    std::lock_guard lock(mu);
    // An assertion that ends the test, since the loop below indexes the expected rows by the
    // received count.
    ASSERT_EQ(received.size(), std::size(want));
    for (std::size_t i = 0; i < received.size(); ++i) {
        const auto& m = received[i];
        EXPECT_EQ(m.sender, want[i].sender) << i;
        EXPECT_EQ(m.text, want[i].text) << i;
        EXPECT_EQ(m.direct, want[i].direct) << i;
        EXPECT_EQ(m.earlier, want[i].earlier) << i;
        EXPECT_EQ(m.sender_timestamp, want[i].ts) << i;
        if (!m.direct) {
            // The hash is taken over the text as it was on the air, with the sender put back in
            // front, such as "K1ABC: NOW LIVE". Direct messages are left out of this check.
            EXPECT_EQ(m.msg_hash, meshcore::message_hash(m.sender_timestamp, m.sender + ": " + m.text)) << i;
        }
    }
}

// The answer callback tells changes only, starting from "answering". The first good ping therefore
// adds nothing, the missed one adds "silent", and however many pings it takes after the radio is
// unmuted, "answering" is added once.
TEST_F(MeshLinkTest, PingAnswersAndMisses) {
    auto l = link(tcp("A"));
    l->set_raw_debug(true);
    EXPECT_TRUE(l->ping());
    EXPECT_TRUE(diags.contains("ping ok: BATTERY {'level': 4012"));
    EXPECT_EQ(answers.size(), 0u);  // only changes are told
    s.sim.mute("A", true);
    EXPECT_FALSE(l->ping());
    EXPECT_TRUE(diags.contains("ping: no answer (no_event_received)"));
    EXPECT_EQ(answers.all(), std::vector<std::string>{"silent"});
    EXPECT_TRUE(diags.contains("the radio is not answering"));
    s.sim.mute("A", false);
    EXPECT_TRUE(eventually([&] { return l->ping(); }));
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"silent", "answering"}));
    EXPECT_TRUE(diags.contains("the radio answers again"));
}

// A piece the radio leaves unanswered says at once that the radio is silent, before the piece's
// own outcome is told; the next reply says it answers again.
TEST_F(MeshLinkTest, AnUnansweredPieceToldAsSilence) {
    // The outcome is put into the same list as the silence, because two separate lists could not
    // show which came first.
    auto l = link(tcp("A"));
    s.sim.mute("A", true);
    Lines outcomes;
    // The order of the two is noted before the outcome that the test waits for.
    l->send("ARE YOU THERE", [&](const SendResult& r) {
        answers.add("outcome");
        outcomes.add(r.accepted ? "accepted" : r.reason);
    });
    ASSERT_TRUE(outcomes.wait_for("no answer from the radio"));
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"silent", "outcome"}));
    s.sim.mute("A", false);
    l->send("BACK AGAIN", [&](const SendResult& r) { outcomes.add(r.accepted ? "accepted" : r.reason); });
    ASSERT_TRUE(outcomes.wait_for("accepted"));
    // Read as soon as the piece is accepted, so the return of the radio must be told before that
    // outcome, just as the silence was.
    EXPECT_EQ(answers.all(), (std::vector<std::string>{"silent", "outcome", "answering"}));
}

// The start of the code picks the words for TCP, serial or Bluetooth. Detail after a write
// failure's colon is kept in brackets, and so is a code that is not known, so nothing the client
// reported gets lost; an empty code gives the general sentence without brackets.
TEST(LossReasonTest, ClientCodesInPlainWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"tcp_disconnect", "the radio closed the connection"},
        {"serial_disconnect", "the radio's serial port closed (unplugged?)"},
        {"ble_disconnect", "the Bluetooth connection to the radio dropped"},
        {"tcp_transport_lost", "the connection to the radio broke"},
        {"serial_transport_lost", "the radio's serial port broke"},
        {"ble_transport_lost", "the Bluetooth connection to the radio broke"},
        {"tcp_write_failed: Broken pipe", "the connection to the radio failed while sending (Broken pipe)"},
        {"tcp_no_response", "radio stopped answering"},
        {"manual_disconnect", "the connection was closed here"},
        {"", "the connection to the radio ended"},
        {"odd_thing", "the connection to the radio ended (odd_thing)"},
    };
    for (const auto& [code, words] : cases) EXPECT_EQ(loss_reason(code), words) << code;
}

// After the loss a ping fails and a rename is refused, both without a new line. A second mark_lost
// and the stop must not call the loss callback again, so the count is read only after both.
TEST_F(MeshLinkTest, DisconnectIsReportedOnceAndLatches) {
    auto l = link(tcp("A"));
    s.sim.drop("A");
    ASSERT_TRUE(losses.wait_for("the radio closed the connection"));
    EXPECT_TRUE(l->lost());
    const std::string reason = losses.all().front();
    EXPECT_EQ(reason, "the radio closed the connection");
    // The client's code is kept for the debug lines.
    EXPECT_TRUE(diags.contains("connection ended (tcp_disconnect)"));
    EXPECT_TRUE(diags.contains("LOST: " + reason));
    const std::size_t lines = diags.size();
    EXPECT_FALSE(l->ping());
    EXPECT_EQ(l->set_name("K1ABC"), std::make_pair(false, std::string("not connected")));
    EXPECT_EQ(diags.size(), lines);  // no ping diagnostic after the loss
    l->mark_lost("again");
    l->stop();
    EXPECT_EQ(lost_calls.load(), 1);
}

// The link's own stop ends its connection too: written as closed here, never as a loss.
TEST_F(MeshLinkTest, StopIsNotWrittenAsALoss) {
    // Both lines are looked for right after stop(), which therefore has to have ended the
    // connection when it returns.
    auto l = link(tcp("A"));
    l->stop();
    EXPECT_TRUE(diags.contains("connection ended (manual_disconnect)"));
    EXPECT_TRUE(diags.contains("closed: the connection was closed here"));
    EXPECT_FALSE(diags.contains("LOST:"));
}

TEST_F(MeshLinkTest, RenameCutsToWhatTheRadioKeeps) {
    auto l = link(tcp("A"));
    EXPECT_EQ(l->set_name("   "), std::make_pair(false, std::string("no name given")));

    // 6 + 34 = 40 bytes, of which 31 are kept: "K1ABC-" and 25 of the Z. The returned name, the
    // link's node name and the radio's own must all be the cut one, since the link tells its own
    // echoes by this name.
    const std::string forty = "K1ABC-" + std::string(34, 'Z');
    auto [ok, name] = l->set_name(forty);
    EXPECT_TRUE(ok);
    EXPECT_EQ(name, forty.substr(0, 31));
    EXPECT_EQ(l->node_name(), forty.substr(0, 31));
    EXPECT_EQ(s.sim.snapshot("A").name, forty.substr(0, 31));
    EXPECT_TRUE(s.sim.wait_for_log("[A] rx tcp SEND_SELF_ADVERT", 10s).has_value());
    EXPECT_TRUE(diags.contains("radio renamed to '" + forty.substr(0, 31) + "'"));

    // The limit of 31 bytes falls inside the sixteenth Ö, so 15 of them remain, 30 bytes. The
    // blanks around the name are not kept.
    std::string oe;
    for (int i = 0; i < 16; ++i) oe += "\xc3\x96";  // 32 bytes of Ö
    auto [ok2, name2] = l->set_name(" " + oe + " ");
    EXPECT_TRUE(ok2);
    EXPECT_EQ(name2, oe.substr(0, 30));
    EXPECT_EQ(s.sim.snapshot("A").name, oe.substr(0, 30));

    // On a refusal the second value holds the reason instead of a name, and the link goes on using
    // the name from the last rename that worked.
    s.sim.must("fault A rename refuse");
    auto [ok3, why] = l->set_name("W1AW");
    EXPECT_FALSE(ok3);
    EXPECT_EQ(why.rfind("radio refused the rename ({'error_code': 5", 0), 0u) << why;
    EXPECT_EQ(l->node_name(), oe.substr(0, 30));
}

}  // namespace
}  // namespace velkor::test

namespace velkor::test {
namespace {

// Name, ": " and piece together may take 155 bytes: 5 + 2 + 148 for Alice, 31 + 2 + 122 for the
// longest name. That is one byte below the 156 that LongMessageTest finds too long for the receive
// log.
TEST(AirBudgetTest, PiecesFitAfterTheNodeName) {
    EXPECT_EQ(air_budget("Alice"), 148u);
    EXPECT_EQ(air_budget(std::string(31, 'N')), 122u);
    EXPECT_EQ(fit_on_air("  short text ", "Alice"), std::vector<std::string>{"short text"});

    // The words "W0 W1 ..." grow to 133 bytes, too many for one piece of 122 and few enough for
    // two. The cut falls on a space, which is dropped, so joining the pieces with one space gives
    // the text back.
    std::string words;
    for (int i = 0; words.size() < 130; ++i) words += (i ? " " : "") + std::string("W") + std::to_string(i);
    const std::string name(31, 'N');
    auto pieces = fit_on_air(words, name);
    ASSERT_EQ(pieces.size(), 2u);
    std::string joined = pieces[0] + " " + pieces[1];
    EXPECT_EQ(joined, words);
    for (const auto& p : pieces) EXPECT_LE(p.size(), 122u);

    // One long word is cut at a character boundary; nothing is lost.
    std::string oe;
    // With no space to cut at, the first piece takes 61 of the 70 Ö, 122 bytes, and the second the
    // other 18 bytes. Here the pieces join without a space, because none was removed.
    for (int i = 0; i < 70; ++i) oe += "\xc3\x96";  // 140 bytes
    auto cut = fit_on_air(oe, name);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].size(), 122u);
    EXPECT_EQ(cut[0] + cut[1], oe);
}

}  // namespace
}  // namespace velkor::test
