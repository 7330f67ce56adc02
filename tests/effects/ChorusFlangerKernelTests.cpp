// The analog chorus and flanger kernel measured from its output: the modulated delay it reads,
// no read of samples not yet written, a wet level that follows the feedback gain through 0, one
// ramp per 32-frame piece whatever the block size, and a clear that restores a new kernel.

#include "effects/modulation/ChorusFlangerKernel.h"
#include "effects/modulation/ChorusFlangerResampler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace qel::chorus_flanger_kernel_tests
{

using ChorusFlangerDsp::ChorusFlanger;

constexpr float kRate = 48000.0f;

/** A stereo kernel whose output is the wet signal alone: no dry path, no enhancement, no gain
    modulation or saturation, unit wet gain, the given delay, swing and feedback. */
std::unique_ptr<ChorusFlanger> WetOnly(float delaySeconds, float depthRatio, float rate, float feedback)
{
    auto k = std::make_unique<ChorusFlanger>();
    k->AttachResampler(&ChorusFlangerModel::Resampler::Shared());
    k->SetLowpassCutoff(50000.0f);
    k->SetHighpassCutoff(2000.0f);
    k->SetTransienceSpeed(100.0f);
    k->SetDryEnhancement(0.0f);
    k->SetWetEnhancement(0.0f);
    k->Prepare(2, 4096, kRate);
    k->dryGain = k->dryGainTarget = 0.0f;
    k->feedbackGain = k->feedbackGainTarget = feedback;
    auto& v = k->target[0];
    v = {delaySeconds, 1.0f, depthRatio, rate, 0.0f, 10.0f, 0.0f};
    k->current[0] = v;
    return k;
}

/** Channel 0's output for the input on both channels, in blocks of the given size. */
std::vector<float> Render(ChorusFlanger& k, const std::vector<float>& input, std::uint32_t block)
{
    std::vector<float> left = input;
    std::vector<float> right = input;
    for (std::size_t at = 0; at < input.size(); at += block)
    {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - at));
        float* channels[] = {left.data() + at, right.data() + at};
        k.Process(channels, n, channels);
    }
    return left;
}

std::vector<float> Tone(double frequency, std::size_t frames, bool cosine)
{
    std::vector<float> x(frames);
    const double w = 2.0 * std::numbers::pi * frequency / kRate;
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(0.5 * (cosine ? std::cos(w * static_cast<double>(i)) : std::sin(w * static_cast<double>(i))));
    return x;
}

TEST(ChorusFlangerKernel, DelayFollowsTheModulationLaw)
{
    // The wet signal at a tiny feedback is the conditioned input read D(t) samples back: the
    // phase of a tone, from a sine and a cosine run, against a run at depth 0 gives D(t),
    // unwrapped from a moment the swing passes 0 (frame 8000, a half period of 3 Hz).
    constexpr double frequency = 2000.0;
    constexpr float delay = 0.005f;
    constexpr float depth = 0.2f;
    constexpr float rate = 3.0f;
    constexpr std::size_t frames = 48000;
    const auto phaseOf = [&](float ratio)
    {
        auto a = WetOnly(delay, ratio, rate, 1.0e-4f);
        auto b = WetOnly(delay, ratio, rate, 1.0e-4f);
        const auto s = Render(*a, Tone(frequency, frames, false), 32);
        const auto c = Render(*b, Tone(frequency, frames, true), 32);
        std::vector<double> phase(frames);
        for (std::size_t i = 0; i < frames; ++i)
            phase[i] = std::atan2(static_cast<double>(s[i]), static_cast<double>(c[i]));
        return phase;
    };
    const auto reference = phaseOf(0.0f);
    const auto modulated = phaseOf(depth);
    const double w = 2.0 * std::numbers::pi * frequency / kRate;
    const double d = static_cast<double>(delay) * kRate;
    const double wr = static_cast<double>(static_cast<float>(rate * 6.2831855 / kRate));
    double worst = 0.0;
    double difference = 0.0;
    double previous = 0.0;
    for (std::size_t i = 8000; i < frames; ++i)
    {
        const double principal = reference[i] - modulated[i];
        double step = principal - previous;
        step -= 2.0 * std::numbers::pi * std::round(step / (2.0 * std::numbers::pi));
        if (i == 8000)
            step -= 2.0 * std::numbers::pi * std::round(principal / (2.0 * std::numbers::pi));
        difference += step;
        previous = principal;
        const double measured = d + difference / w;
        const double expected = d * (1.0 + depth * std::sin(wr * static_cast<double>(i)));
        worst = std::max(worst, std::fabs(measured - expected));
    }
    EXPECT_LT(worst, 0.01) << "samples";
}

