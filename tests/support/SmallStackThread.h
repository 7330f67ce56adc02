#pragma once

#include <cstddef>
#include <functional>

namespace qel::test
{

/** The stacks of the threads a host or the toolkit may give a loader or an audio callback: JACK's
    real-time threads and the secondary threads of macOS get 512 KiB, some toolkit threads 1 MiB. */
inline constexpr std::size_t audioThreadStackBytes = 512 * 1024;
inline constexpr std::size_t smallThreadStackBytes = 1024 * 1024;

/** Runs body on a new thread with a stack of stackBytes and waits for its end. A body that needs
    more stack ends the test program, as it would end the program on such a thread. */
void RunOnSmallStack(std::size_t stackBytes, const std::function<void()>& body);

} // namespace qel::test
