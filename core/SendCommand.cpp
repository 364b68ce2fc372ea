// The Send command: the typed text, its escapes replaced (or its hex digits read), to one
// peer or to all clients; framed by the framing now set (FrameCodec.h).
#include "core/NetworkCore.h"

#include "core/ConnectionErrors.h"
#include "core/HexDump.h"
#include "core/HexText.h"
#include "core/LogEntries.h"
#include "core/TextHelpers.h"

namespace {

constexpr size_t ShownCharacters = 50;

// Every backslash followed by `letter` becomes `byte`, scanning from left to right.
void ReplaceEscape(std::string& text, char letter, char byte)
{
    std::string replaced;
    replaced.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == letter) {
            replaced += byte;
            ++i;
        } else {
            replaced += text[i];
        }
    }
    text.swap(replaced);
}

}  // namespace

void NetworkCore::Send(std::optional<uint32_t> recipient, const std::string& text, SendForm form)
{
    if (!recipient) {
        Print("Not connected!");
        return;
    }
    Send(Recipient{*recipient, SnapshotIdentityOf(*recipient)}, text, form);
}

bool NetworkCore::CheckSendText(const std::string& text, SendForm form)
{
    if (form == SendForm::Hex && !text.empty()) {
        const HexTextResult hex = ParseHexText(text);
        if (!hex.Good()) {
            Print("%s", HexTextErrorLine(text, hex.BadColumn).c_str());
            return false;
        }
        if (!hex.Bytes.empty())
            return true;
    }
    if (text.empty() || form == SendForm::Hex) {
        Print("Error: You must enter a text!");
        return false;
    }
    return true;
}

void NetworkCore::Send(const Recipient& recipient, const std::string& text, SendForm form)
{
    if (!CheckSendText(text, form))
        return;
    const std::string payload = form == SendForm::Hex ? ParseHexText(text).Bytes : text;
    if (recipient.Socket == 0 && IsServer()) {
        // "All Clients": the snapshot of the last rebuild, in order, up to an error that
        // closed everything. A client gone since then is not stood in for by a newcomer
        // under its handle.
        for (uint32_t i = 0; i < ConnectedSockets.Count(); ++i)
            if (!SendText(Recipient{ConnectedSockets.SocketAt(i), SnapshotIdentity(i)}, payload, form))
                break;
        return;
    }
    SendText(recipient, payload, form);
}

bool NetworkCore::SendPending(uint32_t recipient)
{
    bool pending = false;
    Sockets.GetSendPending(recipient, pending);  // a socket that has gone has nothing pending
    return pending;
}

bool NetworkCore::SendText(const Recipient& recipient, std::string text, SendForm form)
{
    const uint32_t socket = recipient.Socket;
    const bool cut = text.size() > ShownCharacters;  // the line shows a part of it
    std::string shown;
    if (form != SendForm::Text) {
        shown = ShownBytes(text, ShownCharacters);  // the bytes as they are, no escape replaced
    } else {
        shown = text.size() > ShownCharacters ? text.substr(0, ShownCharacters) + "...<cut>" : text;
        ReplaceEscape(text, 'n', '\n');
        ReplaceEscape(text, 'r', '\r');
    }
    const uint32_t length = uint32_t(text.size());
    // The bytes the line shows, before the framing adds its own: only a JSON entry keeps them.
    const std::string data = Queue.Format() == LogFormat::Jsonl ? text.substr(0, ShownCharacters) : std::string();
    std::string refusal;
    if (form != SendForm::Framed && !CurrentCodec()->Encode(text, refusal)) {
        Print("%s", refusal.c_str());
        return false;  // the same for every recipient: said once
    }
    // The lines of the send are about its connection.
    LogEntries lines(Queue);
    const NetAddress peer = SnapshotPeerOf(socket);
    lines.About(socket, peer);
    lines.Data(data.data(), data.size());
    if (cut)
        lines.Cut();
    lines.Print("Sending %d Bytes to %s: '%s'", int(length), FormatPeer(socket, peer).c_str(), shown.c_str());
    PrintHexDump(CurrentHexView(), lines, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    lines.MoveTo(Queue);
    for (TrafficObserver* observer : Observers)
        observer->Sending(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const uint32_t rc = Sockets.SendTo(socket, recipient.Identity, text.data(), uint32_t(text.size()));
    for (TrafficObserver* observer : Observers)
        observer->SendEnded(socket, rc == 0 || rc == WSAEWOULDBLOCK);
    if (rc == 0 || rc == WSAEWOULDBLOCK) {
        PayloadBytesSent += length;
        Counters.Sent(socket, text.size());
    }
    const auto say = [&lines, this](const std::string& line) {
        lines.Print("%s", line.c_str());
        lines.MoveTo(Queue);
    };
    switch (rc) {
    case 0:
        return true;
    case WSA_IO_PENDING:
        say("WSA_IO_PENDING -> Error: A previous Send operation is still pending. This data will not be sent.");
        return true;
    case WSAEWOULDBLOCK:
        say("WSAEWOULDBLOCK -> The data will be send after the next FD_WRITE event.");
        return true;
    default:
        say(" -> Error " + FormatError(rc));
        if (ConcernsOnlyItsConnection(rc))
            return true;  // the engine has dropped or will drop that connection; the rest go on
        CloseSockets();
        return false;
    }
}
