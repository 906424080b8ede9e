// Shows the two-station simulator with a few check-ins made on both sides and saves a
// picture of its window: sync_sim_screenshot OUTPUT.png. The bus file lives in a temporary
// folder removed at the end.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "sync/transports/fake_mesh.h"
#include "tools/sync_tool/sim_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sync_sim_screenshot OUTPUT.png\n");
        return 2;
    }
    namespace fs = std::filesystem;
    // The process id gives each run its own bus file, so check-ins from another run cannot show up
    // in the picture.
    const fs::path dir = fs::temp_directory_path() / ("velkor_sim_shot_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int rc = 0;
    {
        // The application and the window live in this inner block, so they are destroyed, and
        // their transports with them, before the folder is removed.
        QApplication qapp(argc, argv);
        velkor::SimWindow window((dir / "mesh_bus.log").string(), [](const std::string& bus, double poll) {
            return std::make_unique<velkor::FakeMesh>(bus, poll);
        });
        window.show();
        // Fills the entry first, then clicks: the button acts on what the entry holds at that
        // moment.
        auto check = [](velkor::StationPanel& p, const char* bib, bool in) {
            p.entry()->setText(QString::fromLatin1(bib));
            (in ? p.in_button() : p.out_button())->click();
        };
        int step = 0;
        // Timers spread the check-ins 400 ms apart, at 150, 550, 950 and so on up to 2150 ms. Bib
        // 101 goes in at station A at 150 ms and out at station B at 1350 ms, which leaves time
        // for the first record to cross the bus. The lambda copies its values because the loop
        // variables are gone when it fires.
        for (auto [panel, bib, in] : {std::tuple{&window.station_a(), "101", true},
                                      {&window.station_b(), "104", true},
                                      {&window.station_a(), "107", true},
                                      {&window.station_b(), "101", false},
                                      {&window.station_b(), "110", true},
                                      {&window.station_a(), "103", true}})
            QTimer::singleShot(150 + 400 * step++, [=] { check(*panel, bib, in); });
        // step is now 6, so the entry is filled at 2550 ms and clicked at 2600 ms.
        QTimer::singleShot(150 + 400 * step,
                           [&] { window.station_b().entry()->setText(QStringLiteral("999")); });
        QTimer::singleShot(150 + 400 * step + 50, [&] { window.station_b().in_button()->click(); });
        // Runs at 3350 ms, 750 ms after the last click, so the window can settle before it is
        // grabbed. The exit code becomes 1 if the picture cannot be saved.
        QTimer::singleShot(150 + 400 * step + 800, [&] {
            const bool ok = window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
            std::printf("%s\n", ok ? "saved" : "failed");
            rc = ok ? 0 : 1;
            window.close();
            qapp.quit();
        });
        QApplication::exec();
    }
    fs::remove_all(dir);
    return rc;
}
