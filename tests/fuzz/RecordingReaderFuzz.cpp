// libFuzzer target for reading a recording back (--replay): any file is either refused
// with the number of a line it has, or read into connections whose blocks each come after
// no more bytes than their connection received.
#include "core/RecordingReader.h"
#include "tests/fuzz/FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/recording-reader-fuzz." + std::to_string(getpid());
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr, "the scratch file opens");
    Check(std::fwrite(data, 1, size, file) == size, "the scratch file takes the input");
    std::fclose(file);

    RecordedSession session;
    const std::optional<RecordingProblem> problem = ReadRecording(path, session);
    if (problem) {
        uint64_t lines = 0;
        for (size_t i = 0; i < size; ++i)
            lines += data[i] == '\n';
        Check(problem->Line <= lines + 1, "a problem names a line the file has");
        Check(!problem->What.empty(), "a problem says what is wrong");
        return 0;
    }
    for (const RecordedConnection& connection : session.Connections)
        for (const RecordedBlock& block : connection.Out)
            Check(block.InBefore <= connection.In.size(), "a block comes after bytes that were received");
    return 0;
}
