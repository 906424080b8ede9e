/*
 * Draws the timing bar onto a widget it does not own, by filtering that widget's events. A resize
 * only asks for a repaint, while a paint event is taken over completely: the source supplies fresh
 * input, layout_bar turns it into shapes, and paint_timing_bar draws them from back to front.
 * Since the geometry is worked out inside the paint, set_drawing and draw_bar only queue an
 * update, and last_geometry keeps its old value until that paint has run.
 */
#include "app/keying/timing_bar_view.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QWidget>

namespace velkor {

namespace {

QColor colour(const std::string& c) {
    return QColor(QString::fromStdString(c));
}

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
    // Starts from the centred position, and each anchor changes only the axes it pins. At x 100, y
    // 50, a text 40 wide and 10 high has its top left at (80, 45) for Centre, (80, 50) for North,
    // (100, 45) for West and (60, 40) for SouthEast.
    double x0 = t.x - tw / 2, y0 = t.y - th / 2;
    switch (t.anchor) {
        case Anchor::Centre:
            break;
        case Anchor::North:
            y0 = t.y;
            break;
        case Anchor::West:
            x0 = t.x;
            break;
        case Anchor::SouthEast:
            x0 = t.x - tw;
            y0 = t.y - th;
            break;
    }
    p.setFont(f);
    p.setPen(colour(t.colour));
    // drawText wants the baseline rather than the top edge, hence the added ascent.
    p.drawText(QPointF(x0, y0 + fm.ascent()), s);
}

void fill(QPainter& p, const BarRect& r) {
    p.fillRect(QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)), colour(r.colour));
}

void paint_frame(QPainter& p, int width, int height) {
    p.fillRect(QRect(0, 0, width, height), QColor(BAR_BACKGROUND));
    p.setPen(QPen(QColor(BAR_BORDER), 1));
    // A one-pixel outline reaches one pixel beyond the rectangle's size, so the size is reduced by
    // 1 to keep the right and bottom edges on the canvas.
    p.drawRect(QRect(0, 0, width - 1, height - 1));
}

}  // namespace

void paint_timing_bar(QPainter& p, const BarGeometry& g, int width, int height) {
    paint_frame(p, width, height);
    for (const BarMarker& m : g.markers) {
        QPen pen(colour(m.colour), 1);
        // Qt measures dashes in pen widths, which equal pixels here because the pen is 1 wide.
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

TimingBarView::TimingBarView(QWidget* canvas, Source source, QObject* parent)
    : QObject(parent), canvas_(canvas), source_(std::move(source)) {
    if (canvas_) canvas_->installEventFilter(this);
}

TimingBarView::~TimingBarView() {
    // canvas_ is a QPointer, so it is already null if the canvas was destroyed first.
    if (canvas_) canvas_->removeEventFilter(this);
}

void TimingBarView::set_drawing(bool on) {
    drawing_ = on;
    if (canvas_) canvas_->update();
}

void TimingBarView::draw_bar() {
    // Qt merges repeated update calls, so several requests before the next paint cost one paint.
    if (canvas_) canvas_->update();
}

bool TimingBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != canvas_) return false;
    if (event->type() == QEvent::Resize) {
        draw_bar();
        return false;
    }
    if (event->type() != QEvent::Paint) return false;
    QPainter p(canvas_);
    const int w = canvas_->width();
    const int h = canvas_->height();
    // Leaves last_ and paints_ untouched, so they describe the latest paint that drew shapes.
    if (!drawing_ || !source_) {
        paint_frame(p, w, h);
        return true;
    }
    last_ = layout_bar(source_(w, HEIGHT));
    ++paints_;
    paint_timing_bar(p, last_, w, h);
    // Returning true keeps the canvas's own paint handler from running and drawing over the bar.
    return true;
}

}  // namespace velkor
