// A running simulator for the I/O tests: radios A "Alice" (TCP + terminal),
// B "Bob" (TCP), C "Carol" (TCP, 8 slots, hears only the repeater) and
// repeater R1 with path byte a7.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "radio/meshcore/channel_crypto.h"
#include "radio/meshcore/packet.h"
#include "raw_client.h"
#include "tools/radio_sim/radio_sim.h"

namespace velkor::radiosim::test {

inline SimConfig fixture_config() {
    SimConfig cfg;
    cfg.airtime_ms = 2;
    cfg.repeat_delay_ms = 5;
    cfg.control_port = 0;
    cfg.radios = {parse_radio_def("A:Alice,tcp=0,pty,clock=1700000000"), parse_radio_def("B:Bob,tcp=0"),
                  parse_radio_def("C:Carol,tcp=0,channels=8,hears=R1,snr=-7.5,rssi=-110")};
    cfg.repeaters = {parse_repeater_def("R1,hash=a7")};
    return cfg;
}

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<RadioSim>(fixture_config());
        sim->start();
    }
    void TearDown() override { sim->stop(); }

    RawClient connect(const std::string& id) { return RawClient::tcp(sim->tcp_port(id)); }

    std::unique_ptr<RadioSim> sim;
};

// The over-the-air packet inside an RX log push, parsed.
inline meshcore::Packet rx_packet(const ByteVec& push) {
    EXPECT_GE(push.size(), 4u);
    EXPECT_EQ(push[0], 0x88);
    auto p = meshcore::parse_packet(meshcore::ByteSpan(push).subspan(3)).packet;
    EXPECT_TRUE(p.has_value());
    return p.value_or(meshcore::Packet{});
}

inline std::string rx_text(const ByteVec& push, const Secret& key = meshcore::kPublicChannelSecret) {
    auto msg = meshcore::decrypt_group_text(key, rx_packet(push).payload);
    return msg ? msg->text : "<no decrypt>";
}

}  // namespace velkor::radiosim::test
