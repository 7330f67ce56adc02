#pragma once

#include "dsp/BiquadSection.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** The sections of a DesignButterworth result run one after another, in place.

    SetOrder is set-up code and may allocate; the rest is audio-thread code without allocation. */
class ButterworthCascade
{
public:
    /** Resizes to the section count of an order-n design; kept sections keep their state, new
        ones are identities. Set-up code. */
    void SetOrder(unsigned order);

    /** Clears every section's state. */
    void Reset() noexcept;

    /** Section i takes entry i at once (no glide); extra entries or sections are ignored. */
    void SetCoefficients(const std::vector<BiquadCoeffs>& design) noexcept;

    void Process(float* buffer, std::uint32_t count) noexcept;

    [[nodiscard]] std::size_t GetSectionCount() const noexcept { return sections.size(); }

private:
    std::vector<BiquadSection> sections;
};

} // namespace qel
