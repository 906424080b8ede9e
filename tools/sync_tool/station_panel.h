// One station of the two-station simulator: its record table, its transport on the bus,
// its sync node, and the controls to check runners in and out.
//
// Threads: everything here runs on the window thread, except the transport's reader, whose
// receive callback only pushes onto the shared InboundQueue.
#pragma once

#include <QFrame>
#include <functional>
#include <memory>
#include <string>

#include "sync/mesh_sync.h"
#include "sync/record_table.h"
#include "sync/transport.h"
#include "tools/sync_tool/inbound_queue.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace velkor {

// The ten sample runners, bibs "101" to "110", as a fresh table for one station.
RecordTable sim_roster();

class StationPanel : public QFrame {
public:
    // Takes the transport (not started yet); start() starts it and fills the table.
    StationPanel(std::string station, std::string default_tent, const QString& accent,
                 std::unique_ptr<Transport> transport, InboundQueue& inbound, QWidget* parent = nullptr);
    ~StationPanel() override;

    void start();
    // Stops the transport; the panel takes no more lines after it.
    void stop();

    void check_in();
    void check_out();
    // One line heard on the bus: merged by the node, then shown.
    void handle_line(const std::string& line);

    const std::string& station() const { return station_; }
    const RecordTable& table() const { return table_; }
    QLineEdit* entry() const { return entry_; }
    QPushButton* in_button() const { return btn_in_; }
    QPushButton* out_button() const { return btn_out_; }
    QTreeWidget* rows() const { return rows_; }
    QLabel* status() const { return lbl_status_; }
    const std::string& highlighted() const { return highlight_; }

private:
    // The entry's bib when the roster has it; otherwise shows the complaint and returns "".
    std::string roster_bib();
    void edit(const std::string& bib, const std::string& tent, const std::string& intime,
              const std::string& outtime, const std::string& comment, const std::string& done);
    void refresh();
    void set_status(const std::string& text);

    const std::string station_;
    const std::string default_tent_;
    RecordTable table_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<MeshNode> node_;
    bool stopped_ = false;
    std::string highlight_;

    QLineEdit* entry_ = nullptr;
    QPushButton* btn_in_ = nullptr;
    QPushButton* btn_out_ = nullptr;
    QTreeWidget* rows_ = nullptr;
    QLabel* lbl_status_ = nullptr;
};

}  // namespace velkor
