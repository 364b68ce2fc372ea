// The window's commands: each reads its controls and calls the core; and what the core
// tells the window (message boxes, the title, the "to:" list).
#include "window/DemoDialog.h"

#include "core/TextHelpers.h"
#include "core/SendRepeat.h"
#include "window/FramingDialog.h"
#include "window/ServerHistory.h"
#include "window/TextHistory.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// The "to:" item's connection identity, beside the socket in its item data: a handle may
// belong to a newcomer by the next rebuild, the identity never does.
constexpr int IdentityRole = Qt::UserRole + 1;

}  // namespace

CoreNotifications DemoDialog::Notifications()
{
    CoreNotifications notifications;
    notifications.Warning = [this](const std::string& text) {
        QMessageBox::warning(this, WindowTitle, QString::fromStdString(text));
    };
    notifications.RoleChanged = [this](CoreRole role) {
        const char* suffix = role == CoreRole::Server ? " - Server" : role == CoreRole::Client ? " - Client" : "";
        const bool tls = role != CoreRole::None && Network.TlsChoice().Enabled;
        setWindowTitle(QString::fromLatin1(WindowTitle) + QString::fromLatin1(suffix) +
                       (tls ? QStringLiteral(" (TLS)") : QString()));
    };
    notifications.ConnectionsClosed = [this] { RecipientList.clear(); };
    notifications.LogFileEnded = [this](int) { Menu.LogFileEnded(); };
    notifications.RepeatEnded = [this] { ShowRepeatState(); };
    return notifications;
}

void DemoDialog::OnListen()
{
    ExchangeData(true);  // a text that is not a number keeps the old value, as the box said
    // Item 0 always means any address: "All local IP's", or the only address there is.
    const std::vector<NetAddress>& local = Network.LocalAddresses();
    NetAddress bind;
    const int selected = BindList.currentIndex();
    if (selected > 0 && size_t(selected - 1) < local.size())
        bind = local[size_t(selected - 1)];
    Network.SetTls(Tls.Request());
    Network.Listen(bind, BindList.currentText().toStdString(), PortNumber);
}

void DemoDialog::OnConnect()
{
    ExchangeData(true);
    // The four fields give the dotted address, which the core takes as it always has.
    const QString server = ServerAddressControl.ServerText();
    Network.SetTls(Tls.Request());
    if (Network.Connect(server.toStdString(), PortNumber))
        ServerHistory::Remember(server);
}

void DemoDialog::OnCloseSocket()
{
    Network.CloseSocket();
}

void DemoDialog::OnSend()
{
    ExchangeData(true);
    const SendForm form = TakeSendForm();
    const std::optional<Recipient> recipient = ChosenRecipient();
    if (!recipient) {
        Network.Send(std::nullopt, MessageText, form);
        return;
    }
    Network.Send(*recipient, MessageText, form);
}

void DemoDialog::SelectRecipient(const Recipient& recipient)
{
    int row = RecipientList.findData(QVariant(qulonglong(recipient.Identity)), IdentityRole);
    if (row < 0) {
        // A connection newer than the list's last rebuild.
        Network.NoteConnectionsChanged();
        RefreshRecipients();
        row = RecipientList.findData(QVariant(qulonglong(recipient.Identity)), IdentityRole);
    }
    if (row >= 0)
        RecipientList.setCurrentIndex(row);
}

void DemoDialog::SendTextTo(const Recipient& recipient)
{
    ExchangeData(true);
    Network.Send(recipient, MessageText, TakeSendForm());
}

std::optional<Recipient> DemoDialog::ChosenRecipient() const
{
    if (RecipientList.count() == 0)
        return std::nullopt;
    const int row = RecipientList.currentIndex();
    return Recipient{RecipientList.itemData(row).toUInt(), RecipientList.itemData(row, IdentityRole).toULongLong()};
}

SendForm DemoDialog::TakeSendForm()
{
    TextHistory::Remember(TextEdit->text());
    History->Restart();
    return HexSwitch->isChecked() ? SendForm::Hex : SendForm::Text;
}

