#pragma once
// The connections table's rows: one per open connection, from the core's listing, kept by
// identity across refreshes so that a view's sort and selection survive them (rows that
// stay are changed in place, new ones appended, gone ones removed; never a reset). Each
// cell has its text and, under SortRole, a value that sorts as a number where it is one.
// User-interface thread only.

#include "core/ConnectionCounters.h"

#include <QAbstractTableModel>

#include <optional>
#include <vector>

class ConnectionsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Handle,
        Address,
        Port,
        Role,
        ConnectedSince,
        Idle,
        ClosesIn,
        BytesIn,
        MessagesIn,
        BytesOut,
        MessagesOut,
        State,
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole;
    static constexpr int IdentityRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    // The rows as the listing has them now.
    void Update(const std::vector<ConnectionStats>& listed);
    // The row of the connection with that identity; none once it has gone.
    std::optional<ConnectionStats> Find(uint64_t identity) const;
    const ConnectionStats& At(int row) const { return Rows[size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ConnectionStats> Rows;
};
