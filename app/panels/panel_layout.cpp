/*
 * Builds the common pieces from which the settings and station panels are laid out. add_framed
 * hangs a titled group box inside a margin widget, and framed_panel stacks one such frame over a
 * whole panel. The width helpers pin a control to a number of characters measured in its current
 * font, so the font and the entries must be set before they run.
 */
#include "app/panels/panel_layout.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/panels/fonts.h"
#include "app/panels/widgets.h"

namespace velkor {

QHBoxLayout* row_layout(QWidget* on, int left, int top, int right, int bottom) {
    auto* layout = new QHBoxLayout(on);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

QGroupBox* add_framed(QVBoxLayout* parent_layout, const char* title, int stretch) {
    auto* outer = new QWidget;
    auto* ol = new QVBoxLayout(outer);
    ol->setContentsMargins(6, 4, 6, 4);
    auto* box = new QGroupBox(QString::fromUtf8(title));
    ol->addWidget(box);
    parent_layout->addWidget(outer, stretch);
    return box;
}

QVBoxLayout* framed_panel(QWidget* panel, const char* title, QVBoxLayout** outer) {
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Stretch 1 lets the frame take the spare height; widgets later added to rows with stretch 0
    // keep their own.
    QGroupBox* box = add_framed(rows, title, 1);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(2, 2, 2, 2);
    if (outer) *outer = rows;
    return inner;
}

QLabel* settings_label(const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setContentsMargins(10, 4, 3, 4);
    return l;
}

void fit_chars(QWidget* w, int chars) {
    w->setFixedWidth(char_width(w->font(), chars) + 8);
}

void fit_combo(QComboBox* c, int chars) {
    // The characters of the entry plus the drop-down arrow.
    c->setFixedWidth(char_width(c->font(), chars) + 28);
}

void fit_combo_to_entries(QComboBox* c, int chars) {
    // Sets the fixed width first, because minimumWidth() below then holds the character-based
    // width to compare with.
    fit_combo(c, chars);
    // The style's own size for the longest entry, frame and arrow included.
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only ever widens: a fitted width of 130 grows to a hint of 150 but stays at a hint of 110.
    if (c->sizeHint().width() > c->minimumWidth()) c->setFixedWidth(c->sizeHint().width());
}

TextSpin* number_spin(const NumberSetting& s, const std::string& shown) {
    auto* spin = new TextSpin(s.lo, s.hi, s.step, s.def, s.decimals);
    spin->set_text_value(shown);
    // Six characters of text plus the arrows.
    spin->setFixedWidth(char_width(spin->font(), 6) + 34);
    return spin;
}

}  // namespace velkor
