#include "window/DemoDialog.h"

#include "core/TextHelpers.h"
#include "window/FramingDialog.h"
#include "window/ServerHistory.h"
#include "window/TextHistory.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// The window was designed in dialog units of an 8-point sans-serif font.
constexpr int DialogWidthDlu = 314;
constexpr int DialogHeightDlu = 233;
constexpr int DialogFontPoints = 8;

constexpr char PortWarning[] = "Please enter an integer.";

// Pixels per 4 horizontal and per 8 vertical dialog units: the average width of the
// letters (rounded up, as dialog units have always been measured) and the line height.
QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

// value * numerator / denominator, rounded to the nearest pixel.
int Scale(int value, int numerator, int denominator)
{
    return (value * numerator + denominator / 2) / denominator;
}

QRect MapDialogRect(const QSize& base, int x, int y, int width, int height)
{
    return QRect(Scale(x, base.width(), 4), Scale(y, base.height(), 8), Scale(width, base.width(), 4),
                 Scale(height, base.height(), 8));
}

// A whole signed 32-bit decimal number, blanks around it allowed; none for anything else.
std::optional<int32_t> ParseInteger(const std::string& text)
{
    std::string_view digits(text);
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
        digits.remove_suffix(1);
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// The address as the address control takes it: the first byte in memory becomes the
// most significant byte.
uint32_t NetworkToFieldOrder(uint32_t networkAddress)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&networkAddress);
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

QPushButton* MakeButton(QWidget* parent, const char* text, const char* name)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    // The window has no default button: Enter never presses one by itself.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const char* text, const char* name)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

