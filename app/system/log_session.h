// The terminal's log for one run: VELKOR.log in the app folder, rotated, with standard output
// and standard error routed into it (log_redirect.h) and the start-up banner.
//
// start_log and stop_log: the main thread, once each; active_log: any thread between them.
#pragma once

#include "app/system/app_dir.h"
#include "app/system/log_writer.h"

namespace velkor {

// Starts the log for the settled app folder: rotation, the writer, standard output and error
// routed into it, the banner. False (and nothing routed) when the log cannot be rotated or opened.
bool start_log(const AppDirs& dirs);

// Flushes what standard output and error still hold into the log and stops routing them.
void stop_log();

// The writer started by start_log, or none.
LogWriter* active_log();

}  // namespace velkor
