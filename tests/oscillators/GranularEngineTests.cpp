// The single-stream grain engine: the shared generator's sequence and seeding, steady sums of
// overlapping and touching grains, transposition (spectral peak and clamps), the play-position
// bounds, grain copies across the source's ends, channel mapping, and the ring and guard limits
// that keep a grain from overwriting itself or reading stale frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/oscillators/sample/GrainShared.h"
#include "engine/oscillators/sample/GranularEngine.h"

namespace
{

using qel::GranularEngine;

constexpr double kGeTwoPi = 6.283185307179586;

/** An engine with its own buffers, prepared for maxGrain frames and blocks of maxBlock. */
struct GeRig
{
    GeRig(int maxGrain, int channels, int outputs, int maxBlock, double rate, float fill = 0.0f)
        : grainBuffer(GranularEngine::GrainBufferFloats(maxGrain, channels), fill),
          ring(static_cast<std::size_t>(GranularEngine::RingFrames(maxGrain, 0, maxBlock, 16.0)) * outputs, fill),
          out(static_cast<std::size_t>(outputs))
    {
        engine.Init(grainBuffer.data(), ring.data(), maxGrain, channels, outputs, 0, maxBlock, 16.0, rate);
    }

    /** Renders frames in blocks of block; returns each output channel. */
    std::vector<std::vector<float>> Render(int frames, int block)
    {
        for (auto& channel : out)
            channel.assign(static_cast<std::size_t>(frames), -99.0f);
        std::vector<float*> pointers(out.size());
        for (int done = 0; done < frames; done += block)
        {
            const int n = std::min(block, frames - done);
            for (std::size_t c = 0; c < out.size(); ++c)
                pointers[c] = out[c].data() + done;
            engine.Process(pointers.data(), n);
        }
        return out;
    }

    GranularEngine engine;
    std::vector<float> grainBuffer;
    std::vector<float> ring;
    std::vector<std::vector<float>> out;
};

double GePowerAt(const std::vector<float>& x, double frequency, double rate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        re += x[k] * std::cos(kGeTwoPi * frequency * static_cast<double>(k) / rate);
        im += x[k] * std::sin(kGeTwoPi * frequency * static_cast<double>(k) / rate);
    }
    return re * re + im * im;
}

} // namespace

TEST(GrainRandom, MinimalStandardSequenceAndSeeds)
{
    struct Case
    {
        std::uint32_t seed;
        std::uint32_t next;
    };
    const Case cases[] = {{1, 16807}, {16807, 282475249}, {282475249, 1622650073}, {1622650073, 984943658},
                          {0x7FFFFFFE, 0x7FFFFFFFu - 16807u}};
    for (const Case& c : cases)
        EXPECT_EQ(qel::grain::NextSeed(c.seed), c.next) << c.seed;

    // Seeds the rule never leaves are mapped to ones it runs from.
    EXPECT_EQ(qel::grain::UsableSeed(0), 1u);
    EXPECT_EQ(qel::grain::UsableSeed(0x7FFFFFFFu), 1u);
    GranularEngine::SetRandomSeed(0);
    const double first = GranularEngine::Draw();
    EXPECT_EQ(GranularEngine::GetRandomSeed(), 16807u);
    EXPECT_GT(first, -1.0);
    EXPECT_LT(first, 1.0);
}

TEST(GranularEngine, OverlappingTrianglesSumToTheGainAndPlainGrainsTouch)
{
    struct Case
    {
        double durationPeriods; // 0: the default, one period
        double fade;
        double gainDb;
    };
    const Case cases[] = {{2.0, 0.5, 0.0}, {2.0, 0.5, -6.0}, {0.0, 0.0, 0.0}};
    for (const Case& c : cases)
    {
        GeRig rig(4000, 1, 1, 64, 48000.0);
        const std::vector<float> dc(20000, 1.0f);
        rig.engine.SetSource(0, dc.data(), 20000, 1);
        rig.engine.SetLoopStart(0.0);
        rig.engine.SetLoopEnd(20000.0);
        rig.engine.SetSpeed(1.0);
        rig.engine.SetPeriod(300.0);
        if (c.durationPeriods > 0.0)
            rig.engine.SetGrainDuration(c.durationPeriods * 300.0);
        rig.engine.SetFadeIn(c.fade);
        rig.engine.SetFadeOut(c.fade);
        const double gain = rig.engine.SetGainDb(c.gainDb);
        const std::vector<float> out = rig.Render(6000, 37)[0];
        // The first grain rises alone; from the second onset on the sum is steady.
        for (std::size_t k = 300; k < out.size(); ++k)
            ASSERT_NEAR(out[k], gain, 1e-6) << "frame " << k << " duration " << c.durationPeriods;
    }
}