DemoDialog::DemoDialog(DialogOptions options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      ModeList(this),
      BindList(this),
      LogEdit(this),
      RecipientList(this),
      ServerAddressControl(this),
      InstanceDirectory(std::move(options.InstanceDirectory)),
      Network(std::move(options.Core), Notifications()),
      Menu(LogEdit, *this, Network, std::move(options.ChooseSaveFile), std::move(options.ChooseLogFile)),
      ConnectionsAction(QStringLiteral("Show Connections"))
{
    BuildWindow();
    BuildConnectionsWindow();
    Menu.AddWindowActions({&Tls.UseTls(), &Tls.AcceptAny(), &ConnectionsAction});
    if (options.LogFile) {
        // The name's bytes as given: a name that is not UTF-8 would not survive a QString.
        if (const uint32_t error = Menu.OpenLogFile(*options.LogFile); error != 0)
            QTimer::singleShot(0, this, [this, path = *options.LogFile, error] { Menu.ShowOpenFailure(path, error); });
    }
    OnInitWindow();
}

DemoDialog::~DemoDialog()
{
    Connections.reset();  // it reads the core, and tells the action when it hides
    // The window has ended; its timer goes with it.
    UiTimer.stop();
    Network.BeginShutdown();
    // The worker ends before the controls its notifications use; they are served meanwhile.
    Network.JoinWorker();
    // The members then go in reverse declaration order: the pane's consumer, the core
    // (which closes every socket), then the controls, the address control first.
}

void DemoDialog::BuildWindow()
{
    QFont dialogFont(QStringLiteral("MS Sans Serif"), DialogFontPoints);
    dialogFont.setStyleHint(QFont::SansSerif);
    setFont(dialogFont);
    const QSize base = DialogBaseUnits(font());
    const auto place = [&base](QWidget* widget, int x, int y, int width, int height) {
        widget->setGeometry(MapDialogRect(base, x, y, width, height));
    };
    // A drop-down keeps the height its style gives it when closed; the height in the
    // layout is the one with the list open, which bounds the items shown.
    const auto placeDropDown = [&](QComboBox& combo, int x, int y, int width, int openHeight) {
        const QRect open = MapDialogRect(base, x, y, width, openHeight);
        const int closedHeight = combo.sizeHint().height();
        combo.setGeometry(open.x(), open.y(), open.width(), closedHeight);
        const int itemHeight = QFontMetrics(font()).height() + 2;
        combo.setMaxVisibleItems(std::max(1, (open.height() - closedHeight) / itemHeight));
    };

    // In the window's own order, which is also the tab order.
    PortLabel = MakeLabel(this, "Port", "PortLabel");
    place(PortLabel, 8, 34, 14, 8);

    PortEdit = new QLineEdit(this);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), PortEdit));
    place(PortEdit, 7, 42, 53, 12);

    ListenButton = MakeButton(this, "Server: Listen", "ListenButton");
    place(ListenButton, 75, 7, 77, 16);
    ConnectButton = MakeButton(this, "Client: Connect", "ConnectButton");
    place(ConnectButton, 75, 27, 77, 16);
    CloseButton = MakeButton(this, "Close Socket", "CloseButton");
    place(CloseButton, 75, 47, 77, 16);

    ServerLabel = MakeLabel(this, "to Server:", "ServerLabel");
    place(ServerLabel, 159, 30, 32, 8);
    ServerAddressControl.setObjectName(QStringLiteral("ServerAddressControl"));
    ServerAddressControl.SetAccessibleLabel(ServerLabel->text());
    ServerAddressControl.AllowTextMode(true);  // a host name or an IPv6 address as well
    ServerAddressControl.SetRecentSource([] { return ServerHistory::Recent(); });
    place(&ServerAddressControl, 195, 28, 86, 13);

    TextLabel = MakeLabel(this, "Text", "TextLabel");
    place(TextLabel, 7, 59, 15, 8);
    TextEdit = new QLineEdit(this);
    TextEdit->setObjectName(QStringLiteral("TextEdit"));
    place(TextEdit, 7, 70, 111, 12);

    SendButton = MakeButton(this, "Send", "SendButton");
    place(SendButton, 123, 69, 29, 14);

    RecipientLabel = MakeLabel(this, "to:", "RecipientLabel");
    place(RecipientLabel, 160, 72, 9, 8);
    RecipientList.setObjectName(QStringLiteral("RecipientList"));
    RecipientList.setEditable(false);
    placeDropDown(RecipientList, 195, 70, 110, 193);

    LogEdit.setObjectName(QStringLiteral("LogEdit"));
    LogEdit.setAccessibleName(QStringLiteral("Log"));
    LogEdit.setReadOnly(false);
    LogEdit.setLineWrapMode(QPlainTextEdit::NoWrap);
    // Plain glyphs without shaping: laying out long received lines then costs a third.
    QFont logFont = LogEdit.font();
    logFont.setStyleStrategy(QFont::PreferNoShaping);
    LogEdit.setFont(logFont);
    LogEdit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogEdit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Enter inserts a line break; Tab moves on, as in every other field of the window.
    LogEdit.setTabChangesFocus(true);
    place(&LogEdit, 7, 89, 300, 127);

    ClearButton = MakeButton(this, "Clear", "ClearButton");
    place(ClearButton, 257, 219, 50, 12);

    BindLabel = MakeLabel(this, "bind to:", "BindLabel");
    place(BindLabel, 159, 11, 24, 8);
    BindList.setObjectName(QStringLiteral("BindList"));
    BindList.setEditable(false);
    BindList.SetRefresh([this] { RefreshBindList(); });
    placeDropDown(BindList, 195, 9, 86, 193);

    ModeList.setObjectName(QStringLiteral("ModeList"));
    ModeList.setEditable(true);
    // Typed text neither adds an item nor picks one: only a selection changes the mode.
    ModeList.setInsertPolicy(QComboBox::NoInsert);
    ModeList.setCompleter(nullptr);
    disconnect(ModeList.lineEdit(), &QLineEdit::editingFinished, &ModeList, nullptr);
    ModeList.addItems({QStringLiteral("Normal"), QStringLiteral("Prefixed"), QStringLiteral("Telnet")});
    ModeList.model()->sort(0);  // a sorted list
    ModeList.SetRefresh([this] { CustomModeRow::Add(ModeList); });
    placeDropDown(ModeList, 7, 16, 54, 80);

    ModeLabel = MakeLabel(this, "Demo Mode:", "ModeLabel");
    place(ModeLabel, 7, 7, 55, 8);

    // Assistive tools announce each field by its label.
    PortLabel->setBuddy(PortEdit);
    ServerLabel->setBuddy(&ServerAddressControl);
    TextLabel->setBuddy(TextEdit);
    RecipientLabel->setBuddy(&RecipientList);
    BindLabel->setBuddy(&BindList);
    ModeLabel->setBuddy(&ModeList);

    BuildExtraControls(base);

    QWidget* const tabOrder[] = {PortEdit, ListenButton,   ConnectButton, CloseButton, &ServerAddressControl,
                                 TextEdit, SendButton,     &RecipientList, &LogEdit,   ClearButton,
                                 &BindList, &ModeList};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    setFixedSize(Scale(DialogWidthDlu, base.width(), 4), Scale(DialogHeightDlu, base.height(), 8));

    connect(ListenButton, &QPushButton::clicked, this, [this] { OnListen(); });
    connect(ConnectButton, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { OnCloseSocket(); });
    connect(SendButton, &QPushButton::clicked, this, [this] { OnSend(); });
    connect(ClearButton, &QPushButton::clicked, this, [this] { OnClear(); });
    connect(RepeatButton, &QPushButton::clicked, this, [this] { OnRepeat(); });
    // activated comes from the user only (list, keys, wheel); a pick of the item that is
    // already selected is no change.
    connect(&ModeList, &QComboBox::activated, this, [this](int index) {
        if (index == CustomModeRow::Row)
            OnCustomFraming();  // also to change the custom framing in force
        else if (index != int(Network.Mode()))
            OnDemoModeChange();
    });
    connect(&UiTimer, &QTimer::timeout, this, [this] { OnUiTimer(UiTimerId); });
}

