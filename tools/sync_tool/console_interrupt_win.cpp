/*
 * Turns Ctrl-C and Ctrl-Break into the interrupt flag; TRUE keeps Windows from ending the process,
 * FALSE passes other console events on.
 */
#include <windows.h>

#include "tools/sync_tool/console_interrupt.h"

namespace velkor {

namespace {

BOOL WINAPI on_console_event(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        ConsoleInterrupt::raise();
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void ConsoleInterrupt::install() {
    (void)flag();
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace velkor
