#include "dsp/PartialBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace qel
{

namespace
{

constexpr double partialTwoPi = 2.0 * std::numbers::pi;

/** phase in [0, 2 pi), however many turns it made: taking off 2 pi once would let it grow
    whenever the samples since the last wrap cover more than one cycle. */
double WrapPartialPhase(double phase) noexcept
{
    double p = phase - partialTwoPi * std::floor(phase * (1.0 / partialTwoPi));
    if (p < 0.0)
        p += partialTwoPi;
    if (p >= partialTwoPi)
        p -= partialTwoPi;
    return p;
}

} // namespace

void PartialBank::Reset() noexcept
{
    glideRemaining = 0;
    count = 0;
    unadvancedSamples = 0;
    frequency.fill(0.0);
    target.fill(0.0);
    phase.fill(0.0);
    y1.fill(0.0f);
    y2.fill(0.0f);
    coefficient.fill(0.0f);
    amplitude.fill(0.0f);
    step.fill(0.0f);
}

void PartialBank::AdvancePhases() noexcept
{
    if (unadvancedSamples == 0)
        return;
    const double turns = partialTwoPi * double(unadvancedSamples);
    for (std::uint32_t k = 0; k < count; ++k)
        phase[k] = WrapPartialPhase(phase[k] + turns * frequency[k]);
    unadvancedSamples = 0;
}

double PartialBank::GetPhase(std::uint32_t index) const noexcept
{
    if (unadvancedSamples == 0 || index >= count)
        return phase[index];
    return WrapPartialPhase(phase[index] + partialTwoPi * double(unadvancedSamples) * frequency[index]);
}

void PartialBank::SetPartialCount(std::uint32_t n) noexcept
{
    AdvancePhases();
    n = std::min(n, kMaxPartials);
    for (std::uint32_t k = count; k < n; ++k)
    {
        amplitude[k] = 0.0f;
        phase[k] = -0.5 * std::numbers::pi;
    }
    for (std::uint32_t k = n; k < count; ++k)
        target[k] = 0.0;
    count = n;
}

void PartialBank::Restart(std::uint32_t k, double f, double fromPhase) noexcept
{
    const double w = 2.0 * std::numbers::pi * f;
    y1[k] = float(std::cos(fromPhase));
    y2[k] = float(std::cos(fromPhase - w));
    coefficient[k] = float(2.0 * std::cos(w));
}

void PartialBank::SetPartialFrequency(std::uint32_t k, double f, double a, double p) noexcept
{
    if (k >= kMaxPartials)
        return;
    AdvancePhases();
    if (f != frequency[k])
        Restart(k, f, p);
    frequency[k] = f;
    target[k] = a;
    phase[k] = p;
    amplitude[k] = float(a);
    step[k] = 0.0f;
}

void PartialBank::SetPartial(std::uint32_t k, double a, double f) noexcept
{
    if (k >= kMaxPartials)
        return;
    AdvancePhases();
    if (f != frequency[k])
        Restart(k, f, phase[k]);
    frequency[k] = f;
    target[k] = a;
    if (glideRemaining > 0)
    {
        step[k] = float((a - amplitude[k]) / glideRemaining);
    }
    else
    {
        amplitude[k] = float(a);
        step[k] = 0.0f;
        phase[k] = double(float(phase[k]));
    }
}

void PartialBank::Resync() noexcept
{
    AdvancePhases();
    for (std::uint32_t k = 0; k < count; ++k)
        Restart(k, frequency[k], phase[k]);
}

template <bool Gliding>
void PartialBank::RenderRange(float* buffer, std::uint32_t n) noexcept
{
    // Sixteen partials a pass, four to a register: the recursions run four partials to an
    // instruction, and their products go into four sums a sample (partials k0 + 4 g + l into sum
    // l) kept in a tile across the passes. Each sample's sums meet once, at the end of the tile,
    // as (0 + 1) + (2 + 3): the same result in every build.
    using Float4 = float __attribute__((vector_size(16)));
    constexpr std::uint32_t width = 4;
    constexpr std::uint32_t groups = 4;
    constexpr std::uint32_t lanes = width * groups;
    constexpr std::uint32_t tileFrames = 64;
    Float4 tile[tileFrames];
    for (std::uint32_t i0 = 0; i0 < n; i0 += tileFrames)
    {
        const std::uint32_t frames = std::min(tileFrames, n - i0);
        for (std::uint32_t i = 0; i < frames; ++i)
            tile[i] = Float4{};
        for (std::uint32_t k0 = 0; k0 < count; k0 += lanes)
        {
            // Lanes past the count stay zero: silent, and their recursions stay at rest.
            const std::uint32_t m = std::min(lanes, count - k0);
            float pc[lanes] = {}, p1[lanes] = {}, p2[lanes] = {}, pa[lanes] = {}, pd[lanes] = {};
            for (std::uint32_t l = 0; l < m; ++l)
            {
                pc[l] = coefficient[k0 + l];
                p1[l] = y1[k0 + l];
                p2[l] = y2[k0 + l];
                pa[l] = amplitude[k0 + l];
                pd[l] = step[k0 + l];
            }
            Float4 c[groups], z1[groups], z2[groups], a[groups], da[groups];
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                std::memcpy(&c[g], pc + g * width, sizeof(Float4));
                std::memcpy(&z1[g], p1 + g * width, sizeof(Float4));
                std::memcpy(&z2[g], p2 + g * width, sizeof(Float4));
                std::memcpy(&a[g], pa + g * width, sizeof(Float4));
                std::memcpy(&da[g], pd + g * width, sizeof(Float4));
            }
            for (std::uint32_t i = 0; i < frames; ++i)
            {
                Float4 v[groups];
                for (std::uint32_t g = 0; g < groups; ++g)
                {
                    const Float4 y = c[g] * z1[g] - z2[g];
                    z2[g] = z1[g];
                    z1[g] = y;
                    v[g] = a[g] * y;
                    if constexpr (Gliding)
                        a[g] += da[g];
                }
                tile[i] += (v[0] + v[1]) + (v[2] + v[3]);
            }
            for (std::uint32_t g = 0; g < groups; ++g)
            {
                std::memcpy(p1 + g * width, &z1[g], sizeof(Float4));
                std::memcpy(p2 + g * width, &z2[g], sizeof(Float4));
                std::memcpy(pa + g * width, &a[g], sizeof(Float4));
            }
            for (std::uint32_t l = 0; l < m; ++l)
            {
                y1[k0 + l] = p1[l];
                y2[k0 + l] = p2[l];
                amplitude[k0 + l] = pa[l];
            }
        }
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer[i0 + i] = (tile[i][0] + tile[i][1]) + (tile[i][2] + tile[i][3]);
    }
}

void PartialBank::Render(float* buffer, std::uint32_t n) noexcept
{
    std::uint32_t done = 0;
    if (glideRemaining > 0)
    {
        done = std::min(n, std::uint32_t(glideRemaining));
        RenderRange<true>(buffer, done);
        glideRemaining -= int(done);
        if (glideRemaining == 0)
            for (std::uint32_t k = 0; k < count; ++k)
            {
                // Lands exactly on the target, whatever rounding the steps collected.
                amplitude[k] = float(target[k]);
                step[k] = 0.0f;
            }
    }
    if (done < n)
        RenderRange<false>(buffer + done, n - done);
    unadvancedSamples += n;
}

} // namespace qel
