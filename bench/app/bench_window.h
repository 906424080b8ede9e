// What the programs that run the real window share: a temporary app folder, the terminal's look,
// the simulated mesh of scripts/try_radio_sim.sh, and work handed to the window thread from
// another thread.
//
// Threads: BenchFolder and terminal_look on the main thread before the window exists;
// on_window and ask_window from any thread but the window's, while its event loop runs.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QMetaObject>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/system/app_dir.h"
#include "app/window/main_window.h"
#include "app/window/message_box.h"
#include "tools/radio_sim/radio_sim.h"

namespace velkor::bench {

// A fresh app folder (with APPDATA, and XDG_RUNTIME_DIR when unset, inside it) settled for the
// run, removed with the object.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& name) {
        dir_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "app");
        std::filesystem::create_directories(dir_ / "appdata");
        setenv("APPDATA", (dir_ / "appdata").c_str(), 1);
        settle_app_dirs({dir_ / "app", std::nullopt});
        // Qt and the sound libraries keep runtime files there; without one they make a shared
        // folder under /tmp that would stay behind.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            const auto runtime = dir_ / "runtime";
            std::filesystem::create_directories(runtime);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // config.json with the given JSON object text, read by the window when it is built.
    void write_config(const std::string& json) const { std::ofstream(dir_ / "app" / "config.json") << json; }

private:
    std::filesystem::path dir_;
};

// The terminal's window as the program shows it, message boxes answered; closing it ends the
// event loop. The window goes before its top-level widget.
struct ShownTerminal {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    AnsweringMessageBoxes boxes{true, false};
    std::unique_ptr<App> app;

    explicit ShownTerminal(AppDeps deps = {}) {
        deps.boxes = &boxes;
        deps.on_closed = [] { QCoreApplication::quit(); };
        app = std::make_unique<App>(root.get(), std::move(deps));
        root->show();
    }
    ~ShownTerminal() {
        app.reset();
        root.reset();
    }
    ShownTerminal(const ShownTerminal&) = delete;
    ShownTerminal& operator=(const ShownTerminal&) = delete;
};

// The offscreen platform unless the environment names one (xvfb-run sets DISPLAY, for one).
inline void default_to_offscreen() {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The style and the 9-point face the terminal itself sets up (app/window/terminal_main.cpp).
inline void terminal_look() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont f = QApplication::font();
    f.setPointSize(9);
    QApplication::setFont(f);
}

// The mesh of scripts/try_radio_sim.sh on ports of the system's choosing: radio A "Alice" (the
// operator's) and radio B "Bob", both with "CWNet" on slot 1.
inline radiosim::SimConfig try_sim_config() {
    radiosim::SimConfig cfg;
    auto a = radiosim::parse_radio_def("A:Alice,tcp=0");
    auto b = radiosim::parse_radio_def("B:Bob,tcp=0");
    const auto cw = radiosim::secret_for_name("CWNet");
    a.channels = {{1, "CWNet", cw}};
    b.channels = {{1, "CWNet", cw}};
    cfg.radios = {a, b};
    return cfg;
}

// That mesh started on the ports scripts/try_radio_sim.sh uses (5000 and 5001), so that an
// address in a picture reads as it would there; on ports of the system's choosing when those are
// taken.
inline std::unique_ptr<radiosim::RadioSim> start_try_sim() {
    radiosim::SimConfig config = try_sim_config();
    config.radios[0].tcp_port = 5000;
    config.radios[1].tcp_port = 5001;
    auto sim = std::make_unique<radiosim::RadioSim>(config);
    try {
        sim->start();
    } catch (const std::system_error&) {
        sim = std::make_unique<radiosim::RadioSim>(try_sim_config());
        sim->start();
    }
    return sim;
}

// The median and the worst of a set of timings.
struct Figure {
    double median = 0;
    double worst = 0;
    std::size_t n = 0;
};

inline Figure figure(std::vector<double> v) {
    Figure f;
    f.n = v.size();
    if (v.empty()) return f;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    f.median = v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
    f.worst = v.back();
    return f;
}

// Runs f on the window thread and returns at once.
inline void on_window(std::function<void()> f) {
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
}

// Runs f on the window thread and waits for its result.
template <class F>
auto ask_window(F f) -> decltype(f()) {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    on_window([task] { (*task)(); });
    return result.get();
}

}  // namespace velkor::bench
