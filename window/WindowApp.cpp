#include "window/WindowApp.h"

#include "window/DemoDialog.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int NoDisplay = 2;  // as a bad option: the program cannot run as started

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Platform plugins that draw without any window system.
bool NeedsNoDisplay(std::string_view platform)
{
    const std::string_view name = platform.substr(0, platform.find(':'));  // name:options
    for (const std::string_view free : {"offscreen", "minimal", "minimalegl", "eglfs", "linuxfb", "vnc", "vkkhrdisplay"})
        if (name == free)
            return true;
    return false;
}

// Whether a display is there or not needed: -platform wins over QT_QPA_PLATFORM, whose
// plugins Qt tries in turn.
bool DisplayAtHand(const std::optional<std::string>& platform)
{
    if (!Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty())
        return true;
    const std::string names = platform ? *platform : Variable("QT_QPA_PLATFORM");
    for (size_t start = 0; start <= names.size();) {
        const size_t end = std::min(names.find(';', start), names.size());
        if (NeedsNoDisplay(std::string_view(names).substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string NoDisplayLine(std::string_view programPath, const std::string& reason)
{
    return ProgramMessageLine(programPath, "no display found (" + reason +
                                               "); start it from a desktop session, or use --no-window");
}

// While the application object starts, Qt's messages wait here: when its platform plugin
// cannot start (a display that does not answer), Qt's fatal message and the warnings before
// it become one line and status 2 instead of an abort. Once it has started, the messages go
// on as they came.
class StartMessages {
public:
    explicit StartMessages(std::string programPath)
    {
        const std::lock_guard lock(Mutex);
        ProgramPath = std::move(programPath);
        Previous = qInstallMessageHandler(Handle);
    }
    ~StartMessages() { Release(); }
    StartMessages(const StartMessages&) = delete;
    StartMessages& operator=(const StartMessages&) = delete;

    void Release()
    {
        std::unique_lock lock(Mutex);
        if (Previous == nullptr)
            return;
        const QtMessageHandler previous = std::exchange(Previous, nullptr);
        qInstallMessageHandler(previous);
        std::vector<Message> held = std::move(Held);
        lock.unlock();
        for (const Message& message : held)
            Forward(previous, message);
    }

private:
    struct Message {
        QtMsgType Type;
        std::string File, Function, Category;
        int Line;
        QString Text;
    };

    static void Forward(QtMessageHandler handler, const Message& message)
    {
        const QMessageLogContext context(message.File.c_str(), message.Line, message.Function.c_str(),
                                         message.Category.c_str());
        handler(message.Type, context, message.Text);
    }

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        std::unique_lock lock(Mutex);
        if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
            std::string reason = "Qt's platform plugin could not start";
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
                if (const std::string value = Variable(name); !value.empty())
                    reason += std::string("; ") + name + " is " + value;
            std::fputs(NoDisplayLine(ProgramPath, reason).c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(NoDisplay);  // Qt would abort once this returns
        }
        const auto copy = [](const char* from) { return std::string(from != nullptr ? from : ""); };
        Held.push_back({type, copy(context.file), copy(context.function), copy(context.category), context.line, text});
        if (type == QtFatalMsg) {
            // Another fatal: everything as it came, then Qt's own end.
            const QtMessageHandler previous = Previous;
            std::vector<Message> held = std::move(Held);
            lock.unlock();
            for (const Message& message : held)
                Forward(previous, message);
        }
    }

    static inline std::mutex Mutex;
    static inline QtMessageHandler Previous = nullptr;  // set while installed
    static inline std::vector<Message> Held;
    static inline std::string ProgramPath;
};

}  // namespace

int RunWindow(int& argc, char** argv, const CommandLine& commandLine)
{
    const std::string programPath = argc > 0 ? argv[0] : "";
    if (!DisplayAtHand(commandLine.Platform)) {
        std::fputs(NoDisplayLine(programPath, "DISPLAY is not set").c_str(), stderr);
        return NoDisplay;
    }
    StartMessages starting(programPath);
    QApplication application(argc, argv);
    starting.Release();
    // The installed desktop entry and icon; the icon built in where the theme has none.
    QGuiApplication::setDesktopFileName(QStringLiteral(DESKTOP_FILE_NAME));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(ICON_NAME), QIcon(QStringLiteral(":/icons/" ICON_NAME ".png"))));
    // The style draws the controls in its own relief; there is nothing to switch on.
    const StartRequest& request = commandLine.Request;
    {
        DialogOptions options;
        options.LogFile = request.LogFile;
        DemoDialog dialog(std::move(options));
        // Once the window shows: exec shows it before its loop runs this.
        QTimer::singleShot(0, &dialog, [&dialog, &request] { dialog.ApplyStartRequest(request); });
        dialog.exec();
    }  // the teardown runs here, before the application object goes
    return 0;
}
