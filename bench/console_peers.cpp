// The program without a window beside the relays its users would otherwise reach for: nc,
// ncat and socat, and a bare epoll receiver of this file's own (the ceiling: it reads and
// forgets). Each listens on 127.0.0.1 with its standard output into /dev/null (or a file),
// started the same way (posix_spawn, under `taskset -c CORES` with --cores), and is
// flooded by the same peers sending 80-byte lines: one client, and 32 clients at once.
// Every byte is counted: a peer ends its sending side after its last byte and waits for
// the receiver's close, and a reset instead of an orderly end (a receiver that closed with
// bytes unread) fails the run. The receivers of a load take turns round by round; the
// medians, each ratio of the program beside its goal, and the program's peak memory.
//
// The loads: one client (the program in Normal mode, then Telnet mode against nc), 32
// clients (nc serves one at a time, so it sits this one out; ncat with -k, socat with fork:
// one process per client), then one client with what each keeps of the stream: into a
// file, a hex dump, a log of the session.
//
//   console_peers [--cores LIST] [--rounds N] [MiB for one client; default 1024]
//                 [MiB per client of 32; default 64]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/SpawnSupport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Flood::Clock;
using Bench::Flood::MegabytesPerSecond;

constexpr int TelnetMode = 2;
constexpr uint64_t PeakGoalMiB = 32;
constexpr size_t ManyClients = 32;

// The bare receiver: accepts every client and reads what each sends into one buffer,
// nothing else, until it is stopped.
[[noreturn]] void BareReceiver(uint16_t port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = TestPeers::LoopbackAddress(port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0)
        Fail("the bare receiver's listen", uint32_t(errno));
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {.fd = listener}};
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    static char buffer[256 * 1024];
    epoll_event ready[64];
    for (;;) {
        const int n = epoll_wait(poller, ready, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                for (int client; (client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    epoll_event added{EPOLLIN, {.fd = client}};
                    epoll_ctl(poller, EPOLL_CTL_ADD, client, &added);
                }
                continue;
            }
            ssize_t got = 0;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            }
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                close(fd);  // leaves the epoll set with it
        }
    }
}

// One sender: `total` bytes of the pattern, then its sending side ended, then the
// receiver's close, which must be orderly.
void Flood(uint16_t port, const std::string& pattern, uint64_t total)
{
    TestPeers::Fd peer = Bench::Flood::ConnectToAddress("127.0.0.1", port);
    if (!peer)
        Fail("connect", uint32_t(errno));
    uint64_t left = total;
    size_t at = 0;
    while (left > 0) {
        const ssize_t sent = send(peer.Get(), pattern.data() + at, size_t(std::min<uint64_t>(left, pattern.size() - at)),
                                  MSG_NOSIGNAL);
        if (sent <= 0)
            Fail("send", uint32_t(errno));
        left -= uint64_t(sent);
        at = (at + size_t(sent)) % pattern.size();
    }
    shutdown(peer.Get(), SHUT_WR);
    char ignored[256];
    ssize_t got = 0;
    while ((got = recv(peer.Get(), ignored, sizeof ignored, 0)) > 0) {
    }
    if (got < 0)
        Fail("the receiver's end (reset: bytes left unread)", uint32_t(errno));
}

// Where a receiver's output goes.
enum class Into { Nothing, File };

// One receiver: its command for a port and a scratch file, where its output goes, and
// whether it ends by itself after one client.
struct Receiver {
    const char* Name;
    std::function<std::vector<std::string>(uint16_t port, const std::string& file)> Command;
    Into Output = Into::Nothing;
    bool EndsAfterOneClient = false;
};

struct Options {
    std::string Cores;
    int Rounds = 5;
};

struct RunFigures {
    double MegabytesPerSecond = 0;
    uint64_t PeakBytes = 0;
};