void DemoDialog::BuildConnectionsWindow()
{
    Connections = std::make_unique<ConnectionsView>(
        Network, ConnectionsView::DialogCommands{[this](const Recipient& to) { SelectRecipient(to); },
                                                 [this](const Recipient& to) { SendTextTo(to); }});
    ConnectionsAction.setObjectName(QStringLiteral("ShowConnectionsAction"));
    ConnectionsAction.setCheckable(true);
    ConnectionsAction.setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addAction(&ConnectionsAction);  // the shortcut works anywhere in the window
    connect(&ConnectionsAction, &QAction::toggled, this, [this](bool on) {
        if (on) {
            Connections->show();
            Connections->raise();
        } else {
            Connections->hide();
        }
    });
    connect(Connections.get(), &ConnectionsView::Hidden, this, [this] { ConnectionsAction.setChecked(false); });
}

void DemoDialog::BuildExtraControls(const QSize& base)
{
    const auto place = [&base](QWidget* widget, int x, int y, int width, int height) {
        widget->setGeometry(MapDialogRect(base, x, y, width, height));
    };
    // A click or the Alt key focuses them; Tab keeps to the window's own controls.
    const auto offTheTabChain = [](QWidget* widget) { widget->setFocusPolicy(Qt::ClickFocus); };
    const auto digitsOnly = [](QLineEdit* edit) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setMaxLength(10);
    };

    HexSwitch = new QCheckBox(QStringLiteral("He&x"), this);
    HexSwitch->setObjectName(QStringLiteral("HexSwitch"));
    HexSwitch->setToolTip(QStringLiteral("Send the text's hex digits (48 65 6c or 48656c) as bytes"));
    offTheTabChain(HexSwitch);
    place(HexSwitch, 26, 58, 30, 10);
    History = new TextHistoryKeys(*TextEdit);

    RepeatButton = MakeButton(this, "Re&peat", "RepeatButton");
    RepeatButton->setToolTip(QStringLiteral("Send again and again; a count left empty repeats until Stop"));
    offTheTabChain(RepeatButton);
    place(RepeatButton, 159, 47, 34, 16);
    RepeatCountEdit = new QLineEdit(QStringLiteral("10"), this);
    RepeatCountEdit->setObjectName(QStringLiteral("RepeatCountEdit"));
    RepeatCountEdit->setPlaceholderText(QStringLiteral("no end"));
    digitsOnly(RepeatCountEdit);
    offTheTabChain(RepeatCountEdit);
    place(RepeatCountEdit, 196, 49, 28, 12);
    RepeatTimesLabel = MakeLabel(this, "ti&mes,", "RepeatTimesLabel");
    RepeatTimesLabel->setBuddy(RepeatCountEdit);
    place(RepeatTimesLabel, 226, 51, 20, 8);
    RepeatEveryLabel = MakeLabel(this, "e&very", "RepeatEveryLabel");
    place(RepeatEveryLabel, 247, 51, 19, 8);
    RepeatEveryEdit = new QLineEdit(QStringLiteral("1000"), this);
    RepeatEveryEdit->setObjectName(QStringLiteral("RepeatEveryEdit"));
    digitsOnly(RepeatEveryEdit);
    offTheTabChain(RepeatEveryEdit);
    place(RepeatEveryEdit, 267, 49, 26, 12);
    RepeatEveryLabel->setBuddy(RepeatEveryEdit);
    RepeatMsLabel = MakeLabel(this, "ms", "RepeatMsLabel");
    place(RepeatMsLabel, 295, 51, 12, 8);
}

void DemoDialog::OnInitWindow()
{
    ExchangeData(false);
    setWindowTitle(QString::fromLatin1(WindowTitle));

    if (Network.ReadLocalAddresses() == 0) {
        const std::vector<NetAddress>& local = Network.LocalAddresses();
        const auto v4 = std::find_if(local.begin(), local.end(), [](const NetAddress& a) { return a.IsV4(); });
        if (v4 != local.end())
            ServerAddressControl.SetAddress(NetworkToFieldOrder(v4->V4Value()));
    }
    FillBindList();
    BindList.setCurrentIndex(0);  // an empty list stays without a selection
    ModeList.setCurrentIndex(0);  // the core starts in Normal mode
    Network.PrintStartupLine();

    UiTimer.setTimerType(Qt::PreciseTimer);
    UiTimer.start(UiTimerPeriodMs);
    PortEdit->setFocus(Qt::OtherFocusReason);
}