TEST(GranularEngine, TranspositionMovesTheSpectralPeakAndClamps)
{
    constexpr double rate = 44100.0;
    GeRig rig(22050, 1, 1, 64, rate);
    std::vector<float> sine(88200);
    for (std::size_t k = 0; k < sine.size(); ++k)
        sine[k] = static_cast<float>(std::sin(kGeTwoPi * 441.0 * static_cast<double>(k) / rate));
    rig.engine.SetSource(0, sine.data(), static_cast<int>(sine.size()), 1);
    rig.engine.SetLoopStart(0.0);
    rig.engine.SetLoopEnd(static_cast<double>(sine.size()));
    rig.engine.SetLoopMode(1);
    rig.engine.SetSpeed(1.0);
    rig.engine.SetPeriod(1102.5);
    rig.engine.SetGrainDuration(2205.0);
    EXPECT_DOUBLE_EQ(rig.engine.SetTranspose(1200.0), 2.0);
    std::vector<float> out = rig.Render(22050, 64)[0];
    out.erase(out.begin(), out.begin() + 4410);
    double bestPower = 0.0, best = 0.0;
    for (double f = 300.0; f <= 1500.0; f += 3.0)
        if (const double p = GePowerAt(out, f, rate); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    EXPECT_NEAR(best, 882.0, 4.0);
    EXPECT_LT(GePowerAt(out, 441.0, rate), bestPower * 0.01);

    EXPECT_DOUBLE_EQ(rig.engine.SetTranspose(4801.0), 16.0);
    EXPECT_DOUBLE_EQ(rig.engine.SetTranspose(-9000.0), 1.0 / 16.0);
    EXPECT_NEAR(rig.engine.SetTranspose(-1200.0), 0.5, 1e-12);
}

TEST(GranularEngine, PlayPositionBounds)
{
    struct Case
    {
        const char* what;
        int mode;
        double loopStart, loopEnd, position, speed;
        int frames;
        double expectedPosition, expectedSpeed;
    };
    const Case cases[] = {
        {"empty loop pins at its start", 1, 50.0, 50.0, 80.0, 1.0, 10, 50.0, 0.0},
        {"one-shot stays at the end", 0, 0.0, 100.0, 95.0, 1.0, 20, 100.0, 1.0},
        {"one-shot backwards stays at the start", 0, 0.0, 100.0, 5.0, -1.0, 20, 0.0, -1.0},
        {"loop wraps forward", 1, 0.0, 100.0, 95.0, 1.0, 20, 15.0, 1.0},
        {"loop wraps backward", 1, 10.0, 100.0, 15.0, -1.0, 20, 85.0, -1.0},
        {"ping-pong reflects at the end", 2, 0.0, 100.0, 97.0, 1.0, 6, 97.0, -1.0},
        {"ping-pong reflects at the start", 2, 0.0, 100.0, 2.0, -1.0, 5, 3.0, 1.0},
    };
    for (const Case& c : cases)
    {
        GeRig rig(100, 1, 1, 64, 48000.0);
        rig.engine.SetLoopMode(c.mode);
        rig.engine.SetLoopStart(c.loopStart);
        rig.engine.SetLoopEnd(c.loopEnd);
        rig.engine.SetPosition(c.position);
        rig.engine.SetSpeed(c.speed);
        rig.Render(c.frames, c.frames);
        EXPECT_NEAR(rig.engine.GetPlayPosition(), c.expectedPosition, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(rig.engine.GetSpeed(), c.expectedSpeed) << c.what;
    }

    // After a reflection the direction sign stays: a later forward speed keeps moving backwards.
    GeRig rig(100, 1, 1, 64, 48000.0);
    rig.engine.SetLoopMode(2);
    rig.engine.SetLoopEnd(100.0);
    rig.engine.SetPosition(97.0);
    rig.engine.SetSpeed(1.0);
    rig.Render(6, 6);
    rig.engine.SetSpeed(1.0);
    rig.Render(4, 4);
    EXPECT_NEAR(rig.engine.GetPlayPosition(), 93.0, 1e-9);
}

TEST(GranularEngine, GrainCopiesAcrossTheSourceEnds)
{
    // A ramp source, unit ratio, no fades: the output is the grain buffer itself.
    std::vector<float> ramp(200);
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k + 1);
    struct Case
    {
        const char* what;
        double position;
        int wrapFrame;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"before the start", -10.0, -1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}},
        {"past the end with a wrap frame", 195.0, 20, {196, 197, 198, 199, 200, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"past the end without one", 195.0, -1, {196, 197, 198, 199, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"wrap frame near the end", 195.0, 196, {196, 197, 198, 199, 200, 197, 198, 199, 200, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        GeRig rig(64, 1, 1, 64, 48000.0);
        rig.engine.SetSource(0, ramp.data(), 200, 1);
        rig.engine.SetWrapFrame(c.wrapFrame);
        rig.engine.SetPosition(c.position);
        rig.engine.SetPeriod(1000.0);
        rig.engine.SetGrainDuration(16.0);
        rig.engine.SetFadeIn(0.0);
        rig.engine.SetFadeOut(0.0);
        const std::vector<float> out = rig.Render(20, 20)[0];
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_FLOAT_EQ(out[k], c.expected[k]) << c.what << " frame " << k;
        EXPECT_FLOAT_EQ(out[16], 0.0f) << c.what;
    }
}

TEST(GranularEngine, SourceChannelsMapToTheOutputRows)
{
    struct Case
    {
        int sourceChannels, bufferChannels, outputs;
        std::vector<float> expected; // first frame of each output
    };
    const Case cases[] = {{1, 1, 2, {0.5f, 0.0f}}, {2, 1, 1, {0.5f}}, {2, 2, 2, {0.5f, -0.25f}}};
    for (const Case& c : cases)
    {
        std::vector<float> source(static_cast<std::size_t>(100 * c.sourceChannels));
        for (int k = 0; k < 100; ++k)
            for (int ch = 0; ch < c.sourceChannels; ++ch)
                source[static_cast<std::size_t>(k * c.sourceChannels + ch)] = ch == 0 ? 0.5f : -0.25f;
        GeRig rig(64, c.bufferChannels, c.outputs, 64, 48000.0);
        rig.engine.SetSource(0, source.data(), 100, c.sourceChannels);
        rig.engine.SetPeriod(1000.0);
        rig.engine.SetGrainDuration(32.0);
        rig.engine.SetFadeIn(0.0);
        rig.engine.SetFadeOut(0.0);
        const auto out = rig.Render(8, 8);
        for (std::size_t ch = 0; ch < c.expected.size(); ++ch)
            EXPECT_FLOAT_EQ(out[ch][4], c.expected[ch]) << c.sourceChannels << " -> " << c.outputs;
    }
}

TEST(GranularEngine, AVariedRatioNeverOutgrowsTheRing)
{
    // The seed whose next value is 1 draws almost -1: a full octave down on top of the lowest
    // transposition, a grain twice as long as the ring unless the varied ratio is clamped.
    std::uint64_t inverse = 1;
    for (std::uint64_t base = 16807, e = 0x7FFFFFFFull - 2; e != 0; e >>= 1, base = base * base % 0x7FFFFFFFull)
        if ((e & 1) != 0)
            inverse = inverse * base % 0x7FFFFFFFull;
    ASSERT_EQ(qel::grain::NextSeed(static_cast<std::uint32_t>(inverse)), 1u);

    GeRig rig(100, 1, 1, 64, 48000.0);
    const std::vector<float> dc(1000, 1.0f);
    rig.engine.SetSource(0, dc.data(), 1000, 1);
    rig.engine.SetPosition(100.0);
    rig.engine.SetPeriod(90000.0);
    rig.engine.SetGrainDuration(100.0);
    rig.engine.SetFadeIn(0.0);
    rig.engine.SetFadeOut(0.0);
    rig.engine.SetTranspose(-4800.0);
    rig.engine.SetPitchVariation(1200.0);
    GranularEngine::SetRandomSeed(static_cast<std::uint32_t>(inverse));
    const std::vector<float> out = rig.Render(4000, 64)[0];
    const auto sounding = std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    EXPECT_NEAR(static_cast<double>(sounding), 1600.0, 2.0);
    // The kernel overshoots a little at the grain's end; a grain over itself would reach 2.
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 1.1f);
}

TEST(GranularEngine, TheRingGrowsWithoutAChangeInTheOutput)
{
    // The ring first wraps early, at twice the longest grain, and grows when a grain needs more.
    // An engine made for short grains (an early length of 2,128 frames) switches to grains 16
    // times as long at a block of every phase of its early ring, so that some switches find frames
    // waiting past the early seam; it must sound exactly like one made for long grains, whose
    // early length already holds them, and neither may truncate a grain. The rows start as garbage.
    std::vector<float> noise(2 * 30000);
    std::uint32_t seed = 3;
    for (float& v : noise)
        v = static_cast<float>(qel::grain::DrawOf(seed = qel::grain::NextSeed(seed)));
    const auto render = [&](int maxGrain, int switchBlock)
    {
        GeRig rig(maxGrain, 2, 2, 64, 48000.0, 1.0e6f);
        rig.engine.SetSource(0, noise.data(), 30000, 2);
        rig.engine.SetLoopEnd(30000.0);
        rig.engine.SetLoopMode(1);
        rig.engine.SetSpeed(0.7);
        rig.engine.SetPeriod(331.0);
        rig.engine.SetGrainDuration(900.5);
        rig.engine.SetWindow(qel::grain::GetWindowTable(1), qel::grain::GetWindowTable(1), qel::grain::windowTableBits);
        std::vector<float> left(64), right(64), out;
        float* rows[2] = {left.data(), right.data()};
        for (int block = 0; block < switchBlock + 300; ++block)
        {
            if (block == switchBlock)
                rig.engine.SetTranspose(-4800.0);
            rig.engine.Process(rows, 64);
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
        return std::make_pair(out, rig.engine.GetRingLength());
    };
    for (int switchBlock = 100; switchBlock < 134; ++switchBlock)
    {
        const auto [grown, grownLength] = render(1000, switchBlock);
        const auto [roomy, roomyLength] = render(20000, switchBlock);
        EXPECT_EQ(grownLength, GranularEngine::RingFrames(1000, 0, 64, 16.0));
        EXPECT_EQ(roomyLength, 2 * (20000 + 64));
        ASSERT_EQ(grown.size(), roomy.size());
        for (std::size_t k = 0; k < grown.size(); ++k)
            ASSERT_EQ(grown[k], roomy[k]) << "switch at block " << switchBlock << " value " << k;
    }
}

TEST(GranularEngine, TheKernelReadsOnlyZerosPastAGrain)
{
    // Buffers start full of garbage: frames the kernel reads past the copied span must have been
    // zeroed, whatever the grain's length and phase.
    for (const double length : {10.0, 11.5, 63.0, 64.0})
    {
        GeRig rig(64, 1, 1, 64, 48000.0, 1.0e6f);
        const std::vector<float> silence(500, 0.0f);
        rig.engine.SetSource(0, silence.data(), 500, 1);
        rig.engine.SetPosition(100.3);
        rig.engine.SetPeriod(90000.0);
        rig.engine.SetGrainDuration(length);
        rig.engine.SetTranspose(-1000.0);
        const std::vector<float> out = rig.Render(400, 64)[0];
        for (std::size_t k = 0; k < out.size(); ++k)
            ASSERT_EQ(out[k], 0.0f) << "length " << length << " frame " << k;
    }
}

TEST(GranularEngine, AFixedSeedSourceReplaysExactly)
{
    GranularEngine::SetSeedSource([]() noexcept { return std::uint32_t{12345}; });
    std::vector<float> noise(20000);
    std::uint32_t seed = 7;
    for (float& v : noise)
        v = static_cast<float>(qel::grain::DrawOf(seed = qel::grain::NextSeed(seed)));
    const auto render = [&]
    {
        GeRig rig(4000, 1, 1, 64, 48000.0);
        rig.engine.SetSource(0, noise.data(), 20000, 1);
        rig.engine.SetLoopEnd(20000.0);
        rig.engine.SetLoopMode(1);
        rig.engine.SetSpeed(1.0);
        rig.engine.SetPeriod(240.0);
        rig.engine.SetJitter(0.5);
        rig.engine.SetPositionVariation(300.0);
        rig.engine.SetPitchVariation(300.0);
        return rig.Render(9000, 50)[0];
    };
    const std::vector<float> first = render();
    const std::vector<float> second = render();
    GranularEngine::SetSeedSource(nullptr);
    EXPECT_EQ(first, second);
    for (const float v : first)
        ASSERT_TRUE(std::isfinite(v));
}
