#include "window/TlsActions.h"

#include <QKeySequence>
#include <QWidget>

TlsActions::TlsActions(QWidget& window)
    : UseAction(QStringLiteral("Use TLS")), AcceptAnyAction(QStringLiteral("Accept Any Certificate"))
{
    UseAction.setObjectName(QStringLiteral("TlsAction"));
    UseAction.setCheckable(true);
    UseAction.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    window.addAction(&UseAction);  // the shortcut works anywhere in the window
    AcceptAnyAction.setObjectName(QStringLiteral("AcceptAnyAction"));
    AcceptAnyAction.setCheckable(true);
    AcceptAnyAction.setEnabled(false);  // it means nothing without TLS
    connect(&UseAction, &QAction::toggled, &AcceptAnyAction, &QAction::setEnabled);
}

void TlsActions::SetRequest(const TlsRequest& request)
{
    Given = request;
    UseAction.setChecked(request.Enabled);
    AcceptAnyAction.setChecked(request.Client.AcceptAnyCertificate);
}

TlsRequest TlsActions::Request() const
{
    TlsRequest request = Given;
    request.Enabled = UseAction.isChecked();
    request.Client.AcceptAnyCertificate = AcceptAnyAction.isChecked();
    return request;
}
