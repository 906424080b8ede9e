// The Stations frame beside the Net log: every station heard on the net in this session, newest
// first, with when it was last heard ("2 min ago"), its number of messages, the last message's
// path (direct or N hops) and signal. A click on a station hands its call sign to on_station.
//
// Window thread only. The list itself is the StationList's; the panel only shows it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/engine/station_list.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace velkor {

class StationsPanel : public QWidget {
public:
    explicit StationsPanel(QWidget* parent = nullptr);

    // `list` has just heard from its first station, which stood at row `was` before (none: new).
    void heard(const StationList& list, std::optional<std::size_t> was);
    // Brings the "ago" column up to `now` (the list's clock); rows whose text is unchanged are
    // not touched.
    void refresh_ages(const StationList& list);

    std::function<void(const std::string& call)> on_station;

    QTreeWidget* tree() const { return tree_; }
    // A row's cells as shown, for tests: call, heard, messages, path, SNR (dB), RSSI (dBm).
    std::vector<std::string> row(int index) const;
    int rows() const;

    QSize sizeHint() const override;

private:
    void fill(QTreeWidgetItem* item, const Station& s, double now);

    QTreeWidget* tree_ = nullptr;
};

}  // namespace velkor
