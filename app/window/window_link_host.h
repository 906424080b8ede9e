// The radio connection's view of the main window: the Link row's values, the status line and
// buttons, the Net log's status lines, the message boxes, the alert's beeps.
//
// Window thread only.
#pragma once

#include "app/engine/radio_connection.h"

namespace velkor {

class App;

class WindowLinkHost : public LinkHost {
public:
    explicit WindowLinkHost(App& app) : app_(app) {}

    void show_state(const LinkState& state) override;
    void show_flash(LinkFlash flash) override;
    void net_note(const std::string& text) override;
    void info_box(const std::string& text) override;
    void error_box(const std::string& text) override;
    void ask(const std::string& text, std::function<void(bool yes)> on_answer) override;
    void choose_radio(const std::vector<ble::BleRadio>& radios,
                      std::function<void(std::optional<std::size_t> index)> on_answer) override;
    void ask_pin(const ble::BleRadio& radio,
                 std::function<void(std::optional<std::string> pin)> on_answer) override;
    void close_pin() override;
    void set_address(const std::string& address) override;
    void save_settings() override;
    void alert_beep() override;
    void alert_silence() override;

private:
    App& app_;
    // Closes the PIN dialog while it is open.
    std::function<void()> close_pin_;
};

}  // namespace velkor
