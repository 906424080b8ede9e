// The station and link rows: the call sign with SET RADIO NAME, and the Link frame (link choice,
// address, channel, CONNECT / DISCONNECT and the status line).
//
// Window thread only. The panel shows and reports; what a choice or a button does is bound by
// the main window (and the radio connection) through the callbacks.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "app/engine/link_state.h"
#include "app/settings/link_choice.h"
#include "app/settings/settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velkor {

class ChoiceBox;

class LinkPanel : public QWidget {
public:
    explicit LinkPanel(const Settings& cfg, QWidget* parent = nullptr);

    std::string callsign_text() const;
    LinkChoice link_choice() const;
    std::string address() const;
    void set_address(const std::string& address);
    std::string channel() const;
    bool offline() const;
    // The Reconnect check box: try again by itself after a loss.
    bool reconnect() const;

    // The status line: a text in a colour.
    void set_status(const std::string& text, const std::string& colour);
    std::string status_text() const;
    QString status_colour() const { return status_fg_; }
    // The status line's resting background (what an alert flash returns to).
    QString status_background() const { return status_bg_; }

    // The radio connection's state: the status line's text and colour, the buttons and fields.
    void show_state(const LinkState& state);
    // The lost-link alert's flash over the status line.
    void show_flash(LinkFlash flash);

    std::function<void()> on_link_chosen;        // the operator chose a link
    std::function<void()> on_connect_clicked;    // CONNECT / DISCONNECT
    std::function<void()> on_name_clicked;       // SET RADIO NAME
    std::function<void()> on_callsign_left;      // the call-sign field lost the focus
    std::function<void()> on_reconnect_toggled;  // the Reconnect check box changed

    // The controls, for tests that drive the panel as an operator would.
    QLineEdit* call_field() const { return call_; }
    QPushButton* name_button() const { return name_; }
    ChoiceBox* link_box() const { return link_; }
    QLineEdit* address_field() const { return addr_; }
    QLineEdit* channel_field() const { return chan_; }
    QPushButton* connect_button() const { return conn_; }
    QCheckBox* reconnect_box() const { return reconnect_; }
    QLabel* status_label() const { return status_; }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    // The address field's hint follows the link choice.
    void show_address_hint();
    QLineEdit* call_ = nullptr;
    QPushButton* name_ = nullptr;
    ChoiceBox* link_ = nullptr;
    QLineEdit* addr_ = nullptr;
    QLineEdit* chan_ = nullptr;
    QPushButton* conn_ = nullptr;
    QCheckBox* reconnect_ = nullptr;
    QLabel* status_ = nullptr;
    QString status_bg_;
    QString status_fg_;
    LinkState state_;
};

}  // namespace velkor
