// The transport base: defaults and the receive callback hand-over.
#include <gtest/gtest.h>

#include "sync/recording_transport.h"
#include "sync/transport.h"

namespace velkor {
namespace {

// Exercises the transport base without a bus: the subclass opens up deliver(), so a test can hand
// in lines as a receiving transport would. The base refuses start() and send() but tolerates
// stop() and a line that nobody listens for. The last test checks the transport that records what
// is sent.
class BareTransport : public Transport {
public:
    using Transport::deliver;
};

TEST(Transport, BaseDefaults) {
    BareTransport t;
    EXPECT_THROW(t.start(), NotImplemented);
    EXPECT_THROW(t.send("x"), NotImplemented);
    EXPECT_NO_THROW(t.stop());
    EXPECT_TRUE(t.wants_heartbeat());
    EXPECT_FALSE(t.on_receive());
    EXPECT_NO_THROW(t.deliver("dropped"));  // no callback: the line is dropped
}

TEST(Transport, DeliversToTheCallbackSetAtThatMoment) {
    BareTransport t;
    std::vector<std::string> a, b;
    t.on_receive([&](const std::string& l) { a.push_back(l); });
    t.deliver("one");
    t.on_receive([&](const std::string& l) { b.push_back(l); });
    t.deliver("two");
    // Takes the callback away again, so "three" reaches neither list.
    t.on_receive(nullptr);
    t.deliver("three");
    EXPECT_EQ(a, std::vector<std::string>{"one"});
    EXPECT_EQ(b, std::vector<std::string>{"two"});
}

TEST(Transport, RecordingTransport) {
    RecordingTransport t(false);
    EXPECT_FALSE(t.wants_heartbeat());
    t.start();
    EXPECT_TRUE(t.started);
    t.send("a");
    // A send made to fail throws and is not recorded, so sent still holds only "a".
    t.fail_sends = true;
    EXPECT_THROW(t.send("b"), std::runtime_error);
    EXPECT_EQ(t.sent, std::vector<std::string>{"a"});
    std::string heard;
    t.on_receive([&](const std::string& l) { heard = l; });
    t.hear("in");
    EXPECT_EQ(heard, "in");
}

}  // namespace
}  // namespace velkor
