// The terminal program as a whole: its entry, the routing of the toolkit's messages and the
// warning about an unwritable program folder.
#pragma once

#include <QString>
#include <QtGlobal>

#include "app/system/app_dir.h"
#include "app/window/message_box.h"

class QWidget;

namespace velkor {

// Entry of the terminal program; returns its exit status.
int run_terminal(int argc, char** argv);

// The warning shown 800 ms after start-up when the program's own folder was not writable.
void warn_fallback(MessageBoxes& boxes, QWidget* window, const AppDirs& dirs);

// Qt's own messages at information level and above, as "LEVEL:component:message" lines on
// standard output (the packaged build routes that into the log).
void log_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg);

}  // namespace velkor