TEST(ChorusFlangerKernel, ShortestDelaysReadOnlyWrittenSamples)
{
    // After 1024 frames, every ring sample not yet written holds a marker: the reader never
    // reaches one, at a delay of 0 and at a swing that reaches 0.
    struct Case
    {
        float delay, depthRatio, feedback;
    };
    for (const Case c : {Case{0.0f, 0.0f, 0.5f}, Case{0.0001f, 1.0f, 0.5f}, Case{0.00002f, 0.0f, 0.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.delay << " s, swing " << c.depthRatio << ", feedback " << c.feedback);
        auto k = WetOnly(c.delay, c.depthRatio, 7.0f, c.feedback);
        k->dryGain = k->dryGainTarget = 1.0f;
        Render(*k, Tone(1000.0, 1024, false), 32);
        for (int ch = 0; ch < 2; ++ch)
            std::fill(k->GetRingChannel(ch) + 1024, k->GetRingChannel(ch) + k->GetRingLength(), 1.0e6f);
        const auto out = Render(*k, Tone(1000.0, 8192, false), 32);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_LT(std::fabs(out[i]), 10.0f) << "frame " << i;
    }
}

TEST(ChorusFlangerKernel, WetLevelFollowsTheFeedbackGainThroughZero)
{
    const auto input = Tone(1500.0, 9600, false);
    const auto level = [&](float feedback)
    {
        auto k = WetOnly(0.003f, 0.1f, 1.0f, feedback);
        const auto out = Render(*k, input, 64);
        double sum = 0.0;
        for (std::size_t i = 4800; i < out.size(); ++i)
            sum += static_cast<double>(out[i]) * out[i];
        return std::sqrt(sum / 4800.0);
    };
    EXPECT_EQ(level(0.0f), 0.0) << "no fed-back part at 0";
    const double small = level(0.001f);
    const double ten = level(0.01f);
    EXPECT_GT(small, 0.0);
    EXPECT_NEAR(ten / small, 10.0, 0.5) << "the level is proportional to small gains, with no jump near 0";
}

TEST(ChorusFlangerKernel, GainRampsOncePerPieceAtAnyBlockSize)
{
    // Wet gain 1 -> 2: 5 per second, so 0.2 s, whether the host block is 16 or 512 frames.
    for (const std::uint32_t block : {16u, 32u, 512u, 4096u})
    {
        auto half = WetOnly(0.004f, 0.1f, 1.0f, 0.5f);
        Render(*half, Tone(1000.0, 64, false), 64);
        half->target[0].wetGain = 2.0f;
        Render(*half, std::vector<float>(4800, 0.0f), block);
        EXPECT_NEAR(half->current[0].wetGain, 1.5f, 1.0e-3f) << block << "-frame blocks: half way after 0.1 s";
        Render(*half, std::vector<float>(4800, 0.0f), block);
        EXPECT_NEAR(half->current[0].wetGain, 2.0f, 1.0e-6f) << "done after 0.2 s";
    }
}

TEST(ChorusFlangerKernel, ClearRestoresANewKernelWithoutAllocating)
{
    const auto input = Tone(700.0, 4096, false);
    auto fresh = WetOnly(0.01f, 0.2f, 2.0f, 0.6f);
    const auto first = Render(*fresh, input, 128);
    auto used = WetOnly(0.01f, 0.2f, 2.0f, 0.6f);
    Render(*used, Tone(300.0, 10000, true), 100);
    {
        test::ScopedAllocationCounter counter;
        used->Clear();
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    used->current[0] = used->target[0];
    EXPECT_EQ(Render(*used, input, 128), first);
}

} // namespace qel::chorus_flanger_kernel_tests
