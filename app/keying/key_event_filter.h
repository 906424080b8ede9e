// Application-wide key watching for Vail keying: every key press and release that the window
// system delivers to any window of the application is classified by its native codes and handed
// to the key router. Events are only watched, never consumed. A space aimed at the key pad is
// left to the pad, which consumes it.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "app/keying/key_codes.h"
#include "app/keying/key_router.h"

class QWidget;

namespace velkor {

class KeyEventFilter : public QObject {
public:
    // after_event runs after each routed event (the owner settles held-back releases with it).
    KeyEventFilter(KeyRouter& router, std::function<double()> now, WindowSystem ws, QWidget* key_pad,
                   std::function<void()> after_event = {}, QObject* parent = nullptr);

    // The window system of the running platform plugin.
    static WindowSystem current_window_system();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyRouter& router_;
    std::function<double()> now_;
    WindowSystem ws_;
    QPointer<QWidget> key_pad_;
    std::function<void()> after_event_;
};

}  // namespace velkor
