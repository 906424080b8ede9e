#include "tools/sync_tool/sync_tool.h"

#include <ostream>

#include "sync/self_test.h"

namespace velkor {

std::string sync_tool_description() {
    return "velkor-sync-tool: the record sync module for race check-in stations.\n"
           "\n"
           "  - a compact one-line wire format for each check-in event\n"
           "    (v1|station|seq|ts|bib|tent|in|out|csend|comment)\n"
           "  - a merge engine: the newest stamp wins, equal stamps are broken by station id\n"
           "  - a transport abstraction: the file bus, UDP, MeshChat, the relay and the\n"
           "    MeshCore radio all carry the same lines\n"
           "\n"
           "Usage:\n"
           "  velkor-sync-tool --selftest          headless check of codec and merge\n"
           "  velkor-sync-tool --sim [busfile]     two-station window demo on a bus file\n";
}

int run_sync_tool(const std::vector<std::string>& args, std::ostream& out) {
    if (!args.empty() && args[0] == "--selftest") {
        SelfTestResult r = run_sync_selftest();
        out << selftest_report(r) << std::flush;
        return r.ok ? 0 : 1;
    }
    out << sync_tool_description() << std::flush;
    return 0;
}

}  // namespace velkor
