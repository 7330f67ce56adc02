#pragma once

#include <cstddef>

namespace qel
{

/** Lines for standard output from threads that must do no I/O (the audio thread): a line is
    queued without lock or allocation and printed by the print thread, started once by Start, a
    moment later. A line is a printf format taking one std::size_t ("%zu") and that value; the
    format is printed later, so it must live as long as the program (a string literal). When the
    queue is full, or before Start, the line is dropped.

    Thread safety: Queue from any thread, the audio thread included; Start and Flush from any
    thread but the audio thread (Start allocates and starts a thread). */
class PrintQueue
{
public:
    /** Creates the queue and starts the print thread, once; later calls do nothing. The thread
        is stopped, and what is queued printed, when the library's statics are destroyed (at exit,
        or when a host unloads the plug-in): no thread runs this code after that. */
    static void Start();

    /** Queues one line; false when it was dropped. No lock, no allocation, no I/O. */
    static bool Queue(const char* format, std::size_t value) noexcept;

    /** Prints every queued line now, in queue order. */
    static void Flush();
};

} // namespace qel
