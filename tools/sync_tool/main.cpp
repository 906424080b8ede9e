/*
 * Runs one command on the arguments after the program name, then shuts the event thread down
 * before exit.
 */
#include <iostream>
#include <string>
#include <vector>

#include "radio/ble/qt_event_thread.h"
#include "tools/sync_tool/sync_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const int status = velkor::run_sync_tool(args, std::cout, std::cerr);
    velkor::ble::QtEventThread::shutdown_if_started();
    return status;
}
