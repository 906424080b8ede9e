// The CW net link reading the radio's message queue when a reply comes after its read gave up
// (a slow Bluetooth link, or pushes queued ahead of the reply): against a scripted radio that
// holds such a reply until the client's next frame, so that the order, not the time, makes it
// late. The message is still shown, once, and the reading goes on to the end of the queue, all
// of it earlier traffic.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

#include "radio/mesh_link.h"
#include "radio/meshcore/byte_io.h"
#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/codes.h"
#include "radio/meshcore/messages.h"
#include "tests/radio/fake_radio.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

namespace mc = meshcore;
using mc::ByteVec;
using mc::testing::FakeRadio;

// The key prefix of the station that sends the direct messages, as the link names it.
constexpr std::uint8_t kDirectSender[6] = {0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5};
const char* const kDirectSenderHex = "b0b1b2b3b4b5";

ByteVec channel_message(const std::string& text, std::uint32_t ts) {
    return mc::build_channel_message({true, 28, 0, 0, 0, ts, text});
}

ByteVec direct_message(const std::string& text, std::uint32_t ts) {
    constexpr std::uint8_t kCameDirect = 0xFF;
    mc::ByteWriter w;
    w.u8(mc::resp::kContactMsgRecvV3).i8(28).u8(0).u8(0);
    w.bytes(mc::ByteSpan(kDirectSender, sizeof kDirectSender)).u8(kCameDirect).u8(0).u32(ts).text(text);
    return w.take();
}

// A radio named Alice with CWNet on slot 0 and a message queue. A queued reply marked late is
// held back until the client sends its next frame, and only then sent, ahead of the answer to
// that frame.
class QueueRadio {
public:
    QueueRadio() : radio_([this](FakeRadio& r, const ByteVec& f) { answer(r, f); }) {}

    void queue(ByteVec frame, bool late) {
        std::lock_guard lock(mu_);
        queue_.push_back({std::move(frame), late});
    }
    // A message the radio hears now: queued, and the client told.
    void arrive(ByteVec frame) {
        queue(std::move(frame), false);
        radio_.reply(mc::build_msg_waiting());
    }
    // How often the radio has said its queue is empty.
    int empty_answers() const {
        std::lock_guard lock(mu_);
        return empty_answers_;
    }
    std::uint16_t port() const { return radio_.port(); }

private:
    struct Queued {
        ByteVec frame;
        bool late;
    };

    void answer(FakeRadio& r, const ByteVec& f) {
        std::unique_lock lock(mu_);
        if (held_) r.reply(*std::exchange(held_, std::nullopt));
        if (r.answer_app_start(f, "Alice")) return;
        switch (f[0]) {
            case mc::cmd::kGetChannel:
                r.reply(f[1] == 0 ? mc::build_channel_info({0, "CWNet", mc::hashtag_channel_secret("#cwnet")})
                                  : mc::build_err(mc::err::kNotFound));
                break;
            case mc::cmd::kSyncNextMessage:
                if (queue_.empty()) {
                    ++empty_answers_;
                    r.reply(mc::build_no_more_messages());
                } else {
                    Queued next = std::move(queue_.front());
                    queue_.pop_front();
                    if (next.late)
                        held_ = std::move(next.frame);
                    else
                        r.reply(next.frame);
                }
                break;
            case mc::cmd::kGetDeviceTime:
                r.reply(mc::build_curr_time(1700000000));
                break;
            case mc::cmd::kGetBattAndStorage:
                r.reply(mc::build_battery(4012, 12, 1024));
                break;
            default:
                r.reply(mc::build_ok());
        }
    }

    mutable std::mutex mu_;
    std::deque<Queued> queue_;
    std::optional<ByteVec> held_;
    int empty_answers_ = 0;
    FakeRadio radio_;  // last: its thread runs answer() until it goes
};

struct Queued {
    bool direct;
    std::string text;  // a channel message's "Sender: text", or a direct message's text
    std::uint32_t ts;
    bool late;
};

struct LateCase {
    const char* name;
    std::vector<Queued> queue;
    std::vector<std::string> shown;  // "sender|text", in order
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kDm = kDirectSenderHex;

const LateCase kLateCases[] = {
    {"ChannelMessage",
     {{false, "K1ABC: FIRST", 100, false},
      {false, "W2DEF: SECOND", 101, true},
      {true, "PSE QSL", 102, false},
      {false, "K1ABC: FOURTH", 103, false}},
     {"K1ABC|FIRST", "W2DEF|SECOND", kDm + "|PSE QSL", "K1ABC|FOURTH"}},
    {"DirectMessage",
     {{true, "QRV?", 200, true}, {false, "K1ABC: SECOND", 201, false}, {false, "W2DEF: THIRD", 202, false}},
     {kDm + "|QRV?", "K1ABC|SECOND", "W2DEF|THIRD"}},
    // The sender repeated a message whose acknowledgement it missed: the radio queued both copies.
    {"DirectMessageQueuedTwice",
     {{true, "QSL?", 300, true}, {true, "QSL?", 300, false}, {false, "K1ABC: AFTER", 301, false}},
     {kDm + "|QSL?", "K1ABC|AFTER"}},
    {"TwoLateInARow",
     {{false, "K1ABC: ONE", 400, true},
      {false, "K1ABC: TWO", 401, true},
      {false, "K1ABC: THREE", 402, false}},
     {"K1ABC|ONE", "K1ABC|TWO", "K1ABC|THREE"}},
};

class LateQueueReply : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateQueueReply, IsShownOnceAndTheRestIsReadAsEarlierTraffic) {
    const LateCase& c = GetParam();
    QueueRadio radio;
    for (const auto& q : c.queue)
        radio.queue(q.direct ? direct_message(q.text, q.ts) : channel_message(q.text, q.ts), q.late);

    std::mutex mu;
    std::vector<NetMessage> received;
    NetLinkCallbacks cb;
    cb.on_message = [&](const NetMessage& m) {
        std::lock_guard lock(mu);
        received.push_back(m);
    };
    auto count = [&] {
        std::lock_guard lock(mu);
        return received.size();
    };
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(static_cast<int>(radio.port()));
    p.channel_name = "CWNet";
    VelkorTransport link(cb, p);
    link.start();

    ASSERT_TRUE(eventually([&] { return radio.empty_answers() >= 1 && count() >= c.shown.size(); }))
        << count() << " shown";
    // Heard now: live again.
    radio.arrive(channel_message("K1ABC: NOW LIVE", 900));
    ASSERT_TRUE(eventually([&] { return count() > c.shown.size(); }));
    link.stop();

    std::lock_guard lock(mu);
    std::vector<std::string> shown;
    for (const auto& m : received) shown.push_back(m.sender + "|" + m.text);
    std::vector<std::string> want = c.shown;
    want.push_back("K1ABC|NOW LIVE");
    EXPECT_EQ(shown, want);
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i].earlier, i + 1 < received.size()) << shown[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, LateQueueReply, ::testing::ValuesIn(kLateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::test
