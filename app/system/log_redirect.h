// Standard output and standard error routed into the log writer, the platform's part of the
// packaged build's log (log_redirect_posix.cpp).
//
// Every line written to either stream must reach the log file even when the process ends right
// after writing it (an abort, an exit() that skips stop_log), so the lines are not carried by a
// thread of this process: a separate log-writer process reads them from a pipe, stamps them
// and appends them, and drains the pipe to its end after this process has gone.
#pragma once

#include "app/system/log_writer.h"

namespace velkor {

// Routes both streams into `log` (which stays usable by this process for its own lines). False,
// with nothing routed, when the routing could not be set up.
bool redirect_output(LogWriter& log);

// Flushes both streams, ends the routing and waits (bounded) until the writer has appended
// everything. Does nothing when nothing is routed.
void end_redirect();

// Sends both streams nowhere.
void discard_output();

}  // namespace velkor
