#include <iostream>
#include <string>
#include <vector>

#include "tools/sync_tool/sync_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return velkor::run_sync_tool(args, std::cout, std::cerr);
}
