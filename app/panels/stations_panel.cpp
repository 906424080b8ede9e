/*
 * Mirrors the station list in a tree whose row order follows the list, newest on top. heard()
 * moves or creates one row and rewrites it through fill(), while refresh_ages() updates only the
 * time column and pairs rows with stations by index. heard() must therefore be called for each
 * change at the front of the list, or the ages land on the wrong rows. A click reads the call sign
 * back from the row's first cell.
 */
#include "app/panels/stations_panel.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "app/panels/fonts.h"
#include "app/panels/panel_layout.h"

namespace velkor {

namespace {
// The order must match the header labels and is also the order of the cells row() returns;
// kColumns stays last because it serves as the column count.
enum Column { kCall, kHeard, kCount, kPath, kSnr, kRssi, kColumns };
}

StationsPanel::StationsPanel(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* l = framed_panel(this, "Stations");
    tree_ = new QTreeWidget;
    tree_->setColumnCount(kColumns);
    tree_->setHeaderLabels({QStringLiteral("Station"), QStringLiteral("Heard"), QStringLiteral("Msgs"),
                            QStringLiteral("Path"), QStringLiteral("SNR"), QStringLiteral("RSSI")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setFocusPolicy(Qt::NoFocus);  // a click leaves the send box its focus
    tree_->setToolTip(QStringLiteral("Click a station to call it from the send box"));
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    tree_->setFont(mono_font(10));
    l->addWidget(tree_);
    QObject::connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // The cell text itself is handed out, so the Station column must hold the bare call sign.
        if (item && on_station) on_station(item->text(kCall).toStdString());
    });
}

QSize StationsPanel::sizeHint() const {
    // Room for a call sign, "12 min ago", the count, "3 hops" and the signal without scrolling.
    return {tree_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 42, QWidget::sizeHint().height()};
}

void StationsPanel::fill(QTreeWidgetItem* item, const Station& s, double now) {
    auto set = [item](int col, const std::string& text) {
        const QString q = QString::fromStdString(text);
        // Writing only changed text spares the tree needless updates.
        if (item->text(col) != q) item->setText(col, q);
    };
    set(kCall, s.call);
    set(kHeard, ago_text(now - s.last_heard));
    set(kCount, std::to_string(s.messages));
    set(kPath, hops_text(s.hops));
    // Starts empty so that a station without an SNR gets a blank cell; 7.256 is shown as 7.26.
    char snr[16] = "";
    if (s.snr) std::snprintf(snr, sizeof snr, "%.2f", *s.snr);
    set(kSnr, snr);
    set(kRssi, s.rssi ? std::to_string(*s.rssi) : std::string());
    const QString tip = QString::fromStdString(signal_text(s.snr, s.rssi));
    // Both cells get the same tip at the same time, so checking one is enough.
    if (item->toolTip(kSnr) != tip) {
        item->setToolTip(kSnr, tip);
        item->setToolTip(kRssi, tip);
    }
    for (int c : {kCount, kSnr, kRssi}) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
}

void StationsPanel::heard(const StationList& list, std::optional<std::size_t> was) {
    if (list.stations().empty()) return;
    QTreeWidgetItem* item = nullptr;
    // With was = 3, row 3 is taken out and put back at 0, and the former rows 0 to 2 become 1 to
    // 3. An index beyond the tree's rows gets a new item instead.
    if (was && static_cast<int>(*was) < tree_->topLevelItemCount()) {
        // Moved to the top: one row moves rather than every row being written again.
        item = tree_->takeTopLevelItem(static_cast<int>(*was));
    } else {
        item = new QTreeWidgetItem;
    }
    // takeTopLevelItem hands the item to the caller, so it must be inserted again below or it
    // would leak. Filling it while detached keeps the cell changes out of the tree until then.
    fill(item, list.stations().front(), list.now());
    tree_->insertTopLevelItem(0, item);
}

void StationsPanel::refresh_ages(const StationList& list) {
    const double now = list.now();
    const auto& st = list.stations();
    // The smaller count keeps both lookups in range if the tree and the list differ in length.
    const int n = std::min<int>(tree_->topLevelItemCount(), static_cast<int>(st.size()));
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(i);
        const QString q = QString::fromStdString(ago_text(now - st[static_cast<std::size_t>(i)].last_heard));
        if (item->text(kHeard) != q) item->setText(kHeard, q);
    }
}

int StationsPanel::rows() const {
    return tree_->topLevelItemCount();
}

std::vector<std::string> StationsPanel::row(int index) const {
    std::vector<std::string> out;
    QTreeWidgetItem* item = tree_->topLevelItem(index);
    // topLevelItem gives null for an index out of range, and the result is then empty.
    if (!item) return out;
    for (int c = 0; c < kColumns; ++c) out.push_back(item->text(c).toStdString());
    return out;
}

}  // namespace velkor
