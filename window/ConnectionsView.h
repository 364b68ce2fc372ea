#pragma once
// The "Connections" window: a table of every open connection (ConnectionsModel), refreshed
// four times a second while the window shows, and below it, behind "Show Traffic Chart",
// the traffic chart. A row's context menu sends to its connection through the dialog
// ("Send To" picks it in "to:", "Send Text" sends the Text there) or closes it. A window of
// its own beside the dialog, so that the dialog keeps its layout. User-interface thread
// only; the core and the dialog's commands outlive the view.

#include "core/NetworkCore.h"
#include "window/ConnectionsModel.h"

#include <QAction>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QTableView;
class TrafficChart;

class ConnectionsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int RefreshPeriodMs = 250;

    // What the dialog does for a row: picks its connection in "to:", or sends the Text to it.
    struct DialogCommands {
        std::function<void(const Recipient&)> SendTo;
        std::function<void(const Recipient&)> SendText;
    };

    ConnectionsView(NetworkCore& core, DialogCommands commands);
    ~ConnectionsView() override;

    // Reads the connections again now (the timer does so while the window shows).
    void Refresh();
    bool IsRefreshing() const { return RefreshTimer.isActive(); }

    QTableView& Table() { return *TableView; }
    ConnectionsModel& Model() { return Rows; }
    // The chart, made the first time it is asked for.
    TrafficChart* Chart() const { return ChartView; }
    QCheckBox& ChartSwitch() { return *ChartBox; }
    // The connection selected in the table; none without one.
    std::optional<ConnectionStats> Selected() const;

signals:
    // The window has been hidden or closed (its action loses its check mark).
    void Hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowChart(bool on);
    void ShowRowMenu(const QPoint& position);
    // The connection of a row under the view's sort.
    Recipient RecipientAt(int viewRow) const;

    NetworkCore& Core;
    const DialogCommands Commands;
    ConnectionsModel Rows;
    QSortFilterProxyModel Sorted;
    QTableView* TableView = nullptr;
    QCheckBox* ChartBox = nullptr;
    TrafficChart* ChartView = nullptr;
    QAction SendToAction;
    QAction SendTextAction;
    QAction CloseAction;
    std::vector<ConnectionStats> Listing;  // kept for its room
    Recipient MenuTarget;                  // the row whose menu is open
    bool GeometryRestored = false;
    QTimer RefreshTimer;
};
