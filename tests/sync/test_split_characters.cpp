// Two sync nodes on one transport, an edit holding each character that the buses split lines at
// (and a trailing blank) made on one: the other ends with the same record, on every transport.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <functional>
#include <memory>
#include <string>

#include "support/fake_meshchat.h"
#include "support/split_edits.h"
#include "support/transport_test_support.h"
#include "sync/transports/fake_mesh.h"
#include "sync/transports/meshchat_transport.h"
#include "sync/transports/udp_broadcast_transport.h"

namespace velkor {
namespace {

using testing::free_udp_port;
using testing::ScratchDir;
using testing::SplitEditRun;

// Two stations' transports on one bus, and what keeps the bus alive.
struct Pair {
    std::shared_ptr<void> bus;
    std::unique_ptr<Transport> a;
    std::unique_ptr<Transport> b;
};

struct TransportCase {
    const char* name;
    std::function<Pair()> make;
};

const TransportCase CASES[] = {
    {"FileBus",
     [] {
         auto dir = std::make_shared<ScratchDir>();
         const std::string bus = dir->file("bus.log");
         return Pair{dir, std::make_unique<FakeMesh>(bus, 0.02), std::make_unique<FakeMesh>(bus, 0.02)};
     }},
    {"Udp",
     [] {
         // Loopback broadcast only: datagrams never leave this machine.
         const int port = free_udp_port();
         return Pair{nullptr, std::make_unique<UDPBroadcastTransport>(port, "127.255.255.255"),
                     std::make_unique<UDPBroadcastTransport>(port, "127.255.255.255")};
     }},
    {"MeshChat",
     [] {
         auto node = std::make_shared<testing::FakeMeshChat>();
         HttpTransportSettings s;
         s.poll = 0.05;
         s.batch_wait = 0.05;
         s.timeout = 2.0;
         return Pair{node, std::make_unique<MeshChatTransport>(node->url(), "A", s),
                     std::make_unique<MeshChatTransport>(node->url(), "B", s)};
     }},
};

class SplitCharacterTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(SplitCharacterTest, EveryStationEndsWithTheSameRecord) {
    Pair p = GetParam().make();
    SplitEditRun run(*p.a, *p.b);
    p.a->start();
    p.b->start();
    run.edit_all();
    const bool same = run.converged();
    p.a->stop();
    p.b->stop();
    EXPECT_TRUE(same) << run.mismatch();
}

INSTANTIATE_TEST_SUITE_P(Transports, SplitCharacterTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
