// The MeshChat and relay transports against real HTTP servers on loopback (a fake MeshChat
// node and a fake relay that checks the token and keeps a cursor).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_meshchat.h"
#include "support/http_test_server.h"
#include "support/transport_test_support.h"
#include "sync/meshcore/mesh_debug_log.h"
#include "sync/recording_transport.h"
#include "sync/transports/cell_transport.h"
#include "sync/transports/gateway_transport.h"
#include "sync/transports/meshchat_transport.h"

namespace velkor {
namespace {

using json = nlohmann::ordered_json;
using testing::eventually;
using testing::FakeMeshChat;
using testing::FakeRelay;
using testing::HttpExchange;
using testing::LineSink;
using testing::settle;

// Every debug line written while it lives.
class LogCapture {
public:
    // The observer runs on whichever thread writes the log line, including a transport's sender
    // and poller, so the list is guarded by the mutex.
    LogCapture() {
        dlog_observe([this](const std::string& l) {
            std::lock_guard lock(m_);
            lines_.push_back(l);
        });
    }
    // The observer holds `this`, so it is replaced by an empty one before the mutex and the list
    // go away.
    ~LogCapture() { dlog_observe({}); }
    // Returns a copy made under the lock, so a test can walk it while transport threads go on
    // logging.
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_);
        return lines_;
    }
    // Locking is left to lines(); taking m_ here as well would deadlock, because std::mutex is not
    // recursive.
    bool any_contains(const std::string& s) const {
        for (const auto& l : lines()) {
            if (l.find(s) != std::string::npos) return true;
        }
        return false;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// Polls come every 50 ms to keep the tests short. The default batch_wait of 10 s is long enough
// that a test normally sees a post because the batch filled or stop() flushed it; tests about
// timed flushes pass a small value instead.
HttpTransportSettings quick(double batch_wait = 10.0, int batch_max = 25) {
    HttpTransportSettings s;
    s.poll = 0.05;
    s.batch_max = batch_max;
    s.batch_wait = batch_wait;
    s.timeout = 2.0;
    return s;
}

// Line i carries sequence number i and bib 100+i, so each line is unique and its place in the
// order can be read off: the first is "v1|A|1|1000|101|T|08:00||1|", the second has 2 and 102.
std::vector<std::string> numbered_lines(int n, const std::string& station = "A") {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
        out.push_back("v1|" + station + "|" + std::to_string(i) + "|1000|" + std::to_string(100 + i) +
                      "|T|08:00||1|");
    }
    return out;
}

// Puts a newline between lines but none after the last, which is the exact message text expected
// in a MeshChat post.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// ---- MeshChat ----

TEST(MeshChat, TwentyFourLinesWaitAndTheTwentyFifthPostsAllInOneMessage) {
    FakeMeshChat node;
    // The blanks around the call sign are deliberate: the post below must carry it trimmed.
    MeshChatTransport t(node.url(), " K1ABC ", quick());
    t.start();
    const auto lines = numbered_lines(25);
    // One line short of batch_max, so nothing but the 10 s wait could send these.
    for (int i = 0; i < 24; ++i) t.send(lines[i]);
    settle(0.7);  // more than one sender tick
    EXPECT_TRUE(node.posts().empty());
    EXPECT_EQ(t.queued(), 24u);
    t.send(lines[24]);  // fills the batch: the sender thread posts it at once
    ASSERT_TRUE(eventually([&] { return node.posts().size() == 1; }));
    const auto posts = node.posts();
    ASSERT_EQ(posts.size(), 1u);
    ASSERT_EQ(posts[0].size(), 4u);
    EXPECT_EQ(posts[0][0], (std::pair<std::string, std::string>{"action", "send_message"}));
    EXPECT_EQ(posts[0][1], (std::pair<std::string, std::string>{"message", joined(lines)}));
    EXPECT_EQ(posts[0][2], (std::pair<std::string, std::string>{"call_sign", "K1ABC"}));
    EXPECT_EQ(posts[0][3].first, "epoch");
    // The epoch depends on when the test runs, so only a lower bound is checked; it rules out a
    // zero or a text that is not a number.
    EXPECT_GT(std::atoll(posts[0][3].second.c_str()), 1'600'000'000);
    EXPECT_EQ(t.queued(), 0u);
    // The request list holds the polls as well as the post, so the connection header is checked on
    // both kinds.
    for (const HttpExchange& ex : node.server().requests()) {
        EXPECT_EQ(ex.header("connection"), "close") << ex.target;
        if (ex.method == "POST") {
            EXPECT_EQ(ex.header("content-type"), "application/x-www-form-urlencoded");
            EXPECT_EQ(ex.path, "/cgi-bin/meshchat");
            // The form fields travel in the body and none of them in the URL.
            EXPECT_EQ(ex.query, "");
        }
    }
    t.stop();
}

TEST(MeshChat, LoneLineAfterAQuietSpellGoesAtTheNextSenderTick) {
    FakeMeshChat node;
    // With batch_max still at 25, a single line can only leave through the 0.2 s batch_wait.
    MeshChatTransport t(node.url(), "K1ABC", quick(0.2));
    t.start();
    settle(0.3);  // longer than batch_wait without a flush
    t.send("v1|A|1|1000|101|T|08:00||1|");
    ASSERT_TRUE(eventually([&] { return node.posts().size() == 1; }, 5.0));
    EXPECT_EQ(node.posts()[0][1].second, "v1|A|1|1000|101|T|08:00||1|");
    t.stop();
}

TEST(MeshChat, PollDeliversNewAcceptedLinesOnceAndSkipsSeenOrIdlessMessages) {
    FakeMeshChat node;
    // One message can carry several lines. "hello" has no known prefix and is dropped, and the
    // carriage return after it does no harm to the heartbeat that follows.
    node.add_message(
        {{"id", "a1b2c3d4"}, {"message", "v1|A|1|1000|101|T|08:00||1|\nhello\r\nhb1|A|1|0badcafe"}});
    node.add_message({{"message", "v1|B|1|1000|102|T|08:00||1|"}});              // no id
    node.add_message({{"id", ""}, {"message", "v1|B|2|1000|103|T|08:00||1|"}});  // empty id
    // The id may be a JSON number as well as a string.
    node.add_message({{"id", 77}, {"message", "chat1|B|ALL|m1|hi"}});
    // Messages are told apart by id and not by text, so this new line is skipped along with its
    // repeated id.
    node.add_message({{"id", "a1b2c3d4"}, {"message", "v1|C|9|1000|104|T|08:00||1|"}});  // seen id
    node.add_message({{"id", "e5"}});                                                    // no text
    MeshChatTransport t(node.url(), "K1ABC", quick());
    LineSink heard;
    t.on_receive(heard.callback());
    t.start();
    // Three lines are due from the first messages: two from a1b2c3d4 and one from id 77.
    ASSERT_TRUE(eventually([&] { return heard.size() >= 3; }));
    // Added after the first delivery, so a later poll returns it together with the old messages
    // and must hand up this one alone.
    node.add_message({{"id", "f6"}, {"message", "v1|D|1|1000|105|T|08:00||1|"}});
    ASSERT_TRUE(eventually([&] { return heard.size() >= 4; }));
    settle(0.3);  // several more polls: nothing comes twice
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"v1|A|1|1000|101|T|08:00||1|", "hb1|A|1|0badcafe",
                                                       "chat1|B|ALL|m1|hi", "v1|D|1|1000|105|T|08:00||1|"}));
    // Messages without an id or without text are skipped and do not count as a failed poll.
    EXPECT_EQ(t.last_error(), "");
    t.stop();
}

