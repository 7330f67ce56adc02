/*
 * Measures a rational-rate resampler: sine quality at four ratios, hand-checked output of tiny
 * filters, and agreement between one long call and many short or in-place ones. Process counts in
 * groups, each turning `down` input samples into `up` output samples. Filter history stays in the
 * object between calls, so call order matters and each run that is compared starts from a fresh
 * object. Block calls are also checked for heap use, the in-place ones after a Reserve.
 */
#include "foundation/PolyphaseResampler.h"
#include "support/AllocationCounter.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
using ResamplerPtr = std::unique_ptr<qel::PolyphaseResampler, qel::PolyphaseResampler::Deleter>;

// The handle starts as null and Create does not touch it when it refuses its arguments, so a
// refusal reaches the caller as an empty pointer.
ResamplerPtr MakeResampler(std::uint32_t up, std::uint32_t down, const std::vector<float>& taps)
{
    qel::PolyphaseResampler* raw = nullptr;
    qel::PolyphaseResampler::Create(&raw, up, down, taps.data(), static_cast<std::uint32_t>(taps.size()));
    return ResamplerPtr(raw);
}

// Exactly sized buffers, so the address sanitizer sees any read past the block.
std::vector<float> Resample(qel::PolyphaseResampler* r, const std::vector<float>& in, std::uint32_t groups)
{
    // The input must hold groups times `down` samples; nothing here checks it. The call also moves
    // the object's history on, so repeating it need not give the same output.
    std::vector<float> out(static_cast<std::size_t>(groups) * r->upFactor);
    qel::PolyphaseResampler::Process(in.data(), out.data(), groups, r);
    return out;
}

// Blackman-windowed sinc at L times the input rate, cutting at 0.45 of the lower of the two rates,
// scaled to a DC gain of L so the level survives the zero-stuffing.
std::vector<float> LowPassTaps(std::uint32_t up, std::uint32_t down, std::uint32_t tapsPerPhase)
{
    // A whole number of taps for each phase: 160 phases of 40 taps make 6400.
    const std::size_t count = static_cast<std::size_t>(up) * tapsPerPhase;
    // The filter runs at `up` times the input rate, and the lower of the two rates is that rate
    // divided by max(up, down). For 1/3 at 48000 Hz this gives 0.15 cycles per sample, or 7200 Hz,
    // which is 0.45 of the 16000 Hz output.
    const double cutoff = 0.45 / static_cast<double>(std::max(up, down)); // cycles per sample
    const double centre = 0.5 * static_cast<double>(count - 1);
    std::vector<double> h(count);
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k)
    {
        const double t = static_cast<double>(k) - centre;
        // t is exactly 0 only at the middle of an odd number of taps, where the quotient would be
        // 0/0.
        const double sinc = t == 0.0 ? 1.0 : std::sin(2.0 * std::numbers::pi * cutoff * t) / (2.0 * std::numbers::pi * cutoff * t);
        // Divides by count - 1, so at least two taps are needed.
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(count - 1);
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        h[k] = sinc * window;
        sum += h[k];
    }
    std::vector<float> taps(count);
    for (std::size_t k = 0; k < count; ++k)
        taps[k] = static_cast<float>(h[k] * static_cast<double>(up) / sum);
    return taps;
}

using qel::test::Noise;

struct RateCase
{
    std::uint32_t up, down;
    double inputRate;
};

class ResamplerRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(ResamplerRates, SineKeepsItsFrequencyAndLevel)
{
    const auto [up, down, inputRate] = GetParam();
    const double outputRate = inputRate * up / down;
    constexpr double frequency = 1000.0;
    constexpr double amplitude = 0.5;

    auto r = MakeResampler(up, down, LowPassTaps(up, down, 40));
    ASSERT_NE(r, nullptr);

