#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace piano_bench
{

/** CPU seconds spent so far by the process's threads of that name (the streaming thread, say),
    from the scheduler's own nanosecond count of each. */
inline double NamedThreadSeconds(const std::string& name)
{
    double nanoseconds = 0.0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        // The first field: time on a CPU, in nanoseconds.
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0.0;
        if (schedstat >> onCpu)
            nanoseconds += onCpu;
    }
    return nanoseconds * 1e-9;
}

} // namespace piano_bench
