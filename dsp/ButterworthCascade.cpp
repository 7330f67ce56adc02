/*
 * Runs biquad sections in series over one buffer, each filtering what the one before left there.
 */
#include "dsp/ButterworthCascade.h"

#include "dsp/BilinearDesigns.h"

#include <algorithm>

namespace qel
{

void ButterworthCascade::SetOrder(unsigned order)
{
    sections.resize(ButterworthSectionCount(order));
}

void ButterworthCascade::Reset() noexcept
{
    for (auto& s : sections)
        s.Reset();
}

void ButterworthCascade::SetCoefficients(const std::vector<BiquadCoeffs>& design) noexcept
{
    // Never adds sections, so SetOrder comes first; with no sections nothing is set and Process
    // leaves the buffer unchanged.
    const std::size_t n = std::min(design.size(), sections.size());
    for (std::size_t i = 0; i < n; ++i)
        sections[i].SetCoefficients(design[i]);
}

void ButterworthCascade::Process(float* buffer, std::uint32_t count) noexcept
{
    for (auto& s : sections)
        s.Process(buffer, count);
}

} // namespace qel
