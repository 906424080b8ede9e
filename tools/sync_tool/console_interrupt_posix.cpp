#include <csignal>

#include "tools/sync_tool/console_interrupt.h"

namespace velkor {

namespace {

extern "C" void on_sigint(int) {
    ConsoleInterrupt::raise();
}

}  // namespace

void ConsoleInterrupt::install() {
    (void)flag();  // the flag exists before a signal can reach it
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace velkor
