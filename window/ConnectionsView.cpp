/*
 * Shows the core's connections in a sortable table, with a menu for the row under the pointer and
 * an optional traffic chart. Refresh copies the core's listing into the model, and the sort proxy
 * between model and table puts the rows in view order. Showing the window starts the periodic
 * refresh and hiding it stops it. Row numbers from the table are proxy rows and must be mapped
 * back before they index the model. Menu actions work on the recipient remembered when the menu
 * opened.
 */
#include "window/ConnectionsView.h"

#include "window/ProgramSettings.h"
#include "window/TrafficChart.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QHideEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace {

constexpr char GeometryKey[] = "ConnectionsWindow/Geometry";

}  // namespace

ConnectionsView::ConnectionsView(NetworkCore& core, DialogCommands commands)
    : QWidget(nullptr, Qt::Window),
      Core(core),
      Commands(std::move(commands)),
      SendToAction(QStringLiteral("Send To")),
      SendTextAction(QStringLiteral("Send Text")),
      CloseAction(QStringLiteral("Close Connection"))
{
    setObjectName(QStringLiteral("ConnectionsWindow"));
    setWindowTitle(QStringLiteral("Connections"));
    resize(760, 300);

    Sorted.setSourceModel(&Rows);
    // Compares the model's sort values instead of the cell text, in which "10" would come before
    // "9".
    Sorted.setSortRole(ConnectionsModel::SortRole);
    Sorted.setDynamicSortFilter(true);  // a changed count moves its row where it belongs

    TableView = new QTableView(this);
    TableView->setObjectName(QStringLiteral("ConnectionsTable"));
    TableView->setModel(&Sorted);
    TableView->setSortingEnabled(true);
    TableView->sortByColumn(ConnectionsModel::Handle, Qt::AscendingOrder);
    TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableView->verticalHeader()->hide();
    TableView->horizontalHeader()->setStretchLastSection(true);
    TableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TableView, &QWidget::customContextMenuRequested, this, &ConnectionsView::ShowRowMenu);

    ChartBox = new QCheckBox(QStringLiteral("Show Traffic &Chart"), this);
    ChartBox->setObjectName(QStringLiteral("TrafficChartSwitch"));
    connect(ChartBox, &QCheckBox::toggled, this, &ConnectionsView::ShowChart);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TableView, 1);
    layout->addWidget(ChartBox);

    SendToAction.setObjectName(QStringLiteral("SendToAction"));
    SendTextAction.setObjectName(QStringLiteral("SendTextAction"));
    CloseAction.setObjectName(QStringLiteral("CloseConnectionAction"));
    // The three actions read MenuTarget, not the selection, so ShowRowMenu must set it before the
    // menu can trigger them. A command that was not supplied is skipped.
    connect(&SendToAction, &QAction::triggered, this, [this] {
        if (Commands.SendTo)
            Commands.SendTo(MenuTarget);
    });
    connect(&SendTextAction, &QAction::triggered, this, [this] {
        if (Commands.SendText)
            Commands.SendText(MenuTarget);
    });
    connect(&CloseAction, &QAction::triggered, this, [this] {
        Core.CloseConnection(MenuTarget);
        Refresh();  // the row goes once the worker has closed it
    });

    // Only the period is set here; showEvent starts the timer.
    RefreshTimer.setInterval(RefreshPeriodMs);
    connect(&RefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
}

ConnectionsView::~ConnectionsView()
{
    RefreshTimer.stop();
}

void ConnectionsView::Refresh()
{
    // A failed listing counts as an empty one, so the table empties instead of keeping old rows.
    if (Core.ListConnectionStats(Listing) != 0)
        Listing.clear();
    // Taken before Update changes the count. A table that has emptied and fills again is fitted
    // anew.
    const bool wasEmpty = Rows.rowCount() == 0;
    Rows.Update(Listing);
    // Fitted once as rows come, not at every refresh: measuring every cell costs.
    if (wasEmpty && Rows.rowCount() != 0)
        TableView->resizeColumnsToContents();
}

