#pragma once
// The "to Server:" box. Normally an IPv4 address field: four number fields of 0 to 255
// separated by dots, in one framed box that looks like an edit. The number is the four
// fields with the first one in the most significant byte (host order); a blank field
// counts as 0, so a blank box reads 0.
//
// Keys: digits only; a third digit, '.' or a blank moves to the next field, but a '.' or a
// blank right after a third digit's move, or in an empty field, does nothing, so that the
// dotted form typed over any old address gives that address. Backspace in an empty field
// and the arrows at a field's edge move to the neighbour. The box is one tab stop (its
// first field); Tab leaves it.
//
// With text mode allowed (AllowTextMode), a letter, ':', '[', '%', '-' or '_' typed into a
// field turns the box into one line of free text for a host name or an IPv6 address: the
// line holds what had been typed (the fields before it with the dots typed between them,
// then that field with the character), and takes every key from then on. A line emptied
// by the user gives the four blank fields back. A paste (Ctrl+V) of more than digits sets
// the box as SetServerText does. Without text mode, the box is the IPv4 field it always
// was and such keys are refused.
//
// Once the owner gives a source of recent servers, a drop-down arrow at the right edge
// (no tab stop) offers them; a pick sets the box as SetServerText does.

#include <QFrame>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QValidator;

class IpAddressEdit : public QFrame {
    Q_OBJECT

public:
    static constexpr int FieldCount = 4;

    explicit IpAddressEdit(QWidget* parent = nullptr);
    ~IpAddressEdit() override;

    // The four fields' address; 0 in text mode. Setting or clearing it ends text mode.
    uint32_t Address() const;
    void SetAddress(uint32_t address);
    void Clear();
    bool IsBlank() const;

    // What the box names: the fields as a dotted address (a blank box "0.0.0.0"), or in
    // text mode the line's text as it stands.
    QString ServerText() const;
    // A dotted IPv4 address fills the fields, an empty text blanks them, anything else
    // goes to the line. A box that had the focus keeps it, at the end of the text.
    void SetServerText(const QString& text);
    bool IsTextMode() const { return TextMode; }
    // Lets typed keys switch to text mode; SetServerText goes there either way.
    void AllowTextMode(bool allowed) { TextModeAllowed = allowed; }

    // The first field; in text mode, the line.
    QLineEdit* Field(int index) const { return Fields[size_t(index)]; }
    QToolButton* RecentButton() const { return Recent; }
    // Names the fields for assistive tools after the box's label ("to Server: field 1").
    void SetAccessibleLabel(const QString& label);
    // The texts the arrow's menu offers, newest first, asked for each time it opens; the
    // arrow shows once there is a source.
    void SetRecentSource(std::function<QStringList()> source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(const QObject* field) const;
    void FocusField(int index, bool atEnd);
    void OnFieldEdited(int index);
    void ClampField(int index);
    // What the line starts with when a character the fields cannot hold is typed in
    // field index: the fields before it as typed, then that field with the character.
    QString TypedWith(int index, const QString& character) const;
    bool HasFocusInside() const;
    void EnterTextMode(const QString& text);
    void LeaveTextMode();
    void ApplyAccessibleNames();
    void ShowRecentMenu();

    std::array<QLineEdit*, FieldCount> Fields{};
    std::array<QLabel*, FieldCount - 1> Dots{};
    QValidator* Digits = nullptr;  // the fields' own; the line takes any text
    QToolButton* Recent = nullptr;
    QMenu* RecentMenu = nullptr;
    std::function<QStringList()> RecentSource;
    QString AccessibleLabel;
    bool TextModeAllowed = false;
    bool TextMode = false;
    // The field that a third digit has just moved to, until the next key or click.
    int MovedOnTo = -1;
    // Field i continues field i - 1's digits: a third digit moved on and no dot was typed.
    std::array<bool, FieldCount> JoinedToPrevious{};
};
