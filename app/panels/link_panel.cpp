/*
 * Lays out the station row and the Link frame, filled from the settings, and reports what the
 * operator does through callbacks that may be left empty. Nothing is connected here: a click on
 * CONNECT just calls out, and the buttons, fields and status line change when show_state is given
 * a new LinkState. That state is kept in state_, from which show_flash takes the colours to return
 * to. The getters read the controls directly, so they give what is typed now, saved or not.
 */
#include "app/panels/link_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/panels/link_status.h"
#include "app/panels/panel_layout.h"
#include "app/panels/widgets.h"
#include "app/settings/choice_texts.h"

namespace velkor {

LinkPanel::LinkPanel(const Settings& cfg, QWidget* parent) : QWidget(parent) {
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // The station row: call sign and SET RADIO NAME.
    {
        auto* row = new QWidget;
        QHBoxLayout* l = row_layout(row, 6, 4, 6, 4);
        l->addWidget(new QLabel(QStringLiteral("Call sign:")));
        l->addSpacing(4);
        call_ = new QLineEdit(qs(cfg.callsign));
        fit_chars(call_, 12);
        call_->installEventFilter(this);  // leaving the field applies the settings
        l->addWidget(call_);
        l->addSpacing(6);
        name_ = new QPushButton(QStringLiteral("SET RADIO NAME"));
        name_->setEnabled(false);
        l->addWidget(name_);
        l->addSpacing(16);
        l->addStretch(1);
        rows->addWidget(row);
        name_->setFocusPolicy(Qt::TabFocus);  // a click leaves a focused key pad its focus
        QObject::connect(name_, &QPushButton::clicked, this, [this]() {
            if (on_name_clicked) on_name_clicked();
        });
    }

    // The Link frame.
    QGroupBox* box = add_framed(rows, "Link");
    auto* frame = new QVBoxLayout(box);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    auto* link_row = new QWidget;
    QHBoxLayout* l = row_layout(link_row, 0, 0, 0, 0);
    frame->addWidget(link_row);
    auto* lbl = new QLabel(QStringLiteral("Link:"));
    lbl->setContentsMargins(8, 4, 3, 4);
    l->addWidget(lbl);
    link_ = new ChoiceBox;
    for (auto s : LINKS) link_->addItem(qs(s));
    fit_combo(link_, 18);
    // Set before the signals are connected at the end of the constructor, so filling in the saved
    // choice reports nothing to the owner.
    link_->set_value(std::string(link_text(cfg.link)));
    l->addWidget(link_);
    auto* la = new QLabel(QStringLiteral("IP / COM:"));
    la->setContentsMargins(12, 0, 3, 0);
    l->addWidget(la);
    addr_ = new QLineEdit(qs(cfg.link_addr));
    fit_chars(addr_, 18);
    l->addWidget(addr_);
    auto* lc = new QLabel(QStringLiteral("Channel:"));
    lc->setContentsMargins(12, 0, 3, 0);
    l->addWidget(lc);
    chan_ = new QLineEdit(qs(cfg.channel));
    fit_chars(chan_, 14);
    l->addWidget(chan_);
    l->addSpacing(12);
    conn_ = new QPushButton(QStringLiteral("CONNECT"));
    conn_->setFocusPolicy(Qt::TabFocus);
    fit_chars(conn_, 12);
    l->addWidget(conn_);
    l->addSpacing(12);
    reconnect_ = new QCheckBox(QStringLiteral("Reconnect"));
    reconnect_->setFocusPolicy(Qt::TabFocus);
    reconnect_->setChecked(cfg.reconnect);
    reconnect_->setToolTip(
        QStringLiteral("After a lost link, connect again by itself (every 5 s at first, then "
                       "less often, up to once a minute)"));
    l->addWidget(reconnect_);
    l->addStretch(1);
    // The status line has the frame's whole width and wraps, so that every status text (a
    // connected radio's name and channel, a loss with its reason) is readable at any width.
    status_ = new QLabel;
    // The status names the radio, its node and its channel as they came over the air: shown as
    // the letters they are, never as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_->setAutoFillBackground(true);
    status_->setWordWrap(true);
    status_->setContentsMargins(8, 2, 8, 4);
    // Read before any flash can change the palette; show_flash puts this colour back when it is
    // given no background.
    status_bg_ = status_->palette().color(QPalette::Window).name();
    frame->addWidget(status_);
    // The link box has its value by now, so the hint fits the saved link from the start.
    show_address_hint();
    // The activated signal comes from the operator's choice alone, not from a value set by code.
    // The hint is renewed first, so the owner's callback finds the address field already fitting
    // the new link.
    QObject::connect(link_, &QComboBox::activated, this, [this](int) {
        show_address_hint();
        if (on_link_chosen) on_link_chosen();
    });
    QObject::connect(conn_, &QPushButton::clicked, this, [this]() {
        if (on_connect_clicked) on_connect_clicked();
    });
    // Unlike activated, toggled also comes when code changes the box. The saved tick was set
    // before this connection and so is not reported.
    QObject::connect(reconnect_, &QCheckBox::toggled, this, [this](bool) {
        if (on_reconnect_toggled) on_reconnect_toggled();
    });
}

std::string LinkPanel::callsign_text() const {
    return call_->text().toStdString();
}
LinkChoice LinkPanel::link_choice() const {
    return link_from_text(link_->value());
}
std::string LinkPanel::address() const {
    return addr_->text().toStdString();
}
void LinkPanel::set_address(const std::string& address) {
    addr_->setText(qs(address));
}
// Only the placeholder and the tool tip change; an address already typed stays when the link
// choice does. For the other links both are cleared, or the Bluetooth hint would remain after a
// switch away from it.
void LinkPanel::show_address_hint() {
    const bool ble = link_choice() == LinkChoice::MeshCoreBle;
    addr_->setPlaceholderText(ble ? QStringLiteral("empty: scan") : QString());
    addr_->setToolTip(ble ? QStringLiteral("The radio's Bluetooth address (AA:BB:CC:DD:EE:FF), or empty to "
                                           "find it by a scan")
                          : QString());
}
std::string LinkPanel::channel() const {
    return chan_->text().toStdString();
}
bool LinkPanel::offline() const {
    return link_choice() == LinkChoice::Offline;
}
bool LinkPanel::reconnect() const {
    return reconnect_->isChecked();
}

// Changes the text colour alone and leaves the background as it is, so a flash that is lit keeps
// its background until show_flash is called again. The colour is also kept in status_fg_, which a
// flash does not touch: status_colour gives the line's own colour even while the alert blinks.
void LinkPanel::set_status(const std::string& text, const std::string& colour) {
    status_->setText(qs(text));
    QPalette pal = status_->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(colour)));
    status_->setPalette(pal);
    status_fg_ = qs(colour);
}

