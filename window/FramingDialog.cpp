/*
 * Keeps two views of one framing in step: the controls and a line of short text. A change in a
 * control rebuilds the text, and typed text is parsed and shown in the controls, so either way the
 * result in Parsed comes from the parser and decides whether OK is enabled. The Following flag
 * breaks the circle while the controls are being set from a framing. OK stores the framing's text
 * in the settings, from which a later dialog may start. The last part keeps the custom row of the
 * mode list matched to the framing in force.
 */
#include "window/FramingDialog.h"

#include "window/ProgramSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <iterator>

namespace {

constexpr char SettingsKey[] = "Framing/Last";

// The kinds in the order the list shows them; the pages follow it.
constexpr Framing::Kind Kinds[] = {Framing::Kind::LengthField, Framing::Kind::Delimiter, Framing::Kind::Fixed,
                                   Framing::Kind::Whole};
// Row for row the names of Kinds: the list is filled from here, but its row number is looked up
// there. A new kind needs an entry in both, and a page at the same place.
constexpr const char* KindNames[] = {"Length field", "Delimiter", "Fixed records", "Whole (whatever arrived)"};

int KindRow(Framing::Kind kind)
{
    for (int row = 0; row < int(std::size(Kinds)); ++row) {
        if (Kinds[row] == kind)
            return row;
    }
    // A kind missing from the table falls back to the first row, the length field.
    return 0;
}

Framing DefaultFraming()
{
    Framing framing;
    framing.Cut = Framing::Kind::LengthField;
    framing.FieldBytes = 2;
    framing.BigEndian = true;
    return framing;
}

QString CustomText()
{
    return QStringLiteral("Custom\u2026");
}

}  // namespace

