/*
 * Turns the samples of a whole recording into a list of attack positions with strengths. Two
 * spectral novelty curves and one energy curve are computed once, at hops where one coarse frame
 * spans four fine ones; then four peak-picking passes with a growing radius run over copies of the
 * coarse curve. A surviving peak is placed on the fine grid, pulled back along the energy curve
 * and refined on the samples themselves. The passes share one result slot per fine frame, and the
 * last step turns slot and offset into a sample position. Nothing is kept between calls.
 */
#include "engine/oscillators/sample/OnsetDetection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/FFT.h"
#include "dsp/Windows.h"

namespace qel::LooperScooper
{
namespace
{

/** A strength below this is no peak. */
constexpr float peakFloor = 5.5e-7f;

/** The mono input of the curves: channel 0, plus channel 1 when there are two or more; 0 outside
    the sample. */
float Mono(const float* const* channels, std::uint32_t channelCount, std::int64_t frame, std::int64_t frameCount)
{
    // Windows centred on the first and last hops reach past the sample. Those frames read as
    // silence, which is why the index is signed.
    if (frame < 0 || frame >= frameCount)
        return 0.0f;
    float value = channels[0][frame];
    if (channelCount >= 2)
        value += channels[1][frame];
    return value;
}

std::vector<float> UnitMeanCosineWindow(std::uint32_t size)
{
    std::vector<float> window(size);
    ApplyCosineWindow(window.data(), static_cast<int>(size), static_cast<int>(WindowNormalisation::mean), 1.0f);
    return window;
}

/** The fourth root of the windowed energy of N / 8 values around every fine hop. */
std::vector<float> EnergyCurve(const float* const* channels, std::uint32_t channelCount, std::uint32_t frameCount,
                               std::uint32_t windowSize, std::uint32_t hop)
{
    const std::uint32_t count = frameCount / hop;
    // A sample this short yields the same four zeros as ComputeSpectralNovelty, so a caller can
    // index either curve in the same way.
    if (count <= 3)
        return std::vector<float>(4, 0.0f);
    const auto window = UnitMeanCosineWindow(windowSize);
    std::vector<float> energy(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // The window is centred on its hop: with a hop of 16 and a window of 32, value 3 covers
        // frames 32 to 63. The 64-bit cast lets value 0 start at -16 instead of wrapping round.
        const std::int64_t first = static_cast<std::int64_t>(i) * hop - windowSize / 2;
        float sum = 0.0f;
        for (std::uint32_t n = 0; n < windowSize; ++n)
        {
            const float value = Mono(channels, channelCount, first + n, frameCount) * window[n];
            sum += value * value;
        }
        // The fourth root of an energy is the square root of an amplitude, so a tenfold amplitude
        // becomes a factor of about 3.2. The ratios tested in DetectOnsets apply to these
        // compressed values.
        energy[i] = std::sqrt(std::sqrt(sum));
    }
    return energy;
}

/** Peak picking on one copy of the coarse novelty: a value is cleared when a neighbour within the
    radius is larger than it by the distance weight. Runs forward or backward. */
void PickPeaks(std::vector<float>& copy, int radius, bool forward)
{
    // Works in place, so a value cleared early in the run no longer suppresses those visited
    // later. The outcome therefore depends on the direction, and DetectOnsets keeps a peak that
    // survives either run.
    const int count = static_cast<int>(copy.size());
    const float half = static_cast<float>(radius) / 2.0f;
    for (int step = 0; step < count; ++step)
    {
        const int j = forward ? step : count - 1 - step;
        const int last = std::min(j + radius, count - 1);
        for (int l = std::max(j - radius, 0); l <= last; ++l)
        {
            const float d = static_cast<float>(std::abs(l - j));
            // Neighbours in the inner half of the radius count in full; beyond it they must be
            // ever larger to suppress, up to 2.5 times at the edge. For radius 4 the weights at
            // distances 2, 3 and 4 are 1, 1.75 and 2.5. With radius 0 the first branch is taken,
            // so nothing is divided by zero.
            const float weight = d <= half ? 1.0f : 1.0f + 3.0f * (d - half) / static_cast<float>(radius);
            // The comparison is strict, so a value does not clear itself and equal neighbours
            // leave each other standing.
            if (copy[static_cast<std::size_t>(l)] > weight * copy[static_cast<std::size_t>(j)])
            {
                copy[static_cast<std::size_t>(j)] = 0.0f;
                break;
            }
        }
    }
}

// The default strength of 0 marks an empty slot. The offset counts samples from the slot's fine
// frame and can be negative.
struct Candidate
{
    float strength = 0.0f;
    int offset = 0;
};

/** Mean of curve over the frames first..last (inclusive, clamped to the curve). */
float MeanOver(const std::vector<float>& curve, std::int64_t first, std::int64_t last)
{
    const std::int64_t size = static_cast<std::int64_t>(curve.size());
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, size - 1);
    // Clamping can leave an empty range; it yields 0 rather than a division by zero.
    if (last < first)
        return 0.0f;
    float sum = 0.0f;
    for (std::int64_t k = first; k <= last; ++k)
        sum += curve[static_cast<std::size_t>(k)];
    return sum / static_cast<float>(last - first + 1);
}

} // namespace

