#include "app/keying/key_event_filter.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>

namespace velkor {

KeyEventFilter::KeyEventFilter(KeyRouter& router, std::function<double()> now, WindowSystem ws,
                               QWidget* key_pad, std::function<void()> after_event, QObject* parent)
    : QObject(parent),
      router_(router),
      now_(std::move(now)),
      ws_(ws),
      key_pad_(key_pad),
      after_event_(std::move(after_event)) {}

WindowSystem KeyEventFilter::current_window_system() {
    return window_system_from_platform(QGuiApplication::platformName().toStdString());
}

bool KeyEventFilter::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive) {
        // Key releases now go to another application: a held key would stay down for good.
        router_.keyboard_lost(now_());
        if (after_event_) after_event_();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    // Each key event reaches the application's filters once for its window and again for every
    // widget it is passed on to; the window's delivery is the one that counts.
    if (!watched->isWindowType()) return false;

    const double t = now_();
    auto* ke = static_cast<QKeyEvent*>(event);
    if (ke->key() == Qt::Key_Space && key_pad_ && QApplication::focusWidget() == key_pad_)
        return false;  // consumed by the key pad itself

    NativeKey nk;
    nk.scan_code = ke->nativeScanCode();
    nk.virtual_key = ke->nativeVirtualKey();
    nk.logical_ctrl = ke->key() == Qt::Key_Control;
    nk.logical_space = ke->key() == Qt::Key_Space;
    router_.app_key(classify_key(ws_, nk), type == QEvent::KeyPress, t, ke->isAutoRepeat());
    if (after_event_) after_event_();
    return false;
}

}  // namespace velkor