    // 44100 / 147 gives 300 groups, so 44100 samples in and 48000 out.
    const auto groups = static_cast<std::uint32_t>(inputRate / down); // about one second
    std::vector<float> in(static_cast<std::size_t>(groups) * down);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / inputRate));
    const auto out = Resample(r.get(), in, groups);

    // Skip the filter's start-up; then use whole periods of the output.
    const std::size_t first = out.size() / 10;
    const auto rate = static_cast<std::size_t>(outputRate);
    // The shortest run of samples that holds whole periods: at 44100 Hz it is 44100 / 100 = 441
    // samples, or ten periods, and at 48000 Hz it is 48 samples, or one. The projection below
    // needs whole periods, or the sine and cosine sums would not separate cleanly.
    const std::size_t periodsSpan = rate / std::gcd(rate, static_cast<std::size_t>(frequency));
    const std::size_t count = (out.size() - 2 * first) / periodsSpan * periodsSpan;

    // Frequency from the spacing of upward zero crossings, interpolated between samples.
    double firstCrossing = -1.0, lastCrossing = 0.0;
    int crossings = 0;
    for (std::size_t i = first; i + 1 < first + count; ++i)
        if (out[i] < 0.0f && out[i + 1] >= 0.0f)
        {
            // Linear interpolation: values of -0.1 and 0.3 put the crossing 0.25 of a sample after
            // i. The divisor cannot be 0, because the first value is below zero and the second is
            // not.
            const double t = static_cast<double>(i) + out[i] / (out[i] - out[i + 1]);
            // The start value -1 means that no crossing has been found yet, as t itself is never
            // negative.
            if (firstCrossing < 0.0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    ASSERT_GT(crossings, 100);
    // n crossings enclose n - 1 periods.
    const double measuredFrequency = (crossings - 1) * outputRate / (lastCrossing - firstCrossing);
    EXPECT_NEAR(measuredFrequency, frequency, 0.01);

    // Level and purity: project onto the expected sine and cosine over whole periods.
    double s = 0.0, c = 0.0, energy = 0.0;
    for (std::size_t i = first; i < first + count; ++i)
    {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double>(i) / outputRate;
        s += out[i] * std::sin(w);
        c += out[i] * std::cos(w);
        energy += static_cast<double>(out[i]) * out[i];
    }
    // Over whole periods a sine of amplitude A projects to A * count / 2, hence the factor 2.
    // Taking the hypotenuse of both sums removes the phase, so the filter's delay does not affect
    // the level.
    const double fittedAmplitude = 2.0 * std::hypot(s, c) / static_cast<double>(count);
    EXPECT_NEAR(20.0 * std::log10(fittedAmplitude / amplitude), 0.0, 0.01); // dB
    // The mean square of the fitted sine is half its squared amplitude; what remains is noise,
    // images and distortion.
    const double residual = energy / static_cast<double>(count) - 0.5 * fittedAmplitude * fittedAmplitude;
    EXPECT_LT(residual / (0.5 * amplitude * amplitude), 1e-9); // more than 90 dB below the sine
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase { 160, 147, 44100.0 }, RateCase { 147, 160, 48000.0 },
                                           RateCase { 2, 1, 44100.0 }, RateCase { 1, 3, 48000.0 }),
                         [](const auto& rate) { return std::to_string(rate.param.up) + "over" + std::to_string(rate.param.down); });

TEST(PolyphaseResampler, UnitCasesCopyOrRepeat)
{
    const std::vector<float> x { 1.0f, 2.0f, 3.0f, 4.0f };
    auto copy = MakeResampler(1, 1, { 1.0f });
    EXPECT_EQ(Resample(copy.get(), x, 4), x);

    // Two phases of one tap each: every input sample twice, one output sample late.
    auto twice = MakeResampler(2, 1, { 1.0f, 1.0f });
    EXPECT_EQ(Resample(twice.get(), x, 4), (std::vector<float> { 0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f, 4.0f }));
    // The 4 is the last sample of the previous call, still held in the history. A fresh object
    // would give 0 and 5.
    EXPECT_EQ(Resample(twice.get(), { 5.0f }, 1), (std::vector<float> { 4.0f, 5.0f }));

    // Fewer taps than phases leaves every phase empty.
    auto silent = MakeResampler(3, 1, { 1.0f, 1.0f });
    EXPECT_EQ(Resample(silent.get(), x, 4), std::vector<float>(12, 0.0f));
}

