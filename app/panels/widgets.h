// Small controls of the main window that the toolkit does not offer as such.
#pragma once

#include <QAbstractSpinBox>
#include <QColor>
#include <QComboBox>
#include <QWidget>
#include <functional>
#include <string>

namespace velkor {

// A drawing area: paints through a callback and reports size changes.
class Canvas : public QWidget {
public:
    explicit Canvas(QWidget* parent = nullptr);
    std::function<void(QPainter&)> on_paint;
    std::function<void()> on_resize;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
};

// The key lamp: a 20 x 20 area holding a circle from (3, 3) to (17, 17) without outline.
class Lamp : public QWidget {
public:
    explicit Lamp(QWidget* parent = nullptr);
    void set_color(const QColor& c);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_{QStringLiteral("#555555")};
};

// A spin box that keeps whatever text is typed (100 or abc stay visible). Its arrows step from
// the value the text reads as (clamped, or the default when it is not a number) within lo..hi
// without wrapping. on_apply runs after an arrow step, on Return and on losing the focus.
class TextSpin : public QAbstractSpinBox {
public:
    TextSpin(double lo, double hi, double step, double def, int decimals, QWidget* parent = nullptr);

    std::string text_value() const;
    void set_text_value(const std::string& s);

    std::function<void()> on_apply;

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    double lo_, hi_, step_, def_;
    int decimals_;
};

// A choose-only drop-down. A stored value that is none of its entries is shown as it is (as
// the placeholder, with no entry selected) and read back unchanged until an entry is chosen.
class ChoiceBox : public QComboBox {
public:
    explicit ChoiceBox(QWidget* parent = nullptr);
    std::string value() const;
    void set_value(const std::string& v);
};

}  // namespace velkor
