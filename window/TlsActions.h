#pragma once
// The window's TLS switches, in the log pane's menu: "Use TLS" (also Ctrl+T anywhere in
// the window) for the next Listen or Connect, and "Accept Any Certificate" for a client
// whose server's certificate does not verify. The rest of what TLS takes (files, ALPN, the
// lowest version) comes from the command line. User-interface thread only.

#include "core/TlsRequest.h"

#include <QAction>
#include <QObject>

class QWidget;

class TlsActions : public QObject {
    Q_OBJECT

public:
    explicit TlsActions(QWidget& window);

    // The command line's choice: the switches as it sets them, and the settings beside them.
    void SetRequest(const TlsRequest& request);
    // What the next Listen or Connect is to use.
    TlsRequest Request() const;

    QAction& UseTls() { return UseAction; }
    QAction& AcceptAny() { return AcceptAnyAction; }

private:
    TlsRequest Given;
    QAction UseAction;
    QAction AcceptAnyAction;
};
