// The developer tool's command dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sync/coverage_report.h"
#include "tools/sync_tool/coverage_command.h"
#include "tools/sync_tool/sync_tool.h"

namespace velkor {
namespace {

namespace fs = std::filesystem;

TEST(SyncTool, CommandsAndExitStatus) {
    std::ostringstream out;
    EXPECT_EQ(run_sync_tool({"--selftest"}, out), 0);
    EXPECT_EQ(out.str(), "SELFTEST OK  (30 checks passed)\n");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--help"}, {"selftest"}, {"--radio"}, {"--bridge", "COM5", "1"}}) {
        std::ostringstream o;
        EXPECT_EQ(run_sync_tool(args, o), 0);
        EXPECT_EQ(o.str(), sync_tool_description());
    }
    const std::string d = sync_tool_description();
    EXPECT_NE(d.find("--selftest"), std::string::npos);
    EXPECT_NE(d.find("--sim"), std::string::npos);
    EXPECT_NE(d.find("--radio PORT [CHANNEL [listen]]"), std::string::npos);
    EXPECT_NE(d.find("--bridge PORT CHANNEL BUSFILE"), std::string::npos);
    EXPECT_NE(d.find("--coverage CAPTURE [--station NAME] [--tents A,B,C]"), std::string::npos);
}

// A scratch folder removed with everything in it when the test ends.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (fs::temp_directory_path() / "velkor-cov-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(SyncTool, CoverageOfCaptureFile) {
    ScratchDir dir;
    const fs::path capture = dir.path() / "capture.log";
    const std::string text =
        "2026-05-01 12:00:00  [TX] channel=1 | msg='v1|Z|1|5|101|T|||1|'\n"
        "2026-05-01 12:00:03  [RX-RAW] {'snr': 2.5, 'path': '', 'message': 'Brewery: v1|B|3|5|102|X|||1|'}\n";
    std::ofstream(capture, std::ios::binary) << text;

    std::ostringstream out, err;
    EXPECT_EQ(run_sync_tool({"--coverage", capture.string(), "--tents", "B, C,", "--station", "A"}, out, err),
              0);
    EXPECT_EQ(err.str(), "");
    const std::string report = out.str();
    EXPECT_EQ(report, build_coverage_report(text, capture.string(), {"B", " C", ""}, "A") + "\n");
    EXPECT_NE(report.find("Source: " + capture.string() + "\n"), std::string::npos);
    EXPECT_NE(report.find("  This node = station 'A'.\n"), std::string::npos);
    EXPECT_NE(report.find("  From C:  SILENT - expected but not heard (gap)\n"), std::string::npos);
    EXPECT_EQ(report.find("  From B:  SILENT"), std::string::npos);

    // Without --station the capture's own sends name the station.
    std::ostringstream own;
    EXPECT_EQ(run_sync_tool({"--coverage", capture.string()}, own, err), 0);
    EXPECT_NE(own.str().find("  This node = station 'Z'.\n"), std::string::npos);
}

TEST(SyncTool, CoverageOperandErrors) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {{"--coverage"}, 2, "usage: velkor-sync-tool --coverage"},
        {{"--coverage", "x.log", "--station"}, 2, "--station needs a value"},
        {{"--coverage", "x.log", "--tents"}, 2, "--tents needs a value"},
        {{"--coverage", "x.log", "--bogus"}, 2, "unexpected operand: --bogus"},
        {{"--coverage", "x.log", "y.log"}, 2, "unexpected operand: y.log"},
        {{"--coverage", (dir.path() / "missing.log").string()},
         1,
         "cannot read " + (dir.path() / "missing.log").string()},
        {{"--coverage", dir.path().string()}, 1, "cannot read " + dir.path().string()},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(run_sync_tool(c.args, out, err), c.status) << c.args.back();
        EXPECT_EQ(out.str(), "") << c.args.back();
        EXPECT_EQ(err.str().rfind(c.err_start, 0), 0u) << err.str();
    }
}

TEST(SyncTool, TentListSplitsAtCommas) {
    EXPECT_EQ(split_tents("A,B ,,C"), (std::vector<std::string>{"A", "B ", "", "C"}));
    EXPECT_EQ(split_tents(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace velkor
