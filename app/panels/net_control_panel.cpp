/*
 * Shows the net's roster as a table with controls to start, end and export the net and to add
 * stations. The panel holds no roster of its own: clicks, keys, menu entries and edited remarks go
 * out through callbacks, and show_roster writes the rows and sets which controls are enabled. The
 * station's text in a row is the key that the callbacks hand back. Since writing a row raises the
 * same signal as an edit by the operator, filling_ marks the panel's own writes so that they are
 * not reported as new remarks.
 */
#include "app/panels/net_control_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <ctime>
#include <utility>

#include "app/engine/station_list.h"
#include "app/panels/fonts.h"
#include "app/panels/panel_layout.h"
#include "common/local_time.h"

namespace velkor {

namespace {

// The order is that of the header labels set in the constructor, and the last value is the number
// of columns. A new column needs its place here, a label there and a line in fill.
enum RosterColumn {
    kStation,
    kStatus,
    kCheckedIn,
    kMessages,
    kLastHeard,
    kPathSignal,
    kRemarks,
    kRosterColumns
};

// A time of zero or less counts as not known and gives an empty cell. Fractions of a second are
// cut off, so 59.9 s past the minute shows as 59.
std::string clock_of(double unix_seconds) {
    if (unix_seconds <= 0) return "";
    const std::tm tm = local_tm(static_cast<std::time_t>(unix_seconds));
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// The count is added only when the status is Traffic and a count is known: with 3 messages the
// status text is followed by " 3". A count left in an entry with another status is not shown.
std::string status_shown(const RosterEntry& e) {
    std::string s(roster_status_text(e.status));
    if (e.status == RosterStatus::Traffic && e.traffic) s += " " + std::to_string(*e.traffic);
    return s;
}

// Joins the two parts with a comma only when both are there. An SNR of -7.25 after a hops text
// adds ", " and the value with one decimal; without a hops text the cell starts with the number,
// and without an SNR it is the hops text alone.
std::string path_signal(const RosterEntry& e) {
    std::string s = hops_text(e.hops);
    if (e.snr) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%s%.1f dB", s.empty() ? "" : ", ", *e.snr);
        s += buf;
    }
    return s;
}

struct MenuEntry {
    std::string text;  // "" for a separator
    std::function<void()> run;
};

// Return on a station calls it, as a click does.
class ReturnCalls : public QObject {
public:
    // The tree is the parent, so the filter is deleted with it and tree_ does not outlive its
    // widget.
    ReturnCalls(QTreeWidget* tree, std::function<void(QTreeWidgetItem*)> call)
        : QObject(tree), tree_(tree), call_(std::move(call)) {}

protected:
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(ev)->key();
        // An open editor (remarks) has the keys itself: they never reach the tree.
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !tree_->currentItem()) return false;
        call_(tree_->currentItem());
        // The key is used up here, so the tree does not act on it as well; other keys return false
        // above and keep their usual work, such as moving through the rows.
        return true;
    }

private:
    QTreeWidget* tree_;
    std::function<void(QTreeWidgetItem*)> call_;
};

}  // namespace

