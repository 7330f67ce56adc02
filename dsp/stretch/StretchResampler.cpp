#include "dsp/stretch/StretchResampler.h"

#include "dsp/Windows.h"

#include <algorithm>
#include <cmath>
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
}

double Resampler::Process(const float* const* inputs, int channels, int E, float* const* outputs,
    int outputOffset, int n, double d, double step) const noexcept
{
    if (phases.empty() || E <= 0)
        return d + n * step;
    const int L = phaseCount;
    for (int k = 0; k < n; ++k, d += step)
    {
        const double whole = std::floor(d);
        const int p = std::clamp(int((d - whole) * L + 0.5), 0, L);
        const auto& taps = phases[std::size_t(p)];
        const int count = int(taps.size());
        const int b = int(whole) - offsets[std::size_t(p)];
        const bool wraps = b < 0 || b + count > E;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = inputs[ch];
            float y = 0.0f;
            if (!wraps)
            {
                const float* span = x + b;
                for (int t = 0; t < count; ++t)
                    y += taps[std::size_t(t)] * span[t];
            }
            else
            {
                for (int t = 0; t < count; ++t)
                {
                    int index = b + t;
                    if (index < 0)
                        index += E;
                    else if (index >= E)
                        index -= E;
                    if (index >= 0 && index < E)
                        y += taps[std::size_t(t)] * x[index];
                }
            }
            outputs[ch][outputOffset + k] = y;
        }
    }
    return d;
}

} // namespace qel::vARuzur
