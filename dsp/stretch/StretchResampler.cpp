#include "dsp/stretch/StretchResampler.h"

#include "dsp/Windows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace qel::vARuzur
{

Resampler::Resampler(int phases_) : phaseCount(std::max(1, phases_)) {}

void Resampler::Design(float halfWidth)
{
    const int L = phaseCount;
    int N = int(std::floor(2.0 * L * double(halfWidth)));
    if (N % 2 == 0)
        ++N;
    const int c = N / 2;

    prototype.assign(std::size_t(N), 0.0f);
    for (int j = 0; j < N; ++j)
    {
        const double t = double(j - c) / L;
        prototype[std::size_t(j)] = j == c ? 1.0f : float(std::sin(std::numbers::pi * t) / (std::numbers::pi * t));
    }
    ApplyKaiserWindow(prototype.data(), N, 1, 12.0);
    double sum = 0.0;
    for (float h : prototype)
        sum += h;
    const double scale = sum != 0.0 ? L / sum : 0.0;
    for (float& h : prototype)
        h = float(h * scale);

    offsets.assign(std::size_t(L + 1), 0);
    phases.assign(std::size_t(L + 1), {});
    for (int i = 0; i <= L; ++i)
    {
        const int r = c - i;
        const int f = ((r % L) + L) % L;
        offsets[std::size_t(i)] = (r - f) / L;
        auto& taps = phases[std::size_t(i)];
        taps.assign(std::size_t((N - f) / L + 1), 0.0f);
        for (std::size_t k = 0; f + int(k) * L < N; ++k)
            taps[k] = prototype[std::size_t(f + int(k) * L)];
    }
    stride = 0;
    for (const auto& taps : phases)
        stride = std::max(stride, int(taps.size()));
    table.assign(std::size_t(L + 1) * std::size_t(stride), 0.0f);
    for (int i = 0; i <= L; ++i)
        std::copy(phases[std::size_t(i)].begin(), phases[std::size_t(i)].end(), table.begin() + std::ptrdiff_t(i) * stride);
}

namespace
{

/** taps . x over count values, in four interleaved partial sums (independent chains keep the
    adder busy). Every read of the resampler uses this one order, wrapped or not. */
inline float PhaseDot(const float* taps, const float* x, int count) noexcept
{
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        a0 += taps[t] * x[t];
        a1 += taps[t + 1] * x[t + 1];
        a2 += taps[t + 2] * x[t + 2];
        a3 += taps[t + 3] * x[t + 3];
    }
    for (; t < count; ++t)
        a0 += taps[t] * x[t];
    return (a0 + a1) + (a2 + a3);
}

} // namespace

double Resampler::Process(const float* const* inputs, int channels, int E, float* const* outputs,
    int outputOffset, int n, double d, double step) const noexcept
{
    if (table.empty() || E <= 0)
        return d + n * step;
    const int L = phaseCount;
    const int count = stride;
    constexpr int maxGather = 64;
    float gathered[maxGather];
    // The position in 32.32 fixed point: the phase of each frame without a floor per frame.
    constexpr double unit = 4294967296.0;
    const double start = std::floor(d);
    std::int64_t whole = std::int64_t(start);
    std::uint64_t fraction = std::uint64_t((d - start) * unit);
    const double stepWhole = std::floor(step);
    const auto stepInt = std::int64_t(stepWhole);
    const auto stepFraction = std::uint64_t((step - stepWhole) * unit);
    for (int k = 0; k < n; ++k)
    {
        const int p = int((fraction * std::uint64_t(L) + (std::uint64_t(1) << 31)) >> 32);
        const float* taps = table.data() + std::ptrdiff_t(p) * count;
        const int b = int(whole) - offsets[std::size_t(p)];
        if (b >= 0 && b + count <= E)
        {
            if (channels == 2)
            {
                const float* x0 = inputs[0] + b;
                const float* x1 = inputs[1] + b;
                outputs[0][outputOffset + k] = PhaseDot(taps, x0, count);
                outputs[1][outputOffset + k] = PhaseDot(taps, x1, count);
            }
            else
                for (int ch = 0; ch < channels; ++ch)
                    outputs[ch][outputOffset + k] = PhaseDot(taps, inputs[ch] + b, count);
        }
        else
        {
            // At the ring's seam the span is gathered first, so that the sum runs in the same order.
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* x = inputs[ch];
                float y = 0.0f;
                for (int done = 0; done < count; done += maxGather)
                {
                    const int m = std::min(count - done, maxGather);
                    for (int t = 0; t < m; ++t)
                    {
                        int index = b + done + t;
                        if (index < 0)
                            index += E;
                        else if (index >= E)
                            index -= E;
                        gathered[t] = index >= 0 && index < E ? x[index] : 0.0f;
                    }
                    y += PhaseDot(taps + done, gathered, m);
                }
                outputs[ch][outputOffset + k] = y;
            }
        }
        fraction += stepFraction;
        whole += stepInt + std::int64_t(fraction >> 32);
        fraction &= 0xFFFFFFFFu;
    }
    return d + n * step;
}

} // namespace qel::vARuzur
