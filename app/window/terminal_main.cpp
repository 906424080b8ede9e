// The terminal's entry: app folder and log first, then the toolkit, the single-instance lock,
// the window and its main window object, and the event loop until the close sequence ends it.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/system/close_signals.h"
#include "app/system/log_redirect.h"
#include "app/system/log_session.h"
#include "app/system/log_writer.h"
#include "app/system/single_instance.h"
#include "app/system/version.h"
#include "app/window/main_window.h"
#include "app/window/terminal.h"
#include "common/diag.h"
#include "radio/ble/qt_event_thread.h"

namespace velkor {

constexpr int FALLBACK_WARN_MS = 800;  // fallback warning after start-up

void log_qt_message(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    const char* level = nullptr;
    switch (type) {
        case QtInfoMsg:
            level = "INFO";
            break;
        case QtWarningMsg:
            level = "WARNING";
            break;
        case QtCriticalMsg:
            level = "ERROR";
            break;
        case QtFatalMsg:
            level = "CRITICAL";
            break;
        default:
            return;  // below information level
    }
    const char* component = (ctx.category && *ctx.category) ? ctx.category : "default";
    diag(record_line(level, component, msg.toStdString()));
}

void warn_fallback(MessageBoxes& boxes, QWidget* window, const AppDirs& dirs) {
    if (!dirs.fallback_from) return;
    const std::string text =
        std::string(APP_TITLE) + " can't save files in its own folder:\n\n" + dirs.fallback_from->string() +
        "\n\nSettings and the log are being kept in:\n\n" + dirs.app_dir.string() +
        "\n\nTo keep everything together, move the VELKOR folder somewhere writable, such as "
        "C:\\VELKOR or your Documents folder - not Program Files.";
    boxes.tell(window, BoxKind::Warning, std::string(APP_TITLE), text);
}

int run_terminal(int argc, char** argv) {
    // The app folder is settled before anything else, so that the log and settings agree on it.
    const AppDirs dirs = find_app_dir(program_dir());
    settle_app_dirs(dirs);
#ifdef VELKOR_PACKAGED
    if (start_log(dirs))
        qInstallMessageHandler(log_qt_message);
    else
        discard_output();
#endif
    QApplication qapp(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    {
        // The compact 9-point face that the layout's character widths are measured for.
        QFont f = QApplication::font();
        f.setPointSize(9);
        QApplication::setFont(f);
    }
    std::unique_ptr<MessageBoxes> boxes = make_message_boxes();
    // SIGTERM and SIGINT close the window like its close button; a request that comes while the
    // window is still being built is handled once the event loop runs.
    std::unique_ptr<QWidget> root;
    CloseSignals close_signals([&root]() {
        if (root) root->close();
    });

    InstanceLock lock = hold_single_instance(SINGLE_PORT);
    if (!lock) {
        QWidget hidden;
        boxes->info(&hidden, std::string(APP_TITLE),
                    std::string(APP_TITLE) + " is already running.\n\nLook for its window on the taskbar.");
        stop_log();
        return 0;
    }

    // The window is created hidden and shown once its contents are built.
    root = std::make_unique<QWidget>();
    const QString icon_path =
        QString::fromStdString((resource_dir(program_dir(), installed_copy()) / "VELKOR.ico").string());
    if (QFile::exists(icon_path)) {
        QIcon icon(icon_path);
        if (!icon.isNull()) {
            root->setWindowIcon(icon);
            QApplication::setWindowIcon(icon);
        }
    }
    AppDeps deps;
    deps.boxes = boxes.get();
    deps.on_closed = []() { QCoreApplication::quit(); };
    std::unique_ptr<App> app;
    try {
        app = std::make_unique<App>(root.get(), std::move(deps));
    } catch (const std::exception& e) {
        // Without its parts (a scratch folder it cannot make, say) the terminal cannot run: it
        // says so clearly and ends with a failure status instead of aborting.
        std::string text = describe(e);
        // The usual cause is a temporary folder that is not there (TMPDIR set to a missing one):
        // name it, so that the operator can act on it.
        std::error_code ec;
        std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (ec) {
            // Refused because it is missing: the variables it is taken from, in their order.
            tmp.clear();
            for (const char* var : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
                if (const char* v = std::getenv(var); v && *v) {
                    tmp = v;
                    break;
                }
        }
        std::string cause;
        if (!tmp.empty() && !std::filesystem::is_directory(tmp, ec))
            cause = "the temporary folder " + tmp.string() + " does not exist";
        diag("STARTUP", "cannot start: " + text + (cause.empty() ? "" : " (" + cause + ")"));
        if (!cause.empty()) text += "\n\nThe cause: " + cause + ".";
        boxes->error(root.get(), std::string(APP_TITLE),
                     std::string(APP_TITLE) + " cannot start:\n\n" + text);
        root.reset();
        stop_log();
        return 1;
    }
    root->show();

    if (std::getenv("VELKOR_STARTUP_PROBE")) QTimer::singleShot(0, []() { diag("[STARTUP] window shown"); });
    if (const char* shot = std::getenv("VELKOR_SCREENSHOT"); shot && *shot) {
        const QString path = QString::fromLocal8Bit(shot);
        QTimer::singleShot(1500, root.get(), [w = root.get(), path]() {
            const bool ok = w->grab().save(path, "PNG");
            diag(std::string("[STARTUP] screenshot ") + (ok ? "saved" : "failed"));
        });
    }
    if (dirs.fallback_from)
        QTimer::singleShot(FALLBACK_WARN_MS, root.get(),
                           [&boxes, w = root.get(), dirs]() { warn_fallback(*boxes, w, dirs); });

    // The close sequence (App::close) ends the loop; closing the last window alone does not.
    qapp.setQuitOnLastWindowClosed(false);
    const int rc = qapp.exec();
    app.reset();
    root.reset();
    // The Bluetooth thread is a thread of this application: it ends before the application does.
    ble::QtEventThread::shutdown_if_started();
    stop_log();
    return rc;
}

}  // namespace velkor