void DemoDialog::OnRepeat()
{
    if (Network.Repeat().IsRunning()) {
        Network.Repeat().Stop("Stop");
        return;
    }
    ExchangeData(true);
    const SendForm form = TakeSendForm();
    // A field that holds no number gives the largest value, which the repeat refuses.
    constexpr uint64_t NoNumber = std::numeric_limits<uint64_t>::max();
    RepeatRequest request;
    const std::string count = RepeatCountEdit->text().toStdString();
    if (!count.empty())
        request.Times = ParseRepeatNumber(count).value_or(NoNumber);
    request.EveryMs = ParseRepeatNumber(RepeatEveryEdit->text().toStdString()).value_or(NoNumber);
    if (const std::optional<Recipient> recipient = ChosenRecipient())
        Network.Repeat().Start(*recipient, MessageText, form, request);
    else
        Network.Print("Not connected!");
    ShowRepeatState();
}

void DemoDialog::ShowRepeatState()
{
    RepeatButton->setText(Network.Repeat().IsRunning() ? QStringLiteral("Sto&p") : QStringLiteral("Re&peat"));
}

void DemoDialog::RefreshRecipients()
{
    // Taken before the snapshot: a change flagged meanwhile brings one more rebuild.
    if (!Network.TakeConnectionsChanged())
        return;
    const int selected = RecipientList.currentIndex();
    const QVariant selectedIdentity = RecipientList.currentData(IdentityRole);
    RecipientList.clear();
    if (!Network.RefreshSnapshot())
        return;
    const SocketIpList& connected = Network.Snapshot();
    for (uint32_t i = 0; i < connected.Count(); ++i) {
        const uint32_t socket = connected.SocketAt(i);
        RecipientList.addItem(QString::fromStdString(Network.FormatPeer(socket)), QVariant(socket));
        RecipientList.setItemData(RecipientList.count() - 1, QVariant(qulonglong(Network.SnapshotIdentity(i))),
                                  IdentityRole);
    }
    if (Network.IsServer()) {
        RecipientList.insertItem(0, QStringLiteral("All Clients"), QVariant(0u));
        RecipientList.setItemData(0, QVariant(qulonglong(0)), IdentityRole);
    }
    // A removal moves the last connection into the gap, so the same index may name
    // another peer now: the selection follows its connection, by identity, since a
    // newcomer may have its socket already. Only when that peer has gone does it keep its
    // index, falling back to the last item.
    const int kept = selectedIdentity.isValid() ? RecipientList.findData(selectedIdentity, IdentityRole) : -1;
    const int last = RecipientList.count() - 1;
    if (kept >= 0)
        RecipientList.setCurrentIndex(kept);
    else
        RecipientList.setCurrentIndex(selected < 0 || last < 0 ? 0 : std::min(selected, last));
}

void DemoDialog::ApplyStartRequest(const StartRequest& request)
{
    if (request.Mode && *request.Mode != Network.Mode()) {
        static const char* const Names[] = {"Normal", "Prefixed", "Telnet"};
        const int row = ModeList.findText(QString::fromLatin1(Names[int(*request.Mode)]));
        if (row >= 0) {
            ModeList.setCurrentIndex(row);
            OnDemoModeChange();  // what a pick in the list does
        }
    }
    if (request.Frame) {
        Network.SetFraming(*request.Frame);  // after the mode: its largest message, or a cut of its own
        CustomModeRow::Show(ModeList, Network.CurrentFraming());
    }
    if (request.Port)
        PortEdit->setText(QString::number(*request.Port));
    if (request.Bind) {
        const int row = BindList.findText(QString::fromStdString(FormatAddress(*request.Bind)));
        if (row >= 0)
            BindList.setCurrentIndex(row);
    }
    if (request.Connect)
        ServerAddressControl.SetServerText(QString::fromStdString(*request.Connect));
    if (request.HexView)
        Menu.SetHexView(true);
    if (request.SendHex)
        HexSwitch->setChecked(true);
    Tls.SetRequest(request.Tls);
    if (request.Listen && request.Bind) {
        // The list's first row means any address, even when it shows this host's only one;
        // the option names one address.
        ExchangeData(true);
        Network.SetTls(Tls.Request());
        Network.Listen(*request.Bind, FormatAddress(*request.Bind), PortNumber);
    } else if (request.Listen) {
        ListenButton->click();
    } else if (request.Connect) {
        ConnectButton->click();
    }
}
