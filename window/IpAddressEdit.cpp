#include "window/IpAddressEdit.h"

#include "core/TextHelpers.h"
#include "engine/NetAddress.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace {

constexpr int FieldMaximum = 255;
constexpr int FieldDigits = 3;

// Shift and the like come before the key they change; they end nothing.
bool IsModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

// A character of a host name or an IPv6 address that no IPv4 address holds.
bool StartsText(const QKeyEvent& key)
{
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = key.text();
    if (text.size() != 1)
        return false;
    const char16_t c = text[0].unicode();
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':' || c == u'[' || c == u'%' ||
           c == u'-' || c == u'_';
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent)
{
    // Framed and filled like an edit, with borderless fields inside.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(0);

    Digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < FieldCount; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
            Dots[size_t(i - 1)] = dot;
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(FieldDigits);
        field->setValidator(Digits);
        // One tab stop for the whole box: the first field is reached by Tab, the others
        // by clicks and the field keys. In text mode the first field is the line.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::editingFinished, this, [this, i] { ClampField(i); });
        layout->addWidget(field, 1);
        Fields[size_t(i)] = field;
    }

    Recent = new QToolButton(this);
    Recent->setObjectName(QStringLiteral("RecentServersButton"));
    Recent->setArrowType(Qt::DownArrow);
    Recent->setAutoRaise(true);
    Recent->setFocusPolicy(Qt::NoFocus);  // not a tab stop of its own
    Recent->setToolTip(tr("Recent servers"));
    Recent->setAccessibleName(tr("Recent servers"));
    Recent->setFixedWidth(QFontMetrics(font()).height());
    Recent->hide();  // until there is something to offer
    layout->addWidget(Recent);
    RecentMenu = new QMenu(this);
    RecentMenu->setObjectName(QStringLiteral("RecentServersMenu"));
    connect(Recent, &QToolButton::clicked, this, [this] { ShowRecentMenu(); });

    setFocusProxy(Fields[0]);
    setFocusPolicy(Qt::StrongFocus);
    SetAccessibleLabel(QString());
}

IpAddressEdit::~IpAddressEdit()
{
    // The fields go after this part of the box, and one that loses the focus on its way
    // out still says so.
    for (QLineEdit* field : Fields)
        field->disconnect(this);
}

uint32_t IpAddressEdit::Address() const
{
    if (TextMode)
        return 0;
    uint32_t address = 0;
    for (const QLineEdit* field : Fields) {
        const int value = field->text().toInt();  // blank reads 0
        address = (address << 8) | uint32_t(value > FieldMaximum ? FieldMaximum : value);
    }
    return address;
}

void IpAddressEdit::SetAddress(uint32_t address)
{
    LeaveTextMode();
    for (int i = 0; i < FieldCount; ++i)
        Fields[size_t(i)]->setText(QString::number((address >> (8 * (FieldCount - 1 - i))) & 0xFF));
}

void IpAddressEdit::Clear()
{
    LeaveTextMode();
    for (QLineEdit* field : Fields)
        field->clear();
}

bool IpAddressEdit::IsBlank() const
{
    for (const QLineEdit* field : Fields) {
        if (!field->text().isEmpty())
            return false;
    }
    return true;
}

QString IpAddressEdit::ServerText() const
{
    if (TextMode)
        return Fields[0]->text();
    return QString::fromStdString(FormatIp(htonl(Address())));
}

void IpAddressEdit::SetServerText(const QString& text)
{
    const bool focused = HasFocusInside();
    const std::optional<NetAddress> address = ParseAddress(text.toStdString());
    if (text.isEmpty())
        Clear();
    else if (address && address->IsV4())
        SetAddress(ntohl(address->V4Value()));
    else
        EnterTextMode(text);
    if (focused)
        FocusField(0, true);
}

void IpAddressEdit::SetRecentSource(std::function<QStringList()> source)
{
    RecentSource = std::move(source);
    Recent->setVisible(bool(RecentSource));
}

void IpAddressEdit::SetAccessibleLabel(const QString& label)
{
    AccessibleLabel = label;
    ApplyAccessibleNames();
}

void IpAddressEdit::ApplyAccessibleNames()
{
    for (int i = 0; i < FieldCount; ++i) {
        const QString name = TextMode && i == 0 ? tr("host name or address") : tr("field %1 of %2").arg(i + 1).arg(FieldCount);
        Fields[size_t(i)]->setAccessibleName(AccessibleLabel.isEmpty() ? name : AccessibleLabel + QLatin1Char(' ') + name);
    }
}

int IpAddressEdit::IndexOf(const QObject* field) const
{
    for (int i = 0; i < FieldCount; ++i) {
        if (Fields[size_t(i)] == field)
            return i;
    }
    return -1;
}

// An index outside the box is ignored, so OnFieldEdited can pass index + 1 even from the last
// field. Selecting the whole text lets the next digit replace the old number.
void IpAddressEdit::FocusField(int index, bool atEnd)
{
    if (index < 0 || index >= FieldCount)
        return;
    QLineEdit* field = Fields[size_t(index)];
    field->setFocus(Qt::OtherFocusReason);
    if (atEnd)
        field->end(false);
    else
        field->selectAll();
}