std::string LinkPanel::status_text() const {
    return status_->text().toStdString();
}

// Keeps the state first, as a later flash takes its colours from it. The button's text follows
// held and its being enabled follows connect_enabled, two separate flags, so DISCONNECT can be
// shown greyed out.
void LinkPanel::show_state(const LinkState& state) {
    state_ = state;
    set_status(link_status_text(state), link_status_colour(state.kind));
    addr_->setEnabled(state.fields_enabled);
    chan_->setEnabled(state.fields_enabled);
    conn_->setText(state.held ? QStringLiteral("DISCONNECT") : QStringLiteral("CONNECT"));
    conn_->setEnabled(state.connect_enabled);
    name_->setEnabled(state.rename_enabled);
}

// Sets both colours at each step, so no step depends on the one before. An empty background means
// the line's resting one: Lit gives white on red, Dark gives red on status_bg_, and Over gives the
// colour of the last state shown, on status_bg_.
void LinkPanel::show_flash(LinkFlash flash) {
    const auto [fg, bg] = link_flash_colours(flash, state_);
    QPalette pal = status_->palette();
    pal.setColor(QPalette::WindowText, QColor(qs(fg)));
    pal.setColor(QPalette::Window, QColor(bg.empty() ? status_bg_ : qs(bg)));
    status_->setPalette(pal);
}

// Only looks on: the event goes to the base class and on to the field, which needs its own
// FocusOut to stop the cursor. The callback therefore runs before the field has handled the loss
// of focus.
bool LinkPanel::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == call_ && ev->type() == QEvent::FocusOut && on_callsign_left) on_callsign_left();
    return QWidget::eventFilter(obj, ev);
}

}  // namespace velkor
