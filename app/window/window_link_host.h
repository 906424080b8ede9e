// The radio connection's view of the main window: the Link row's values, the status line and
// buttons, the Net log's status lines, the message boxes, the alert's beeps.
//
// Window thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "app/engine/radio_connection.h"
#include "app/window/message_box.h"
#include "app/window/player_port.h"

namespace velkor {

class LinkPanel;
class NetPanel;
class RxSettingsPanel;

class WindowLinkHost : public LinkHost {
public:
    // The parts of the window the connection shows itself in; each outlives this host.
    struct Parts {
        LinkPanel& link;
        NetPanel& net;
        RxSettingsPanel& rx;  // the alert's volume
        PlayerPort& player;
        MessageBoxes& boxes;
        QWidget* window;                      // the message boxes' parent
        std::function<void()> save_settings;  // the settings as the window shows them, saved
    };

    explicit WindowLinkHost(Parts parts) : p_(std::move(parts)) {}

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
    Parts p_;
    // Closes the PIN dialog while it is open.
    std::function<void()> close_pin_;
};

}  // namespace velkor
