// The coverage report of a capture written by a real radio transport: station A's transport
// captures while it connects to the simulated radio, hears station B through a repeater, then
// (the repeater holding its echoes) sends its own line and hears an outside station directly.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sync/coverage/coverage_report.h"
#include "sync/meshcore/meshcore_transport.h"
#include "tests/radio/link_sim.h"

namespace velkor::test {
namespace {

radiosim::SimConfig walk_config() {
    using namespace radiosim;
    SimConfig cfg;
    cfg.airtime_ms = 2;
    cfg.repeat_delay_ms = 5;
    const Secret race = secret_for_name("#race");
    RadioConfig a = parse_radio_def("A:Tent A,tcp=0,hears=R1");
    a.channels = {{1, "Race", race}};
    RadioConfig b = parse_radio_def("B:Brewery,tcp=0");
    b.channels = {{1, "Race", race}};
    cfg.radios = {a, b};
    cfg.repeaters = {parse_repeater_def("R1,hash=a1")};
    cfg.links = {parse_link_def("R1:A:-4.5:-101"), parse_link_def("K1ABC:A:6.25:-70")};
    return cfg;
}

MeshCoreParams race(radiosim::RadioSim& sim, const std::string& id, std::optional<std::string> capture) {
    MeshCoreParams p;
    p.tcp_host = "127.0.0.1";
    p.tcp_port = Value(std::to_string(sim.tcp_port(id)));
    p.channel_name = "Race";
    p.route_log_path = std::move(capture);
    return p;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has_line(const std::string& report, const std::string& line) {
    return ("\n" + report + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(CoverageOfRealCapture, TransportCaptureReadsBack) {
    ScratchDir dir;
    const std::filesystem::path file = dir.path / "walk.log";
    radiosim::RadioSim sim(walk_config());
    sim.start();
    {
        MeshCoreTransport a(race(sim, "A", file.string()));
        MeshCoreTransport b(race(sim, "B", std::nullopt));
        Lines heard;
        a.on_receive(heard.sink());
        a.route_resume();
        a.start();
        b.start();
        b.send("v1|B|1|1777636800|102|Brewery|09:12||1|");
        ASSERT_TRUE(heard.wait_for("v1|B|1|"));
        // From here the repeater keeps what it would send, so that A's own line and the outside
        // station are heard once each and A's send goes unechoed, however long A takes to stop.
        sim.must("repeater R1 hold");
        a.send("v1|A|1|1777636801|101|Tent 1|09:13||1|");
        sim.inject("Race", "K1ABC", "anyone on the ridge? it's cold");
        ASSERT_TRUE(eventually([&] {
            const std::string text = read_file(file);
            return text.find("[TX] channel=1") != std::string::npos &&
                   text.find("K1ABC: anyone") != std::string::npos;
        }));
        a.stop();
        b.stop();
    }
    sim.stop();

    const std::string text = read_file(file);
    const std::string report = build_coverage_report(text, file.string(), {"B", "Finish"});
    SCOPED_TRACE(text + "\n----\n" + report);
    EXPECT_TRUE(has_line(report, "Source: " + file.string()));
    EXPECT_NE(report.find("   (1 session)\n"), std::string::npos);
    // The station comes from the capture's own send.
    EXPECT_TRUE(has_line(report, "  This node = station 'A'."));
    EXPECT_TRUE(has_line(report, "  From B - 1 message(s):"));
    EXPECT_TRUE(has_line(report, "     Repeater only [a1]:   1  SNR -4.5/-4.5/-4.5  RSSI -101/-101/-101"));
    EXPECT_TRUE(has_line(report, "  From Finish:  SILENT - expected but not heard (gap)"));
    EXPECT_TRUE(has_line(report, "    K1ABC                    1 packet(s)   SNR 6.2/6.2/6.2"));
    EXPECT_TRUE(has_line(report, "  Sends: 1   Echoed back (relayed): 0   No echo: 1"));
    const std::size_t tx = text.find("  [TX] channel=1");
    ASSERT_GE(tx, 19u);
    EXPECT_TRUE(
        has_line(report, "    " + text.substr(tx - 19, 19) + "  v1|A|1|1777636801|101|Tent 1|09:13||1|"));
}

}  // namespace
}  // namespace velkor::test
