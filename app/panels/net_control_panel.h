// The "Net control" frame beside the Net log: the net's name, START NET / END NET and Export, the
// roster (station, status, checked in at, messages, last heard, path and signal, remarks) and a
// field to add a station heard elsewhere.
//
// The panel shows a NetRoster and says what the operator asked for; the owner changes the roster
// and shows it again. A click on a station (or Return on it) calls it from the send box; its menu
// (right button, or the keyboard's menu key) offers the usual replies as text for the send box,
// never sent without SEND, the four statuses, the remarks and removal. Remarks are edited in
// place (F2 or a double click on the cell).
//
// Window thread only.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/engine/net_roster.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velkor {

class NetControlPanel : public QWidget {
public:
    explicit NetControlPanel(QWidget* parent = nullptr);

    // The roster as it is now: every row, the buttons and the name field.
    void show_roster(const NetRoster& roster);
    // The name START NET offers while no net is open (the channel's name).
    void set_default_name(const std::string& name);

    std::function<void(const std::string& name)> on_start;
    std::function<void()> on_end;
    std::function<void()> on_export;
    // A station to call: "<CALL> DE <MYCALL> " goes into the send box.
    std::function<void(const std::string& station)> on_call;
    // A reply from the row's menu, for the send box.
    std::function<void(const std::string& text)> on_reply;
    std::function<void(const std::string& station, RosterStatus status)> on_set_status;
    std::function<void(const std::string& station, const std::string& remarks)> on_set_remarks;
    std::function<void(const std::string& station)> on_add;
    std::function<void(const std::string& station)> on_remove;

    // For tests: the widgets and what a row shows.
    QTreeWidget* tree() const { return tree_; }
    QLineEdit* name_field() const { return name_; }
    QLineEdit* add_field() const { return add_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* end_button() const { return end_; }
    QPushButton* export_button() const { return export_; }
    int rows() const;
    std::vector<std::string> row(int index) const;
    // The texts of a row's menu, in order ("" for a separator); the menu's actions run through
    // `choose_menu_entry`, as a click on them would.
    std::vector<std::string> menu_entries(int index);
    void choose_menu_entry(int index, const std::string& text);

    QSize sizeHint() const override;

private:
    void fill(QTreeWidgetItem* item, const RosterEntry& e);
    void show_menu(QTreeWidgetItem* item, const QPoint& at);
    std::string station_of(int index) const;

    QLineEdit* name_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* end_ = nullptr;
    QPushButton* export_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* add_ = nullptr;
    QPushButton* add_button_ = nullptr;
    bool filling_ = false;  // rows being written by show_roster, not edited by the operator
};

}  // namespace velkor