void IpAddressEdit::OnFieldEdited(int index)
{
    QLineEdit* field = Fields[size_t(index)];
    if (TextMode) {
        // All of it deleted: the user starts again, and most often with an address.
        if (field->text().isEmpty()) {
            LeaveTextMode();
            FocusField(0, false);
        }
        return;
    }
    if (field->text().size() == FieldDigits && field->cursorPosition() == FieldDigits) {
        ClampField(index);
        FocusField(index + 1, false);
        if (index + 1 < FieldCount) {
            MovedOnTo = index + 1;
            JoinedToPrevious[size_t(index + 1)] = true;
        }
    }
}

void IpAddressEdit::ClampField(int index)
{
    QLineEdit* field = Fields[size_t(index)];
    if (!TextMode && field->text().toInt() > FieldMaximum)
        field->setText(QString::number(FieldMaximum));
}

QString IpAddressEdit::TypedWith(int index, const QString& character) const
{
    QString text;
    for (int i = 0; i < index; ++i) {
        text += Fields[size_t(i)]->text();
        if (!JoinedToPrevious[size_t(i + 1)])
            text += QLatin1Char('.');
    }
    // Blank fields before it were never typed in.
    if (text.count(QLatin1Char('.')) == text.size())
        text.clear();
    // The fields after it hold what the user is typing over.
    const QLineEdit* field = Fields[size_t(index)];
    QString own = field->text();
    if (field->hasSelectedText())
        own.remove(field->selectionStart(), field->selectedText().size());
    const int at = field->hasSelectedText() ? field->selectionStart() : field->cursorPosition();
    own.insert(at, character);
    return text + own;
}

bool IpAddressEdit::HasFocusInside() const
{
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && isAncestorOf(focused);
}

void IpAddressEdit::EnterTextMode(const QString& text)
{
    QLineEdit* line = Fields[0];
    if (!TextMode) {
        // Into the line before the field that has the focus hides: it would pass it on.
        if (HasFocusInside())
            line->setFocus(Qt::OtherFocusReason);
        TextMode = true;
        MovedOnTo = -1;
        for (int i = 1; i < FieldCount; ++i) {
            Fields[size_t(i)]->clear();
            Fields[size_t(i)]->hide();
            Dots[size_t(i - 1)]->hide();
        }
        line->setValidator(nullptr);
        line->setMaxLength(32767);  // QLineEdit's own limit
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        ApplyAccessibleNames();
    }
    line->setText(text);
}

void IpAddressEdit::LeaveTextMode()
{
    JoinedToPrevious.fill(false);
    MovedOnTo = -1;
    if (!TextMode)
        return;
    TextMode = false;
    QLineEdit* line = Fields[0];
    line->clear();  // before the validator, which would not take the text
    line->setMaxLength(FieldDigits);
    line->setValidator(Digits);
    line->setAlignment(Qt::AlignCenter);
    for (int i = 1; i < FieldCount; ++i) {
        Fields[size_t(i)]->show();
        Dots[size_t(i - 1)]->show();
    }
    ApplyAccessibleNames();
}

void IpAddressEdit::ShowRecentMenu()
{
    RecentMenu->clear();
    const QStringList texts = RecentSource ? RecentSource() : QStringList();
    for (const QString& text : texts) {
        QString shown = text;
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));  // no shortcut letters
        QAction* action = RecentMenu->addAction(shown);
        connect(action, &QAction::triggered, this, [this, text] {
            SetServerText(text);
            FocusField(0, true);
        });
    }
    if (texts.isEmpty())
        RecentMenu->addAction(tr("No recent servers"))->setEnabled(false);
    RecentMenu->popup(mapToGlobal(rect().bottomLeft()));
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index >= 0 && event->type() == QEvent::MouseButtonPress)
        MovedOnTo = -1;
    // The line takes every key as any edit does.
    if (index < 0 || event->type() != QEvent::KeyPress || TextMode)
        return QFrame::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    const QLineEdit* field = Fields[size_t(index)];
    const bool justMovedOn = MovedOnTo == index;
    if (!IsModifierKey(key->key()))
        MovedOnTo = -1;
    if (TextModeAllowed && StartsText(*key)) {
        EnterTextMode(TypedWith(index, key->text()));
        FocusField(0, true);
        return true;
    }
    if (TextModeAllowed && key->matches(QKeySequence::Paste)) {
        // A whole address or name pasted is the box's new text; digits alone are the field's.
        const QString pasted = QGuiApplication::clipboard()->text().trimmed();
        if (!pasted.isEmpty() && !std::all_of(pasted.begin(), pasted.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            SetServerText(pasted);
            FocusField(TextMode ? 0 : FieldCount - 1, true);
            return true;
        }
    }
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A separator moves on once the field holds a number, unless a third digit has
        // just done so: the user types the dot that the move already stands for.
        if (justMovedOn)
            JoinedToPrevious[size_t(index)] = false;
        else if (!field->text().isEmpty() && index + 1 < FieldCount)
            FocusField(index + 1, false);
        return true;
    case Qt::Key_Backspace:
        if (field->cursorPosition() == 0 && !field->hasSelectedText() && index > 0) {
            FocusField(index - 1, true);
            return true;
        }
        break;
    case Qt::Key_Left:
        if (field->cursorPosition() == 0 && !field->hasSelectedText() && index > 0) {
            FocusField(index - 1, true);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (field->cursorPosition() == field->text().size() && !field->hasSelectedText() && index + 1 < FieldCount) {
            FocusField(index + 1, false);
            Fields[size_t(index + 1)]->home(false);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
