/*
 * Plays synthetic samples through the time-stretch engine and checks the length, frequency,
 * position and level of what comes out. Most tests use a rig that owns the engine, the sample, its
 * analysis and one voice, and whose play method seeks, sets region, stretch and pitch, and renders
 * blocks until the voice runs out. The looping and two-voice tests render a fixed number of blocks
 * instead. Expected values are worked out from the input, such as source frames times stretch.
 */
#include "dsp/stretch/OmegaEngine.h"
#include "dsp/stretch/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qel::vARuzur;
using namespace qel::vARuzur::test;

namespace
{

struct StretchRig
{
    // Declaration order matters: members are destroyed in reverse, so the voice goes before the
    // analysis it was created from, and both go before the sample data and the engine.
    OmegaEngineImpl engine;
    PlanarSample sample;
    std::unique_ptr<SampleInfo> info;
    std::unique_ptr<StretchVoice> voice;

    StretchRig(std::vector<float> source, float sampleRate, float outputRate, StretchSettings settings)
        : engine(256, sampleRate, 0.0f), sample({ std::move(source) }, sampleRate)
    {
        engine.CreateSampleInfo(info, sample.description, settings);
        engine.CreateVoice(voice, info.get(), outputRate);
    }

    /** Plays from start to end without a loop. */
    std::vector<float> Play(float stretch, float semitones, std::uint32_t start, std::uint32_t end, int block = 32)
    {
        engine.Seek(voice.get(), start, true);
        // Passing the end as the loop start too leaves an empty loop, so the voice stops at the
        // end instead of going round.
        engine.SetRegion(voice.get(), start, end, end);
        engine.SetStretch(voice.get(), stretch);
        engine.SetPitchShift(voice.get(), semitones);
        return StretchRenderToEnd(engine, *info, *voice, block, 1 << 22);
    }
};

const StretchSettings stretchSoloSettings { true, 37.1f, 1.0f, 0.0f };

} // namespace

// With stretch 1 and no pitch shift the engine must hand back the source itself, whatever the
// block size. Source frames 1000 to 40000 give 39,000 output frames: 1,218 blocks of 32 and a
// short one of 24, or exactly 390 blocks of 100 followed by an empty one.
TEST(StretchEngine, UnitStretchAndPitchReproduceTheInput)
{
    const auto tone = StretchTone(220.0, 44100.0, 44100);
    for (int block : { 32, 100, 256 })
    {
        StretchRig rig(tone, 44100.0f, 44100.0f, stretchSoloSettings);
        const auto out = rig.Play(1.0f, 0.0f, 1000, 40000, block);
        ASSERT_EQ(out.size(), 39000u);
        double worst = 0.0;
        // The last 32 frames are left out because the closing fade lowers them on purpose.
        for (std::size_t k = 0; k + 32 < out.size(); ++k)
            worst = std::max(worst, double(std::abs(out[k] - tone[1000 + k])));
        EXPECT_LT(worst, 1e-4) << "block " << block;
    }
}

TEST(StretchEngine, StretchChangesLengthAndPitchChangesFrequency)
{
    const double rate = 44100.0;
    const auto tone = StretchTone(220.0, rate, 44100);
    struct Case
    {
        float stretch, semitones, outputRate;
        double seconds, frequency;
    };
    // Each case plays one second of a 220 Hz tone. The last one, stretch 2 and an octave down at
    // 48,000 Hz, must give 96,000 frames at 110 Hz: stretch sets the duration, pitch sets the
    // frequency, and the output rate changes neither.
    for (const Case c : { Case { 2.0f, 0.0f, 44100.0f, 2.0, 220.0 }, Case { 0.5f, 0.0f, 44100.0f, 0.5, 220.0 },
             Case { 1.0f, 12.0f, 44100.0f, 1.0, 440.0 }, Case { 1.0f, 0.0f, 48000.0f, 1.0, 220.0 },
             Case { 2.0f, -12.0f, 48000.0f, 2.0, 110.0 } })
    {
        for (const auto settings : { stretchSoloSettings, StretchSettings {} })
        {
            StretchRig rig(tone, float(rate), c.outputRate, settings);
            const auto out = rig.Play(c.stretch, c.semitones, 0, 44100);
            EXPECT_NEAR(double(out.size()), c.seconds * c.outputRate, 2.0) << c.stretch << " " << c.semitones;
            // Measuring from one tenth to nine tenths of the output keeps the start and the
            // closing fade out of the estimate.
            const double f = StretchZeroCrossingFrequency(out, c.outputRate, out.size() / 10, out.size() * 9 / 10);
            EXPECT_NEAR(f, c.frequency, 0.005 * c.frequency) << c.stretch << " " << c.semitones << " at " << c.outputRate
                                                             << (settings.solo ? " solo" : "");
        }
    }
}

