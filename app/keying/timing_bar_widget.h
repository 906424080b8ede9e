// The timing bar's canvas: paints the shapes worked out by layout_bar, and redraws whenever its
// size changes. Nothing is drawn while drawing is switched off ("Timing bar" unticked).
#pragma once

#include <QWidget>
#include <functional>

#include "app/keying/timing_bar.h"

namespace velkor {

class TimingBarWidget : public QWidget {
public:
    static constexpr int HEIGHT = 96;

    // Supplies the drawing's inputs for the canvas's current width and height.
    using Source = std::function<BarInput(double width, double height)>;

    explicit TimingBarWidget(QWidget* parent = nullptr);

    void set_source(Source source) { source_ = std::move(source); }
    void set_drawing(bool on);
    bool drawing() const { return drawing_; }
    // Deletes everything and draws again (at the next paint).
    void draw_bar();
    // The geometry of the latest paint (for diagnostics and tests).
    const BarGeometry& last_geometry() const { return last_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Source source_;
    bool drawing_ = true;
    BarGeometry last_;
};

}  // namespace velkor
