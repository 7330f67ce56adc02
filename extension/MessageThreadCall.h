#pragma once

#include <chrono>
#include <functional>

namespace qel
{

/** Runs work on the toolkit's message thread: at once when called there, otherwise posted and
    waited for, but never longer than the time limit (a host thread must not hang on a message
    thread that is busy, blocked on the caller, or no longer dispatching).

    The work must own everything it touches (shared pointers, copies): when the wait times out the
    caller returns and the work may still run later, or never.

    Returns true when the work has run. Any thread.
*/
class MessageThreadCall
{
public:
    static constexpr std::chrono::milliseconds defaultLimit { 5000 };

    static bool Run(std::function<void()> work, std::chrono::milliseconds limit = defaultLimit);
};

} // namespace qel
