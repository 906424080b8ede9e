/*
 * Opens the two-station window on a bus file and blocks in Qt's event loop until it ends, then
 * returns 0. The bus path is printed first, so that it can be given to another run.
 */
#include "tools/sync_tool/sim_command.h"

#include <QApplication>
#include <QDir>
#include <memory>
#include <ostream>

namespace velkor {

int run_sim_command(const std::vector<std::string>& args, std::ostream& out,
                    const BusTransportFactory& make_bus) {
    // Declared before the window, so it is destroyed after it. It must also exist before
    // applicationDirPath() is asked for the default bus path.
    std::unique_ptr<QApplication> own_app;
    if (!QApplication::instance()) {
        // QApplication keeps using argc and argv for as long as it lives, hence the statics.
        static int argc = 1;
        static char name[] = "velkor-sync-tool";
        static char* argv[] = {name, nullptr};
        own_app = std::make_unique<QApplication>(argc, argv);
    }
    // The default bus sits beside the tool, so that every run from one build shares it.
    const std::string bus = !args.empty() ? args[0]
                                          : QDir(QCoreApplication::applicationDirPath())
                                                .filePath(QStringLiteral("mesh_bus.log"))
                                                .toStdString();
    out << "Sim bus file: " << bus << "\n" << std::flush;
    SimWindow window(bus, make_bus);
    window.show();
    QApplication::exec();
    return 0;
}

}  // namespace velkor
