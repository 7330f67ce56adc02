#include "dsp/ResampleSignal.h"

#include "dsp/Windows.h"
#include "foundation/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace qel
{

void ResampleSignal(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t length,
                    const float* input, std::vector<float>& output)
{
    output.clear();
    if (sourceRate == 0 || destinationRate == 0)
        return;

    const std::uint32_t g = std::gcd(sourceRate, destinationRate);
    const std::uint32_t up = destinationRate / g;
    const std::uint32_t down = sourceRate / g;
    // At least eight sinc lobes: with fewer (1,600 taps over L = 640 phases, 44.1 to 192 kHz)
    // the phases no longer sum alike and a constant comes out with a ripple of a third.
    const std::uint32_t widestFactor = std::max(up, down);
    const std::uint32_t taps = std::max(1600u, 8u * widestFactor);

    // Windowed sinc in single precision, cut off at half the lower rate, summing to L.
    std::vector<float> kernel(taps, 0.0f);
    const float pi = 3.14159265f;
    const float widest = float(widestFactor);
    for (std::uint32_t j = 0; j + 1 < taps; ++j)
    {
        const float a = pi * (float(j + 1) - float(taps / 2)) / widest;
        kernel[j] = a == 0.0f ? 1.0f : std::sin(a) / a;
    }
    KaiserWindowVector(kernel, 2, 12.0);
    const float sum = std::accumulate(kernel.begin(), kernel.end(), 0.0f);
    const float scale = float(up) / sum;
    for (float& v : kernel)
        v *= scale;

    const std::uint64_t padding = taps / (2u * up);
    const std::uint64_t padded = std::uint64_t(length) + padding;
    const auto total = std::size_t(padded * up / down);
    output.resize(total);

    PolyphaseResampler* created = nullptr;
    PolyphaseResampler::Create(&created, up, down, kernel.data(), taps);
    const std::unique_ptr<PolyphaseResampler, PolyphaseResampler::Deleter> resampler(created);

    // Whole groups of M input samples straight from the input, then the rest followed by the
    // zero padding, one group at a time.
    const std::uint32_t wholeGroups = length / down;
    PolyphaseResampler::Process(input, output.data(), wholeGroups, resampler.get());
    std::size_t written = std::size_t(wholeGroups) * up;

    std::vector<float> group(down, 0.0f);
    std::vector<float> produced(up, 0.0f);
    for (std::uint64_t start = std::uint64_t(wholeGroups) * down; start < padded && written < total; start += down)
    {
        for (std::uint32_t i = 0; i < down; ++i)
        {
            const std::uint64_t at = start + i;
            group[i] = at < length ? input[at] : 0.0f;
        }
        PolyphaseResampler::Process(group.data(), produced.data(), 1, resampler.get());
        const std::size_t n = std::min<std::size_t>(up, total - written);
        std::copy_n(produced.begin(), n, output.begin() + std::ptrdiff_t(written));
        written += n;
    }

    // The whole-sample part of the kernel's delay at the output rate.
    if (taps >= 2 * down)
    {
        const std::size_t delay = std::min<std::size_t>(taps / (2u * down), output.size());
        output.erase(output.begin(), output.begin() + std::ptrdiff_t(delay));
    }
}

} // namespace qel