std::optional<ConnectionStats> ConnectionsView::Selected() const
{
    const QModelIndexList rows = TableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // The selection holds proxy indexes: the top row on screen may be row 2 of the model. At does
    // no range check, so the mapping has to come first.
    return Rows.At(Sorted.mapToSource(rows.front()).row());
}

Recipient ConnectionsView::RecipientAt(int viewRow) const
{
    const ConnectionStats& row = Rows.At(Sorted.mapToSource(Sorted.index(viewRow, 0)).row());
    // Socket and identity together name the connection itself, which still holds when a refresh or
    // a new sort order moves its row.
    return Recipient{row.Listed.Socket, row.Listed.Identity};
}

void ConnectionsView::ShowChart(bool on)
{
    // Switching off a chart that was never made does nothing; once made, it is only shown and
    // hidden.
    if (on && ChartView == nullptr) {
        // Made when first wanted: a window that never shows it pays nothing for it.
        ChartView = new TrafficChart([this] {
            Refresh();  // the selected row's count as of now, as the totals are
            TrafficChart::Reading reading;
            reading.All = Core.Traffic();
            // With no row selected, the reading keeps its default identity and selected totals,
            // and only the overall totals are filled in.
            if (const std::optional<ConnectionStats> row = Selected()) {
                reading.SelectedIdentity = row->Listed.Identity;
                reading.Selected = TrafficTotals{row->Count.BytesIn, row->Count.BytesOut};
            }
            return reading;
        });
        ChartView->setMinimumHeight(220);
        // The cast holds because the constructor installs a QVBoxLayout. Adding the chart also
        // makes this window its parent, and its stretch of 1 equals the table's.
        static_cast<QVBoxLayout*>(layout())->addWidget(ChartView, 1);
        ChartView->hide();
    }
    if (ChartView != nullptr)
        ChartView->setVisible(on);
}

void ConnectionsView::ShowRowMenu(const QPoint& position)
{
    const QModelIndex at = TableView->indexAt(position);
    // A click below the last row hits no cell and opens no menu.
    if (!at.isValid())
        return;
    TableView->selectRow(at.row());
    // Remembered by value because popup returns at once: the timer goes on refreshing while the
    // menu is open, and the row may move or vanish before an action is chosen.
    MenuTarget = RecipientAt(at.row());
    // In client role the one row is the server, the only one to send to.
    SendToAction.setEnabled(Core.IsServer());
    auto* menu = new QMenu(TableView);
    menu->setObjectName(QStringLiteral("ConnectionMenu"));
    // Each opening makes a new menu, which deletes itself on closing. The actions belong to the
    // view, so they outlive it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(&SendToAction);
    menu->addAction(&SendTextAction);
    menu->addSeparator();
    menu->addAction(&CloseAction);
    // The position is relative to the viewport, as indexAt takes it; mapping it from the table
    // itself would be off by the header's height.
    menu->popup(TableView->viewport()->mapToGlobal(position));
}

void ConnectionsView::showEvent(QShowEvent* event)
{
    // Restored at the first show only, so later shows keep the place the window has now. With
    // nothing stored, restoreGeometry gets an empty array and the constructor's size stands.
    if (!GeometryRestored) {
        GeometryRestored = true;
        restoreGeometry(ProgramSettings().value(QLatin1String(GeometryKey)).toByteArray());
    }
    QWidget::showEvent(event);
    // Fills the table at once, without waiting out the timer's first period.
    Refresh();
    RefreshTimer.start();
}

void ConnectionsView::hideEvent(QHideEvent* event)
{
    RefreshTimer.stop();
    ProgramSettings().setValue(QLatin1String(GeometryKey), saveGeometry());
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised. The
    // refresh stops then too, but Hidden is emitted only when the program itself hides or closes
    // the window.
    if (!event->spontaneous())
        emit Hidden();
}
