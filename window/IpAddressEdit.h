#pragma once
// An IPv4 address field: four number fields of 0 to 255 separated by dots, in one framed
// box that looks like an edit. The number is the four fields with the first one in the
// most significant byte (host order); a blank field counts as 0, so a blank box reads 0.
//
// Keys: digits only; a third digit, '.' or a blank moves to the next field, but a '.' or a
// blank right after a third digit's move, or in an empty field, does nothing, so that the
// dotted form typed over any old address gives that address. Backspace in an empty field
// and the arrows at a field's edge move to the neighbour. The box is one tab stop (its
// first field); Tab leaves it.

#include <QFrame>
#include <QString>

#include <array>
#include <cstdint>

class QLineEdit;

class IpAddressEdit : public QFrame {
    Q_OBJECT

public:
    static constexpr int FieldCount = 4;

    explicit IpAddressEdit(QWidget* parent = nullptr);

    uint32_t Address() const;
    void SetAddress(uint32_t address);
    void Clear();
    bool IsBlank() const;

    QLineEdit* Field(int index) const { return Fields[size_t(index)]; }
    // Names the fields for assistive tools after the box's label ("to Server: field 1").
    void SetAccessibleLabel(const QString& label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(const QObject* field) const;
    void FocusField(int index, bool atEnd);
    void OnFieldEdited(int index);
    void ClampField(int index);

    std::array<QLineEdit*, FieldCount> Fields{};
    // The field that a third digit has just moved to, until the next key or click.
    int MovedOnTo = -1;
};
