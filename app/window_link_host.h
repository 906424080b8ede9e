// The radio connection's view of the main window: the Link row's values, the status line and
// buttons, the Net log's status lines, the message boxes, the alert's beeps.
//
// Window thread only.
#pragma once

#include "app/radio_connection.h"

namespace velkor {

class App;

class WindowLinkHost : public LinkHost {
public:
    explicit WindowLinkHost(App& app) : app_(app) {}

    LinkChoice link_choice() const override;
    std::string address() const override;
    std::string channel_text() const override;
    std::string callsign_text() const override;
    bool debug_prints() const override;
    double volume() const override;
    void show_status(const std::string& text, const std::string& fg) override;
    void paint_status(const std::string& fg, const std::string& bg) override;
    void show_offline(bool offline) override;
    void show_connect_button(const std::string& text, bool enabled) override;
    void show_name_button(bool enabled) override;
    void net_note(const std::string& text) override;
    void info_box(const std::string& text) override;
    void error_box(const std::string& text) override;
    bool ask(const std::string& text) override;
    void save_settings() override;
    void hold_link(std::shared_ptr<RadioLink> link) override;
    void alert_beep(double volume) override;
    void alert_silence() override;

private:
    App& app_;
};

}  // namespace velkor
