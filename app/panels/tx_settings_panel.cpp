/*
 * Lays out the transmit controls in a grid whose second row, with the keyer settings, comes and
 * goes with the key input. The constructor loads each stored value before connecting its signal,
 * so building the panel does not run on_apply. Later edits reach the owner through apply(), and
 * the readers take the current state straight from the controls. Two connections watch the key
 * input: one reports the operator's choice, the other keeps the keyer row in step.
 */
#include "app/panels/tx_settings_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/panels/panel_layout.h"
#include "app/panels/widgets.h"
#include "app/settings/choice_texts.h"
#include "app/settings/number_settings.h"

namespace velkor {

namespace {

// Adds space to the left of a control by wrapping it, since the grid has no horizontal spacing of
// its own. The wrapper's layout becomes responsible for placing w and makes it a child of the
// wrapper.
QWidget* padded(QWidget* w, int left) {
    auto* wrap = new QWidget;
    auto* l = new QHBoxLayout(wrap);
    l->setContentsMargins(left, 0, 3, 0);
    l->addWidget(w);
    return wrap;
}

}  // namespace

TxSettingsPanel::TxSettingsPanel(const Settings& cfg, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = add_framed(outer, "TX Settings");
    auto* g = new QGridLayout(box);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(0);
    key_ = new ChoiceBox;
    for (auto s : KEY_INPUTS) key_->addItem(qs(s));
    // Must follow the addItem calls, because the width is measured from the entries present.
    fit_combo_to_entries(key_, 15);
    key_->set_value(cfg.key_input);
    QObject::connect(key_, &QComboBox::activated, this, [this](int) { apply(); });
    gap_ = number_spin(LETTER_GAP_SETTING, cfg.letter_gap);
    gap_->on_apply = [this]() { apply(); };
    g->addWidget(settings_label("Key:"), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(key_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);
    g->addWidget(settings_label("Tx Ltr Gap (x dit):"), 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(gap_, 0, 3, Qt::AlignLeft | Qt::AlignVCenter);
    // The learnt letter gap replaces the factor, so the factor cannot be edited meanwhile.
    gap_auto_ = new QCheckBox(QStringLiteral("Auto"));
    gap_auto_->setChecked(cfg.letter_gap_auto);
    gap_auto_->setFocusPolicy(Qt::TabFocus);
    // Set by hand here because the toggled handler is connected only afterwards and would miss the
    // stored state.
    gap_->setEnabled(!gap_auto_->isChecked());
    g->addWidget(padded(gap_auto_, 6), 0, 4, Qt::AlignLeft | Qt::AlignVCenter);
    QObject::connect(gap_auto_, &QCheckBox::toggled, this, [this](bool on) {
        // Clicking the box leaves the focus where it was, so disabling a focused spin box can make
        // it lose the focus and run its own on_apply first. The checkbox already has its new state
        // by then, so both calls report the same setting.
        gap_->setEnabled(!on);
        apply();
    });
    bar_ = new QCheckBox(QStringLiteral("Timing bar"));
    bar_->setChecked(cfg.timing_bar);
    debug_ = new QCheckBox(QStringLiteral("Debug prints"));
    debug_->setChecked(cfg.debug);
    // A click must not take the focus from a focused key pad (Spacebar keying goes on).
    bar_->setFocusPolicy(Qt::TabFocus);
    debug_->setFocusPolicy(Qt::TabFocus);
    g->addWidget(padded(bar_, 14), 0, 5, Qt::AlignLeft | Qt::AlignVCenter);
    g->addWidget(padded(debug_, 10), 0, 6, Qt::AlignLeft | Qt::AlignVCenter);
    // Short keeps the sidetone closest to the key; Safe and Auto trade some of that for a clean
    // sound on a machine that stalls.
    buffer_ = new ChoiceBox;
    for (const AudioBuffer b : AUDIO_BUFFERS) buffer_->addItem(qs(velkor::audio_buffer_text(b)));
    fit_combo(buffer_, 6);
    // Entries and stored value go through the same audio_buffer_text(), so the lookup in
    // set_value() compares like with like.
    buffer_->set_value(std::string(velkor::audio_buffer_text(cfg.audio_buffer)));
    buffer_->setToolTip(
        QStringLiteral("Auto: a deeper buffer when the sound drops out; Short: the "
                       "shortest, never deepened; Safe: deeper from the start"));
    QObject::connect(buffer_, &QComboBox::activated, this, [this](int) { apply(); });
    g->addWidget(padded(settings_label("Audio buffer:"), 10), 0, 7, Qt::AlignRight | Qt::AlignVCenter);
    g->addWidget(buffer_, 0, 8, Qt::AlignLeft | Qt::AlignVCenter);
    // Column 9 holds no control of the first row and takes the spare width, which keeps columns 0
    // to 8 together at the left.
    g->setColumnStretch(9, 1);
    QObject::connect(bar_, &QCheckBox::toggled, this, [this](bool) { apply(); });
    QObject::connect(debug_, &QCheckBox::toggled, this, [this](bool) { apply(); });

    keyer_row_ = new QWidget;
    auto* k = row_layout(keyer_row_, 0, 2, 0, 2);
    keyer_wpm_ = number_spin(KEYER_WPM_SETTING, cfg.keyer_wpm);
    keyer_wpm_->on_apply = [this]() { apply(); };
    k->addWidget(settings_label("Keyer WPM:"));
    k->addWidget(keyer_wpm_);
    swap_ = new QCheckBox(QStringLiteral("Swap paddles (Left Ctrl dah)"));
    swap_->setChecked(cfg.paddle_swap);
    swap_->setFocusPolicy(Qt::TabFocus);
    QObject::connect(swap_, &QCheckBox::toggled, this, [this](bool) { apply(); });
    k->addWidget(padded(swap_, 14));
    k->addStretch(1);
    // Spans columns 0 to 9, including the stretching one, so the keyer controls do not widen the
    // columns above.
    g->addWidget(keyer_row_, 1, 0, 1, 10);
    // Comes after addWidget, which gives the row its parent: showing a widget without one would
    // open it as a separate window. It also sets the first state, as the key input was loaded
    // before the connection below.
    show_keyer_row();
    // However the choice changes (the operator, or a test setting it).
    QObject::connect(key_, &QComboBox::currentIndexChanged, this, [this](int) { show_keyer_row(); });
}

void TxSettingsPanel::apply() {
    if (on_apply) on_apply();
}

void TxSettingsPanel::show_keyer_row() {
    // Hiding affects the display only; the keyer speed and swap readers still return their values.
    keyer_row_->setVisible(paddle_input(key_input()));
}

std::string TxSettingsPanel::keyer_wpm_text() const {
    return keyer_wpm_->text_value();
}
double TxSettingsPanel::keyer_wpm() const {
    // Converts the text at each call, so the spin box may show something other than the number
    // returned here.
    return KEYER_WPM_SETTING.read(keyer_wpm_->text_value());
}
bool TxSettingsPanel::paddle_swap() const {
    return swap_->isChecked();
}

std::string TxSettingsPanel::key_input_text() const {
    return key_->value();
}
KeyInput TxSettingsPanel::key_input() const {
    // value() may be a stored text that matches no entry, so key_input_of also receives such
    // texts.
    return key_input_of(key_->value());
}
std::string TxSettingsPanel::letter_gap_text() const {
    return gap_->text_value();
}
bool TxSettingsPanel::letter_gap_auto() const {
    return gap_auto_->isChecked();
}
bool TxSettingsPanel::timing_bar() const {
    return bar_->isChecked();
}
bool TxSettingsPanel::debug() const {
    return debug_->isChecked();
}
AudioBuffer TxSettingsPanel::audio_buffer() const {
    return audio_buffer_of(buffer_->value());
}

}  // namespace velkor
