#pragma once
// A program that a test starts, with its standard input, output and error on pipes.
//
// Started with posix_spawn from the test's own code rather than with QProcess: Qt forks
// inside its own library, whose calls ThreadSanitizer is told to ignore, and after such a
// fork it no longer sees the locks of the threads that were running, so every later
// report of the test process is false. Used from one thread.

#include "tests/support/TestPeers.h"

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct ChildProcessOptions {
    std::string WorkingDirectory;          // empty: the test's own
    std::vector<std::string> Environment;  // NAME=value, added to or replacing the test's
    bool ErrorsToOutput = false;           // standard error joins the output pipe
    int OutputTo = -1;                     // standard output goes here (a terminal) instead of a pipe
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        Kill();
        WaitForFinished(std::chrono::seconds(10));
        for (int* descriptor : {&Input, &Output, &Errors})
            CloseEnd(*descriptor);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program, looked up in PATH, with its arguments. False when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, const ChildProcessOptions& options = {})
    {
        int input[2], output[2], errors[2] = {-1, -1};
        if (pipe2(input, O_CLOEXEC) != 0)
            return false;
        if (pipe2(output, O_CLOEXEC) != 0 || (!options.ErrorsToOutput && pipe2(errors, O_CLOEXEC) != 0)) {
            for (int descriptor : {input[0], input[1], output[0], output[1]})
                close(descriptor);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, options.OutputTo >= 0 ? options.OutputTo : output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, options.ErrorsToOutput ? output[1] : errors[1], 2);
        if (!options.WorkingDirectory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDirectory.c_str());

        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = EnvironmentWith(options.Environment);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        const int result = posix_spawnp(&Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        for (int descriptor : {input[0], output[1], errors[1]})
            if (descriptor >= 0)
                close(descriptor);
        Input = input[1];
        Output = output[0];
        Errors = errors[0];
        for (int descriptor : {Output, Errors})
            if (descriptor >= 0)
                fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        if (result != 0) {
            Pid = -1;
            return false;
        }
        return true;
    }

    pid_t ProcessId() const { return Pid; }

    // What the child has written so far and was not read yet; never blocks.
    std::string ReadOutput() { return ReadAvailable(Output); }
    std::string ReadErrors() { return ReadAvailable(Errors); }

    bool Write(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(Input, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    void CloseInput() { CloseEnd(Input); }
    // The test's end of the child's standard input, -1 once closed.
    int InputDescriptor() const { return Input; }
    // The reader of the output goes away: the child's next write fails.
    void CloseOutput() { CloseEnd(Output); }

    void Kill()
    {
        if (Pid > 0 && !Finished())
            kill(Pid, SIGKILL);
    }

    // Whether the child has ended; reaps it. Never blocks.
    bool Finished()
    {
        if (Pid <= 0)
            return true;
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) != Pid)
            return false;
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        Pid = 0;
        return true;
    }

    // Waits up to limit for the child to end, without serving any event loop.
    bool WaitForFinished(std::chrono::milliseconds limit)
    {
        return TestPeers::WaitUntil([this] { return Finished(); }, limit);
    }

    // The exit status once Finished, -1 when a signal ended the child.
    int ExitCode() const { return Status; }

private:
    static std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added)
    {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('=') + 1);
            bool replaced = false;
            for (const std::string& addition : added)
                replaced = replaced || addition.compare(0, name.size(), name) == 0;
            if (!replaced)
                variables.push_back(variable);
        }
        variables.insert(variables.end(), added.begin(), added.end());
        return variables;
    }

    static std::string ReadAvailable(int descriptor)
    {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while (descriptor >= 0 && (n = read(descriptor, chunk, sizeof chunk)) > 0)
            text.append(chunk, size_t(n));
        return text;
    }

    static void CloseEnd(int& descriptor)
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }

    pid_t Pid = -1;
    int Status = -1;
    int Input = -1;
    int Output = -1;
    int Errors = -1;
};
