// Keying costs on the window thread:
//  - from a space key event on the key pad (delivered through the window as the window system
//    would) to the mixing stream's sidetone gain target changing, press and release, through the
//    real player and stream (the stream's audio device is a silent stand-in);
//  - the work of one 20 ms beat: idle, and with the key down (tick plus the bar redraw it asks for);
//  - the timing bar's layout alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>

#include "app/keying/keying_controller.h"
#include "app/keying/timing_bar.h"
#include "app/settings/setting_choices.h"
#include "audio/audio_device.h"
#include "audio/cw_player.h"
#include "audio/stream_tone.h"
#include "tests/app/keying/keying_rig.h"

using namespace velkor;

namespace {

class SilentDevice : public AudioDevice {
public:
    void start(ToneMixer&) override {}
    void close() noexcept override {}
};

struct Rig : velkor::testing::KeyingRig {
    Rig() {
        PlayerOptions opt = PlayerOptions::defaults();
        opt.open_stream = [] {
            return std::make_unique<StreamTone>(600, 0.6, std::make_unique<SilentDevice>());
        };
        opt.log = [](const std::string&) {};
        player = std::make_unique<Player>(std::move(opt));

        KeyingController::Parts p = make_window();
        p.lamp = [](const char*) {};
        p.key_input = [this] { return mode; };
        p.bar_on = [] { return true; };
        p.tone_hz = [] { return 600.0; };
        p.volume_pct = [] { return 60.0; };
        p.sidetone_on = [this](double f, double v) { player->sidetone_on(f, v); };
        p.sidetone_off = [this] { player->sidetone_off(); };
        start(std::move(p));
        QCoreApplication::processEvents();
        keypad->setFocus();
        QCoreApplication::processEvents();
    }
    // The panel keys the player, which goes with this part of the rig, before the rest.
    ~Rig() { stop(); }

    void space(bool press) {
        QKeyEvent ev(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, 65, 0x20,
                     0, QStringLiteral(" "));
        QCoreApplication::sendEvent(win->windowHandle(), &ev);
    }

    ToneMixer& mixer() { return player->stream()->mixer(); }

    KeyInput mode = KeyInput::Spacebar;
    std::unique_ptr<Player> player;
};

// The rig goes before the QApplication does (a static one would outlive it and crash at exit).
std::unique_ptr<Rig>& rig_slot() {
    static std::unique_ptr<Rig> r;
    return r;
}

Rig& rig() {
    auto& r = rig_slot();
    if (!r) r = std::make_unique<Rig>();
    return *r;
}

using Clock = std::chrono::steady_clock;

void BM_SpacePressToGainTarget(benchmark::State& state) {
    Rig& r = rig();
    r.mode = KeyInput::Spacebar;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.space(true);
        const bool on = r.mixer().target() == 1.0;
        const auto t1 = Clock::now();
        if (!on) state.SkipWithError("sidetone target did not rise");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        r.space(false);
        r.panel->router().poll(monotonic_seconds() + 1.0);
        r.decoder->clear();
    }
}
BENCHMARK(BM_SpacePressToGainTarget)->UseManualTime();

void BM_SpaceReleaseToGainTarget(benchmark::State& state) {
    Rig& r = rig();
    r.mode = KeyInput::Spacebar;
    for (auto _ : state) {
        r.space(true);
        const auto t0 = Clock::now();
        r.space(false);
        const bool off = r.mixer().target() == 0.0;
        const auto t1 = Clock::now();
        if (!off) state.SkipWithError("sidetone target did not fall");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        r.panel->router().poll(monotonic_seconds() + 1.0);
        r.decoder->clear();
    }
}
BENCHMARK(BM_SpaceReleaseToGainTarget)->UseManualTime();

void BM_TickKeyUp(benchmark::State& state) {
    Rig& r = rig();
    for (auto _ : state) r.panel->tick();
}
BENCHMARK(BM_TickKeyUp);

// With the key down every beat redraws the bar: tick plus one synchronous paint of the canvas.
void BM_TickKeyDownWithBarPaint(benchmark::State& state) {
    Rig& r = rig();
    const double t = monotonic_seconds();
    r.panel->straight_key().key_down(t);
    for (auto _ : state) {
        r.panel->tick();
        r.bar->repaint();
    }
    r.panel->straight_key().key_up(monotonic_seconds());
    r.decoder->clear();
}
BENCHMARK(BM_TickKeyDownWithBarPaint);

void BM_LayoutBar(benchmark::State& state) {
    BarInput in;
    in.width = 900;
    in.dit_ms = 80;
    in.threshold_ms = 160;
    in.rows = {{".", 85, 160}, {"-", 250, 160}, {".", 90, 160}, {"-", 230, 160}};
    in.live_ms = 120;
    for (auto _ : state) benchmark::DoNotOptimize(layout_bar(in));
}
BENCHMARK(BM_LayoutBar);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rig_slot().reset();
    return 0;
}
