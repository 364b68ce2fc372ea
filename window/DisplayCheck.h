#pragma once
// Whether the window program can start at all: without a display Qt's platform plugin
// aborts the program, so it says so in one line and ends with NoDisplayStatus instead.
// For main's thread, before and while the application object starts.

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int NoDisplayStatus = 2;  // as a bad option: the program cannot run as started

// Whether a display is there, or the platform asked for (-platform, else QT_QPA_PLATFORM)
// needs none.
bool DisplayAtHand(const std::optional<std::string>& platform);
// "PROGRAM: no display found (reason); ...", escaped as every line about the options is.
std::string NoDisplayLine(std::string_view programPath, const std::string& reason);

// While the application object starts, Qt's messages wait here: when its platform plugin
// cannot start (a display that does not answer), Qt's fatal message and the warnings before
// it become one line and NoDisplayStatus instead of an abort. Once released, the messages
// go on as they came. One at a time.
class StartMessages {
public:
    explicit StartMessages(std::string programPath);
    ~StartMessages() { Release(); }
    StartMessages(const StartMessages&) = delete;
    StartMessages& operator=(const StartMessages&) = delete;

    // Gives the messages back to the handler before, the held ones first.
    void Release();

private:
    struct Message {
        QtMsgType Type;
        std::string File, Function, Category;
        int Line;
        QString Text;
    };

    static void Forward(QtMessageHandler handler, const Message& message);
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    static inline std::mutex Mutex;
    static inline QtMessageHandler Previous = nullptr;  // set while installed
    static inline std::vector<Message> Held;
    static inline std::string ProgramPath;
};
