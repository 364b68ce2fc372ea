#pragma once
// The count of the program's running copies, shared between processes under the name
// "Varnholt_Quillmark". Each release raises the count by 1 and tells the count before it;
// the count starts again from 0 once no copy runs, even after a copy was killed.
//
// Two files in the directory, named after the counter and the user:
//   NAME.UID.running  every copy that has released once holds a shared flock on it for
//                     as long as its counter lives (in practice, the process's life);
//   NAME.UID.count    the count in decimal, changed only under an exclusive flock.
// The kernel drops the flocks of a process that ends in any way, so when the exclusive
// probe of the running file succeeds nobody else runs, and the stale count is reset.

#include <cstdint>
#include <optional>
#include <string>

class InstanceCounter {
public:
    static constexpr const char* Name = "Varnholt_Quillmark";
    // The count does not go beyond this; a release at the maximum fails.
    static constexpr uint32_t MaximumCount = 100;

    // directory empty: DefaultDirectory().
    explicit InstanceCounter(std::string directory = std::string());
    ~InstanceCounter();
    InstanceCounter(const InstanceCounter&) = delete;
    InstanceCounter& operator=(const InstanceCounter&) = delete;

    // Raises the count by 1 and returns the count before; none when the count cannot be
    // read or written, or stands at the maximum (the count then stays as it is).
    std::optional<uint32_t> Release();

    // $XDG_RUNTIME_DIR when set, otherwise /tmp.
    static std::string DefaultDirectory();

private:
    bool JoinRunning(bool& alone);

    std::string RunningPath;
    std::string CountPath;
    int RunningDescriptor = -1;
};
