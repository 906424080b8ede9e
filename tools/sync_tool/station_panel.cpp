/*
 * Shows one station's table and carries check-ins to and from the bus. A button click goes through
 * roster_bib() and edit() into the sync node, which changes the table and sends the change. A
 * heard line takes the other way: the transport's callback queues it, and the window later hands
 * it to handle_line() to be merged. Both ways end in refresh(), which rebuilds the list from the
 * table and marks the row named by highlight_. The callback is set in the constructor, so start()
 * must come after it.
 */
#include "tools/sync_tool/station_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "common/repr.h"
#include "common/unicode.h"
#include "sync/mesh_event.h"
#include "tools/sync_tool/sim_style.h"

namespace velkor {

namespace {

struct Runner {
    const char* bib;
    const char* last;
    const char* first;
};

// Both stations start from this same list, so a bib checked in on one is known to the other.
constexpr Runner ROSTER[] = {
    {"101", "Okafor", "Ada"},      {"102", "Lindqvist", "Erik"},  {"103", "Moreau", "Claire"},
    {"104", "Tanaka", "Hiro"},     {"105", "Brennan", "Siobhan"}, {"106", "Kowalski", "Piotr"},
    {"107", "Alvarez", "Lucia"},   {"108", "Nakamura", "Yuki"},   {"109", "Haddad", "Omar"},
    {"110", "Fitzgerald", "Rose"},
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Local wall-clock time to the minute, such as "09:05"; this is the text stored in InTime and
// OutTime.
std::string now_hm() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm")).toStdString();
}

// Bibs sort by their number; one that is not a number goes after all that are.
bool bib_before(const std::string& a, const std::string& b) {
    // The first part is true for text that is not wholly a number, and false sorts before true. A
    // number too large for long long, an empty text or trailing letters, as in "12a", all count as
    // not a number.
    auto num = [](const std::string& s) -> std::pair<bool, long long> {
        long long v = 0;
        const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return {true, 0};
        return {false, v};
    };
    // "99" gives {false, 99} and "101" gives {false, 101}, so 99 comes first although it is the
    // later text. Equal pairs, such as "7" and "07" or two bibs that are not numbers, fall back to
    // text order.
    const auto na = num(a), nb = num(b);
    if (na != nb) return na < nb;
    return a < b;
}

QPushButton* flat_button(const QString& text, const QString& bg, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(sim::helvetica(11, true));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 4px 12px; }")
            .arg(bg, sim::DARK_TEXT));
    return b;
}

}  // namespace

// Every record starts with an empty InTime, so refresh() lists nobody until a first check-in, and
// with stamp 0, so that an event with a positive stamp is newer.
RecordTable sim_roster() {
    RecordTable t;
    for (const Runner& r : ROSTER) {
        Record rec;
        rec.set("Last", r.last);
        rec.set("First", r.first);
        rec.set("Tent", "");
        rec.set("InTime", "");
        rec.set("OutTime", "");
        rec.set("Comment", "");
        rec.set("_ts", Value(0));
        rec.set("_ts_station", "");
        t.add(r.bib, std::move(rec));
    }
    return t;
}

