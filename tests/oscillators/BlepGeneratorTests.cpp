// The band-limited step generator as audio: alias energy against a naive saw, block-size
// independence, exact inversion, hard sync at the master's fractional moment, the frequency
// ceiling, and the run-by-run renderer bit for bit against the per-sample form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdint>
#include <numbers>
#include <random>
#include <string_view>
#include <vector>

#include "engine/oscillators/synth/BlepGenerator.h"

namespace
{

using qel::BlepGenerator;
using qel::BlepSyncList;
using qel::BlepWaveform;

constexpr float kBlepRate = 48000.0f;

struct BlepVoice
{
    BlepWaveform waveform = BlepWaveform::saw;
    float frequency = 440.0f;
    float width = 0.5f;
    float startPhase = 0.0f;
    bool invert = false;
};

BlepGenerator MakeBlep(const BlepVoice& v, bool master = false)
{
    BlepGenerator g;
    g.Init(master);
    g.SetSampleRate(kBlepRate);
    g.waveform = static_cast<std::int32_t>(v.waveform);
    g.frequencyTarget = v.frequency;
    g.widthTarget = v.width;
    g.startPhase = v.startPhase;
    g.invert = v.invert;
    g.Reset(0x12345678u, 0x9ABCDEF0u);
    return g;
}

// Renders frames samples in blocks of blockSize; with a master, the master renders first into a
// scratch buffer and the generator follows its restarts.
std::vector<float> RenderBlep(BlepGenerator g, int frames, int blockSize, BlepGenerator* master = nullptr)
{
    std::vector<float> out(static_cast<std::size_t>(frames));
    std::vector<float> scratch(static_cast<std::size_t>(blockSize));
    BlepSyncList sync;
    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = std::min(blockSize, frames - start);
        if (master != nullptr)
            master->Render(scratch.data(), n, sync);
        g.Render(out.data() + start, n, sync);
    }
    return out;
}