TEST(MeshChat, FailingCallbackCostsOnlyItsOwnLine) {
    FakeMeshChat node;
    // All three lines sit in one message, so an exception that ended the loop over its lines would
    // also lose the third.
    node.add_message({{"id", "1"}, {"message", "v1|A|1|1|1|||||\nv1|A|2|2|2|||||\nv1|A|3|3|3|||||"}});
    MeshChatTransport t(node.url(), "K1ABC", quick());
    LineSink heard;
    t.on_receive([&](const std::string& l) {
        // Thrown before the sink is reached, so the second line is never recorded and two lines
        // are all that can be expected.
        if (l == "v1|A|2|2|2|||||") throw std::runtime_error("callback failed");
        heard.callback()(l);
    });
    t.start();
    ASSERT_TRUE(eventually([&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard.lines(), (std::vector<std::string>{"v1|A|1|1|1|||||", "v1|A|3|3|3|||||"}));
    t.stop();
}

TEST(MeshChat, NoHeartbeatsAndPeersFromTheSyncStatus) {
    FakeMeshChat node;
    // The rows cover a normal peer, one with an empty name and one whose epoch is a string.
    node.set_peers(json::array({{{"node", "KE7XYZ-hap"}, {"epoch", 1700000000}},
                                {{"node", ""}, {"epoch", 5}},
                                {{"node", "W1AW-node"}, {"epoch", "1700000100"}}}));
    MeshChatTransport t(node.url(), "", quick());
    EXPECT_FALSE(t.wants_heartbeat());
    // An empty call sign is replaced by a built-in default.
    EXPECT_EQ(t.call_sign(), "CORVANE");
    t.start();
    // The count covers all three rows, while sync_peers() leaves out the nameless one and turns
    // the string epoch into a number.
    ASSERT_TRUE(eventually([&] { return t.peer_count() == 3; }));
    EXPECT_EQ(t.sync_peers(), (std::vector<std::pair<std::string, std::int64_t>>{{"KE7XYZ-hap", 1700000000},
                                                                                 {"W1AW-node", 1700000100}}));
    t.stop();
}

TEST(MeshChat, UrlWithAQueryGetsItsActionJoinedWithAmpersand) {
    FakeMeshChat node;
    // The URL already has its "?", so the action has to be added with "&"; a second "?" would
    // become part of the zone value. The polls show the result, so no line needs sending.
    MeshChatTransport t(node.url() + "?zone=race", "K1ABC", quick());
    t.start();
    ASSERT_TRUE(eventually([&] {
        for (const auto& ex : node.server().requests()) {
            if (ex.query == "zone=race&action=messages") return true;
        }
        return false;
    }));
    t.stop();
}

TEST(MeshChat, PollFailureIsRecordedAndClearedByTheNextGoodPoll) {
    FakeMeshChat node;
    LogCapture log;
    // Set before start(), so the very first poll already fails.
    node.fail_all(true);
    MeshChatTransport t(node.url(), "K1ABC", quick());
    t.start();
    ASSERT_TRUE(eventually([&] { return t.last_error() == "HTTP status 500"; }));
    EXPECT_TRUE(log.any_contains("[MC] poll failed: HTTP status 500"));
    EXPECT_EQ(t.sync_peers().size(), 0u);
    node.fail_all(false);
    ASSERT_TRUE(eventually([&] { return t.last_error().empty(); }));
    t.stop();
}

// ---- both: an endpoint that cannot be reached ----

TEST(HttpTransports, UnreachableEndpointKeepsEveryLineInOrderAndOneFlushPostsThemAll) {
    const auto lines = numbered_lines(6);
    {
        FakeMeshChat node;
        LogCapture log;
        // With batch_max 3 the third line triggers a flush, well before the 10 s wait is over.
        MeshChatTransport t(node.url(), "K1ABC", quick(10.0, 3));
        t.start();
        node.server().go_down();
        for (int i = 0; i < 5; ++i) t.send(lines[i]);  // the 3rd wakes the sender thread
        // The first try may hold only three or four lines. Failed lines go back into the queue, so
        // a later try takes all five, and that is the log line waited for: batch_max triggers a
        // flush but does not limit its size.
        ASSERT_TRUE(eventually([&] { return log.any_contains("[MC] send failed (5 line(s) requeued): "); }));
        EXPECT_NE(t.last_error(), "");
        node.server().come_back();
        // The sixth line joins behind the five requeued ones, so the post below also shows that
        // requeued lines return to the front.
        t.send(lines[5]);
        ASSERT_TRUE(eventually([&] { return node.posts().size() == 1; }));
        // Leaves time for a second post, which would mean that lines were sent twice.
        settle(0.2);
        ASSERT_EQ(node.posts().size(), 1u);
        EXPECT_EQ(node.posts()[0][1].second, joined(lines));
        EXPECT_EQ(t.queued(), 0u);
        t.stop();
    }
    {
        // The transport below gets the same agency and event, so it arrives at the same bucket and
        // token as this relay.
        const RelayIds ids = relay_ids("CVFD", "Spring Race");
        FakeRelay relay(ids.bucket, ids.token);
        LogCapture log;
        CellTransport t("CVFD", "Spring Race", "Finish", relay.url(), quick(10.0, 3));
        t.start();
        relay.server().go_down();
        for (int i = 0; i < 5; ++i) t.send(lines[i]);
        ASSERT_TRUE(
            eventually([&] { return log.any_contains("[CELL] send failed (5 line(s) requeued): "); }));
        // A poll that left before the relay went down may still come back with an answer; the
        // next one finds the relay gone.
        EXPECT_TRUE(eventually([&] { return !t.online(); }));
        relay.server().come_back();
        t.send(lines[5]);
        ASSERT_TRUE(eventually([&] { return relay.posts().size() == 1; }));
        settle(0.2);
        ASSERT_EQ(relay.posts().size(), 1u);
        EXPECT_EQ(relay.posts()[0].events, lines);
        // The successful traffic also clears the failure state: online again, with no error text
        // left.
        EXPECT_TRUE(t.online());
        EXPECT_EQ(t.last_error(), "");
        t.stop();
    }
}

TEST(HttpTransports, StopPostsWhatIsQueuedOnceAndKeepsItWhenThatFails) {
    FakeMeshChat node;
    {
        MeshChatTransport t(node.url(), "K1ABC", quick());
        t.start();
        t.send("v1|A|1|1|1|||||");
        t.send("v1|A|2|2|2|||||");
        // stop() flushes the queue before it returns, which is why the next line checks the posts
        // without waiting.
        t.stop();
        ASSERT_EQ(node.posts().size(), 1u);
        EXPECT_EQ(node.posts()[0][1].second, "v1|A|1|1|1|||||\nv1|A|2|2|2|||||");
        t.stop();  // a second stop posts nothing more
        EXPECT_EQ(node.posts().size(), 1u);
    }
    {
        MeshChatTransport t(node.url(), "K1ABC", quick());
        t.start();
        t.send("v1|A|3|3|3|||||");
        // The server goes away while a line is still queued, so the final flush in stop() fails
        // and the line has to go back into the queue.
        node.server().go_down();
        t.stop();
        EXPECT_EQ(t.queued(), 1u);
        node.server().come_back();
    }
    // The node was back before the second transport was destroyed, so this also shows that
    // destruction after stop() sends nothing more.
    EXPECT_EQ(node.posts().size(), 1u);
}

// ---- relay ----

class RelayTest : public ::testing::Test {
protected:
    RelayIds ids = relay_ids("CVFD", "Spring Race 2025");
    // Built from ids, so ids must stay declared above it: members are initialised in declaration
    // order.
    FakeRelay relay{ids.bucket, ids.token};
};

TEST_F(RelayTest, TwentyFifthLinePostsOneRequestWithTheExactJsonBody) {
    // Agency and event differ from the fixture's in case and separators but must give the same
    // bucket and token, or the relay would refuse every request. The station name is trimmed, and
    // the slashes at the end of the URL must not show up in the request path.
    CellTransport t("cvfd", "SPRING-RACE-2025", " Zoë 1 ", relay.url() + "//", quick());
    t.start();
    std::vector<std::string> lines = numbered_lines(25);
    // Puts a non-ASCII letter, quotes and a backslash into the batch, so the body check below
    // covers each kind of JSON escape.
    lines[3] = "chat1|Zoë|ALL|m|\"quoted\" \\ slash";
    for (int i = 0; i < 24; ++i) t.send(lines[i]);
    settle(0.7);
    EXPECT_TRUE(relay.posts().empty());
    t.send(lines[24]);
    ASSERT_TRUE(eventually([&] { return relay.posts().size() == 1; }));
    EXPECT_EQ(relay.posts()[0].station, "Zoë 1");
    EXPECT_EQ(relay.posts()[0].events, lines);
    // Without this flag the loop would pass even if no POST had been logged.
    bool saw_post = false;
    for (const HttpExchange& ex : relay.server().requests()) {
        EXPECT_EQ(ex.header("connection"), "close");
        EXPECT_EQ(ex.header("x-cv-token"), ids.token);
        if (ex.method != "POST") continue;
        saw_post = true;
        EXPECT_EQ(ex.path, "/e/" + ids.bucket + "/send");
        EXPECT_EQ(ex.header("content-type"), "application/json");
        EXPECT_TRUE(ex.body.starts_with("{\"station\": \"Zo\\u00eb 1\", \"events\": [\"v1|A|1|")) << ex.body;
        EXPECT_NE(
            ex.body.find(
                "\"v1|A|3|1000|103|T|08:00||1|\", \"chat1|Zo\\u00eb|ALL|m|\\\"quoted\\\" \\\\ slash\", "),
            std::string::npos);
        EXPECT_EQ(ex.body.substr(ex.body.size() - 2), "]}");
    }
    EXPECT_TRUE(saw_post);
    t.stop();
}

TEST_F(RelayTest, StationsHearEachOtherButNotThemselves) {
    // The space and the slash in the name are there for the percent-encoding check at the end.
    CellTransport a("CVFD", "Spring Race 2025", "A B/C", relay.url(), quick(0.1));
    CellTransport b("CVFD", "Spring Race 2025", "Finish", relay.url(), quick(0.1));
    LineSink heard_a, heard_b;
    a.on_receive(heard_a.callback());
    b.on_receive(heard_b.callback());
    a.start();
    b.start();
    a.send("v1|A|1|1000|101|T|08:00||1|");
    b.send("hb1|Finish|0|00000000");
    ASSERT_TRUE(eventually([&] { return heard_a.size() >= 1 && heard_b.size() >= 1; }));
    ASSERT_TRUE(eventually([&] { return a.station_count() == 2 || b.station_count() == 2; }));
    // Gives an echo of a station's own line time to arrive before the lists are compared.
    settle(0.3);
    EXPECT_EQ(heard_b.lines(), std::vector<std::string>{"v1|A|1|1000|101|T|08:00||1|"});
    EXPECT_EQ(heard_a.lines(), std::vector<std::string>{"hb1|Finish|0|00000000"});
    bool quoted = false;
    // The name goes into the poll's query, where the space must become %20 and the slash %2F.
    for (const HttpExchange& ex : relay.server().requests()) {
        if (ex.path == "/e/" + ids.bucket + "/messages" &&
            ex.query.find("&station=A%20B%2FC") != std::string::npos)
            quoted = true;
    }
    EXPECT_TRUE(quoted);
    a.stop();
    b.stop();
}

TEST_F(RelayTest, CatchUpFromCursorZeroAndResponseWithoutCursorKeepsIt) {
    {
        // Posts its line through the flush in stop() and is gone before Late starts, so Late can
        // only get the line by reading the relay's history.
        CellTransport early("CVFD", "Spring Race 2025", "Early", relay.url(), quick());
        early.start();
        early.send("v1|Early|1|1000|101|T|08:00||1|");
        early.stop();
    }
    CellTransport t("CVFD", "Spring Race 2025", "Late", relay.url(), quick());
    LineSink heard;
    t.on_receive(heard.callback());
    t.start();
    ASSERT_TRUE(eventually([&] { return heard.size() >= 1; }));  // caught up from 0
    EXPECT_EQ(relay.poll_since().front(), 0);
    relay.omit_cursor(true);
    // Polls after this count are answered without a cursor. The one at index `before` therefore
    // sets the baseline, and each later poll must ask from the same point.
    const std::size_t before = relay.poll_since().size();
    ASSERT_TRUE(eventually([&] { return relay.poll_since().size() >= before + 3; }));
    // Stopped before the list is read, so its last entry is the final poll and can be compared
    // with cursor().
    t.stop();
    const auto since = relay.poll_since();
    EXPECT_EQ(t.cursor(), since.back());
    // Keeping the cursor must mean keeping the advanced one; falling back to 0 would deliver the
    // history again.
    EXPECT_GT(t.cursor(), 0);
    for (std::size_t i = before + 1; i < since.size(); ++i) EXPECT_EQ(since[i], since[before]);
}

TEST_F(RelayTest, OnlineFollowsTheLastOutcome) {
    CellTransport t("CVFD", "Spring Race 2025", "Finish", relay.url(), quick());
    // Before start() there has been no outcome yet, and that counts as offline.
    EXPECT_FALSE(t.online());
    t.start();
    ASSERT_TRUE(eventually([&] { return t.online(); }));
    // Nothing is sent in this test, so online() and last_error() change through the polls alone.
    relay.fail_polls(true);
    ASSERT_TRUE(eventually([&] { return !t.online(); }));
    EXPECT_EQ(t.last_error(), "HTTP status 500");
    relay.fail_polls(false);
    ASSERT_TRUE(eventually([&] { return t.online(); }));
    EXPECT_EQ(t.last_error(), "");
    t.stop();
}

TEST_F(RelayTest, WrongTokenIsRefusedAndTheTokenAppearsInNoLogOrError) {
    LogCapture log;
    const RelayIds other = relay_ids("CVFD", "Another Race");
    FakeRelay strict(ids.bucket, other.token);  // the right bucket, a token we do not hold
    CellTransport t("CVFD", "Spring Race 2025", "Finish", strict.url(), quick(0.1));
    t.start();
    t.send("v1|A|1|1000|101|T|08:00||1|");
    // Waits until the relay has refused at least two requests and the line is back in the queue: a
    // refusal keeps the line like any other failure.
    ASSERT_TRUE(
        eventually([&] { return strict.rejected() >= 2 && t.queued() == 1 && !t.last_error().empty(); }));
    EXPECT_FALSE(t.online());
    t.stop();
    EXPECT_EQ(t.last_error(), "HTTP status 403");
    // The start-up line names the relay, the bucket and the station; the token is the one part
    // that must stay out.
    EXPECT_TRUE(
        log.any_contains("[CELL] relay " + strict.url() + " bucket=" + ids.bucket + " station='Finish'"));
    EXPECT_TRUE(log.any_contains("[CELL] poll failed: HTTP status 403"));
    EXPECT_TRUE(log.any_contains("[CELL] send failed (1 line(s) requeued): HTTP status 403"));
    // Runs after stop(), so the lines logged by the final flush are searched too.
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find(ids.token), std::string::npos) << l;
}

// ---- both: answers that are not a success, a server that never answers, a backlog ----

struct RedirectCase {
    const char* name;
    // True runs the case with CellTransport and FakeRelay, false with MeshChatTransport and
    // FakeMeshChat.
    bool relay;
    // The HTTP status the server gives to posts until it is set back to normal.
    int status;
};

class RedirectTest : public ::testing::TestWithParam<RedirectCase> {};

// A moved endpoint, a proxy or a login page answers 3xx: the batch did not arrive.
TEST_P(RedirectTest, RedirectIsAFailedFlushAndTheLinesGoOutOnceItAnswers) {
    const RedirectCase& c = GetParam();
    const std::string line = "v1|A|1|1000|101|T|08:00||1|";
    // For MeshChat302 this reads "[MC] send failed (1 line(s) requeued): HTTP status 302".
    const std::string failed = std::string(c.relay ? "[CELL]" : "[MC]") +
                               " send failed (1 line(s) requeued): HTTP status " + std::to_string(c.status);
    LogCapture log;
    // The same steps for both kinds. The server is a template parameter because the two fakes are
    // separate classes, and `arrived` hides that they record posts differently.
    auto through = [&](auto& server, Transport& t, const std::function<std::vector<std::string>()>& arrived) {
        // Set before start(), so even the first post meets the redirect.
        server.answer_posts_with(c.status);
        t.start();
        t.send(line);
        EXPECT_TRUE(eventually([&] { return log.any_contains(failed); }));
        EXPECT_TRUE(arrived().empty());
        // Zero ends the override, so the next retry gets a normal answer.
        server.answer_posts_with(0);
        EXPECT_TRUE(eventually([&] { return !arrived().empty(); }));
        t.stop();
        // Read after stop(), so a second copy from the final flush would show up here.
        EXPECT_EQ(arrived(), std::vector<std::string>{line});
    };
    if (c.relay) {
        const RelayIds ids = relay_ids("CVFD", "Spring Race");
        FakeRelay relay(ids.bucket, ids.token);
        CellTransport t("CVFD", "Spring Race", "Finish", relay.url(), quick(0.05));
        through(relay, t, [&] {
            std::vector<std::string> out;
            for (const auto& p : relay.posts()) out.insert(out.end(), p.events.begin(), p.events.end());
            return out;
        });
    } else {
        FakeMeshChat node;
        MeshChatTransport t(node.url(), "K1ABC", quick(0.05));
        through(node, t, [&] {
            std::vector<std::string> out;
            // Field 1 of a MeshChat post is the message; field 0 is the action.
            for (const auto& p : node.posts()) out.push_back(p.at(1).second);
            return out;
        });
    }
}

// The generated names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Status, RedirectTest,
                         ::testing::Values(RedirectCase{"MeshChat301", false, 301},
                                           RedirectCase{"MeshChat302", false, 302},
                                           RedirectCase{"Relay301", true, 301},
                                           RedirectCase{"Relay302", true, 302}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every debug line with the thread that wrote it.
class ThreadLog {
public:
    // The thread id is taken inside the observer, so it names the writer only as long as the
    // observer is called directly on the thread that logs.
    ThreadLog() {
        dlog_observe([this](const std::string& l) {
            std::lock_guard lock(m_);
            lines_.emplace_back(std::this_thread::get_id(), l);
        });
    }
    ~ThreadLog() { dlog_observe({}); }
    // The threads that wrote a line containing `s`.
    std::vector<std::thread::id> writers(const std::string& s) const {
        std::lock_guard lock(m_);
        std::vector<std::thread::id> out;
        // Adds one entry per matching line, so a thread that wrote several appears several times.
        for (const auto& [id, l] : lines_)
            if (l.find(s) != std::string::npos) out.push_back(id);
        return out;
    }

private:
    mutable std::mutex m_;
    std::vector<std::pair<std::thread::id, std::string>> lines_;
};

// A relay that takes the connection and never answers: the radio-side handler of a gateway
// and an application's send only queue, and the post times out on the sender thread.
TEST(HttpTransports, HangingServerNeverHoldsUpTheRadioSideOrSend) {
    testing::SilentServer silent;
    ThreadLog log;
    HttpTransportSettings s = quick(10.0);
    // A post to the silent server gives up after 1 s, so the failure shows up within the test's
    // wait.
    s.timeout = 1.0;
    CellTransport cell("CVFD", "Spring Race", "Finish", silent.url(), s);
    // Stands in for the radio: hear() lets the test call the gateway's receive handler from its
    // own thread.
    RecordingTransport radio;
    GatewayTransport gw(cell, radio);
    LineSink up;
    gw.on_receive(up.callback());
    gw.start();
    MeshChatTransport chat(silent.url("/cgi-bin/meshchat"), "K1ABC", s);
    chat.start();

    // Thirty lines exceed batch_max 25, so both transports start a flush while lines are still
    // being added.
    const auto heard = numbered_lines(30, "R");
    for (const auto& l : heard) radio.hear(l);  // the radio loop's handler, on this thread
    const auto own = numbered_lines(30, "A");
    for (const auto& l : own) chat.send(l);
    // Checked without waiting: the lines have to be handed up during hear() itself, whatever the
    // relay side is doing.
    EXPECT_EQ(up.lines(), heard);

    // The posts went out, and failed, on the transports' own threads, all 30 lines together.
    ASSERT_TRUE(eventually([&] {
        return !log.writers("[CELL] send failed (30 line(s) requeued)").empty() &&
               !log.writers("[MC] send failed (30 line(s) requeued)").empty();
    }));
    EXPECT_GE(silent.accepted(), 2);
    for (const char* what : {"[CELL] send failed", "[MC] send failed"}) {
        for (const auto& id : log.writers(what)) EXPECT_NE(id, std::this_thread::get_id()) << what;
    }
    gw.stop();
    chat.stop();
    // The flush in stop() fails as well, and still no line is dropped.
    EXPECT_EQ(cell.queued(), 30u);
    EXPECT_EQ(chat.queued(), 30u);
}

TEST(HttpTransports, FailedPostsWaitLongerBeforeEachTry) {
    FakeMeshChat node;
    node.fail_all(true);
    // With a batch_wait of only 0.05 s, the pause between tries must come from the retry delay and
    // not from the batch timer.
    MeshChatTransport t(node.url(), "K1ABC", quick(0.05));
    t.start();
    t.send("v1|A|1|1000|101|T|08:00||1|");
    ASSERT_TRUE(eventually([&] { return node.post_attempts() >= 1; }));
    // Tries 1 s and then 2 s apart: within 2.5 s of the first, at most one more.
    settle(2.5);
    // The first try is at 0 s, the second about 1 s later and the third about 3 s in, after the
    // 2.5 s wait. post_attempts() counts refused posts, posts() only accepted ones.
    EXPECT_LE(node.post_attempts(), 2);
    node.fail_all(false);
    ASSERT_TRUE(eventually([&] { return node.posts().size() == 1; }));
    t.stop();
}

TEST_F(RelayTest, BacklogDrainsInBoundedBatchesOldestFirstAndOnce) {
    HttpTransportSettings s = quick(10.0);
    // Small enough that the byte limit cuts the batches before the limit of 100 lines does.
    s.max_batch_bytes = 2000;
    CellTransport t("CVFD", "Spring Race 2025", "Finish", relay.url(), s);
    LogCapture log;
    t.start();
    // Taken down before any line is sent, so the whole backlog builds up in the queue.
    relay.server().go_down();
    const auto lines = numbered_lines(250);
    for (const auto& l : lines) t.send(l);
    ASSERT_TRUE(eventually([&] { return log.any_contains("[CELL] send failed"); }));
    relay.server().come_back();
    ASSERT_TRUE(eventually([&] { return t.queued() == 0 && !relay.posts().empty(); }, 15.0));
    t.stop();
    std::vector<std::string> arrived;
    for (const auto& p : relay.posts()) {
        std::size_t bytes = 0;
        // The extra byte stands for the separator that is counted with each line.
        for (const auto& e : p.events) bytes += e.size() + 1;
        EXPECT_LE(p.events.size(), 100u);
        EXPECT_LE(bytes, 2000u);
        arrived.insert(arrived.end(), p.events.begin(), p.events.end());
    }
    // The shortest lines take 28 bytes with the separator, so 71 of them make 1988 bytes and a
    // 72nd would pass 2000. Three posts hold at most 213 lines, hence a fourth for 250.
    EXPECT_GE(relay.posts().size(), 4u);  // 250 lines of 28 to 30 bytes: at most 71 a post
    // Equality with the original list covers order, loss and duplicates in one check.
    EXPECT_EQ(arrived, lines);
}

TEST_F(RelayTest, TooLargeAnswerHalvesTheBatchUntilItGoesThrough) {
    // The relay refuses any post with more than 8 events.
    relay.max_events(8);
    CellTransport t("CVFD", "Spring Race 2025", "Finish", relay.url(), quick(10.0));
    t.start();
    const auto lines = numbered_lines(30);
    for (const auto& l : lines) t.send(l);
    ASSERT_TRUE(eventually([&] { return t.queued() == 0 && !relay.posts().empty(); }, 15.0));
    t.stop();
    std::vector<std::string> arrived;
    for (const auto& p : relay.posts()) {
        EXPECT_LE(p.events.size(), 8u);
        arrived.insert(arrived.end(), p.events.begin(), p.events.end());
    }
    EXPECT_EQ(arrived, lines);
    // Unlike posts(), this list includes the refused tries, so the shrinking can be followed.
    const auto sizes = relay.post_sizes();
    ASSERT_GE(sizes.size(), 3u);
    // The flush starts at 25 queued lines, so the first try is sure to be refused.
    EXPECT_GT(sizes[0], 8u);
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        if (sizes[i - 1] > 8) {
            // The division rounds down: after a refused 30 at most 15 may follow, and after a
            // refused 15 at most 7, which fits. Sizes after an accepted post are not checked.
            EXPECT_LE(sizes[i], sizes[i - 1] / 2) << "after a refusal of " << sizes[i - 1];
        }
    }
}

// stop() from inside the receive callback: the poller thread finishes that callback, and the
// transport is not freed under it.
TEST(HttpTransports, StopFromTheReceiveCallbackThenDestroy) {
    FakeMeshChat node;
    // Two lines in one message, so that a second callback is still due when the first one calls
    // stop().
    node.add_message({{"id", "1"}, {"message", "v1|A|1|1|1|||||\nv1|A|2|2|2|||||"}});
    struct Seen {
        std::atomic<bool> entered{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> returned{false};
        std::atomic<int> lines{0};
    };
    // The callback shares ownership of the flags, so they stay valid however the transport's end
    // and the callback's overlap.
    auto seen = std::make_shared<Seen>();
    auto t = std::make_unique<MeshChatTransport>(node.url(), "K1ABC", quick());
    // The callback uses this pointer because t.reset() empties the unique_ptr before the
    // destructor runs. The pointer stays good for as long as the destructor waits for the
    // callback.
    MeshChatTransport* raw = t.get();
    t->on_receive([seen, raw](const std::string&) {
        ++seen->lines;
        // Only the first call goes on to stop(); the second line is just counted.
        if (seen->entered.exchange(true)) return;
        // Runs on the poller thread, which cannot join itself, so stop() has to return here
        // without waiting for that thread.
        raw->stop();
        seen->stopped = true;
        settle(0.2);  // still inside the callback while the test destroys the transport
        seen->returned = true;
    });
    t->start();
    ASSERT_TRUE(eventually([&] { return seen->stopped.load(); }));
    t.reset();
    // Checked right after reset() with no wait, so it holds only if the destructor itself waited
    // for the callback.
    EXPECT_TRUE(seen->returned);
    EXPECT_EQ(seen->lines, 2);  // the rest of that poll is still handed up
}

TEST(Relay, StartWithoutAnyRelayUrlFailsClearly) {
    const char* old = std::getenv("CV_RELAY_URL");
    // Copied before unsetenv, because the pointer from getenv may no longer be valid afterwards.
    // From then on `old` only tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::unsetenv("CV_RELAY_URL");
    // A URL of blanks counts as none, and with CV_RELAY_URL removed there is no other source for
    // one.
    CellTransport t("CVFD", "Spring Race", "Finish", "  ", quick());
    EXPECT_THROW(t.start(), std::runtime_error);
    // Put back only if it was set before, so tests that run later in this process find the
    // environment as it was.
    if (old) ::setenv("CV_RELAY_URL", saved.c_str(), 1);
}

}  // namespace
}  // namespace velkor
