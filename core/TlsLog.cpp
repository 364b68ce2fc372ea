#include "core/TlsLog.h"

#include "core/AddressTexts.h"
#include "core/TextHelpers.h"

namespace {

// Subject, issuer, validity and fingerprint, as far as the note has them.
void AppendCertificate(LogEntries& batch, const TlsNote& note)
{
    batch.Literal(note.Subject);
    if (note.What != TlsNote::Kind::Serving || !note.SelfSigned)
        batch.Literal(", issuer ").Literal(note.Issuer);
    batch.Literal(", valid ").Literal(note.NotBefore).Literal(" to ").Literal(note.NotAfter);
    batch.Literal(", SHA-256 ").Literal(note.Sha256);
}

}  // namespace

void AppendTlsNote(LogEntries& batch, const TlsNote& note, bool server)
{
    if (note.Peer.Kind != NetAddress::Family::None) {
        EventPrefixText prefix;
        FormatEventPrefix(prefix, server, note.Socket, note.Peer);
        batch.Literal(prefix);
    }
    switch (note.What) {
    case TlsNote::Kind::Established:
        batch.Literal("TLS ").Literal(note.Protocol).Literal(" ").Literal(note.Cipher);
        batch.Literal(", ALPN ").Literal(note.Alpn.empty() ? std::string_view("none") : std::string_view(note.Alpn));
        if (note.Sha256.empty()) {
            batch.Literal(server ? "; no client certificate" : "; no certificate");
        } else {
            batch.Literal("; certificate ");
            AppendCertificate(batch, note);
            if (note.Verified)
                batch.Literal("; verified");
            else  // only a client told to accept any certificate goes on with one
                batch.Literal("; not verified (").Literal(note.VerifyText).Literal("), accepted");
        }
        break;
    case TlsNote::Kind::Failed:
        batch.Literal("TLS Error ").Literal(FormatError(note.Error));
        if (!note.Reason.empty())
            batch.Literal(" (").Literal(note.Reason).Literal(")");
        break;
    case TlsNote::Kind::Serving:
        batch.Literal(note.SelfSigned ? "TLS certificate (self-signed, made now, kept in memory only): "
                                      : "TLS certificate: ");
        AppendCertificate(batch, note);
        break;
    }
    batch.End();
}