TEST(StretchEngine, ClicksStaySingleWhenStretched)
{
    const float rate = 44100.0f;
    std::vector<float> clicks(44100, 0.0f);
    const std::vector<std::size_t> at = { 5000, 16000, 27000, 38000 };
    for (std::size_t i = 0; i < clicks.size(); ++i)
        clicks[i] = 0.01f * float(std::sin(0.05 * double(i))); // a quiet bed for the analysis
    for (auto i : at)
        clicks[i] = 1.0f;
    StretchRig rig(clicks, rate, rate, {});
    const auto out = rig.Play(2.0f, 0.0f, 0, 44100);
    std::vector<std::size_t> peaks;
    // Loud samples within 200 frames of a recorded peak belong to the same click. A click sounded
    // again by a repeated segment farther away becomes an extra peak and breaks the count below.
    for (std::size_t k = 0; k < out.size(); ++k)
        if (std::abs(out[k]) > 0.5f && (peaks.empty() || k - peaks.back() > 200))
            peaks.push_back(k);
    ASSERT_EQ(peaks.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_NEAR(double(peaks[i]), 2.0 * double(at[i]), 0.01 * rate) << "click " << i;
}

TEST(StretchEngine, NonLoopingRangeEndsExactly)
{
    std::vector<float> dc(44100, 0.5f);
    for (float stretch : { 0.5f, 1.0f, 3.0f })
    {
        StretchRig rig(dc, 44100.0f, 44100.0f, stretchSoloSettings);
        const auto out = rig.Play(stretch, 0.0f, 2000, 30000);
        EXPECT_NEAR(double(out.size()), 28000.0 * stretch, 2.0) << stretch;
        // Sounding until the closing fade, which ends at silence (repeated segments use the
        // shaped windows, which add up to a little more than 1 at their junctions). When
        // stretched, the last source frames may run out up to about a period early.
        const auto tail = std::size_t(40 + 60 * stretch);
        // The tail left out is 70, 100 or 220 frames for the three stretches, so it covers the
        // 32-frame fade in each case.
        for (std::size_t k = 0; k + tail < out.size(); ++k)
            ASSERT_NEAR(out[k], 0.5f, 0.05f) << "stretch " << stretch << " frame " << k;
        EXPECT_LT(std::abs(out.back()), 0.01f);
        EXPECT_TRUE(rig.engine.IsFinished(rig.voice.get()));
    }
}

// SetStretch limits its value to 4, so this is the heaviest repetition a voice can be asked for,
// and the segments have the least room in the mixer.
TEST(StretchEngine, SmallestWindowsAtStretchFourOverwriteNoActiveSegment)
{
    const auto tone = StretchTone(330.0, 48000.0, 48000);
    for (const auto settings : { StretchSettings { false, 10.0f, 1.0f, 0.0f }, StretchSettings { true, 10.0f, 1.0f, 0.0f } })
    {
        StretchRig rig(tone, 48000.0f, 48000.0f, settings);
        const auto out = rig.Play(4.0f, 0.0f, 0, 48000, 256);
        EXPECT_NEAR(double(out.size()), 4.0 * 48000.0, 2.0);
        EXPECT_EQ(rig.voice->mixer.GetOverwriteCount(), 0u);
    }
}

TEST(StretchEngine, LoopedRegionPlaysOnAndSeekRules)
{
    const auto tone = StretchTone(220.0, 44100.0, 44100);
    StretchRig rig(tone, 44100.0f, 44100.0f, {});
    auto* v = rig.voice.get();
    rig.engine.SetRegion(v, 0, 0, 50000); // past the sample: whole sample
    // Starting from 1 lets the checks below tell a written 0 from an untouched variable.
    std::uint32_t s = 1, ls = 1, e = 1;
    rig.engine.GetRegion(v, s, ls, e);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(e, 44100u);
    rig.engine.SetRegion(v, 0, 10000, 20000);
    rig.engine.Seek(v, 20000, true); // at the end: restarts at the loop start
    EXPECT_EQ(rig.engine.GetPosition(v), 10000u);
    rig.engine.Seek(v, 20001, true); // past it: ignored
    EXPECT_EQ(rig.engine.GetPosition(v), 10000u);

    rig.engine.SetStretch(v, 8.0f);
    EXPECT_EQ(rig.engine.GetStretch(v), 4.0f);
    rig.engine.SetPitchShift(v, 30.0f);
    // The getter returns the request, while the ratio in use is limited: 30 semitones is
    // 2^(30/12), about 5.66, and is held at 4.
    EXPECT_EQ(rig.engine.GetPitchShift(v), 30.0f);
    EXPECT_EQ(v->pitchRatio, 4.0f);
    rig.engine.SetPitchShift(v, 0.0f);
    rig.engine.SetStretch(v, 1.0f);

    std::vector<float> buffer(256);
    float* out[] = { buffer.data() };
    double energy = 0.0;
    for (int block = 0; block < 400; ++block) // 100,000 frames through a 10,000-frame loop
    {
        rig.engine.Render(v, rig.info.get(), 256, out, 0);
        for (float x : buffer)
            energy += double(x) * x;
        ASSERT_GE(rig.engine.GetPosition(v), 10000u);
        ASSERT_LE(rig.engine.GetPosition(v), 20000u);
    }
    // A sine of amplitude 0.5 has a mean square of 0.25 / 2 = 0.125. Gaps or doubled segments at
    // the loop seam would pull the average away from it.
    EXPECT_NEAR(energy / (400.0 * 256.0), 0.125, 0.01); // a 0.5 sine all the way
}

// Four voices share one analysis in two pairs with equal settings, one of each pair rendered
// interleaved and the other planar. Equality is exact, so state leaking from one voice to another
// would show up.
TEST(StretchEngine, InterleavedRendersOfTwoVoicesMatchTheirPlanarRenders)
{
    std::vector<float> left = StretchTone(220.0, 44100.0, 20000), right = StretchTone(331.0, 44100.0, 20000);
    PlanarSample sample({ left, right }, 44100.0f);
    OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    std::unique_ptr<SampleInfo> info;
    engine.CreateSampleInfo(info, sample.description, {});
    ASSERT_NE(info, nullptr);
    std::unique_ptr<StretchVoice> a, b, pa, pb;
    for (auto* v : { &a, &b, &pa, &pb })
        engine.CreateVoice(*v, info.get(), 48000.0f);
    for (auto* v : { a.get(), pa.get() })
        engine.SetStretch(v, 1.5f);
    for (auto* v : { b.get(), pb.get() })
        engine.SetPitchShift(v, 5.0f);

    std::vector<float> interleavedA(2 * 300), interleavedB(2 * 300), planar0(300), planar1(300);
    float* planar[] = { planar0.data(), planar1.data() };
    for (int block = 0; block < 20; ++block)
    {
        // Voices of one analysis alternate, as the voices of a keygroup do.
        engine.RenderInterleaved(a.get(), info.get(), 300, interleavedA.data(), 0);
        engine.RenderInterleaved(b.get(), info.get(), 300, interleavedB.data(), 0);
        for (const auto& [voice, interleaved] : { std::pair { pa.get(), &interleavedA }, std::pair { pb.get(), &interleavedB } })
        {
            engine.Render(voice, info.get(), 300, planar, 0);
            for (int k = 0; k < 300; ++k)
            {
                ASSERT_EQ((*interleaved)[std::size_t(2 * k)], planar0[std::size_t(k)]) << block << " " << k;
                ASSERT_EQ((*interleaved)[std::size_t(2 * k + 1)], planar1[std::size_t(k)]) << block << " " << k;
            }
        }
    }
}
