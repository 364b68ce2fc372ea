#pragma once
// The real program without a window (--no-window), its standard input, output and error
// on pipes. QT_QPA_PLATFORM names no platform that exists: the program must need none.
// Used from one thread.

#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// A connection's handle as the log and the commands write it: hexadecimal.
inline std::string HandleText(uint32_t socket)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", socket);
    return text;
}

// A client on 127.0.0.1 as the log names it.
inline std::string ClientName(uint32_t socket)
{
    return "Client " + HandleText(socket) + " (127.0.0.1)";
}

// What a text typed as `mode` puts on the wire: a datablock in Prefixed mode, else the text.
inline std::string Wire(const std::string& mode, const std::string& text)
{
    if (mode != "prefixed")
        return text;
    const uint32_t size = uint32_t(text.size() + 4);
    return std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)} + text;
}

class ConsoleProgram {
public:
    static constexpr std::chrono::seconds Patience{60};

    // Starts the program with --no-window and the arguments.
    bool Start(const std::vector<std::string>& arguments, ChildProcessOptions options = {})
    {
        options.Environment.push_back("QT_QPA_PLATFORM=no-such-platform");
        options.Environment.push_back("XDG_RUNTIME_DIR=" + Runtime.Path);
        std::vector<std::string> words{"--no-window"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return Program.Start(PROGRAM_PATH, words, options);
    }
    // A server on a free port, in the mode given; waits until it listens.
    bool Listen(const std::string& mode, uint16_t& port)
    {
        port = TestPeers::FreePort();
        return Start({"--mode", mode, "--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}) &&
               WaitForOutput("Maximum idle time per client: 300 seconds\n");
    }

    // Standard output so far; reads what has come.
    const std::string& Output()
    {
        Out += Program.ReadOutput();
        return Out;
    }
    const std::string& Errors()
    {
        Err += Program.ReadErrors();
        return Err;
    }
    // How often text occurs in the output, without overlaps.
    size_t Count(const std::string& text)
    {
        size_t count = 0;
        const std::string& all = Output();
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }
    bool WaitForOutput(const std::string& text, size_t count = 1)
    {
        return TestPeers::WaitUntil([&] { return Count(text) >= count; }, Patience);
    }
    bool WaitForErrors(const std::string& text)
    {
        return TestPeers::WaitUntil([&] { return Errors().find(text) != std::string::npos; }, Patience);
    }
    bool Type(const std::string& lines) { return Program.Write(lines); }

    // The handle of the n-th client the server accepted (0 first), from its accept line.
    uint32_t AcceptedClient(size_t n)
    {
        static const std::string Tail = " (127.0.0.1) --> FD_ACCEPT \n";
        size_t at = std::string::npos;
        if (!TestPeers::WaitUntil([&] {
                at = 0;
                for (size_t i = 0; i <= n && at != std::string::npos; ++i)
                    at = Output().find(Tail, i == 0 ? 0 : at + 1);
                return at != std::string::npos;
            }, Patience))
            return 0;
        const size_t start = Out.rfind("Client ", at) + 7;
        return uint32_t(std::stoul(Out.substr(start, at - start), nullptr, 16));
    }

    // Waits for the end; the exit status, -1 after a signal or a hang.
    int Finish()
    {
        if (!Program.WaitForFinished(Patience))
            return -1;
        Output();
        Errors();
        return Program.ExitCode();
    }

    ChildProcess Program;

private:
    TempDirectory Runtime{"ConsoleProgram"};
    std::string Out;
    std::string Err;
};
