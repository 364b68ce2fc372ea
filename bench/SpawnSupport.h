#pragma once
// Starting the programs a benchmark measures: a child with its standard descriptors set,
// found on PATH, and its end with the peak memory it used.

#include "bench/BenchSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace Bench {

// Starts words[0] (on PATH) with the rest as its arguments, standard input from input and
// standard output to output; standard error to errors unless that is -1.
inline pid_t Spawn(const std::vector<std::string>& words, int input, int output, int errors = -1)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    if (errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors, 2);
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        Fail("posix_spawn", uint32_t(error));
    return pid;
}

// How a child ended: its wait status and its peak resident memory.
struct Ended {
    int Status = 0;
    uint64_t PeakBytes = 0;
};

// Waits for child, after a SIGTERM when `stop` (one that has ended by itself is not hurt).
inline Ended Reap(pid_t child, bool stop)
{
    if (stop)
        kill(child, SIGTERM);
    Ended ended;
    rusage usage{};
    if (wait4(child, &ended.Status, 0, &usage) != child)
        Fail("wait4", 0);
    ended.PeakBytes = uint64_t(usage.ru_maxrss) * 1024;
    return ended;
}

}  // namespace Bench
