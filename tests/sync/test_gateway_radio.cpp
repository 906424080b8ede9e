// The radio transport's own features reached through a gateway, as an application that only
// holds the gateway reaches them.
#include <gtest/gtest.h>

#include "support/transport_test_support.h"
#include "sync/meshcore/meshcore_transport.h"
#include "sync/recording_transport.h"
#include "sync/transports/gateway_transport.h"

namespace velkor {
namespace {

TEST(GatewayRadio, CaptureSwitchesAndChannelListPassThroughToTheRadioTransport) {
    testing::ScratchDir dir;
    MeshCoreParams p;
    p.route_log_path = dir.file("capture.log");
    MeshCoreTransport radio(p);
    RecordingTransport cell;
    GatewayTransport gw(cell, radio);
    RadioFeatures* f = radio_features(gw);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->route_capturing());
    f->route_resume();
    EXPECT_TRUE(radio.route_capturing());
    EXPECT_TRUE(f->route_capturing());
    f->route_pause();
    EXPECT_FALSE(radio.route_capturing());
    EXPECT_EQ(&f->channels(), &radio.channels());  // the radio's own list, empty before connect
    EXPECT_TRUE(f->channels().empty());
}

}  // namespace
}  // namespace velkor
