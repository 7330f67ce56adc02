/*
 * Computes each output sample as one dot product between the current phase's taps and the latest
 * input, so the stuffed zeros are never multiplied. Create sorts the taps by phase and sets the
 * starting position; Process steps that position per output, reaches into the history for samples
 * before the block, then stores the block's tail there. Blocks of one stream must therefore pass
 * through the same resampler in order.
 */
#include "foundation/PolyphaseResampler.h"

#include "foundation/DotProduct.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

namespace qel
{
namespace
{
// Floor division and non-negative remainder for a positive divisor.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
} // namespace

void PolyphaseResampler::Create(PolyphaseResampler** out, std::uint32_t upFactor, std::uint32_t downFactor,
                                const float* taps, std::uint32_t numTaps)
{
    if (out == nullptr || taps == nullptr || upFactor == 0 || downFactor == 0 || numTaps == 0)
        return;

    auto* r = new PolyphaseResampler;
    const std::size_t l = upFactor;
    const std::size_t q = numTaps / l;
    r->upFactor = upFactor;
    r->downFactor = downFactor;
    r->tapsPerPhase = static_cast<std::uint32_t>(q);

    r->phaseTaps.resize(l * q);
    // Each phase is stored reversed so the dot product runs forward over input held oldest first.
    // With L = 2 and T = 6, phase 0 holds h[4], h[2], h[0].
    for (std::size_t i = 0; i < l; ++i)
        for (std::size_t j = 0; j < q; ++j)
            r->phaseTaps[i * q + j] = taps[i + (q - 1 - j) * l];

    // At least q + 1 zeros: the furthest reach back is q samples before the block, when
    // inputOffset is -1.
    r->history.assign((l + numTaps + 1) / l, 0.0f);

    // L = 4 and M = 1 give b = -2, hence m = -1 and phase = 2. Truncating division would leave
    // phase at -2, outside phaseTaps.
    const std::int64_t b = static_cast<std::int64_t>(downFactor / 2) - static_cast<std::int64_t>(upFactor / 2);
    const std::int64_t m = FloorDiv(b, upFactor);
    r->phase = static_cast<std::int32_t>(b - m * static_cast<std::int64_t>(upFactor));
    r->inputOffset = static_cast<std::int32_t>(m);
    *out = r;
}

void PolyphaseResampler::Reserve(PolyphaseResampler* resampler, std::uint32_t maxGroups)
{
    if (resampler == nullptr)
        return;
    const std::size_t needed = static_cast<std::size_t>(maxGroups) * resampler->upFactor;
    if (resampler->scratch.size() < needed)
        resampler->scratch.resize(needed);
}

void PolyphaseResampler::Process(const float* in, float* out, std::uint32_t groups, PolyphaseResampler* r) noexcept
{
    assert(r != nullptr);
    const std::int64_t l = r->upFactor;
    const std::int64_t inCount = static_cast<std::int64_t>(groups) * r->downFactor;
    const std::int64_t outCount = static_cast<std::int64_t>(groups) * l;
    const std::int64_t q = r->tapsPerPhase;
    const std::int64_t historySize = static_cast<std::int64_t>(r->history.size());
    // Input index -1 is the newest history sample, the last element.
    const float* historyEnd = r->history.data() + historySize;

    // std::less orders pointers even into unrelated arrays, where plain < is unspecified.
    const std::less<const float*> before;
    const bool inPlace = before(in, out + outCount) && before(out, in + inCount);
    if (inPlace && static_cast<std::int64_t>(r->scratch.size()) < outCount)
        r->scratch.resize(static_cast<std::size_t>(outCount)); // only without a large enough Reserve
    float* target = inPlace ? r->scratch.data() : out;

    const std::int64_t wholeSteps = r->downFactor / l;
    const std::int64_t phaseStep = r->downFactor % l;
    std::int64_t phase = r->phase;
    std::int64_t m = r->inputOffset;

    for (std::int64_t i = 0; i < outCount; ++i)
    {
        // Inputs m - q + 1 .. m against the phase's taps in stored order.
        const float* coef = r->phaseTaps.data() + phase * q;
        // A window across the block start is split: with q = 4 and m = 1, first is -2, so two taps
        // meet the newest history and two meet in[0] and in[1].
        const std::int64_t first = m - q + 1;
        float y;
        if (first >= 0)
            y = DotProduct(coef, in + first, q);
        else if (m < 0)
            y = DotProduct(coef, historyEnd + first, q);
        else
            y = DotProduct(coef, historyEnd + first, -first) + DotProduct(coef - first, in, q + first);
        target[i] = y;

        phase += phaseStep;
        m += wholeSteps;
        if (phase >= l)
        {
            phase -= l;
            ++m;
        }
    }

    // The history keeps the latest input, older samples moving back by the block length.
    float* history = r->history.data();
    if (inCount >= historySize)
    {
        std::memcpy(history, in + (inCount - historySize), static_cast<std::size_t>(historySize) * sizeof(float));
    }
    else if (inCount > 0)
    {
        std::memmove(history, history + inCount, static_cast<std::size_t>(historySize - inCount) * sizeof(float));
        std::memcpy(history + (historySize - inCount), in, static_cast<std::size_t>(inCount) * sizeof(float));
    }

    // Must follow the history update, since it overwrites the input the history is copied from.
    if (inPlace)
        std::memcpy(out, target, static_cast<std::size_t>(outCount) * sizeof(float));

    r->phase = static_cast<std::int32_t>(phase);
    // A block advances the position by exactly inCount inputs, so phase and inputOffset end at the
    // values they started with.
    r->inputOffset = static_cast<std::int32_t>(m - inCount);
}

void PolyphaseResampler::Destroy(PolyphaseResampler* resampler) noexcept
{
    delete resampler;
}

} // namespace qel