RunFigures Run(const Options& options, const Receiver& receiver, size_t clients, const std::string& pattern,
               uint64_t perClient)
{
    const uint16_t port = TestPeers::FreePort();
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("console_peers." + std::to_string(getpid()) + "." + std::to_string(port));
    std::vector<std::string> words;
    if (!options.Cores.empty())
        words = {"taskset", "-c", options.Cores};
    for (std::string& word : receiver.Command(port, file.string()))
        words.push_back(std::move(word));
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int output = receiver.Output == Into::File
                           ? open((file.string() + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                           : nothing;
    const pid_t child = Bench::Spawn(words, nothing, output, nothing);
    if (output != nothing)
        close(output);
    close(nothing);
    if (!TestPeers::WaitUntil([port] { return TestPeers::ListensOn(port); }, std::chrono::seconds(30)))
        Fail(receiver.Name, 0);

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> senders;
    for (size_t i = 0; i < clients; ++i)
        senders.emplace_back([&] { Flood(port, pattern, perClient); });
    for (std::thread& sender : senders)
        sender.join();
    RunFigures figures;
    figures.MegabytesPerSecond = MegabytesPerSecond(perClient * clients, Clock::now() - start);
    figures.PeakBytes = Bench::Reap(child, !(receiver.EndsAfterOneClient && clients == 1)).PeakBytes;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(file.string() + ".out", ignored);
    return figures;
}

// A receiver measured and what the program's figure must be against its median.
struct Rival {
    Receiver Peer;
    double Goal = 1.0;  // the program's MB/s at least this much of the rival's
};

// The program's receiver in a mode, with options of its own.
Receiver Program(const char* name, const char* mode, std::vector<std::string> extra = {}, Into output = Into::Nothing)
{
    return {name,
            [mode, extra](uint16_t port, const std::string& file) {
                std::vector<std::string> words = {PROGRAM_PATH, "--no-window", "--mode",       mode,      "--port",
                                                  std::to_string(port), "--bind", "127.0.0.1", "--listen"};
                for (const std::string& word : extra)
                    words.push_back(word == "FILE" ? file : word);
                return words;
            },
            output};
}

Receiver Tool(const char* name, std::initializer_list<std::string> words, Into output = Into::Nothing,
              bool endsAfterOne = true)
{
    std::vector<std::string> kept(words);
    return {name,
            [kept](uint16_t port, const std::string& file) {
                std::vector<std::string> result;
                for (const std::string& word : kept) {
                    std::string w = word;
                    for (size_t at; (at = w.find("PORT")) != std::string::npos;)
                        w.replace(at, 4, std::to_string(port));
                    for (size_t at; (at = w.find("FILE")) != std::string::npos;)
                        w.replace(at, 4, file);
                    result.push_back(w);
                }
                return result;
            },
            output, endsAfterOne};
}

// One load: the program against each rival, the receivers in turn round by round.
void Compare(const Options& options, const char* load, const Receiver& program, const std::vector<Rival>& rivals,
             size_t clients, uint64_t perClientMiB)
{
    const std::string pattern = Bench::Flood::Pattern(TelnetMode);
    const uint64_t perClient = Bench::Flood::WholeMessages(TelnetMode, perClientMiB << 20);
    std::vector<double> ours;
    std::vector<std::vector<double>> theirs(rivals.size());
    uint64_t peak = 0;
    for (int round = 0; round < options.Rounds; ++round) {
        const RunFigures figures = Run(options, program, clients, pattern, perClient);
        ours.push_back(figures.MegabytesPerSecond);
        peak = std::max(peak, figures.PeakBytes);
        for (size_t i = 0; i < rivals.size(); ++i)
            theirs[i].push_back(Run(options, rivals[i].Peer, clients, pattern, perClient).MegabytesPerSecond);
    }
    const double median = Bench::Median(ours);
    std::printf("%s, %zu x %llu MiB of 80-byte lines, median of %d%s%s: %s %.0f MB/s, peak RSS %llu MiB (goal <= %llu "
                "MiB)\n",
                load, clients, static_cast<unsigned long long>(perClientMiB), options.Rounds,
                options.Cores.empty() ? "" : ", receivers on cores ", options.Cores.c_str(), program.Name, median,
                static_cast<unsigned long long>(peak >> 20), static_cast<unsigned long long>(PeakGoalMiB));
    for (size_t i = 0; i < rivals.size(); ++i) {
        const double their = Bench::Median(theirs[i]);
        std::printf("  %-34s %8.0f MB/s  ratio %.2f (goal >= %.1f)%s\n", rivals[i].Peer.Name, their, median / their,
                    rivals[i].Goal, median / their >= rivals[i].Goal ? "" : "  MISSED");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--bare-receiver") == 0)
        BareReceiver(uint16_t(std::atoi(argv[2])));
    Options options;
    std::vector<uint64_t> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--cores" && i + 1 < argc)
            options.Cores = argv[++i];
        else if (word == "--rounds" && i + 1 < argc)
            options.Rounds = std::max(1, std::atoi(argv[++i]));
        else if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos)
            sizes.push_back(std::strtoull(word.c_str(), nullptr, 10));
        else {
            std::fprintf(stderr, "usage: console_peers [--cores LIST] [--rounds N] [MiB for one client] "
                                 "[MiB per client of 32]\n");
            return 2;
        }
    }
    const uint64_t one = sizes.size() > 0 ? sizes[0] : 1024, each = sizes.size() > 1 ? sizes[1] : 64;
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    const Receiver bare = {"bare epoll receiver",
                           [self](uint16_t port, const std::string&) {
                               return std::vector<std::string>{self, "--bare-receiver", std::to_string(port)};
                           }};
    const Receiver nc = Tool("nc -d -l", {"nc", "-d", "-l", "127.0.0.1", "PORT"});
    const Receiver ncat = Tool("ncat --recv-only -l", {"ncat", "--recv-only", "-l", "127.0.0.1", "PORT"});
    const Receiver socat = Tool("socat -u TCP-LISTEN STDOUT", {"socat", "-u", "TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr", "STDOUT"});

    Compare(options, "one client into /dev/null", Program("program (Normal)", "normal"),
            {{nc, 1.0}, {ncat, 1.0}, {socat, 1.0}, {bare, 0.5}}, 1, one);
    Compare(options, "one client into /dev/null", Program("program (Telnet)", "telnet"), {{nc, 0.8}}, 1, one);
    Compare(options, "32 clients at once into /dev/null", Program("program (Normal)", "normal"),
            {{Tool("ncat --recv-only -k -l", {"ncat", "--recv-only", "-k", "-l", "127.0.0.1", "PORT"}, Into::Nothing, false), 1.0},
             {Tool("socat fork (a process per client)",
                   {"socat", "-u", "TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr,fork,backlog=64", "STDOUT"}, Into::Nothing,
                   false),
              0.6},
             {bare, 0.4}},
            ManyClients, each);

    // What each keeps of the stream; the dumps are slow, so a sixteenth of the bytes.
    Compare(options, "one client into a file", Program("program (Normal) > file", "normal", {}, Into::File),
            {{Tool("nc > file", {"nc", "-d", "-l", "127.0.0.1", "PORT"}, Into::File), 1.0},
             {Tool("ncat > file", {"ncat", "--recv-only", "-l", "127.0.0.1", "PORT"}, Into::File), 1.0},
             {Tool("socat > file", {"socat", "-u", "TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr", "STDOUT"}, Into::File), 1.0}},
            1, one);
    const uint64_t dumped = std::max<uint64_t>(1, one / 16);
    Compare(options, "one client, a hex dump", Program("program --hex", "normal", {"--hex"}),
            {{Tool("ncat --hex-dump FILE", {"ncat", "--recv-only", "--hex-dump", "FILE", "-l", "127.0.0.1", "PORT"}), 1.0},
             {Tool("socat -x (dump on stderr)", {"socat", "-x", "-u", "TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr", "STDOUT"}),
              1.0}},
            1, dumped);
    Compare(options, "one client, a log of the session", Program("program --log-file FILE", "normal", {"--log-file", "FILE"}),
            {{Tool("ncat -o FILE", {"ncat", "--recv-only", "-o", "FILE", "-l", "127.0.0.1", "PORT"}), 1.0},
             {Tool("socat -v (dump on stderr)", {"socat", "-v", "-u", "TCP-LISTEN:PORT,bind=127.0.0.1,reuseaddr", "STDOUT"}),
              1.0}},
            1, dumped);
    return 0;
}