// The node works on this panel's own table and transport; both are declared before node_ and so
// are destroyed after it. The callback holds the queue by reference and the station id by value,
// so the queue has to exist for as long as the transport may call back.
StationPanel::StationPanel(std::string station, std::string default_tent, const QString& accent,
                           std::unique_ptr<Transport> transport, InboundQueue& inbound, QWidget* parent)
    : QFrame(parent),
      station_(std::move(station)),
      default_tent_(std::move(default_tent)),
      table_(sim_roster()),
      transport_(std::move(transport)) {
    node_ = std::make_unique<MeshNode>(station_, table_, *transport_);
    // All merging happens on the window thread: the reader only queues what it hears.
    transport_->on_receive([&inbound, id = station_](const std::string& line) { inbound.push(id, line); });

    setObjectName(QStringLiteral("panel"));
    setStyleSheet(QStringLiteral("QFrame#panel { background: %1; }").arg(sim::PANEL));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(8, 8, 8, 8);

    auto* title = new QLabel(q("Station " + station_ + "   (default: " + default_tent_ + ")"), this);
    title->setFont(sim::helvetica(14, true));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(accent));
    box->addWidget(title);

    auto* bar = new QHBoxLayout();
    auto* lbl_bib = new QLabel(QStringLiteral("Bib#"), this);
    lbl_bib->setStyleSheet(QStringLiteral("color: %1;").arg(sim::MUTED));
    bar->addWidget(lbl_bib);
    entry_ = new QLineEdit(this);
    entry_->setFont(sim::helvetica(13));
    entry_->setFrame(false);
    entry_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: none; }").arg(sim::SIDEBAR, sim::FG));
    // Room for eight digits plus 8 pixels.
    entry_->setFixedWidth(QFontMetrics(entry_->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 8);
    bar->addWidget(entry_);
    btn_in_ = flat_button(QStringLiteral("Check IN"), sim::GREEN, this);
    btn_out_ = flat_button(QStringLiteral("Check OUT"), sim::AMBER, this);
    bar->addWidget(btn_in_);
    bar->addWidget(btn_out_);
    bar->addStretch(1);
    box->addLayout(bar);
    connect(btn_in_, &QPushButton::clicked, this, [this] { check_in(); });
    connect(btn_out_, &QPushButton::clicked, this, [this] { check_out(); });

    rows_ = new QTreeWidget(this);
    // create() returns null when the style is not available, and the default style then stays.
    // setStyle() does not take ownership, so the list is made the style's parent to have it
    // deleted.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(rows_);
        rows_->setStyle(fusion);
    }
    rows_->setRootIsDecorated(false);
    rows_->setUniformRowHeights(true);
    rows_->setFrameShape(QFrame::NoFrame);
    rows_->setFont(sim::helvetica(11));
    rows_->setColumnCount(5);
    rows_->setHeaderLabels({QStringLiteral("BIB"), QStringLiteral("NAME"), QStringLiteral("TENT"),
                            QStringLiteral("IN"), QStringLiteral("OUT")});
    const int widths[] = {50, 150, 90, 60, 60};
    for (int c = 0; c < 5; ++c) {
        rows_->setColumnWidth(c, widths[c]);
        rows_->headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    }
    rows_->header()->setFont(sim::helvetica(10, true));
    rows_->header()->setStretchLastSection(false);
    rows_->header()->setSectionsMovable(false);
    // Row backgrounds stay with the items (the highlighted row), so the rows get no style
    // sheet of their own: colours come from the palette, the height from each item.
    QPalette pal = rows_->palette();
    pal.setColor(QPalette::Base, QColor(sim::PANEL));
    pal.setColor(QPalette::AlternateBase, QColor(sim::PANEL));
    pal.setColor(QPalette::Text, QColor(sim::FG));
    pal.setColor(QPalette::Highlight, QColor(sim::ACCENT));
    pal.setColor(QPalette::HighlightedText, QColor(sim::DARK_TEXT));
    rows_->setPalette(pal);
    rows_->header()->setStyleSheet(
        QStringLiteral("QHeaderView { background: %1; border: none; }"
                       "QHeaderView::section { background: %1; color: %2; border: none; padding-left: 4px; }")
            .arg(sim::SIDEBAR, sim::MUTED));
    // Header, 15 rows of 24 pixels (360) and 2 pixels spare; the ten sample runners fit without
    // scrolling.
    rows_->setFixedHeight(rows_->header()->sizeHint().height() + sim::TABLE_ROWS * sim::ROW_HEIGHT + 2);
    box->addWidget(rows_);

    lbl_status_ = new QLabel(QStringLiteral("ready"), this);
    lbl_status_->setStyleSheet(QStringLiteral("color: %1;").arg(sim::MUTED));
    box->addWidget(lbl_status_);
    box->addStretch(1);
}

StationPanel::~StationPanel() {
    stop();
}

// A transport that fails to start leaves the panel usable: the reason goes to the status line and
// the table is still shown.
void StationPanel::start() {
    try {
        transport_->start();
    } catch (const std::exception& e) {
        set_status(std::string("bus not started: ") + e.what());
    }
    refresh();
}

