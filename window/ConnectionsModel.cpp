/*
 * Merges each new listing into the stored rows and turns those rows into cells for a Qt view.
 * Update is where the rows change: it announces removals, then changes, then insertions, so that a
 * view's row numbers agree with the vector at each signal. The cell and header functions pick
 * their content by column number and lean on the order of the Column enum. Find goes by identity,
 * because a row's number can shift with an Update.
 */
#include "window/ConnectionsModel.h"

#include "core/StatsText.h"
#include "engine/NetAddress.h"

#include <QDateTime>

#include <algorithm>
#include <unordered_map>

namespace {

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

void ConnectionsModel::Update(const std::vector<ConnectionStats>& listed)
{
    // Points into the caller's listing, so it is good only within this call. Rows already held are
    // taken out of it below, and what is left are the newcomers. With 5, 7, 9 held and 9, 5, 12
    // listed, 7 is removed, 9 and 5 are overwritten in place and 12 is appended, giving 5, 9, 12.
    std::unordered_map<uint64_t, const ConnectionStats*> fresh;
    for (const ConnectionStats& row : listed)
        fresh.emplace(row.Listed.Identity, &row);

    // From the end, so that the rows still to be looked at keep their numbers.
    for (int row = int(Rows.size()) - 1; row >= 0; --row) {
        const auto found = fresh.find(Rows[size_t(row)].Listed.Identity);
        if (found == fresh.end()) {
            // Qt needs the begin call before the vector changes and the end call after it, or
            // proxies and selections would be left with indexes to the wrong rows.
            beginRemoveRows({}, row, row);
            Rows.erase(Rows.begin() + row);
            endRemoveRows();
            continue;
        }
        Rows[size_t(row)] = *found->second;
        fresh.erase(found);
    }
    // One signal spans all surviving rows, whether their values differ or not. With no rows the
    // last index would be row -1, which is invalid.
    if (!Rows.empty())
        emit dataChanged(index(0, 0), index(int(Rows.size()) - 1, ColumnCount - 1));

    // Newcomers in the listing's order.
    std::vector<const ConnectionStats*> added;
    for (const ConnectionStats& row : listed)
        if (fresh.count(row.Listed.Identity) != 0)
            added.push_back(&row);
    if (added.empty())
        return;
    const int first = int(Rows.size());
    // The last row is inclusive: with two rows held and one added the range is 2 to 2. With none
    // added it would end before it starts, hence the return above.
    beginInsertRows({}, first, first + int(added.size()) - 1);
    for (const ConnectionStats* row : added)
        Rows.push_back(*row);
    endInsertRows();
}

std::optional<ConnectionStats> ConnectionsModel::Find(uint64_t identity) const
{
    const auto found = std::find_if(Rows.begin(), Rows.end(),
                                    [identity](const ConnectionStats& row) { return row.Listed.Identity == identity; });
    if (found == Rows.end())
        return std::nullopt;
    // A copy, so it stays good after a later Update has moved or removed the row.
    return *found;
}

int ConnectionsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and a table's cells have no children.
    return parent.isValid() ? 0 : int(Rows.size());
}

int ConnectionsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ConnectionsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(Rows.size()))
        return {};
    const ConnectionStats& row = Rows[size_t(index.row())];
    if (role == IdentityRole)
        return QVariant(qulonglong(row.Listed.Identity));
    if (role == Qt::TextAlignmentRole) {
        // Relies on the enum keeping the columns from Idle to MessagesOut together. Handle and
        // Port lie outside that range and stay left-aligned, though they sort as numbers.
        const bool number = index.column() >= Idle && index.column() <= MessagesOut;
        return QVariant(int(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft)));
    }
    if (role != Qt::DisplayRole && role != SortRole)
        return {};
    const bool sort = role == SortRole;
    const auto number = [](uint64_t value) { return QVariant(qulonglong(value)); };
    switch (index.column()) {
    case Handle:
        // Shown in hexadecimal but sorted by value: 300 reads 12C, which as text would come before
        // 9.
        return sort ? number(row.Listed.Socket) : QVariant(QString::number(row.Listed.Socket, 16).toUpper());
    case Address:
        // The same text serves both roles, so addresses sort as text.
        return Text(FormatAddress(row.Listed.Peer));
    case Port:
        return sort ? number(row.Listed.Peer.Port) : QVariant(QString::number(row.Listed.Peer.Port));
    case Role:
        return row.PeerIsClient ? QStringLiteral("Client") : QStringLiteral("Server");
    case ConnectedSince: {
        // The cell shows no date, so sorting goes by the full milliseconds: 23:59:59 stays before
        // 00:00:01 of the next day.
        const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(row.Count.Since.time_since_epoch()).count();
        if (sort)
            return QVariant(ms);
        return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("hh:mm:ss"));
    }
    case Idle:
        return sort ? number(row.Listed.SilentMs) : QVariant(Text(DurationText(row.Listed.SilentMs)));
    case ClosesIn:
        if (!row.IdleLeftMs)  // sorts after every limit
            return sort ? number(UINT64_MAX) : QVariant(QString());
        return sort ? number(*row.IdleLeftMs) : QVariant(Text(DurationText(*row.IdleLeftMs)));
    case BytesIn:
        return sort ? number(row.Count.BytesIn) : QVariant(QString::number(row.Count.BytesIn));
    case MessagesIn:
        return sort ? number(row.Count.MessagesIn) : QVariant(QString::number(row.Count.MessagesIn));
    case BytesOut:
        return sort ? number(row.Count.BytesOut) : QVariant(QString::number(row.Count.BytesOut));
    case MessagesOut:
        return sort ? number(row.Count.MessagesOut) : QVariant(QString::number(row.Count.MessagesOut));
    case State:
        return row.Listed.SendPending ? QStringLiteral("Sending") : QStringLiteral("Open");
    default:
        return {};
    }
}

QVariant ConnectionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Indexed by Column value, so a column added or moved in the enum needs the same change here.
    static const char* const Titles[ColumnCount] = {"Handle",   "Address",  "Port",      "Role",
                                                    "Connected since", "Idle", "Closes in", "Bytes in",
                                                    "Messages in",     "Bytes out", "Messages out", "State"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(Titles[section]);
}
