/*
 * Judges from the environment and the platform name whether a window can open, then covers the
 * case where that judgement was too hopeful. The first test only sees that a display is named; one
 * that does not answer shows up later as a fatal Qt message, which the handler turns into one line
 * and an exit status. Qt takes a plain function as its message handler, so the handler's state is
 * static and one mutex guards it.
 */
#include "window/DisplayCheck.h"

#include "core/CommandLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace {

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

}  // namespace

// -platform wins over QT_QPA_PLATFORM, whose plugins Qt tries in turn.
bool DisplayAtHand(const std::optional<std::string>& platform)
{
    if (!Variable("DISPLAY").empty() || !Variable("WAYLAND_DISPLAY").empty())
        return true;
    // A platform passed in hides the variable even when it is empty. With "xcb;offscreen" the loop
    // tests characters 0 to 3, then 4 to 13, and the second name answers yes.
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

StartMessages::StartMessages(std::string programPath)
{
    // Held across the install, so a message from another thread waits until ProgramPath and
    // Previous are both set.
    const std::lock_guard lock(Mutex);
    ProgramPath = std::move(programPath);
    Previous = qInstallMessageHandler(Handle);
}

void StartMessages::Release()
{
    std::unique_lock lock(Mutex);
    if (Previous == nullptr)
        return;
    // Cleared so that a second call, such as the destructor's after an explicit release, does
    // nothing.
    const QtMessageHandler previous = std::exchange(Previous, nullptr);
    qInstallMessageHandler(previous);
    std::vector<Message> held = std::move(Held);
    lock.unlock();
    for (const Message& message : held)
        Forward(previous, message);
}

void StartMessages::Forward(QtMessageHandler handler, const Message& message)
{
    const QMessageLogContext context(message.File.c_str(), message.Line, message.Function.c_str(),
                                     message.Category.c_str());
    handler(message.Type, context, message.Text);
}

void StartMessages::Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock lock(Mutex);
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        std::string reason = "Qt's platform plugin could not start";
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (const std::string value = Variable(name); !value.empty())
                reason += std::string("; ") + name + " is " + value;
        std::fputs(NoDisplayLine(ProgramPath, reason).c_str(), stderr);
        // _Exit runs no destructors and no exit handlers, so the line is flushed by hand; the held
        // warnings are dropped.
        std::fflush(stderr);
        std::_Exit(NoDisplayStatus);  // Qt would abort once this returns
    }
    const auto copy = [](const char* from) { return std::string(from != nullptr ? from : ""); };
    // Copied because the context's pointers need not outlive this call; null ones become empty
    // strings.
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
