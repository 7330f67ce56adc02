#pragma once

#include <cstdint>

namespace qel
{

/** Turns on flush-to-zero of denormal floats for the calling thread while audio is processed,
    and restores the previous mode afterwards.

    On x86 both the flush-to-zero and the denormals-are-zero bits of MXCSR are set, so denormal
    results and denormal inputs both count as 0; on ARM the FZ bit (bit 24) of the floating-point
    control register. Elsewhere nothing changes.

    Either use an instance as a scope guard, or the static pair with a saved word of the caller.
    Thread safety: affects the calling thread's floating-point mode only.
*/
class ScopedFlushToZero
{
public:
    using ControlWord = std::uint64_t;

    /** Stores the current control word in saved and switches flush-to-zero on. */
    static void Enter(ControlWord& saved) noexcept;

    /** Writes a word stored by Enter back. */
    static void Leave(ControlWord saved) noexcept;

    ScopedFlushToZero() noexcept { Enter(saved); }
    ~ScopedFlushToZero() { Leave(saved); }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    ControlWord saved = 0;
};

} // namespace qel