// Energy in the bins that are not harmonics of the fundamental bin, relative to the fundamental,
// in dB. The signal must hold a whole number of periods.
double AliasToFundamentalDb(const std::vector<float>& x, int fundamentalBin)
{
    const int n = static_cast<int>(x.size());
    std::vector<std::complex<double>> twiddle(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        twiddle[static_cast<std::size_t>(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / n);
    double alias = 0.0;
    double fundamental = 0.0;
    for (int bin = 1; bin < n / 2; ++bin)
    {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += static_cast<double>(x[static_cast<std::size_t>(i)]) *
                   twiddle[static_cast<std::size_t>((static_cast<long>(bin) * i) % n)];
        const double power = std::norm(sum);
        if (bin == fundamentalBin)
            fundamental = power;
        else if (bin % fundamentalBin != 0)
            alias += power;
    }
    return 10.0 * std::log10(alias / fundamental);
}

TEST(BlepGenerator, SawAt5kHzKeepsItsAliasesFiftyDecibelsDownWhereTheNaiveSawDoesNot)
{
    // 4,800 samples hold exactly 500 periods of 5 kHz at 48 kHz: bin 500 is the fundamental.
    constexpr int settle = 480;
    constexpr int frames = 4800;
    const std::vector<float> rendered = RenderBlep(MakeBlep({ BlepWaveform::saw, 5000.0f }), settle + frames, 32);
    const std::vector<float> blep(rendered.begin() + settle, rendered.end());

    std::vector<float> naive(frames);
    double phase = 0.0;
    for (float& v : naive)
    {
        v = static_cast<float>(phase - 0.5);
        phase = std::fmod(phase + 5000.0 / kBlepRate, 1.0);
    }

    EXPECT_LT(AliasToFundamentalDb(blep, 500), -50.0);
    EXPECT_GT(AliasToFundamentalDb(naive, 500), -50.0);
}

TEST(BlepGenerator, OutputDoesNotDependOnTheBlockSize)
{
    const BlepVoice voices[] = {
        { BlepWaveform::saw, 1234.5f },
        { BlepWaveform::square, 3001.0f, 0.3f },
        { BlepWaveform::triangle, 777.0f, 0.2f },
        { BlepWaveform::sine, 440.0f, 0.5f, 0.25f },
        { BlepWaveform::noise, 440.0f },
        { BlepWaveform::pulse, 2500.0f, 0.1f },
        { BlepWaveform::square, 15000.0f, 0.05f },
    };
    constexpr int frames = 2000;
    for (const BlepVoice& v : voices)
    {
        const std::vector<float> reference = RenderBlep(MakeBlep(v), frames, 32);
        for (const int blockSize : { 1, 7, 31, 64 })
            EXPECT_EQ(RenderBlep(MakeBlep(v), frames, blockSize), reference)
                << "waveform " << static_cast<int>(v.waveform) << ", blocks of " << blockSize;

        // The same with the generator following a master's restarts.
        BlepGenerator referenceMaster = MakeBlep({ BlepWaveform::saw, 301.0f }, true);
        BlepGenerator follower = MakeBlep(v);
        follower.hardSync = true;
        const std::vector<float> synced = RenderBlep(follower, frames, 32, &referenceMaster);
        for (const int blockSize : { 1, 7, 31, 64 })
        {
            BlepGenerator master = MakeBlep({ BlepWaveform::saw, 301.0f }, true);
            EXPECT_EQ(RenderBlep(follower, frames, blockSize, &master), synced)
                << "synced waveform " << static_cast<int>(v.waveform) << ", blocks of " << blockSize;
        }
    }
}

TEST(BlepGenerator, InvertIsTheExactNegation)
{
    for (const BlepWaveform waveform : { BlepWaveform::saw, BlepWaveform::square, BlepWaveform::triangle,
                                         BlepWaveform::sine, BlepWaveform::noise, BlepWaveform::pulse })
    {
        const BlepVoice plain { waveform, 2345.0f, 0.3f, 0.1f };
        BlepVoice inverted = plain;
        inverted.invert = true;
        const std::vector<float> a = RenderBlep(MakeBlep(plain), 1000, 31);
        const std::vector<float> b = RenderBlep(MakeBlep(inverted), 1000, 31);
        bool exact = true;
        for (std::size_t i = 0; i < a.size(); ++i)
            exact = exact && b[i] == -a[i];
        EXPECT_TRUE(exact) << "waveform " << static_cast<int>(waveform);
    }
}

TEST(BlepGenerator, SyncedGeneratorRestartsAtTheMastersFractionalMoment)
{
    // A follower at the master's own frequency, started elsewhere in its period, locks onto the
    // master at its first restart (441 Hz: 108.84 samples a period, so every restart falls between
    // samples). Start phase 0.7 has passed its width point when the restart comes: the new period's
    // falling edge is still band-limited.
    const BlepVoice masterVoice { BlepWaveform::square, 441.0f };
    for (const float startPhase : { 0.3f, 0.7f })
    {
        BlepVoice followerVoice = masterVoice;
        followerVoice.startPhase = startPhase;
        BlepGenerator follower = MakeBlep(followerVoice);
        follower.hardSync = true;

        BlepGenerator master = MakeBlep(masterVoice, true);
        const std::vector<float> expected = RenderBlep(MakeBlep(masterVoice, true), 1000, 32);
        const std::vector<float> locked = RenderBlep(follower, 1000, 32, &master);
        double error = 0.0;
        for (std::size_t i = 200; i < expected.size(); ++i)
            error = std::max(error, static_cast<double>(std::abs(locked[i] - expected[i])));
        EXPECT_LT(error, 1e-4) << "start phase " << startPhase;

        // Without sync the two stay apart.
        const std::vector<float> free = RenderBlep(MakeBlep(followerVoice), 1000, 32);
        EXPECT_GT(std::abs(free[300] - expected[300]) + std::abs(free[350] - expected[350]), 0.5f);
    }
}

TEST(BlepGenerator, FrequencyAboveFourTenthsOfTheRateClamps)
{
    const auto render = [](float frequency) {
        return RenderBlep(MakeBlep({ BlepWaveform::saw, frequency }), 512, 32);
    };
    const std::vector<float> ceiling = render(0.4f * kBlepRate);
    EXPECT_EQ(render(0.45f * kBlepRate), ceiling);
    EXPECT_EQ(render(2.0f * kBlepRate), ceiling);
    EXPECT_NE(render(0.3f * kBlepRate), ceiling);
}

TEST(BlepGenerator, PitchSettingsActFromTheNextBlock)
{
    // A 375 Hz saw (128 samples a period) an octave up after 256 samples, by each of the four
    // pitch settings: 12 periods of 64 samples in the last 768 rather than 6 (counted by the drop
    // at each wrap).
    struct Case
    {
        const char* name;
        void (*apply)(BlepGenerator&);
    };
    const Case cases[] = {
        { "unchanged", [](BlepGenerator&) {} },
        { "octave", [](BlepGenerator& g) { g.octave = 1; } },
        { "coarse", [](BlepGenerator& g) { g.coarse = 12; } },
        { "fine", [](BlepGenerator& g) { g.fine = 1200.0f; } },
        { "pitch offset", [](BlepGenerator& g) { g.pitchOffset = 12.0f; } },
    };
    for (const Case& c : cases)
    {
        BlepGenerator g = MakeBlep({ BlepWaveform::saw, 375.0f });
        std::vector<float> out(1280);
        BlepSyncList sync;
        for (int start = 0; start < 256; start += 32)
            g.Render(out.data() + start, 32, sync);
        c.apply(g);
        for (int start = 256; start < 1280; start += 32)
            g.Render(out.data() + start, 32, sync);
        int drops = 0;
        for (std::size_t i = 513; i < out.size(); ++i)
            drops += out[i] - out[i - 1] < -0.3f && out[i - 1] - out[i - 2] > -0.3f ? 1 : 0;
        EXPECT_EQ(drops, c.name == std::string_view("unchanged") ? 6 : 12) << c.name;
    }
}

TEST(BlepGenerator, StartsAtTheWaveformsZeroCrossingOrWithABandLimitedEdge)
{
    // The naive signal arrives two samples late; a square from phase 0 rises through its step,
    // never jumping from 0 to +0.5 between two samples.
    const std::vector<float> square = RenderBlep(MakeBlep({ BlepWaveform::square, 100.0f }), 64, 32);
    float largestJump = 0.0f;
    for (std::size_t i = 1; i < square.size(); ++i)
        largestJump = std::max(largestJump, std::abs(square[i] - square[i - 1]));
    EXPECT_LT(largestJump, 0.35f);
    EXPECT_NEAR(square[40], 0.5f, 0.01f);

    for (const BlepWaveform waveform : { BlepWaveform::saw, BlepWaveform::triangle, BlepWaveform::sine })
    {
        const std::vector<float> out = RenderBlep(MakeBlep({ waveform, 100.0f }), 8, 8);
        EXPECT_NEAR(out[2], 0.0f, 1e-6f) << "waveform " << static_cast<int>(waveform);
        EXPECT_GT(std::abs(out[4]), 0.001f) << "waveform " << static_cast<int>(waveform);
    }
}

TEST(BlepGenerator, RunByRunRenderGivesThePerSampleFormsFloatsBitForBit)
{
    // Seeded random voices, each rendered by both forms side by side: a master and a generator
    // that may follow it, blocks of 1 to 300 samples (past a run chunk), and between blocks new
    // frequencies, widths, pitch offsets, waveforms (unknown codes too) and voice restarts.
    // 375 Hz and 3 kHz step by 1/128 and 1/16 exactly, so phases land on width points, on 1 and,
    // from start phases below 0, on 0 itself (a restart there). At a rate of 65,536 Hz,
    // 512 + 2^-9 Hz steps by 2^-7 + 2^-25: from 0.5 on every sum is a tie between two floats.
    constexpr std::uint32_t seed = 20261220;
    std::mt19937 rng(seed);
    const auto uniform = [&rng](float low, float high) { return std::uniform_real_distribution<float>(low, high)(rng); };
    const auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const float frequencies[] = { 0.0f,    1.0f,     27.5f,    375.0f,   440.0f,        1234.5f,
                                  3000.0f, 15000.0f, 19200.0f, 30000.0f, 512.001953125f };
    const auto frequency = [&] { return chance(0.3) ? uniform(20.0f, 20000.0f) : frequencies[pick(0, 10)]; };
    const auto width = [&] { return chance(0.5) ? uniform(0.0f, 1.0f) : 0.25f * static_cast<float>(pick(1, 2)); };
    const float startPhases[] = { 0.0f, 0.25f, -0.25f, -0.75f };

    for (int voice = 0; voice < 200; ++voice)
    {
        const auto waveform = static_cast<BlepWaveform>(1 + voice % 6);
        const BlepVoice settings { waveform, frequency(), width(),
                                   chance(0.5) ? uniform(-1.0f, 1.0f) : startPhases[pick(0, 3)], chance(0.3) };
        const float rate = voice % 4 == 3 ? 65536.0f : kBlepRate;
        BlepGenerator runs = MakeBlep(settings);
        runs.SetSampleRate(rate);
        runs.hardSync = chance(0.4);
        BlepGenerator masterRuns = MakeBlep({ BlepWaveform::saw, chance(0.3) ? 375.0f : uniform(30.0f, 8000.0f) }, true);
        masterRuns.SetSampleRate(rate);
        BlepGenerator samples = runs;
        BlepGenerator masterSamples = masterRuns;
        BlepSyncList syncRuns;
        BlepSyncList syncSamples;

        std::vector<float> outRuns(300);
        std::vector<float> outSamples(300);
        std::vector<float> masterOutRuns(300);
        std::vector<float> masterOutSamples(300);
        for (int block = 0; block < 40; ++block)
        {
            if (chance(0.2))
                runs.frequencyTarget = frequency();
            if (chance(0.2))
                runs.widthTarget = width();
            if (chance(0.15))
                runs.pitchOffset = chance(0.5) ? uniform(-24.0f, 36.0f) : 0.0f;
            if (chance(0.1))
                runs.fine = uniform(-50.0f, 50.0f);
            if (chance(0.03))
                runs.waveform = pick(0, 7);
            if (chance(0.05))
                runs.Reset(static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()));
            samples.frequencyTarget = runs.frequencyTarget;
            samples.widthTarget = runs.widthTarget;
            samples.pitchOffset = runs.pitchOffset;
            samples.fine = runs.fine;
            samples.waveform = runs.waveform;
            if (runs.restartPending)
                samples.Reset(runs.noiseA, runs.noiseB);

            const int n = chance(0.3) ? pick(1, 8) : pick(1, 300);
            masterRuns.Render(masterOutRuns.data(), n, syncRuns);
            masterSamples.RenderPerSample(masterOutSamples.data(), n, syncSamples);
            runs.Render(outRuns.data(), n, syncRuns);
            samples.RenderPerSample(outSamples.data(), n, syncSamples);
            ASSERT_EQ(std::memcmp(masterOutRuns.data(), masterOutSamples.data(), sizeof(float) * static_cast<std::size_t>(n)), 0)
                << "seed " << seed << ", voice " << voice << ", master, block " << block;
            ASSERT_EQ(std::memcmp(outRuns.data(), outSamples.data(), sizeof(float) * static_cast<std::size_t>(n)), 0)
                << "seed " << seed << ", voice " << voice << ", waveform " << runs.waveform << ", block " << block
                << " of " << n << (runs.hardSync ? ", synced" : "");
        }
    }
}

} // namespace
