/*
 * Implements the small controls on which the panels rely. TextSpin and ChoiceBox keep texts they
 * cannot interpret instead of correcting them, and leave the conversion to whoever reads them.
 * Canvas and TextSpin report through optional callbacks, which are tested before each call.
 */
#include "app/panels/widgets.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/settings/numbers.h"

namespace velkor {

Canvas::Canvas(QWidget* parent) : QWidget(parent) {}

void Canvas::paintEvent(QPaintEvent*) {
    if (!on_paint) return;
    QPainter p(this);
    on_paint(p);
}

void Canvas::resizeEvent(QResizeEvent*) {
    if (on_resize) on_resize();
}

Lamp::Lamp(QWidget* parent) : QWidget(parent) {
    setFixedSize(20, 20);
    setFocusPolicy(Qt::NoFocus);
}

void Lamp::set_color(const QColor& c) {
    color_ = c;
    // Schedules a repaint; without it the old colour would stay until something else redrew the
    // lamp.
    update();
}

void Lamp::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(3, 3, 14, 14));
}

TextSpin::TextSpin(double lo, double hi, double step, double def, int decimals, QWidget* parent)
    : QAbstractSpinBox(parent), lo_(lo), hi_(hi), step_(step), def_(def), decimals_(decimals) {
    setWrapping(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setKeyboardTracking(true);
    setAccelerated(false);
}

std::string TextSpin::text_value() const {
    return lineEdit()->text().toStdString();
}

void TextSpin::set_text_value(const std::string& s) {
    lineEdit()->setText(QString::fromStdString(s));
}

void TextSpin::stepBy(int steps) {
    // With limits 5 to 60 and step 1, the text 100 reads as 60, so one step down gives 59.
    // Clamping again stops a step past the limit.
    double v = num(text_value(), def_, lo_, hi_) + steps * step_;
    v = std::clamp(v, lo_, hi_);
    lineEdit()->setText(QString::number(v, 'f', decimals_));
    if (on_apply) on_apply();
}

QValidator::State TextSpin::validate(QString&, int&) const {
    // Accepting everything is what lets unfinished or non-numeric text stay in the field.
    return QValidator::Acceptable;
}

void TextSpin::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled TextSpin::stepEnabled() const {
    // Uses the same reading as stepBy(), so a text above the upper limit disables the up arrow.
    const double v = num(text_value(), def_, lo_, hi_);
    StepEnabled e = StepNone;
    if (v < hi_) e |= StepUpEnabled;
    if (v > lo_) e |= StepDownEnabled;
    return e;
}

void TextSpin::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (on_apply) on_apply();
        // Return ends here and does not travel on to the parent widget.
        e->accept();
        return;
    }
    QAbstractSpinBox::keyPressEvent(e);
}

void TextSpin::focusOutEvent(QFocusEvent* e) {
    QAbstractSpinBox::focusOutEvent(e);
    // Runs even if the text is unchanged, so the callback must tolerate repeats.
    if (on_apply) on_apply();
}

ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
}

std::string ChoiceBox::value() const {
    if (currentIndex() < 0) return placeholderText().toStdString();
    return currentText().toStdString();
}

void ChoiceBox::set_value(const std::string& v) {
    const int i = findText(QString::fromStdString(v), Qt::MatchExactly);
    if (i >= 0) {
        setCurrentIndex(i);
    } else {
        // The placeholder goes first, because clearing the index can signal listeners that call
        // value() at once.
        setPlaceholderText(QString::fromStdString(v));
        setCurrentIndex(-1);
    }
}

}  // namespace velkor
