#pragma once
// FramingDialog: "Framing…", the user's own framing for the window. Its controls build the
// framing's short text (the one --frame takes) and its text line can be typed into; either
// way core/Framing parses it, and OK stays disabled while the text is no framing, which the
// parser's message then explains. The framing OK set last is kept in the program's
// settings and offered the next time.
//
// The "Demo Mode:" list gains a row for it after the three modes: CustomModeRow below.
// User-interface thread.

#include "core/Framing.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QStackedWidget;

class FramingDialog : public QDialog {
    Q_OBJECT

public:
    // Opens on the framing in force when it is the user's own, else on the one kept last,
    // else on a two-byte big-endian length field.
    explicit FramingDialog(const Framing& current, QWidget* parent = nullptr);

    // The framing the text names; only while OK is enabled.
    const std::optional<Framing>& Chosen() const { return Parsed; }

    // The framing OK set last, as the settings keep it; none when nothing is kept or the
    // file holds no framing.
    static std::optional<Framing> Remembered();
    // False when the settings could not be written: the framing is set all the same.
    static bool Remember(const Framing& framing);

public slots:
    void accept() override;

private:
    // The text from the controls, then parsed.
    void TextFromControls();
    // The text parsed: the controls follow a framing, the message shows what is wrong.
    void ParseText();
    void ShowInControls(const Framing& framing);
    // The delimiter's bytes as the delimiter field shows them: escapes, or hex pairs.
    QString DelimiterField(const Framing& framing) const;

    QComboBox* KindList = nullptr;
    QStackedWidget* KindPages = nullptr;
    QComboBox* FieldSizeList = nullptr;
    QComboBox* OrderList = nullptr;
    QCheckBox* CountsItselfBox = nullptr;
    QSpinBox* HeaderBox = nullptr;
    QLineEdit* DelimiterEdit = nullptr;
    QCheckBox* DelimiterHexBox = nullptr;
    QSpinBox* RecordBox = nullptr;
    QSpinBox* MaxBox = nullptr;
    QLineEdit* TextEdit = nullptr;
    QLabel* ProblemLabel = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    std::optional<Framing> Parsed;
    bool Following = false;  // the controls are following the text: they build none
};

// The "Demo Mode:" list's row of a framing of the user's own, after Normal, Prefixed and
// Telnet (rows 0 to 2, their DemoMode values). It joins the list when the list first opens
// or such a framing is set, so a list that has never been opened holds the modes alone.
namespace CustomModeRow {

inline constexpr int Row = int(DemoMode::Custom);

// Appends the row unless it is there.
void Add(QComboBox& list);
// Selects the row of the framing in force: its preset's, or the custom row showing the
// framing's short text (which is "Custom…" while a preset is in force).
void Show(QComboBox& list, const Framing& framing);

}  // namespace CustomModeRow