void ComputeSpectralNovelty(const float* const* channels, std::uint32_t channelCount, std::uint32_t frameCount,
                            std::uint32_t windowSize, std::uint32_t hop, std::vector<float>& novelty)
{
    const std::uint32_t frames = frameCount / hop;
    if (frames <= 3 || channelCount == 0)
    {
        novelty.assign(4, 0.0f);
        return;
    }
    const auto window = UnitMeanCosineWindow(windowSize);
    FFT fft;
    fft.SetMode(windowSize);
    const std::uint32_t bins = windowSize / 2 + 1;
    std::vector<float> input(windowSize);
    std::vector<float> spectrum(static_cast<std::size_t>(fft.GetTransformSize()) + 2);
    // Square roots of the magnitudes of the sixteen frames around the current one (eight before,
    // eight from it on), frame j in row j mod 16; the curve needs no more than these.
    constexpr std::int64_t ringRows = 16;
    // Frame j needs rows j - 8 to j + 7, sixteen in a row, so computing frame j + 7 overwrites j -
    // 9, which is no longer read. A longer look ahead or back would need more rows.
    std::vector<float> ring(static_cast<std::size_t>(ringRows) * bins);
    std::int64_t computed = 0; // frames analysed so far
    const auto analyse = [&](std::int64_t j) {
        const std::int64_t first = j * hop - windowSize / 2;
        for (std::uint32_t n = 0; n < windowSize; ++n)
            input[n] = Mono(channels, channelCount, first + n, frameCount) * window[n];
        fft.Forward(input.data(), spectrum.data());
        float* row = ring.data() + static_cast<std::size_t>(j % ringRows) * bins;
        for (std::uint32_t b = 0; b < bins; ++b)
        {
            const float re = spectrum[2 * b];
            const float im = spectrum[2 * b + 1];
            row[b] = std::sqrt(std::sqrt(re * re + im * im));
        }
    };
    const std::int64_t lastFrame = static_cast<std::int64_t>(frames) - 1;
    const auto row = [&](std::int64_t j) {
        // Indices outside the sample repeat the first or last frame. Row 0 is overwritten by frame
        // 16, computed at j = 9, when the earliest frame read is 1, so the clamped reads still
        // find their row.
        return ring.data() + static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, lastFrame) % ringRows) * bins;
    };

    novelty.assign(frames, 0.0f);
    std::vector<float> ahead(bins), behind(bins);
    for (std::int64_t j = 0; j <= lastFrame; ++j)
    {
        // Frames are analysed once, in ascending order: eight of them at j = 0, then one more per
        // step until the last is reached.
        for (; computed <= std::min(j + 7, lastFrame); ++computed)
            analyse(computed);
        std::fill(ahead.begin(), ahead.end(), 0.0f);
        std::fill(behind.begin(), behind.end(), 0.0f);
        for (int k = 0; k < 8; ++k)
        {
            const float* later = row(j + k);
            const float* earlier = row(j - k - 1);
            for (std::uint32_t b = 0; b < bins; ++b)
            {
                ahead[b] += later[b];
                behind[b] += earlier[b];
            }
        }
        float sum = 0.0f;
        for (std::uint32_t b = 0; b < bins; ++b)
            sum += std::max(0.0f, ahead[b] - behind[b]);
        novelty[static_cast<std::size_t>(j)] = sum / static_cast<float>(bins);
    }
}