NetControlPanel::NetControlPanel(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* l = framed_panel(this, "Net control");

    auto* top = new QWidget;
    QHBoxLayout* tl = row_layout(top, 0, 0, 0, 4);
    tl->setSpacing(6);
    auto* name_label = new QLabel(QStringLiteral("&Net:"));
    name_ = new QLineEdit;
    name_->setToolTip(QStringLiteral("The net's name, for the log to hand in"));
    name_label->setBuddy(name_);
    start_ = new QPushButton(QStringLiteral("START NET"));
    end_ = new QPushButton(QStringLiteral("END NET"));
    export_ = new QPushButton(QStringLiteral("Export"));
    export_->setToolTip(QStringLiteral("Write the roster (CSV) and the net log (text) to the app folder"));
    tl->addWidget(name_label);
    tl->addWidget(name_, 1);
    tl->addWidget(start_);
    tl->addWidget(end_);
    tl->addWidget(export_);
    l->addWidget(top);

    tree_ = new QTreeWidget;
    tree_->setColumnCount(kRosterColumns);
    tree_->setHeaderLabels({QStringLiteral("Station"), QStringLiteral("Status"), QStringLiteral("In at"),
                            QStringLiteral("Msgs"), QStringLiteral("Last heard"), QStringLiteral("Path/SNR"),
                            QStringLiteral("Remarks")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setToolTip(QStringLiteral(
        "Click or Return: call the station. Menu key or right button: replies, status, remarks"));
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(true);
    tree_->setFont(mono_font(10));
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    l->addWidget(tree_, 1);

    auto* bottom = new QWidget;
    QHBoxLayout* bl = row_layout(bottom, 0, 4, 0, 0);
    bl->setSpacing(6);
    auto* add_label = new QLabel(QStringLiteral("A&dd station:"));
    add_ = new QLineEdit;
    add_->setToolTip(QStringLiteral("A check-in heard elsewhere: its call, then Return"));
    add_label->setBuddy(add_);
    add_button_ = new QPushButton(QStringLiteral("ADD"));
    bl->addWidget(add_label);
    bl->addWidget(add_, 1);
    bl->addWidget(add_button_);
    l->addWidget(bottom);

    // A click changes nothing in the panel by itself: the buttons switch over when the owner calls
    // show_roster with the opened or closed roster. The name is passed on trimmed and can be
    // empty.
    QObject::connect(start_, &QPushButton::clicked, this, [this] {
        if (on_start) on_start(name_->text().trimmed().toStdString());
    });
    QObject::connect(end_, &QPushButton::clicked, this, [this] {
        if (on_end) on_end();
    });
    QObject::connect(export_, &QPushButton::clicked, this, [this] {
        if (on_export) on_export();
    });
    // Shared by the button and Return. A blank field is ignored and keeps its text; otherwise the
    // call is copied out and the field cleared before the callback runs, leaving it ready for the
    // next station.
    auto add = [this] {
        const std::string call = add_->text().trimmed().toStdString();
        if (call.empty()) return;
        add_->clear();
        if (on_add) on_add(call);
    };
    QObject::connect(add_button_, &QPushButton::clicked, this, add);
    QObject::connect(add_, &QLineEdit::returnPressed, this, add);
    auto call = [this](QTreeWidgetItem* item) {
        if (item && on_call) on_call(item->text(kStation).toStdString());
    };
    // A click on the remarks does not call the station, since a double click there opens the
    // editor and its first click would otherwise send a call.
    QObject::connect(tree_, &QTreeWidget::itemClicked, this, [call](QTreeWidgetItem* item, int column) {
        if (column != kRemarks) call(item);
    });
    tree_->installEventFilter(new ReturnCalls(tree_, call));
    // Passes on remarks the operator has edited. Without the check of filling_, each roster update
    // that changes a remark would come back as an edit.
    QObject::connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (filling_ || column != kRemarks || !on_set_remarks) return;
        on_set_remarks(item->text(kStation).toStdString(), item->text(kRemarks).toStdString());
    });
    // The menu key may give a point with no row under it, so the current row is taken then. The
    // point is in the coordinates of the viewport, not of the tree with its header, and is mapped
    // from there.
    QObject::connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = tree_->itemAt(at);
        if (!item) item = tree_->currentItem();
        if (item) show_menu(item, tree_->viewport()->mapToGlobal(at));
    });

    // An empty roster goes through show_roster once, so the first state of the buttons and fields
    // comes from the same code as later ones.
    NetRoster none([] { return 0.0; });
    show_roster(none);
}

// Asks for 42 widths of "M" in the table's font, so the wish grows with the font: at 8 px a letter
// it is 336 px. The height is left to the layout.
QSize NetControlPanel::sizeHint() const {
    return {tree_->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 42, QWidget::sizeHint().height()};
}

// Fills in a name only where the operator has typed none and the field is enabled; show_roster
// disables it while a net is open, so a running net's name is left alone.
void NetControlPanel::set_default_name(const std::string& name) {
    if (name_->isEnabled() && name_->text().isEmpty()) name_->setText(QString::fromStdString(name));
}

// Writes only the cells whose text differs, which spares the table a change signal and a repaint
// for the rest. The caller must have set filling_, as a changed remark raises itemChanged.
void NetControlPanel::fill(QTreeWidgetItem* item, const RosterEntry& e) {
    auto set = [item](int col, const std::string& text) {
        const QString q = QString::fromStdString(text);
        if (item->text(col) != q) item->setText(col, q);
    };
    set(kStation, e.station);
    set(kStatus, status_shown(e));
    set(kCheckedIn, e.checked_in_at ? clock_of(*e.checked_in_at) : "");
    set(kMessages, std::to_string(e.messages));
    set(kLastHeard, clock_of(e.last_heard));
    set(kPathSignal, path_signal(e));
    set(kRemarks, e.remarks);
    item->setTextAlignment(kMessages, Qt::AlignRight | Qt::AlignVCenter);
    // The table opens an editor only on an editable item, and the menu's "Edit remarks" needs this
    // too.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
}

