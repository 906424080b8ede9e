// The two-station simulator: stations A and B side by side on one bus file, each with
// its own table, transport and sync node; a check-in on one side shows up on the other.
//
// Threads: the window thread owns everything; the transports' readers only feed the
// inbound queue, drained every 100 ms.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "sync/transport.h"
#include "tools/sync_tool/inbound_queue.h"
#include "tools/sync_tool/station_panel.h"

namespace velkor {

// Makes a station's transport on the bus file with the given poll interval in seconds.
using BusTransportFactory =
    std::function<std::unique_ptr<Transport>(const std::string& bus_path, double poll)>;

class SimWindow : public QWidget {
public:
    static constexpr double POLL = 0.15;  // seconds: a little quicker than a bus's default
    static constexpr int DRAIN_MS = 100;

    SimWindow(std::string bus_path, const BusTransportFactory& make_transport, QWidget* parent = nullptr);
    ~SimWindow() override;

    StationPanel& station_a() { return *a_; }
    StationPanel& station_b() { return *b_; }
    // Hands every queued line to its station; the timer calls this.
    void drain();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void stop_all();

    InboundQueue inbound_;  // outlives the panels, whose readers push into it
    StationPanel* a_ = nullptr;
    StationPanel* b_ = nullptr;
    QTimer pump_;
};

}  // namespace velkor