void DetectOnsets(float sampleRate, std::uint32_t channelCount, std::uint32_t frameCount, const float* const* channels,
                  std::vector<Onset>& onsets, float baseTimeMs)
{
    onsets.clear();
    // The negated comparison also rejects a NaN rate. The list is already cleared, so the caller
    // gets an empty result.
    if (channelCount == 0 || ! (sampleRate > 0.0f) || ! std::isfinite(sampleRate))
        return;

    // The smallest power of two of at least 4 ms, and no less than 16 so that n / 16 stays at
    // least 1. At 44100 Hz, 176.4 frames give n = 256, a coarse hop of 64 and a fine hop of 16.
    std::uint32_t n = 16;
    while (static_cast<float>(n) < sampleRate * 0.004f && n < (1u << 24))
        n *= 2;
    const std::uint32_t coarseHop = n / 4;
    const std::uint32_t fineHop = n / 16;

    std::vector<float> coarse, fine;
    ComputeSpectralNovelty(channels, channelCount, frameCount, n, coarseHop, coarse);
    ComputeSpectralNovelty(channels, channelCount, frameCount, n / 4, fineHop, fine);
    const std::vector<float> energy = EnergyCurve(channels, channelCount, frameCount, n / 8, fineHop);

    const auto coarseCount = static_cast<std::int64_t>(coarse.size());
    const auto fineCount = static_cast<std::int64_t>(fine.size());
    const auto energyCount = static_cast<std::int64_t>(energy.size());
    const auto energyAt = [&](std::int64_t k) {
        return k >= 0 && k < energyCount ? energy[static_cast<std::size_t>(k)] : 0.0f;
    };

    std::vector<Candidate> result(static_cast<std::size_t>(fineCount));
    std::vector<Candidate> candidates(static_cast<std::size_t>(fineCount));
    std::vector<float> forward, backward;
    for (int pass = 0; pass < 4; ++pass)
    {
        const float base = static_cast<float>(pass) * 0.25f;
        // The added 0.5 rounds to the nearest coarse frame. At 44100 Hz with a base time of 50 ms
        // the radius is 17 in the first pass and 43 in the last.
        const double reach = static_cast<double>(sampleRate) * 0.001 * baseTimeMs * (base + 0.5) / coarseHop + 0.5;
        // The bound keeps the conversion within the range of int.
        const int radius = static_cast<int>(std::min(reach, 1.0e9));

        forward = coarse;
        backward = coarse;
        PickPeaks(forward, radius, true);
        PickPeaks(backward, radius, false);

        std::fill(candidates.begin(), candidates.end(), Candidate{});
        for (std::int64_t j = 0; j < coarseCount; ++j)
        {
            const float peak = std::max(forward[static_cast<std::size_t>(j)], backward[static_cast<std::size_t>(j)]);
            if (! (peak > peakFloor))
                continue;

            // The position in the fine curve, earlier frames favoured.
            const std::int64_t t0 = 4 * j;
            std::int64_t t = t0;
            float best = 0.0f;
            bool found = false;
            for (std::int64_t k = std::max<std::int64_t>(t0 - 32, 0); k < std::min(t0 + 32, fineCount); ++k)
            {
                // The bias runs from 1.16 at 32 fine frames before t0 to 0.845 at 31 after it, so
                // of two similar rises the earlier wins.
                const float value = fine[static_cast<std::size_t>(k)] * (1.0f + 0.005f * static_cast<float>(t0 - k));
                if (! found || value > best)
                {
                    best = value;
                    t = k;
                    found = true;
                }
            }

            // Back to where the energy starts to rise, then to the steepest rise of the samples.
            int offset = 0;
            const std::int64_t afterFirst = std::min(t + 16, energyCount);
            const std::int64_t afterLast = std::min(t + 32, energyCount - 1);
            // With fewer than 17 energy frames from t on there is nothing to compare with, and the
            // candidate stays at t with offset 0.
            if (afterFirst <= afterLast)
            {
                const float before = MeanOver(energy, std::max<std::int64_t>(t, 80) - 80, std::max<std::int64_t>(t - 64, 0));
                const float after = MeanOver(energy, afterFirst, afterLast);
                // Only a clear rise is worth following back; otherwise the threshold below would
                // lie within the ripple of the curve.
                if (after > 1.6f * before)
                {
                    const float threshold = 0.9f * before + 0.1f * after;
                    std::int64_t start = t;
                    for (std::int64_t k = t; k >= std::max<std::int64_t>(t - 64, 0); --k)
                        if (energyAt(k) < threshold)
                        {
                            start = k + 1;
                            break;
                        }
                    // If something louder than the later level lies just before the start, the
                    // attack began there: the start moves back to where the energy was under the
                    // halfway level.
                    for (std::int64_t l = std::max<std::int64_t>(start - 32, 0); l < start; ++l)
                        if (energyAt(l) > after)
                        {
                            const float middle = (before + after) / 2.0f;
                            for (std::int64_t k = l; k >= std::max<std::int64_t>(start - 64, 0); --k)
                                if (energyAt(k) < middle)
                                {
                                    start = k;
                                    break;
                                }
                            break;
                        }

                    float v[36];
                    for (int i = 0; i < 36; ++i)
                    {
                        const std::int64_t frame = start * fineHop + i - 8;
                        float sum = 0.0f;
                        if (frame >= 0 && frame < static_cast<std::int64_t>(frameCount))
                            for (std::uint32_t c = 0; c < channelCount; ++c)
                                sum += std::abs(channels[c][frame]);
                        v[i] = std::sqrt(std::sqrt(sum));
                    }
                    float s[32];
                    for (int i = 0; i < 32; ++i)
                        s[i] = v[i] + v[i + 1] + v[i + 2] + v[i + 3];
                    int steepest = 0;
                    // s[i + 1] - s[i] equals v[i + 4] - v[i], so this finds the largest rise over
                    // four samples. The limit of 30 keeps s[i + 1] within its 32 values.
                    for (int i = 1; i <= 30; ++i)
                        if (s[i + 1] - s[i] > s[steepest + 1] - s[steepest])
                            steepest = i;
                    // The fine hop makes up for the slot being one frame earlier. With a hop of
                    // 16, start 100 and steepest 12, slot 99 and offset 18 give position 1602.
                    offset = static_cast<int>(fineHop) + steepest - 10;
                    t = start;
                }
            }

            const std::int64_t slot = std::max<std::int64_t>(t - 1, 0);
            if (slot >= fineCount)
                continue;
            auto& candidate = candidates[static_cast<std::size_t>(slot)];
            // Several coarse peaks can land in one slot; the strongest keeps it, and on a tie the
            // first.
            if (peak > candidate.strength)
                candidate = { peak, offset };
        }

        float strongest = 1.0e-6f;
        for (const auto& candidate : candidates)
            strongest = std::max(strongest, candidate.strength);
        for (std::size_t q = 0; q < candidates.size(); ++q)
        {
            const float c = candidates[q].strength;
            if (! (c > 0.0f))
                continue;
            const float level =
                strongest == 1.0e-4f ? base : base + 0.25f * (c - 1.0e-4f) / (strongest - 1.0e-4f);
            if (result[q].strength < level)
                result[q] = { c / strongest, candidates[q].offset };
        }
    }

    // The starting value keeps the divisor below positive.
    float greatest = 1.0e-4f;
    for (const auto& entry : result)
        greatest = std::max(greatest, entry.strength);
    for (std::size_t q = 0; q < result.size(); ++q)
    {
        if (! (result[q].strength > 0.0f))
            continue;
        // A negative sum wraps to a huge unsigned value, so the test below sends it to 0, as it
        // does a position past the end.
        auto position = static_cast<std::uint32_t>(q * fineHop + static_cast<std::uint32_t>(result[q].offset));
        if (position >= frameCount)
            position = 0;
        onsets.emplace_back(position, result[q].strength / greatest);
    }
}

} // namespace qel::LooperScooper
