/*
 * Lays out the receive controls in one grid row and turns their texts into playback values on
 * request. The controls themselves hold the state: the text readers return what is shown, while
 * the numeric readers pass that text through the setting's read(). Edits of the spin boxes and
 * choices of a mode meet in apply(), which tells the owner through on_apply.
 */
#include "app/panels/rx_settings_panel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "app/panels/panel_layout.h"
#include "app/panels/widgets.h"
#include "app/settings/choice_texts.h"
#include "app/settings/number_settings.h"

namespace velkor {

RxSettingsPanel::RxSettingsPanel(const Settings& cfg, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = add_framed(outer, "RX Settings");
    auto* g = new QGridLayout(box);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(0);
    auto spin = [this](const NumberSetting& s, const std::string& shown) {
        TextSpin* t = number_spin(s, shown);
        t->on_apply = [this]() { apply(); };
        return t;
    };
    wpm_ = spin(WPM_SETTING, cfg.wpm);
    fwpm_ = spin(FWPM_SETTING, cfg.fwpm);
    tone_ = spin(TONE_SETTING, cfg.tone);
    vol_ = spin(VOLUME_SETTING, cfg.volume);
    mode_ = new ChoiceBox;
    for (auto s : RX_MODES) mode_->addItem(qs(s));
    fit_combo(mode_, 19);
    // Needs the entries added above: a value not found among them is shown as placeholder text
    // instead.
    mode_->set_value(cfg.rx_mode);
    // activated fires for the operator's choices only, so setting the mode from code does not run
    // apply().
    QObject::connect(mode_, &QComboBox::activated, this, [this](int) { apply(); });
    int col = 0;
    const std::pair<const char*, QWidget*> pairs[] = {{"WPM:", wpm_},
                                                      {"Farnsworth WPM:", fwpm_},
                                                      {"Tone Hz:", tone_},
                                                      {"Volume:", vol_},
                                                      {"Receive:", mode_}};
    for (auto& [text, w] : pairs) {
        g->addWidget(settings_label(text), 0, col++, Qt::AlignRight | Qt::AlignVCenter);
        g->addWidget(w, 0, col++, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // col is 10 here, one past the five label and control pairs, so an empty last column absorbs
    // the spare width and the controls stay packed to the left.
    g->setColumnStretch(col, 1);
}

void RxSettingsPanel::apply() {
    // Tested at call time, so the owner may install on_apply after construction.
    if (on_apply) on_apply();
}

std::string RxSettingsPanel::wpm_text() const {
    return wpm_->text_value();
}
std::string RxSettingsPanel::fwpm_text() const {
    return fwpm_->text_value();
}
std::string RxSettingsPanel::tone_text() const {
    return tone_->text_value();
}
std::string RxSettingsPanel::volume_text() const {
    return vol_->text_value();
}
std::string RxSettingsPanel::rx_mode_text() const {
    return mode_->value();
}
RxMode RxSettingsPanel::rx_mode() const {
    return rx_mode_of(mode_->value());
}

double RxSettingsPanel::tone_hz() const {
    return TONE_SETTING.read(tone_text());
}
double RxSettingsPanel::volume_pct() const {
    return VOLUME_SETTING.read(volume_text());
}

PlaybackSettings RxSettingsPanel::playback() const {
    PlaybackSettings p;
    p.wpm = WPM_SETTING.read(wpm_text());
    // The WPM must be read first, as it is handed to this read and is the limit in the comparison
    // below.
    const double fwpm = FWPM_SETTING.read(fwpm_text(), p.wpm);
    // With WPM 20, a Farnsworth reading of 12 is stored, while 20 or 25 leaves the field empty.
    if (fwpm < p.wpm) p.farnsworth = fwpm;
    p.tone_hz = tone_hz();
    p.volume = volume_pct() / 100.0;
    return p;
}

}  // namespace velkor
