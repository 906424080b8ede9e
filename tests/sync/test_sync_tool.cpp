// The developer tool's command dispatch.
#include <gtest/gtest.h>

#include <sstream>

#include "tools/sync_tool/sync_tool.h"

namespace velkor {
namespace {

TEST(SyncTool, CommandsAndExitStatus) {
    std::ostringstream out;
    EXPECT_EQ(run_sync_tool({"--selftest"}, out), 0);
    EXPECT_EQ(out.str(), "SELFTEST OK  (30 checks passed)\n");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"--help"}, {"--sim"}, {"--radio", "COM5"}}) {
        std::ostringstream o;
        EXPECT_EQ(run_sync_tool(args, o), 0);
        EXPECT_EQ(o.str(), sync_tool_description());
    }
    const std::string d = sync_tool_description();
    EXPECT_NE(d.find("--selftest"), std::string::npos);
    EXPECT_NE(d.find("--sim"), std::string::npos);
}

}  // namespace
}  // namespace velkor
