#pragma once

// The process's resident memory, as the benchmarks that measure memory report it.

#include <fstream>
#include <string>

namespace qel::bench
{

/** The process's resident set in bytes ("VmRSS" of /proc/self/status); 0 where it cannot be read. */
inline double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    return 0.0;
}

} // namespace qel::bench