// Rows go by position: row i shows entry i, whatever station stood there before. Surplus rows are
// deleted from the end and missing ones added, so going from 5 stations to 3 drops rows 4 and 3
// and rewrites 0 to 2. Items that remain are reused, which keeps the current row and the scroll
// position through frequent updates.
void NetControlPanel::show_roster(const NetRoster& roster) {
    filling_ = true;
    const auto& entries = roster.entries();
    while (tree_->topLevelItemCount() > static_cast<int>(entries.size()))
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(i));
        if (!item) {
            item = new QTreeWidgetItem;
            tree_->addTopLevelItem(item);
        }
        fill(item, entries[i]);
    }
    filling_ = false;
    // An open net's name replaces what is in the field; after closing, the text stays and can be
    // edited again. Stations can be added only while the net is open, but Export also works once
    // it has a closing time, so the log can be written after the end.
    const bool open = roster.is_open();
    if (open) name_->setText(QString::fromStdString(roster.name()));
    name_->setEnabled(!open);
    start_->setEnabled(!open);
    end_->setEnabled(open);
    add_->setEnabled(open);
    add_button_->setEnabled(open);
    export_->setEnabled(open || roster.closed_at() > 0);
}

int NetControlPanel::rows() const {
    return tree_->topLevelItemCount();
}

// The cells as shown, in the order of the columns; an index outside the table gives an empty list.
std::vector<std::string> NetControlPanel::row(int index) const {
    std::vector<std::string> out;
    QTreeWidgetItem* item = tree_->topLevelItem(index);
    if (!item) return out;
    for (int c = 0; c < kRosterColumns; ++c) out.push_back(item->text(c).toStdString());
    return out;
}

std::string NetControlPanel::station_of(int index) const {
    QTreeWidgetItem* item = tree_->topLevelItem(index);
    return item ? item->text(kStation).toStdString() : std::string();
}

namespace {

// The one list behind the menu on screen, menu_entries and choose_menu_entry, so the three cannot
// drift apart. The actions copy the station's text, so they still name the right station if the
// rows are rewritten while the menu is open. "Edit remarks" holds the item itself and must run
// while that row exists.
std::vector<MenuEntry> entries_for(NetControlPanel& p, QTreeWidget* tree, QTreeWidgetItem* item,
                                   const std::string& station) {
    std::vector<MenuEntry> out;
    out.push_back({"Acknowledge (" + station + " R)", [&p, station] {
                       if (p.on_reply) p.on_reply(station + " R");
                   }});
    out.push_back({"Call for traffic (" + station + " QTC?)", [&p, station] {
                       if (p.on_reply) p.on_reply(station + " QTC?");
                   }});
    // No text and no action: a separator, which must not be run.
    out.push_back({"", {}});
    for (RosterStatus s :
         {RosterStatus::Heard, RosterStatus::CheckedIn, RosterStatus::Traffic, RosterStatus::CheckedOut}) {
        out.push_back({"Mark " + std::string(roster_status_text(s)), [&p, station, s] {
                           if (p.on_set_status) p.on_set_status(station, s);
                       }});
    }
    out.push_back({"", {}});
    out.push_back({"Edit remarks", [tree, item] { tree->editItem(item, kRemarks); }});
    out.push_back({"Remove " + station, [&p, station] {
                       if (p.on_remove) p.on_remove(station);
                   }});
    return out;
}

}  // namespace

// Returns only when the menu has closed, as exec waits for the choice. Each action is moved into
// its connection, because the list of entries is gone by the time the operator chooses.
void NetControlPanel::show_menu(QTreeWidgetItem* item, const QPoint& at) {
    QMenu menu(this);
    for (MenuEntry& e : entries_for(*this, tree_, item, item->text(kStation).toStdString())) {
        if (e.text.empty()) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(QString::fromStdString(e.text));
        QObject::connect(a, &QAction::triggered, this, std::move(e.run));
    }
    menu.exec(at);
}

std::vector<std::string> NetControlPanel::menu_entries(int index) {
    std::vector<std::string> out;
    QTreeWidgetItem* item = tree_->topLevelItem(index);
    if (!item) return out;
    for (const MenuEntry& e : entries_for(*this, tree_, item, station_of(index))) out.push_back(e.text);
    return out;
}

// Runs the entry with exactly this text, without opening a menu; a text that matches none, or an
// unknown row, does nothing. The check for an empty text keeps separators out, whose empty
// function would throw when called.
void NetControlPanel::choose_menu_entry(int index, const std::string& text) {
    QTreeWidgetItem* item = tree_->topLevelItem(index);
    if (!item) return;
    for (MenuEntry& e : entries_for(*this, tree_, item, station_of(index)))
        if (!e.text.empty() && e.text == text) e.run();
}

}  // namespace velkor
