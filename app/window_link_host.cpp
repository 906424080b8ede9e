/*
 * Gives the radio connection its access to the window by passing each call on to the panel, player
 * or App function that owns the matter. It holds only a reference to the App, so the App must
 * outlive it, and values are read from the panels at the moment of the call rather than kept here.
 * The message boxes take the main window as their parent and share one title.
 */
#include "app/window_link_host.h"

#include "app/constants.h"
#include "app/link_panel.h"
#include "app/main_window.h"
#include "app/net_panel.h"
#include "app/rx_settings_panel.h"
#include "app/tx_settings_panel.h"

namespace velkor {

LinkChoice WindowLinkHost::link_choice() const {
    return app_.link_panel().link_choice();
}
std::string WindowLinkHost::address() const {
    return app_.link_panel().address();
}
std::string WindowLinkHost::channel_text() const {
    return app_.link_panel().channel();
}
std::string WindowLinkHost::callsign_text() const {
    return app_.link_panel().callsign_text();
}
bool WindowLinkHost::debug_prints() const {
    return app_.tx_settings().debug();
}
double WindowLinkHost::volume() const {
    // The panel counts in percent and the audio code in fractions: 60 becomes 0.6. Nothing is
    // clamped here.
    return app_.rx_settings().volume_pct() / 100.0;
}

void WindowLinkHost::show_status(const std::string& text, const std::string& fg) {
    app_.link_panel().set_status(text, fg);
}
void WindowLinkHost::paint_status(const std::string& fg, const std::string& bg) {
    app_.link_panel().paint_status(fg, bg);
}
void WindowLinkHost::show_offline(bool offline) {
    app_.link_panel().show_offline(offline);
}
void WindowLinkHost::show_connect_button(const std::string& text, bool enabled) {
    app_.link_panel().show_connect_button(text, enabled);
}
void WindowLinkHost::show_name_button(bool enabled) {
    app_.link_panel().show_name_button(enabled);
}
void WindowLinkHost::net_note(const std::string& text) {
    app_.net().log_note(text);
}
void WindowLinkHost::info_box(const std::string& text) {
    app_.boxes()->info(app_.window(), std::string(APP_TITLE), text);
}
void WindowLinkHost::error_box(const std::string& text) {
    app_.boxes()->error(app_.window(), std::string(APP_TITLE), text);
}
bool WindowLinkHost::ask(const std::string& text) {
    return app_.boxes()->ask_yes_no(app_.window(), std::string(APP_TITLE), text);
}
void WindowLinkHost::save_settings() {
    app_.settings_changed();
}
void WindowLinkHost::hold_link(std::shared_ptr<RadioLink> link) {
    app_.set_link(std::move(link));
}
// The beeps wait their turn in the player's queue behind messages already there; the alert tag is
// what lets alert_silence() find them again.
void WindowLinkHost::alert_beep(double volume) {
    // Three short beeps, once.
    app_.player().play({"EEE", 20, std::nullopt, 880, volume, {}, AudioTag::alert});
}
void WindowLinkHost::alert_silence() {
    // Removes queued and sounding alerts only; rx and tx messages keep playing.
    app_.player().stop(AudioTag::alert);
}

}  // namespace velkor
