/*
 * Joins several three-digit line edits into one address box and converts between their texts and a
 * 32-bit value, one byte per field, the first field highest. The fields hold the only copy of the
 * address, so reading it parses their current text. Every field's events pass through one event
 * filter, which turns separators, arrows and Backspace into moves between fields. Typing a third
 * digit also moves on, and MovedOnTo remembers that move until the next key or click, so that a
 * dot typed out of habit doesn't skip a field.
 */
#include "window/IpAddressEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

namespace {

constexpr int FieldMaximum = 255;
constexpr int FieldDigits = 3;

// Shift and the like come before the key they change; they end nothing.
bool IsModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent)
{
    // Framed and filled like an edit, with borderless fields inside.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);

    // Limits the characters and the length only: 999 still passes, so the range is left to
    // ClampField.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < FieldCount; ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(FieldDigits);
        field->setValidator(digits);
        // One tab stop for the whole box: the first field is reached by Tab, the others
        // by clicks and the field keys.
        field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
        connect(field, &QLineEdit::editingFinished, this, [this, i] { ClampField(i); });
        layout->addWidget(field, 1);
        Fields[size_t(i)] = field;
    }
    setFocusProxy(Fields[0]);
    setFocusPolicy(Qt::StrongFocus);
    // Names the fields, so it has to follow the loop that fills Fields.
    SetAccessibleLabel(QString());
}

uint32_t IpAddressEdit::Address() const
{
    uint32_t address = 0;
    for (const QLineEdit* field : Fields) {
        const int value = field->text().toInt();  // blank reads 0
        address = (address << 8) | uint32_t(value > FieldMaximum ? FieldMaximum : value);
    }
    return address;
}

// With four fields the shifts are 24, 16, 8 and 0. setText doesn't emit textEdited, so filling the
// fields moves no focus.
void IpAddressEdit::SetAddress(uint32_t address)
{
    for (int i = 0; i < FieldCount; ++i)
        Fields[size_t(i)]->setText(QString::number((address >> (8 * (FieldCount - 1 - i))) & 0xFF));
}

void IpAddressEdit::Clear()
{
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

void IpAddressEdit::SetAccessibleLabel(const QString& label)
{
    for (int i = 0; i < FieldCount; ++i) {
        const QString name = tr("field %1 of %2").arg(i + 1).arg(FieldCount);
        Fields[size_t(i)]->setAccessibleName(label.isEmpty() ? name : label + QLatin1Char(' ') + name);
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
    const QLineEdit* field = Fields[size_t(index)];
    // The cursor must stand behind the third digit; a correction inside the number keeps the focus
    // where it is.
    if (field->text().size() == FieldDigits && field->cursorPosition() == FieldDigits) {
        ClampField(index);
        FocusField(index + 1, false);
        if (index + 1 < FieldCount)
            MovedOnTo = index + 1;
    }
}

// A blank field parses as 0 and stays blank; 300 becomes 255.
void IpAddressEdit::ClampField(int index)
{
    QLineEdit* field = Fields[size_t(index)];
    if (field->text().toInt() > FieldMaximum)
        field->setText(QString::number(FieldMaximum));
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    const int index = IndexOf(watched);
    if (index >= 0 && event->type() == QEvent::MouseButtonPress)
        MovedOnTo = -1;
    if (index < 0 || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    const QLineEdit* field = Fields[size_t(index)];
    // Read before the reset below, which ends the mark at this key whatever it does.
    const bool justMovedOn = MovedOnTo == index;
    if (!IsModifierKey(key->key()))
        MovedOnTo = -1;
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A separator moves on once the field holds a number, unless a third digit has
        // just done so: the user types the dot that the move already stands for.
        if (!justMovedOn && !field->text().isEmpty() && index + 1 < FieldCount)
            FocusField(index + 1, false);
        // Separators are swallowed even when no move follows.
        return true;
    case Qt::Key_Backspace:
        if (field->cursorPosition() == 0 && !field->hasSelectedText() && index > 0) {
            // This press only moves the cursor behind the previous field's last digit; deleting
            // there takes another press.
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
            // Drops the selection FocusField made, so the cursor steps to the front of the next
            // number.
            Fields[size_t(index + 1)]->home(false);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
