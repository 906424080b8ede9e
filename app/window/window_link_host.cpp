/*
 * Turns the radio connection's requests into calls on the window's parts: the Link row, the Net
 * log, the message boxes and the player. Answers return through the callbacks it moves into the
 * boxes, and it does not look at them itself. Besides the parts, the only state it keeps is the
 * PIN dialog's closer, stored by ask_pin() and used up by close_pin().
 */
#include "app/window/window_link_host.h"

#include <utility>

#include "app/panels/link_panel.h"
#include "app/panels/net_panel.h"
#include "app/panels/rx_settings_panel.h"
#include "app/system/version.h"

namespace velkor {

void WindowLinkHost::show_state(const LinkState& state) {
    p_.link.show_state(state);
}
void WindowLinkHost::show_flash(LinkFlash flash) {
    p_.link.show_flash(flash);
}
void WindowLinkHost::net_note(const std::string& text) {
    p_.net.log_note(text);
}
void WindowLinkHost::info_box(const std::string& text) {
    p_.boxes.tell(p_.window, BoxKind::Info, std::string(APP_TITLE), text);
}
void WindowLinkHost::error_box(const std::string& text) {
    p_.boxes.tell(p_.window, BoxKind::Error, std::string(APP_TITLE), text);
}
void WindowLinkHost::ask(const std::string& text, std::function<void(bool yes)> on_answer) {
    p_.boxes.ask(p_.window, std::string(APP_TITLE), text, std::move(on_answer));
}
void WindowLinkHost::choose_radio(const std::vector<ble::BleRadio>& radios,
                                  std::function<void(std::optional<std::size_t> index)> on_answer) {
    // One item per radio in the same order, so a position in this list is also the position in
    // radios.
    std::vector<std::string> items;
    for (const auto& r : radios)
        items.push_back((r.name.empty() ? std::string("(no name)") : r.name) + "   " + r.address +
                        "   signal " + std::to_string(r.rssi) + " dBm");
    p_.boxes.choose(p_.window, std::string(APP_TITLE),
                    "Several MeshCore radios are in range. Choose yours; its address goes into the "
                    "IP / COM field for the next connect:",
                    items, std::move(on_answer));
}
void WindowLinkHost::ask_pin(const ble::BleRadio& radio,
                             std::function<void(std::optional<std::string> pin)> on_answer) {
    // One PIN dialog at a time: one that stayed open could not be closed any more.
    close_pin();
    close_pin_ = p_.boxes.ask_secret(p_.window, std::string(APP_TITLE),
                                     "Pairing with " + ble::who(radio) +
                                         ".\n\nType the radio's PIN (shown on its display, or the firmware's "
                                         "default). It is not saved: the system keeps the pairing.",
                                     std::move(on_answer));
}
// The closer is taken out of the member before it runs, so a second or nested call finds it empty
// and does nothing. That also makes it harmless to call before the first PIN dialog.
void WindowLinkHost::close_pin() {
    if (auto close = std::exchange(close_pin_, nullptr)) close();
}
void WindowLinkHost::set_address(const std::string& address) {
    p_.link.set_address(address);
}
void WindowLinkHost::save_settings() {
    p_.save_settings();
}
// The percentage is divided by 100.0 to keep the fraction: 50 plays at 0.5, where a whole-number
// division would give 0. The alert tag lets alert_silence() find these beeps.
void WindowLinkHost::alert_beep() {
    // Three short beeps, once.
    p_.player.play({.text = "EEE",
                    .wpm = 20,
                    .freq = 880,
                    .volume = p_.rx.volume_pct() / 100.0,
                    .tag = AudioTag::alert});
}
// Stopping by tag leaves received and sent messages in the player alone; a stop without a tag
// would cut those off too.
void WindowLinkHost::alert_silence() {
    p_.player.stop(AudioTag::alert);
}

}  // namespace velkor
