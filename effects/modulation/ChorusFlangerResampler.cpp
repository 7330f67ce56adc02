/*
 * Builds one long windowed sinc and deals it out into short tap sets, one per fractional step
 * between two samples. Design makes the prototype and hands it to BuildPhases; Interpolate then
 * rounds a position to the nearest step and sums that set's taps against the ring. Both design
 * steps must be finished before the first read, which only looks tables up and changes nothing.
 */
#include "effects/modulation/ChorusFlangerResampler.h"

#include "dsp/Windows.h"

#include <cmath>

namespace qel::ChorusFlangerModel
{

Resampler::Resampler(int phases) : requestedPhases(phases) {}

void Resampler::Design(float zeroCrossings)
{
    const float lengthProduct = zeroCrossings * 2.0f * static_cast<float>(requestedPhases);
    int n = static_cast<int>(lengthProduct);
    // An odd length puts the sinc's peak on an entry: 8 crossings and 1024 phases give 16384,
    // raised to 16385, with the peak at 8192.
    if (n % 2 == 0)
        ++n;
    prototypeLength = n;
    prototype.assign(static_cast<std::size_t>(n), 0.0f);
    const int half = n / 2;
    const double step = 3.141592653589793 * (1.0 / requestedPhases);
    for (int k = 0; k < n; ++k)
    {
        const double x = (k - half) * step;
        prototype[static_cast<std::size_t>(k)] =
            x == 0.0 ? 1.0f : static_cast<float>(static_cast<double>(std::sin(static_cast<float>(x))) / x);
    }
    ApplyKaiserWindow(prototype.data(), n, static_cast<int>(WindowNormalisation::mean), 12.0);
    float sum = 0.0f;
    for (const float v : prototype)
        sum += v;
    // The whole prototype then sums to the phase count, so one phase's taps sum to about 1 and a
    // steady signal keeps its level.
    const float scale = static_cast<float>(requestedPhases) / sum;
    for (float& v : prototype)
        v *= scale;
    BuildPhases(1.0f);
}

void Resampler::BuildPhases(float ratio)
{
    int p = requestedPhases;
    float scale = 1.0f;
    if (ratio > 1.0f)
    {
        p = static_cast<int>(static_cast<float>(requestedPhases) / ratio + 0.5f);
        // Fewer phases mean more taps in each, so the scale restores unity gain: ratio 2 gives 512
        // phases and 0.5.
        scale = std::trunc(static_cast<float>(requestedPhases) / ratio + 0.5f) / static_cast<float>(requestedPhases);
    }
    phaseCount = p;
    // One entry beyond p serves fractions that round up to a whole sample. With 1024 phases, phase
    // 0 has offset 8 and phase 1024 has offset 7 with the same taps: phase 0 moved on by one
    // sample.
    offsets.assign(static_cast<std::size_t>(p) + 1, 0);
    taps.assign(static_cast<std::size_t>(p) + 1, {});
    const int half = prototypeLength / 2;
    for (int i = 0; i <= p; ++i)
    {
        int f = half - i;
        int count = 0;
        while (f >= p)
        {
            f -= p;
            ++count;
        }
        offsets[static_cast<std::size_t>(i)] = count;
        auto& phase = taps[static_cast<std::size_t>(i)];
        phase.assign(static_cast<std::size_t>((prototypeLength - f) / p + 1), 0.0f);
        for (std::size_t k = 0; k < phase.size(); ++k)
        {
            const std::size_t at = static_cast<std::size_t>(f) + k * static_cast<std::size_t>(p);
            // The size formula can give one tap too many, as for phase 1023, whose last index is
            // 16385; that tap stays zero.
            if (at < prototype.size())
                phase[k] = prototype[at] * scale;
        }
    }
}

void Resampler::Interpolate(double position, const float* const* ring, int channels, int ringLength,
                            float* const* out, int column) const noexcept
{
    const int base = static_cast<int>(position);
    const double fraction = position - std::trunc(position);
    // Position 100.25 picks phase 256 of 1024, with offset 7 and 16 taps, so samples 93 to 108 are
    // read.
    const int i = static_cast<int>(fraction * phaseCount + 0.5);
    const auto& phase = taps[static_cast<std::size_t>(i)];
    const int start = base - offsets[static_cast<std::size_t>(i)];
    const int count = static_cast<int>(phase.size());
    const bool inside = start >= 0 && start + count <= ringLength;
    for (int c = 0; c < channels; ++c)
    {
        const float* r = ring[c];
        float sum = 0.0f;
        if (inside)
            for (int k = 0; k < count; ++k)
                sum += phase[static_cast<std::size_t>(k)] * r[start + k];
        else
            for (int k = 0; k < count; ++k)
            {
                int at = start + k;
                if (at < 0)
                    at += ringLength;
                else if (at >= ringLength)
                    at -= ringLength;
                sum += phase[static_cast<std::size_t>(k)] * r[at];
            }
        out[c][column] = sum;
    }
}

const Resampler& Resampler::Shared()
{
    static const Resampler shared = []
    {
        Resampler r(1024);
        r.Design(8.0f);
        return r;
    }();
    return shared;
}

} // namespace qel::ChorusFlangerModel
