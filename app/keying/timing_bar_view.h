// Paints the timing bar on a canvas of the window: an event filter on the canvas draws the shapes
// of layout_bar on every paint and asks for a redraw on every size change. Nothing but the
// background and border is drawn while drawing is off ("Timing bar" unticked).
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "app/keying/timing_bar.h"

class QPainter;
class QWidget;

namespace velkor {

// Draws one worked-out bar (background and border included) on a painter.
void paint_timing_bar(QPainter& p, const BarGeometry& g, int width, int height);

class TimingBarView : public QObject {
public:
    static constexpr int HEIGHT = 96;

    // Supplies the drawing's inputs for the canvas's current width and height.
    using Source = std::function<BarInput(double width, double height)>;

    TimingBarView(QWidget* canvas, Source source, QObject* parent = nullptr);
    ~TimingBarView() override;

    QWidget* canvas() const { return canvas_; }
    void set_drawing(bool on);
    bool drawing() const { return drawing_; }
    // Deletes everything and draws again (at the next paint).
    void draw_bar();
    // The geometry of the latest paint.
    const BarGeometry& last_geometry() const { return last_; }
    int paints() const { return paints_; }
    void detach_source() { source_ = {}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> canvas_;
    Source source_;
    bool drawing_ = true;
    BarGeometry last_;
    int paints_ = 0;
};

}  // namespace velkor
