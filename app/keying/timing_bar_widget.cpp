/*
 * A fixed-height widget that paints the timing bar itself. Each paint draws the frame, asks the
 * source for input at the current width, passes it through layout_bar and draws the resulting
 * shapes, later ones over earlier ones. State changes only queue an update, so the source is
 * called from paintEvent alone.
 */
#include "app/keying/timing_bar_widget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

namespace velkor {

namespace {

QColor colour(const std::string& c) { return QColor(QString::fromStdString(c)); }

QFont font_of(const BarText& t) {
    QFont f(QString::fromStdString(t.family));
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(t.points);
    f.setBold(t.bold);
    return f;
}

void draw_text(QPainter& p, const BarText& t) {
    if (t.text.empty()) return;
    const QFont f = font_of(t);
    const QString s = QString::fromStdString(t.text);
    const QFontMetricsF fm(f);
    const double tw = fm.horizontalAdvance(s);
    const double th = fm.height();
    // Centred by default; North replaces the vertical position, West the horizontal one and
    // SouthEast both. A text 30 wide anchored SouthEast at x 200 starts at 170.
    double x0 = t.x - tw / 2, y0 = t.y - th / 2;
    switch (t.anchor) {
        case Anchor::Centre: break;
        case Anchor::North: y0 = t.y; break;
        case Anchor::West: x0 = t.x; break;
        case Anchor::SouthEast: x0 = t.x - tw; y0 = t.y - th; break;
    }
    p.setFont(f);
    p.setPen(colour(t.colour));
    p.drawText(QPointF(x0, y0 + fm.ascent()), s);
}

void fill(QPainter& p, const BarRect& r) {
    p.fillRect(QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)), colour(r.colour));
}

}  // namespace

TimingBarWidget::TimingBarWidget(QWidget* parent) : QWidget(parent) {
    // Keeps the real height equal to the HEIGHT handed to layout_bar, so the shapes fit the widget
    // vertically.
    setFixedHeight(HEIGHT);
    // Allows the layout to squeeze the bar almost to nothing, so that it does not dictate the
    // window's width.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TimingBarWidget::set_drawing(bool on) {
    drawing_ = on;
    update();
}

void TimingBarWidget::draw_bar() { update(); }

void TimingBarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(BAR_BACKGROUND));
    p.setPen(QPen(QColor(BAR_BORDER), 1));
    // The outline would otherwise fall one pixel outside on the right and bottom.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // Only the frame is painted in this case, and last_ still holds the geometry of an earlier
    // drawing.
    if (!drawing_ || !source_) return;

    last_ = layout_bar(source_(width(), HEIGHT));
    const BarGeometry& g = last_;
    for (const BarMarker& m : g.markers) {
        QPen pen(colour(m.colour), 1);
        // Dash lengths count in pen widths, here one pixel each.
        pen.setDashPattern({m.dash_on, m.dash_off});
        p.setPen(pen);
        p.drawLine(QPointF(m.x, m.y0), QPointF(m.x, m.y1));
        draw_text(p, m.label);
    }
    for (const BarRow& r : g.rows) {
        fill(p, r.rect);
        draw_text(p, r.label);
    }
    if (g.live) fill(p, *g.live);
    if (g.big) draw_text(p, *g.big);
    if (g.pattern) draw_text(p, *g.pattern);
    draw_text(p, g.legend);
}

void TimingBarWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    draw_bar();
}

}  // namespace velkor