FramingDialog::FramingDialog(const Framing& current, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FramingDialog"));
    setWindowTitle(QStringLiteral("Framing"));
    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    KindList = new QComboBox(this);
    named(KindList, "KindList");
    for (const char* name : KindNames)
        KindList->addItem(QString::fromLatin1(name));

    auto* lengthPage = new QWidget;
    auto* lengthForm = new QFormLayout(lengthPage);
    FieldSizeList = new QComboBox(lengthPage);
    named(FieldSizeList, "FieldSizeList");
    // ShowInControls finds a size by this text, and the text itself goes into the framing's line,
    // so the items must stay bare numbers.
    FieldSizeList->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4"), QStringLiteral("8")});
    lengthForm->addRow(QStringLiteral("Field bytes:"), FieldSizeList);
    OrderList = new QComboBox(lengthPage);
    named(OrderList, "OrderList");
    // The item data is the word the short text uses. ShowInControls selects by position, so
    // little-endian must stay row 0 and big-endian row 1.
    OrderList->addItem(QStringLiteral("Little-endian"), QStringLiteral("le"));
    OrderList->addItem(QStringLiteral("Big-endian"), QStringLiteral("be"));
    lengthForm->addRow(QStringLiteral("Byte order:"), OrderList);
    CountsItselfBox = new QCheckBox(QStringLiteral("Counts the whole frame (else the payload alone)"), lengthPage);
    named(CountsItselfBox, "CountsItselfBox");
    lengthForm->addRow(CountsItselfBox);
    HeaderBox = new QSpinBox(lengthPage);
    named(HeaderBox, "HeaderBox");
    HeaderBox->setRange(0, int(MaxFrameHeaderBytes));
    lengthForm->addRow(QStringLiteral("Header bytes before it:"), HeaderBox);

    auto* delimiterPage = new QWidget;
    auto* delimiterForm = new QFormLayout(delimiterPage);
    DelimiterEdit = new QLineEdit(delimiterPage);
    named(DelimiterEdit, "DelimiterEdit");
    DelimiterEdit->setToolTip(QStringLiteral("Escapes \\n \\r \\t \\0 \\\\ \\xHH (a colon is \\x3a), or hex pairs"));
    delimiterForm->addRow(QStringLiteral("Delimiter:"), DelimiterEdit);
    DelimiterHexBox = new QCheckBox(QStringLiteral("Hex"), delimiterPage);
    named(DelimiterHexBox, "DelimiterHexBox");
    delimiterForm->addRow(DelimiterHexBox);

    auto* fixedPage = new QWidget;
    auto* fixedForm = new QFormLayout(fixedPage);
    RecordBox = new QSpinBox(fixedPage);
    named(RecordBox, "RecordBox");
    RecordBox->setRange(1, int(MaxMessageBytes));
    fixedForm->addRow(QStringLiteral("Record bytes:"), RecordBox);

    auto* wholePage = new QWidget;
    auto* wholeForm = new QFormLayout(wholePage);
    wholeForm->addRow(new QLabel(QStringLiteral("Whatever arrived is one message."), wholePage));

    KindPages = new QStackedWidget(this);
    // The list's row is used directly as the page number, so the pages are added in the order of
    // Kinds. Adding a page also hands its ownership to the stack.
    for (QWidget* page : {lengthPage, delimiterPage, fixedPage, wholePage})
        KindPages->addWidget(page);

    MaxBox = new QSpinBox(this);
    named(MaxBox, "MaxBox");
    MaxBox->setRange(1, int(MaxMessageBytes));

    TextEdit = new QLineEdit(this);
    named(TextEdit, "FramingTextEdit");
    ProblemLabel = new QLabel(this);
    named(ProblemLabel, "ProblemLabel");
    ProblemLabel->setTextFormat(Qt::PlainText);  // the parser quotes what was typed
    ProblemLabel->setWordWrap(true);

    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Cut by:"), KindList);
    form->addRow(KindPages);
    form->addRow(QStringLiteral("Largest message (bytes):"), MaxBox);
    form->addRow(QStringLiteral("As --frame text:"), TextEdit);
    form->addRow(ProblemLabel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(Buttons);

    // Connected only after the lists are filled and the ranges set, so that building the dialog
    // sets off none of these handlers. While Following is set, this one still switches the page
    // and the MaxBox; only the rebuilding of the text is held back.
    connect(KindList, &QComboBox::currentIndexChanged, this, [this](int row) {
        KindPages->setCurrentIndex(row);
        // Only a length field and a delimiter wait for more: the others take no max=.
        MaxBox->setEnabled(Kinds[row] == Framing::Kind::LengthField || Kinds[row] == Framing::Kind::Delimiter);
        TextFromControls();
    });
    connect(FieldSizeList, &QComboBox::currentIndexChanged, this, [this] { TextFromControls(); });
    connect(OrderList, &QComboBox::currentIndexChanged, this, [this] { TextFromControls(); });
    connect(CountsItselfBox, &QCheckBox::toggled, this, [this] { TextFromControls(); });
    connect(HeaderBox, &QSpinBox::valueChanged, this, [this] { TextFromControls(); });
    // textEdited reports typing alone, not setText, so filling this field from code does not
    // rebuild the text.
    connect(DelimiterEdit, &QLineEdit::textEdited, this, [this] { TextFromControls(); });
    connect(DelimiterHexBox, &QCheckBox::toggled, this, [this] {
        // The same bytes in the other form, when there are bytes to show.
        if (Parsed && Parsed->Cut == Framing::Kind::Delimiter)
            DelimiterEdit->setText(DelimiterField(*Parsed));
        TextFromControls();
    });
    connect(RecordBox, &QSpinBox::valueChanged, this, [this] { TextFromControls(); });
    connect(MaxBox, &QSpinBox::valueChanged, this, [this] { TextFromControls(); });
    connect(TextEdit, &QLineEdit::textEdited, this, [this] {
        ParseText();
        if (Parsed) {
            // Setting the controls emits their change signals. Without the flag each would rebuild
            // the line under the user's cursor, from controls only partly updated.
            Following = true;
            ShowInControls(*Parsed);
            Following = false;
        }
    });
    connect(Buttons, &QDialogButtonBox::accepted, this, &FramingDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &FramingDialog::reject);

    const Framing offered = PresetOf(current) == DemoMode::Custom ? current : Remembered().value_or(DefaultFraming());
    Following = true;
    ShowInControls(offered);
    // Set by hand, since the list emits no change when the offered kind is the row it already
    // shows; the MaxBox below needs the same.
    KindPages->setCurrentIndex(KindList->currentIndex());
    MaxBox->setEnabled(offered.Cut == Framing::Kind::LengthField || offered.Cut == Framing::Kind::Delimiter);
    Following = false;
    TextEdit->setText(QString::fromStdString(FramingText(offered)));
    // setText does not emit textEdited, so the first parse is called here; it fills Parsed and
    // sets the state of OK.
    ParseText();
}

void FramingDialog::TextFromControls()
{
    if (Following)
        return;
    const Framing::Kind kind = Kinds[KindList->currentIndex()];
    // The upper limit is the unwritten default, so a box at its top adds nothing; a lower value
    // such as 100 adds ":max=100".
    const QString max = MaxBox->value() == int(MaxMessageBytes) ? QString() : QStringLiteral(":max=%1").arg(MaxBox->value());
    QString text;
    switch (kind) {
    case Framing::Kind::Whole:
        text = QStringLiteral("none");
        break;
    case Framing::Kind::LengthField:
        // Two bytes, big-endian, the box unchecked and three header bytes give
        // "len:2:be:exclusive:header=3". The unchecked box is the one that adds a word.
        text = QStringLiteral("len:%1:%2").arg(FieldSizeList->currentText(), OrderList->currentData().toString());
        if (!CountsItselfBox->isChecked())
            text += QStringLiteral(":exclusive");
        if (HeaderBox->value() != 0)
            text += QStringLiteral(":header=%1").arg(HeaderBox->value());
        text += max;
        break;
    case Framing::Kind::Delimiter:
        text = (DelimiterHexBox->isChecked() ? QStringLiteral("delim:hex:") : QStringLiteral("delim:")) +
               DelimiterEdit->text() + max;
        break;
    case Framing::Kind::Fixed:
        text = QStringLiteral("fixed:%1").arg(RecordBox->value());
        break;
    }
    TextEdit->setText(text);
    ParseText();
}

void FramingDialog::ParseText()
{
    const FramingParse parse = ParseFraming(TextEdit->text().toStdString());
    // Replaced even on failure, so a framing parsed earlier cannot be accepted under a text that
    // no longer parses.
    Parsed = parse.Value;
    ProblemLabel->setText(QString::fromStdString(parse.Problem));
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(Parsed.has_value());
}

void FramingDialog::ShowInControls(const Framing& framing)
{
    KindList->setCurrentIndex(KindRow(framing.Cut));
    FieldSizeList->setCurrentIndex(FieldSizeList->findText(QString::number(framing.FieldBytes)));
    OrderList->setCurrentIndex(framing.BigEndian ? 1 : 0);
    CountsItselfBox->setChecked(framing.CountsItself);
    HeaderBox->setValue(int(framing.HeaderBytes));
    // The delimiter and the record size are set only for their own kind, so the other pages keep
    // what was entered there. The hex box is not touched: the delimiter appears in the form it
    // currently selects.
    if (framing.Cut == Framing::Kind::Delimiter)
        DelimiterEdit->setText(DelimiterField(framing));
    if (framing.Cut == Framing::Kind::Fixed)
        RecordBox->setValue(int(framing.RecordBytes));
    MaxBox->setValue(int(framing.MaxMessage));
}

QString FramingDialog::DelimiterField(const Framing& framing) const
{
    // The bytes 13 and 10 show as "0d 0a".
    if (DelimiterHexBox->isChecked())
        return QString::fromLatin1(QByteArray::fromStdString(framing.Delimiter).toHex(' '));
    // The delimiter's part of its short text: the escapes the parser reads back.
    Framing delimiter = framing;
    // At the upper limit the text needs no max= part, so what follows the six characters of
    // "delim:" is the escapes alone. Callers pass only framings cut by a delimiter, as the prefix
    // is removed unchecked.
    delimiter.MaxMessage = MaxMessageBytes;
    static constexpr size_t Prefix = sizeof("delim:") - 1;
    return QString::fromStdString(FramingText(delimiter).substr(Prefix));
}

void FramingDialog::accept()
{
    // The slot is public and can be reached without the OK button, so the disabled button alone
    // does not keep an unparsed text out.
    if (!Parsed)
        return;
    Remember(*Parsed);  // a file that cannot be written costs only the offer next time
    QDialog::accept();
}

std::optional<Framing> FramingDialog::Remembered()
{
    // The file is the user's to edit: a text that is no framing is no offer.
    const QString text = ProgramSettings().value(QString::fromLatin1(SettingsKey)).toString();
    if (text.isEmpty())
        return std::nullopt;
    return ParseFraming(text.toStdString()).Value;
}

bool FramingDialog::Remember(const Framing& framing)
{
    QSettings settings = ProgramSettings();
    settings.setValue(QString::fromLatin1(SettingsKey), QString::fromStdString(FramingText(framing)));
    // QSettings may put off writing; syncing first makes the status below tell whether this value
    // reached the file.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

namespace CustomModeRow {

void Add(QComboBox& list)
{
    // Appends only when the modes alone are there, so the new item lands exactly at Row and a
    // second call adds nothing.
    if (list.count() == Row)
        list.addItem(CustomText());
}

void Show(QComboBox& list, const Framing& framing)
{
    const DemoMode mode = PresetOf(framing);
    if (mode == DemoMode::Custom) {
        Add(list);
        list.setItemText(Row, QString::fromStdString(FramingText(framing)));
    } else if (list.count() > Row) {
        // Back under a preset, the row drops the text of the earlier framing; a list that never
        // gained the row is left without it.
        list.setItemText(Row, CustomText());
    }
    // The mode's value is its row, so the custom row must have been added before this selects it.
    list.setCurrentIndex(int(mode));
}

}  // namespace CustomModeRow
