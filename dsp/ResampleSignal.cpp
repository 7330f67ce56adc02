#include "dsp/ResampleSignal.h"

#include "dsp/Windows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>

namespace qel
{
namespace resample_signal
{
std::atomic<std::uint64_t> kernelBuilds { 0 };

/** The taps of one pair's converter: max(1,600, 8 max(L, M)) of them, summing to L. */
struct Kernel
{
    std::uint32_t up = 0;
    std::uint32_t down = 0;
    std::vector<float> taps;
};

std::shared_ptr<const Kernel> BuildKernel(std::uint32_t up, std::uint32_t down)
{
    auto kernel = std::make_shared<Kernel>();
    kernel->up = up;
    kernel->down = down;
    // At least eight sinc lobes: with fewer (1,600 taps over L = 640 phases, 44.1 to 192 kHz)
    // the phases no longer sum alike and a constant comes out with a ripple of a third.
    const std::uint32_t widestFactor = std::max(up, down);
    const std::uint32_t taps = std::max(1600u, 8u * widestFactor);

    // Windowed sinc in single precision, cut off at half the lower rate, summing to L.
    std::vector<float>& h = kernel->taps;
    h.assign(taps, 0.0f);
    const float pi = 3.14159265f;
    const float widest = float(widestFactor);
    for (std::uint32_t j = 0; j + 1 < taps; ++j)
    {
        const float a = pi * (float(j + 1) - float(taps / 2)) / widest;
        h[j] = a == 0.0f ? 1.0f : std::sin(a) / a;
    }
    KaiserWindowVector(h, 2, 12.0);
    kernelBuilds.fetch_add(1, std::memory_order_relaxed);
    const float sum = std::accumulate(h.begin(), h.end(), 0.0f);
    const float scale = float(up) / sum;
    for (float& v : h)
        v *= scale;
    return kernel;
}

// The kernels of the last two pairs are kept: prepares convert several tables at one or two pairs
// in turn (a rotary's cabinets and filters, a reverb's rebuilds), and at rates without a common
// factor the window is the cost.
std::mutex keptKernelsMutex;
std::array<std::shared_ptr<const Kernel>, 2> keptKernels; // the latest first; guarded by keptKernelsMutex

std::shared_ptr<const Kernel> KernelFor(std::uint32_t up, std::uint32_t down)
{
    {
        const std::lock_guard lock(keptKernelsMutex);
        for (const auto& kept : keptKernels)
            if (kept != nullptr && kept->up == up && kept->down == down)
                return kept;
    }
    std::shared_ptr<const Kernel> built = BuildKernel(up, down); // outside the lock: it takes long
    const std::lock_guard lock(keptKernelsMutex);
    keptKernels[1] = std::move(keptKernels[0]);
    keptKernels[0] = built;
    return built;
}
} // namespace resample_signal

SignalResampler::SignalResampler(std::uint32_t sourceRate, std::uint32_t destinationRate)
{
    if (sourceRate == 0 || destinationRate == 0)
        return;

    const std::uint32_t g = std::gcd(sourceRate, destinationRate);
    up = destinationRate / g;
    down = sourceRate / g;
    const std::shared_ptr<const resample_signal::Kernel> kernel = resample_signal::KernelFor(up, down);
    taps = static_cast<std::uint32_t>(kernel->taps.size());

    PolyphaseResampler* created = nullptr;
    PolyphaseResampler::Create(&created, up, down, kernel->taps.data(), taps);
    resampler.reset(created);
    if (resampler == nullptr)
        return;
    startPhase = resampler->phase;
    startInputOffset = resampler->inputOffset;
}

std::uint64_t SignalResampler::GetKernelBuildCount() noexcept
{
    return resample_signal::kernelBuilds.load(std::memory_order_relaxed);
}

void SignalResampler::Process(std::uint32_t length, const float* input, std::vector<float>& output)
{
    output.clear();
    if (resampler == nullptr)
        return;
    // Each buffer starts from silence, as on a new resampler.
    std::fill(resampler->history.begin(), resampler->history.end(), 0.0f);
    resampler->phase = startPhase;
    resampler->inputOffset = startInputOffset;

    const std::uint64_t padding = taps / (2u * up);
    const std::uint64_t padded = std::uint64_t(length) + padding;
    const auto total = std::size_t(padded * up / down);
    output.resize(total);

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

void ResampleSignal(std::uint32_t sourceRate, std::uint32_t destinationRate, std::uint32_t length,
                    const float* input, std::vector<float>& output)
{
    SignalResampler(sourceRate, destinationRate).Process(length, input, output);
}

} // namespace qel
