// The sender on a test clock: which send a piece counts against, and what BREAK reaches, once
// STOP AUDIO has let a send's pieces go.
#include "app/engine/sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/engine/split.h"
#include "tests/app/fake_scheduler.h"

namespace velkor {
namespace {

// Takes every piece at once and answers on the caller's thread.
class TakingLink : public NetLink {
public:
    std::string node_name() const override { return "N0DE"; }
    void send(const std::string& text, SendDone done) override {
        sent.push_back(text);
        if (done) done(SendResult{true, static_cast<std::uint32_t>(sent.size()), ""});
    }
    void set_raw_debug(bool) override {}
    void stop() override {}
    std::vector<std::string> sent;
};

// Piece n of a message: one word of MAX_CHUNK characters ("AAA...A1").
std::string piece(char letter, int n) {
    return std::string(MAX_CHUNK - 1, letter) + std::to_string(n);
}

// A message that is cut into `pieces` such pieces.
std::string message(char letter, int pieces) {
    std::string text;
    for (int n = 1; n <= pieces; ++n) text += (n > 1 ? " " : "") + piece(letter, n);
    return text;
}

class SenderTest : public ::testing::Test {
protected:
    SenderTest() {
        Sender::Callbacks cb;
        cb.on_piece = [this](const PieceReport& r) { reports.push_back(r); };
        cb.on_sending = [this](bool on) { sending.push_back(on); };
        cb.loopback = [this](const std::string&, const std::string& p, std::function<void()> done) {
            played.emplace_back(p, std::move(done));
        };
        cb.post = [](std::function<void()> fn) { fn(); };
        sender = std::make_unique<Sender>(
            timers, [this]() -> std::shared_ptr<NetLink> { return link; }, std::move(cb));
    }
    // The pieces reported with an outcome, in order.
    std::vector<std::string> with(PieceOutcome o) const {
        std::vector<std::string> out;
        for (const auto& r : reports)
            if (r.outcome == o) out.push_back(r.text);
        return out;
    }
    void at(long long ms) { timers.advance(ms - timers.now_ms); }

    test::FakeScheduler timers;
    std::shared_ptr<TakingLink> link = std::make_shared<TakingLink>();
    std::vector<PieceReport> reports;
    std::vector<bool> sending;
    std::vector<std::pair<std::string, std::function<void()>>> played;
    std::unique_ptr<Sender> sender;
};

TEST_F(SenderTest, PiecesLetGoByStopAudioDoNotCountAgainstTheNextSend) {
    sender->send(message('A', 3), "N0DE", false);  // due at 0, 1500, 3000
    at(100);
    sender->end();  // STOP AUDIO
    EXPECT_FALSE(sender->sending());
    sender->send(message('B', 3), "N0DE", false);  // due at 100, 1600, 3100
    EXPECT_EQ(sender->outstanding(), 3);
    at(1500);  // A's second piece goes: B still waits for two
    EXPECT_EQ(sender->outstanding(), 2);
    at(1600);
    EXPECT_TRUE(sender->sending());
    EXPECT_EQ(sender->outstanding(), 1);
    at(2000);
    sender->cancel();  // BREAK: B's last piece and A's last piece have not had their turn
    EXPECT_FALSE(sender->sending());
    at(10000);
    EXPECT_EQ(link->sent,
              (std::vector<std::string>{piece('A', 1), piece('B', 1), piece('A', 2), piece('B', 2)}));
    // Every piece handed over is reported, those let go by STOP AUDIO too; the cancelled ones
    // are not.
    EXPECT_EQ(with(PieceOutcome::Accepted), link->sent);
    EXPECT_EQ(with(PieceOutcome::Logged).size(), 6u);
    EXPECT_TRUE(with(PieceOutcome::Refused).empty());
    EXPECT_EQ(sending, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(SenderTest, BreakReachesThePiecesLetGoByStopAudio) {
    sender->send(message('A', 3), "N0DE", false);  // due at 0, 1500, 3000
    at(100);
    sender->end();
    at(200);
    sender->send(message('B', 2), "N0DE", false);  // due at 200, 1700
    at(1000);
    sender->cancel();
    at(10000);
    EXPECT_EQ(link->sent, (std::vector<std::string>{piece('A', 1), piece('B', 1)}));
    EXPECT_EQ(with(PieceOutcome::Accepted), link->sent);
    EXPECT_EQ(timers.pending(), 0u);
}

TEST_F(SenderTest, ALoopbackLetGoByStopAudioDoesNotEndTheNextSend) {
    sender->send("ONE", "ME", true);  // loops back at 400
    at(100);
    sender->end();
    at(200);
    sender->send("TWO", "ME", true);  // loops back at 600
    at(400);
    ASSERT_EQ(played.size(), 1u);
    played[0].second();  // ONE has played to its end
    EXPECT_TRUE(sender->sending());
    EXPECT_EQ(sender->outstanding(), 1);
    at(600);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_TRUE(sender->sending());
    played[1].second();
    EXPECT_FALSE(sender->sending());
    EXPECT_EQ(sender->outstanding(), 0);
}

}  // namespace
}  // namespace velkor
