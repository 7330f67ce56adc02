#pragma once

#include "dsp/BiquadCoeffs.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** Many independent single-precision second-order sections, each filtering its own buffer.

    Sections run in groups of four so the compiler can keep one group's coefficients and states
    in 4-wide vectors; the result equals running each section alone. Resize is set-up code and
    allocates; everything else is audio-thread code and allocates nothing. */
class BiquadBank
{
public:
    /** Reserves room for n sections; the bank holds none until Resize. Set-up code. */
    explicit BiquadBank(std::uint32_t n = 0);

    /** Sets the number of sections; new ones have zero coefficients and state (they output
        silence until set). Set-up code, may allocate. */
    void Resize(std::uint32_t n);

    /** Zeroes every section's state. */
    void Clear() noexcept;

    /** Stores section i's coefficients. */
    void SetSection(std::uint32_t i, const BiquadCoeffs& c) noexcept;

    /** buffers[i] is section i's buffer, filtered in place over count samples. */
    void Process(float* const* buffers, std::uint32_t count) noexcept;

    [[nodiscard]] std::uint32_t GetSize() const noexcept { return size; }
    [[nodiscard]] const BiquadCoeffs& GetSection(std::uint32_t i) const noexcept { return records[i]; }

private:
    std::uint32_t size = 0;
    std::vector<BiquadCoeffs> records;
    // Padded to a multiple of four; the padding lanes are never read back.
    std::vector<float> s1, s2, b0, b1, b2, a1, a2;
};

} // namespace qel