// Called by the window and again by the destructor; stopped_ lets only the first call reach the
// transport.
void StationPanel::stop() {
    if (stopped_) return;
    stopped_ = true;
    transport_->stop();
}

// Surrounding spaces are trimmed before the lookup. The empty return is the callers' signal to
// give up, and the entry keeps its text so that it can be corrected.
std::string StationPanel::roster_bib() {
    const std::string bib = trim(entry_->text().toStdString());
    if (!table_.contains(bib)) {
        set_status("bib " + repr_text(bib) + " not on roster");
        return {};
    }
    return bib;
}

// Takes the full set of values for the record, so callers pass the present text of each field they
// do not mean to change. A failed send is only reported: the entry is still cleared and the row
// still highlighted.
void StationPanel::edit(const std::string& bib, const std::string& tent, const std::string& intime,
                        const std::string& outtime, const std::string& comment, const std::string& done) {
    try {
        node_->local_change(bib, tent, intime, outtime, comment);
        set_status(done);
    } catch (const std::exception& e) {
        // The record changed here but did not reach the bus.
        set_status(done + " (not sent: " + e.what() + ")");
    }
    entry_->clear();
    highlight_ = bib;
    refresh();
}

// Sets the default tent and a new InTime, and keeps OutTime and Comment. Checking in again
// therefore replaces the earlier time and tent.
void StationPanel::check_in() {
    const std::string bib = roster_bib();
    if (bib.empty()) return;
    // The lookup cannot fail here, since roster_bib() has just found the bib in the same table.
    const Record& r = *table_.find(bib);
    edit(bib, default_tent_, now_hm(), field_text(r, "OutTime"), field_text(r, "Comment"),
         "checked IN " + bib + " @ " + default_tent_);
}

// Keeps the tent the runner was checked into, even one set by the other station; the default tent
// fills in only when the record has none.
void StationPanel::check_out() {
    const std::string bib = roster_bib();
    if (bib.empty()) return;
    const Record& r = *table_.find(bib);
    std::string tent = field_text(r, "Tent");
    if (tent.empty()) tent = default_tent_;
    edit(bib, tent, field_text(r, "InTime"), now_hm(), field_text(r, "Comment"), "checked OUT " + bib);
}

// The node merges the line first, so that refresh() draws the merged table. The line is then
// parsed a second time just to learn which bib to highlight; one that does not parse leaves the
// highlight and status as they were.
void StationPanel::handle_line(const std::string& line) {
    node_->on_text(line);
    try {
        const MeshEvent ev = parse(line);
        highlight_ = ev.bib;
        set_status("<- synced bib " + ev.bib + " from mesh");
    } catch (const MalformedLine&) {
        // Heartbeats, chat and stray lines change nothing on screen.
    }
    refresh();
}

// Lists only records with an InTime. The sorted pointers refer to entries inside table_, which
// must not change before the loop ends.
void StationPanel::refresh() {
    std::vector<const RecordTable::Entry*> shown;
    for (const RecordTable::Entry& e : table_)
        if (!field_text(e.second, "InTime").empty()) shown.push_back(&e);
    std::stable_sort(shown.begin(), shown.end(),
                     [](auto* a, auto* b) { return bib_before(a->first, b->first); });
    rows_->clear();
    for (const RecordTable::Entry* e : shown) {
        const Record& r = e->second;
        auto* item = new QTreeWidgetItem(
            rows_, {q(e->first), q(field_text(r, "Last") + ", " + field_text(r, "First")),
                    q(field_text(r, "Tent")), q(field_text(r, "InTime")), q(field_text(r, "OutTime"))});
        // Only the height matters in this hint; the column widths are set in the constructor.
        item->setSizeHint(0, QSize(0, sim::ROW_HEIGHT));
        if (e->first == highlight_)
            for (int c = 0; c < 5; ++c) item->setBackground(c, QColor(sim::HIGHLIGHT));
    }
}

void StationPanel::set_status(const std::string& text) {
    lbl_status_->setText(q(text));
}

}  // namespace velkor
