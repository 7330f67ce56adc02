/*
 * Saves the floating-point control register, sets the flush bits and later writes the saved word
 * back, using the Enter and Leave pair compiled for the processor. Nested pairs must unwind in
 * reverse order on the same thread: an inner Leave then keeps flushing on, because its saved word
 * already had the bits set.
 */
#include "foundation/FlushToZero.h"

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace qel
{

#if defined(__SSE__)

namespace
{
constexpr unsigned int flushToZeroBit = 0x8000;    // MXCSR FTZ: denormal results become 0
constexpr unsigned int denormalsAreZeroBit = 0x40; // MXCSR DAZ: denormal inputs read as 0
} // namespace

void ScopedFlushToZero::Enter(ControlWord& saved) noexcept
{
    const unsigned int csr = _mm_getcsr();
    saved = csr;
    // ORs the bits in, so the rounding mode and exception masks stay as they were.
    _mm_setcsr(csr | flushToZeroBit | denormalsAreZeroBit);
}

void ScopedFlushToZero::Leave(ControlWord saved) noexcept
{
    // Replaces the whole register: exception flags raised since Enter are dropped with the mode.
    _mm_setcsr(static_cast<unsigned int>(saved));
}

#elif defined(__aarch64__)

namespace
{
constexpr ControlWord flushToZeroBit = ControlWord { 1 } << 24; // FPCR.FZ
} // namespace

void ScopedFlushToZero::Enter(ControlWord& saved) noexcept
{
    ControlWord fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    saved = fpcr;
    asm volatile("msr fpcr, %0" : : "r"(fpcr | flushToZeroBit));
}

void ScopedFlushToZero::Leave(ControlWord saved) noexcept
{
    asm volatile("msr fpcr, %0" : : "r"(saved));
}

#elif defined(__arm__) && defined(__ARM_FP)

namespace
{
constexpr std::uint32_t flushToZeroBit = std::uint32_t { 1 } << 24; // FPSCR.FZ
} // namespace

void ScopedFlushToZero::Enter(ControlWord& saved) noexcept
{
    std::uint32_t fpscr = 0;
    asm volatile("vmrs %0, fpscr" : "=r"(fpscr));
    // Widening leaves the upper 32 bits zero, so the narrowing in Leave loses nothing.
    saved = fpscr;
    asm volatile("vmsr fpscr, %0" : : "r"(fpscr | flushToZeroBit));
}

void ScopedFlushToZero::Leave(ControlWord saved) noexcept
{
    asm volatile("vmsr fpscr, %0" : : "r"(static_cast<std::uint32_t>(saved)));
}

#else

void ScopedFlushToZero::Enter(ControlWord& saved) noexcept
{
    // Gives the caller a definite word to hand back, though Leave ignores it here.
    saved = 0;
}

void ScopedFlushToZero::Leave(ControlWord) noexcept {}

#endif

} // namespace qel
