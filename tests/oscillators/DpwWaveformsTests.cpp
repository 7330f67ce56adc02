// The band-limited drum waveforms: primed, they follow the naive shapes from the first sample; the
// triangle turns over only on a phase sum strictly above one; the pulse's eight-at-a-time render
// follows its sample-by-sample form and does not depend on the split into calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/oscillators/synth/DpwWaveforms.h"

namespace
{

constexpr float kDpwRate = 48000.0f;

TEST(DpwWaveforms, PrimedWaveformsFollowTheNaiveShapesAndTheTriangleTurnsOnlyPastOne)
{
    // 100 Hz at 48 kHz: after priming, each output lies within a few increments of the naive
    // waveform one sample back.
    qel::DpwSaw saw(100.0f, 0.3f, kDpwRate);
    saw.Prime();
    float phase = 0.3f;
    for (int i = 0; i < 400; ++i)
    {
        const float naive = 2.0f * phase - 1.0f;
        const float y = saw.NextSample();
        phase = std::fmod(phase + saw.increment, 1.0f);
        if (phase > 0.01f && phase < 0.99f)
        {
            ASSERT_NEAR(y, naive, 0.01f) << i;
        }
    }

    // A phase that lands exactly on 1 wraps without turning the arch over.
    qel::DpwTri tri(kDpwRate / 4.0f, 0.5f, kDpwRate);
    ASSERT_FLOAT_EQ(tri.increment, 0.5f);
    (void)tri.NextSample();
    EXPECT_EQ(tri.sign, 1.0f);
    EXPECT_EQ(tri.phase, 0.0f);
}

std::vector<float> RenderPulse(float hz, std::uint32_t frames, std::uint32_t split)
{
    qel::DpwPulse pulse(hz, 0.1f, kDpwRate, 0.5f);
    pulse.Prime();
    std::vector<float> out(frames);
    for (std::uint32_t i = 0; i < frames; i += split)
        pulse.Render(out.data() + i, std::min(split, frames - i));
    return out;
}

/** The primed pulse in double precision with exact phases: start + n x increment. */
std::vector<double> ExactPulse(const qel::DpwPulse& pulse, std::uint32_t frames)
{
    const double increment = pulse.increment * 0x1.0p-32;
    const double scale = pulse.GetScale();
    const double first = pulse.phase * 0x1.0p-32;
    const double second = static_cast<std::uint32_t>(pulse.phase + pulse.widthTurns) * 0x1.0p-32;
    const auto parabola = [&](double start, long n)
    {
        double p = start + static_cast<double>(n) * increment;
        p -= std::floor(p);
        return (2.0 * p - 1.0) * (2.0 * p - 1.0);
    };
    std::vector<double> out(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const long n = static_cast<long>(i) + 1;
        const double a = parabola(first, n) - parabola(first, n - 2);
        const double b = parabola(second, n) - parabola(second, n - 2);
        out[i] = (a - b) * 0.5 * scale;
    }
    return out;
}

TEST(DpwWaveforms, ThePulseRenderFollowsItsSampleBySampleForm)
{
    // Over a second, against exact phases: with the phase held exactly (an integer fraction of a
    // turn) both forms stay within a few roundings of the parabola times the differentiator's
    // scale (400 at 30 Hz; a phase kept as a rounded float sum was off by a few hundredths there).
    // The eight-at-a-time render and NextSample give the same values, for any split and when
    // NextSample carries on where a split render stopped.
    for (const float hz : {30.0f, 440.0f, 5000.0f, 19000.0f})
    {
        const auto frames = static_cast<std::uint32_t>(kDpwRate);
        const std::vector<float> whole = RenderPulse(hz, frames, frames);
        qel::DpwPulse reference(hz, 0.1f, kDpwRate, 0.5f);
        reference.Prime();
        const std::vector<double> exact = ExactPulse(reference, frames);
        double blockError = 0.0;
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            blockError = std::max(blockError, std::abs(whole[i] - exact[i]));
            ASSERT_EQ(reference.NextSample(), whole[i]) << hz << " Hz, frame " << i;
        }
        EXPECT_LE(blockError, 4e-7 * reference.GetScale()) << hz << " Hz";
        for (const std::uint32_t split : {1u, 5u, 8u, 31u, 32u})
            EXPECT_EQ(RenderPulse(hz, frames, split), whole) << hz << " Hz, split " << split;

        qel::DpwPulse mixed(hz, 0.1f, kDpwRate, 0.5f);
        mixed.Prime();
        std::vector<float> out(64);
        mixed.Render(out.data(), 13);
        for (std::uint32_t i = 13; i < 64; ++i)
            out[i] = mixed.NextSample();
        for (std::uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(out[i], whole[i]) << hz << " Hz, frame " << i;
    }
}

} // namespace