void DemoDialog::FillBindList()
{
    // Row 0 means any address; with a single address it shows that one alone.
    const std::vector<NetAddress>& local = Network.LocalAddresses();
    BindList.clear();
    if (local.size() >= 2)
        BindList.addItem(QString::fromStdString(Network.AnyAddressText()));
    for (const NetAddress& address : local)
        BindList.addItem(QString::fromStdString(FormatAddress(address)));
}

void DemoDialog::RefreshBindList()
{
    const QString selected = BindList.currentText();
    Network.ReadLocalAddresses();  // a failure the log has shown already is not shown again
    FillBindList();
    const int row = BindList.findText(selected);
    BindList.setCurrentIndex(row >= 0 ? row : 0);
}

void DemoDialog::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Network.Log().VPrint(format, arguments);
    va_end(arguments);
}

bool DemoDialog::ExchangeData(bool fromControls)
{
    if (!fromControls) {
        TextEdit->setText(QString::fromLocal8Bit(MessageText.data(), qsizetype(MessageText.size())));
        PortEdit->setText(QString::number(PortNumber));
        return true;
    }
    MessageText = TextEdit->text().toLocal8Bit().toStdString();
    const std::optional<int32_t> port = ParseInteger(PortEdit->text().toStdString());
    if (!port) {
        QMessageBox::warning(this, windowTitle(), QString::fromLatin1(PortWarning));
        // Back to the field that needs a correction.
        PortEdit->setFocus(Qt::OtherFocusReason);
        PortEdit->selectAll();
        return false;
    }
    PortNumber = *port;
    return true;
}

void DemoDialog::OnUiTimer(int timerId)
{
    if (timerId != UiTimerId)
        return;
    RefreshRecipients();
    FlushLog();
}

void DemoDialog::FlushLog()
{
    Pane.Flush(LogEdit);
}

QPoint DemoDialog::InstanceOffset(uint32_t previousCount)
{
    static constexpr QPoint Offsets[] = {QPoint(-238, 0), QPoint(238, 204), QPoint(238, -204)};
    return Offsets[previousCount % 3];
}

void DemoDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Showing the window again after the window system hid it (a restore) is no new show.
    if (!event->spontaneous())
        OnShow();
}

void DemoDialog::OnShow()
{
    if (!Instances)
        Instances = std::make_unique<InstanceCounter>(InstanceDirectory);
    // A count that cannot be read places the window as the first copy.
    const uint32_t previous = Instances->Release().value_or(0);
    move(pos() + InstanceOffset(previous));
}

void DemoDialog::closeEvent(QCloseEvent* event)
{
    OnCloseRequest();
    QDialog::closeEvent(event);  // ends the dialog through reject()
}

void DemoDialog::OnCloseRequest()
{
    Network.BeginShutdown();
}

void DemoDialog::reject()
{
    OnCancel();
}

void DemoDialog::OnCancel()
{
    Connections->hide();  // the dialog's window goes, and its companion with it
    // Every way out stops the engine first, so that a worker ends before the teardown.
    Network.BeginShutdown();
    QDialog::reject();
}

void DemoDialog::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool enter = (event->key() == Qt::Key_Return && modifiers == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier);
    if (!enter) {
        QDialog::keyPressEvent(event);  // Escape: reject()
        return;
    }
    // Enter presses the focused button, if any; anywhere else it is the OK command.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
        button->click();
    else
        OnOk();
}

void DemoDialog::OnOk()
{
    // The OK command does nothing: Enter never ends the dialog.
}

void DemoDialog::OnDemoModeChange()
{
    LogPane::Clear(LogEdit);  // what is pending shows at the next tick
    Network.SetMode(DemoMode(ModeList.currentIndex()));
    if (Network.Mode() == DemoMode::Telnet) {
        ExchangeData(true);
        PortNumber = TelnetPort;
        ExchangeData(false);
    }
    CustomModeRow::Show(ModeList, Network.CurrentFraming());
}

void DemoDialog::OnCustomFraming()
{
    FramingChoice = std::make_unique<FramingDialog>(Network.CurrentFraming(), this);
    connect(FramingChoice.get(), &QDialog::finished, this, [this](int result) {
        if (result == QDialog::Accepted && FramingChoice->Chosen()) {
            LogPane::Clear(LogEdit);  // as a pick in the list does
            Network.SetFraming(*FramingChoice->Chosen());
        }
        CustomModeRow::Show(ModeList, Network.CurrentFraming());  // Cancel: the row shown before
        FramingChoice.release()->deleteLater();  // it is still emitting
    });
    FramingChoice->open();
}

void DemoDialog::OnClear()
{
    LogPane::Clear(LogEdit);
}
