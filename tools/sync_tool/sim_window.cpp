/*
 * Puts two station panels on one bus file and moves the lines they hear onto the window thread.
 * Each panel's transport pushes into the shared queue under its station id; a timer empties the
 * queue and gives each line to the panel that heard it. Closing the window stops the timer first,
 * then the transports.
 */
#include "tools/sync_tool/sim_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "tools/sync_tool/sim_style.h"

namespace velkor {

SimWindow::SimWindow(std::string bus_path, const BusTransportFactory& make_transport, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mesh sync sim - two stations on one bus"));
    resize(940, 560);
    setObjectName(QStringLiteral("sim"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(sim::BG));
    setPalette(pal);

    auto* box = new QVBoxLayout(this);
    auto* side = new QHBoxLayout();
    a_ = new StationPanel("A", "Tent 1", sim::ACCENT, make_transport(bus_path, POLL), inbound_, this);
    b_ = new StationPanel("B", "Brewery", sim::GREEN, make_transport(bus_path, POLL), inbound_, this);
    side->addWidget(a_, 1);
    side->addWidget(b_, 1);
    box->addLayout(side, 1);
    auto* hint =
        new QLabel(QStringLiteral("bus: %1   -   check someone in on one side; watch it appear on the other")
                       .arg(QString::fromStdString(bus_path)),
                   this);
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(sim::MUTED));
    box->addWidget(hint);

    // Started only now that both panels exist with their receive callbacks set.
    a_->start();
    b_->start();
    connect(&pump_, &QTimer::timeout, this, [this] { drain(); });
    pump_.start(DRAIN_MS);
}

// Members are destroyed before the QWidget base deletes the child panels, so the transports have
// to stop here, while the queue they push into still exists.
SimWindow::~SimWindow() {
    stop_all();
}

void SimWindow::drain() {
    for (auto& [station, line] : inbound_.drain()) {
        if (station == a_->station())
            a_->handle_line(line);
        else if (station == b_->station())
            b_->handle_line(line);
    }
}

void SimWindow::closeEvent(QCloseEvent* e) {
    stop_all();
    e->accept();
}

// Runs on close and again on destruction; a panel ignores the second stop.
void SimWindow::stop_all() {
    pump_.stop();
    a_->stop();
    b_->stop();
}

}  // namespace velkor