TEST(PolyphaseResampler, BlockSplitAndInPlaceCallsGiveTheSameOutput)
{
    const std::pair<std::uint32_t, std::uint32_t> ratios[] = { { 3, 2 }, { 2, 3 }, { 1, 4 }, { 4, 1 }, { 160, 147 } };
    for (const auto& [up, down] : ratios)
    {
        SCOPED_TRACE(std::to_string(up) + "/" + std::to_string(down));
        // The extra up / 2 taps do not fill a whole round of phases: 22 taps for 3 phases leave
        // one over. With up = 1 the extra is zero.
        const auto taps = Noise(static_cast<std::size_t>(up) * 7 + up / 2, up * 31 + down);
        constexpr std::uint32_t totalGroups = 60;
        const auto x = Noise(static_cast<std::size_t>(totalGroups) * down, 9);

        auto whole = MakeResampler(up, down, taps);
        const auto reference = Resample(whole.get(), x, totalGroups);

        // Random group counts, including empty calls, each in its own exactly sized buffers.
        std::mt19937 rng(up + down);
        constexpr std::uint32_t maxGroups = 5;
        std::uniform_int_distribution<std::uint32_t> pick(0, maxGroups);
        auto split = MakeResampler(up, down, taps);
        auto inPlace = MakeResampler(up, down, taps);
        qel::PolyphaseResampler::Reserve(inPlace.get(), maxGroups);
        std::vector<float> splitOut, inPlaceOut;
        for (std::uint32_t done = 0; done < totalGroups;)
        {
            // May be 0, in which case the round makes empty calls and `done` stays put. The
            // minimum keeps the last block inside the input.
            const std::uint32_t groups = std::min(pick(rng), totalGroups - done);
            const std::vector<float> block(x.begin() + static_cast<std::ptrdiff_t>(done) * down,
                                           x.begin() + static_cast<std::ptrdiff_t>(done + groups) * down);
            std::vector<float> out(static_cast<std::size_t>(groups) * up);
            // An in-place buffer must hold the larger side: at 4/1 a group reads one sample and
            // writes four.
            std::vector<float> buffer(static_cast<std::size_t>(groups) * std::max(up, down));
            std::copy(block.begin(), block.end(), buffer.begin());
            {
                // The buffers are built before this scope and the results are appended after it,
                // so that the vectors' own allocations are not counted.
                const qel::test::ScopedAllocationCounter heapCalls;
                qel::PolyphaseResampler::Process(block.data(), out.data(), groups, split.get());
                qel::PolyphaseResampler::Process(buffer.data(), buffer.data(), groups, inPlace.get());
                ASSERT_EQ(heapCalls.GetCount(), 0u);
            }
            splitOut.insert(splitOut.end(), out.begin(), out.end());
            inPlaceOut.insert(inPlaceOut.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(groups) * up);
            done += groups;
        }

        ASSERT_EQ(splitOut.size(), reference.size());
        ASSERT_EQ(inPlaceOut.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i)
        {
            // Different block boundaries may round differently, so this comparison has a
            // tolerance. The in-place run uses the same boundaries as the split run and must match
            // it exactly.
            ASSERT_NEAR(splitOut[i], reference[i], 1e-5f) << "sample " << i;
            ASSERT_EQ(inPlaceOut[i], splitOut[i]) << "sample " << i;
        }
    }
}

TEST(PolyphaseResampler, InPlaceCallBeyondTheReserveStillWorks)
{
    const std::vector<float> x { 1.0f, 2.0f, 3.0f, 4.0f };
    auto twice = MakeResampler(2, 1, { 1.0f, 1.0f });
    // Room for one group only, while the call below passes four and must still give the output of
    // a call with separate buffers.
    qel::PolyphaseResampler::Reserve(twice.get(), 1);
    std::vector<float> buffer(8, 0.0f);
    std::copy(x.begin(), x.end(), buffer.begin());
    qel::PolyphaseResampler::Process(buffer.data(), buffer.data(), 4, twice.get());
    EXPECT_EQ(buffer, (std::vector<float> { 0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f, 4.0f }));
}

TEST(PolyphaseResampler, CreationWithMissingArgumentsLeavesTheHandleAlone)
{
    const float taps[] = { 1.0f, 1.0f };
    // A non-null marker that is compared but never dereferenced. Starting from null would not tell
    // an untouched handle from one that was set to null.
    auto* const sentinel = reinterpret_cast<qel::PolyphaseResampler*>(std::uintptr_t { 0x10 });
    qel::PolyphaseResampler* handle = sentinel;
    qel::PolyphaseResampler::Create(&handle, 2, 1, nullptr, 2);
    qel::PolyphaseResampler::Create(&handle, 0, 1, taps, 2);
    qel::PolyphaseResampler::Create(&handle, 2, 0, taps, 2);
    qel::PolyphaseResampler::Create(&handle, 2, 1, taps, 0);
    EXPECT_EQ(handle, sentinel);
    // With no handle to inspect, these two calls only have to return.
    qel::PolyphaseResampler::Create(nullptr, 2, 1, taps, 2);
    qel::PolyphaseResampler::Destroy(nullptr);
}
} // namespace
