/*
 * Places the send box and its buttons in one row and passes their events to the owner's callbacks,
 * sending nothing itself. The flag sending_ is shared by the caption and the click handler of the
 * middle button, so show_sending() switches what that button says and does together.
 */
#include "app/panels/send_row.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/panels/fonts.h"
#include "app/panels/panel_layout.h"

namespace velkor {

constexpr int BTN_IPADY = 12;  // inner vertical margin of SEND, CLEAR, STOP AUDIO

SendRow::SendRow(QWidget* parent) : QWidget(parent) {
    QHBoxLayout* l = row_layout(this, 6, 4, 6, 8);
    box_ = new QLineEdit;
    box_->setFont(mono_font(12));
    l->addWidget(box_, 1);
    send_ = new QPushButton(QStringLiteral("SEND"));
    clear_ = new QPushButton(QStringLiteral("CLEAR"));
    stop_ = new QPushButton(QStringLiteral("STOP AUDIO"));
    // A fixed width keeps the neighbouring buttons in place when the caption changes between CLEAR
    // and BREAK.
    fit_chars(clear_, 8);
    for (QPushButton* b : {send_, clear_, stop_}) {
        // A hint of 25 gives a height of 49, with 12 added above and below.
        b->setFixedHeight(b->sizeHint().height() + 2 * BTN_IPADY);
        // A click must not take the focus from a focused key pad (Spacebar keying goes on).
        b->setFocusPolicy(Qt::TabFocus);
    }
    l->addSpacing(6);
    l->addWidget(send_);
    l->addSpacing(4);
    l->addWidget(clear_);
    l->addSpacing(4);
    l->addWidget(stop_);
    l->addSpacing(2);
    auto send = [this]() {
        if (on_send) on_send();
    };
    QObject::connect(box_, &QLineEdit::returnPressed, this, send);
    QObject::connect(send_, &QPushButton::clicked, this, send);
    QObject::connect(clear_, &QPushButton::clicked, this, [this]() {
        // Read at the moment of the click. During a send, a missing on_break means that nothing
        // happens; the click never falls through to on_clear.
        if (sending_) {
            if (on_break) on_break();
        } else if (on_clear) {
            on_clear();
        }
    });
    QObject::connect(stop_, &QPushButton::clicked, this, [this]() {
        if (on_stop_audio) on_stop_audio();
    });
}

std::string SendRow::text() const {
    return box_->text().toStdString();
}
void SendRow::set_text(const std::string& text) {
    // Replaces the whole content and does not send, since only returnPressed and the SEND button
    // are connected to on_send.
    box_->setText(QString::fromStdString(text));
}

void SendRow::clear() {
    box_->clear();
}

void SendRow::show_sending(bool sending) {
    sending_ = sending;
    clear_->setText(sending ? QStringLiteral("BREAK") : QStringLiteral("CLEAR"));
}

bool SendRow::showing_break() const {
    return sending_;
}
void SendRow::focus_box() {
    box_->setFocus();
}

}  // namespace velkor
