#include "app/window_link_host.h"

#include "app/constants.h"
#include "app/link_panel.h"
#include "app/main_window.h"
#include "app/net_panel.h"
#include "app/rx_settings_panel.h"

namespace velkor {

void WindowLinkHost::show_state(const LinkState& state) {
    app_.link_panel().show_state(state);
}
void WindowLinkHost::show_flash(LinkFlash flash) {
    app_.link_panel().show_flash(flash);
}
void WindowLinkHost::net_note(const std::string& text) {
    app_.net().log_note(text);
}
void WindowLinkHost::info_box(const std::string& text) {
    app_.boxes()->tell(app_.window(), BoxKind::Info, std::string(APP_TITLE), text);
}
void WindowLinkHost::error_box(const std::string& text) {
    app_.boxes()->tell(app_.window(), BoxKind::Error, std::string(APP_TITLE), text);
}
void WindowLinkHost::ask(const std::string& text, std::function<void(bool yes)> on_answer) {
    app_.boxes()->ask(app_.window(), std::string(APP_TITLE), text, std::move(on_answer));
}
void WindowLinkHost::save_settings() {
    app_.settings_changed();
}
void WindowLinkHost::alert_beep() {
    // Three short beeps, once.
    app_.player().play("EEE", 20, std::nullopt, 880, app_.rx_settings().volume_pct() / 100.0, {}, "alert");
}
void WindowLinkHost::alert_silence() {
    app_.player().stop(std::string("alert"));
}

}  // namespace velkor
