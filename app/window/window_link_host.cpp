#include "app/window/window_link_host.h"

#include <utility>

#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/rx_settings_panel.h"
#include "app/system/version.h"
#include "app/window/main_window.h"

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
void WindowLinkHost::choose_radio(const std::vector<ble::BleRadio>& radios,
                                  std::function<void(std::optional<std::size_t> index)> on_answer) {
    std::vector<std::string> items;
    for (const auto& r : radios)
        items.push_back((r.name.empty() ? std::string("(no name)") : r.name) + "   " + r.address +
                        "   signal " + std::to_string(r.rssi) + " dBm");
    app_.boxes()->choose(app_.window(), std::string(APP_TITLE),
                         "Several MeshCore radios are in range. Choose yours; its address goes into the "
                         "IP / COM field for the next connect:",
                         items, std::move(on_answer));
}
void WindowLinkHost::ask_pin(const ble::BleRadio& radio,
                             std::function<void(std::optional<std::string> pin)> on_answer) {
    // One PIN dialog at a time: one that stayed open could not be closed any more.
    close_pin();
    close_pin_ =
        app_.boxes()->ask_secret(app_.window(), std::string(APP_TITLE),
                                 "Pairing with " + ble::who(radio) +
                                     ".\n\nType the radio's PIN (shown on its display, or the firmware's "
                                     "default). It is not saved: the system keeps the pairing.",
                                 std::move(on_answer));
}
void WindowLinkHost::close_pin() {
    if (auto close = std::exchange(close_pin_, nullptr)) close();
}
void WindowLinkHost::set_address(const std::string& address) {
    app_.link_panel().set_address(address);
}
void WindowLinkHost::save_settings() {
    app_.settings_changed();
}
void WindowLinkHost::alert_beep() {
    // Three short beeps, once.
    app_.player().play(
        {"EEE", 20, std::nullopt, 880, app_.rx_settings().volume_pct() / 100.0, {}, AudioTag::alert});
}
void WindowLinkHost::alert_silence() {
    app_.player().stop(AudioTag::alert);
}

}  // namespace velkor
