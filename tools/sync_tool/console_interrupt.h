// Ctrl-C for the tool's long-running commands (the radio bridge and the radio test): the
// console interrupt only raises a flag, and the command's own loop notices it between
// steps, stops its radio and ends normally.
//
// Threads: install() once on the main thread; the flag is set by the platform's handler
// (a signal handler or the console's control thread) and read by any thread.
#pragma once

#include <atomic>

namespace velkor {

class ConsoleInterrupt {
public:
    // Routes the console interrupt to the flag (Ctrl-C on every platform, Ctrl-Break on
    // Windows too). Idempotent.
    static void install();
    static bool raised() { return flag().load(); }
    // For the platform handler; also lets a test interrupt a command.
    static void raise() { flag().store(true); }
    static void clear() { flag().store(false); }

private:
    static std::atomic<bool>& flag() {
        static std::atomic<bool> f{false};
        return f;
    }
};

}  // namespace velkor
