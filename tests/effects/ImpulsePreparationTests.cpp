/*
 * Checks how PrepareImpulseResponse turns source channels into the impulse an engine uses:
 * cutting, fading, pre-delay, power scaling, width, damping and resampling. Most tests start from
 * Plain settings, change one field, and measure the result with Energy or Correlation or compare
 * it frame by frame with the source. The sources are generated rooms, or simple signals whose
 * result can be worked out by hand. The damping curve, the cut search and the generator are also
 * tested directly.
 */
#include "effects/delay-reverb/ImpulseGenerator.h"
#include "effects/delay-reverb/ImpulsePreparation.h"

#include "dsp/ResampleSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace qel::impulse_preparation_tests
{

using Channels = std::vector<std::vector<float>>;

// The length of the first channel is passed for all of them, so the channels must be equally long.
// The pointers refer into `source`, which outlives the call. An empty source is passed as 0
// channels of 0 frames.
Channels Prepare(const Channels& source, std::uint32_t rate, const ImpulsePreparationSettings& settings)
{
    std::vector<const float*> pointers;
    for (const auto& ch : source)
        pointers.push_back(ch.data());
    Channels out;
    PrepareImpulseResponse(static_cast<std::uint32_t>(source.size()), rate,
                           static_cast<std::uint32_t>(source.empty() ? 0 : source[0].size()), pointers.data(), out,
                           settings);
    return out;
}

Channels Room(std::uint32_t rate, float seconds, float decay, std::uint32_t channels = 2)
{
    GeneratedImpulseSettings g;
    g.sampleRate = rate;
    g.lengthSeconds = seconds;
    g.decaySeconds = decay;
    g.channels = channels;
    return GenerateDecayingNoiseImpulse(g);
}

// Sums the squares over [from, to), with `to` limited to the size, so the default reaches the end.
// A start beyond the end gives 0.
double Energy(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    double e = 0.0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i)
        e += static_cast<double>(v[i]) * v[i];
    return e;
}

// Cosine similarity with no mean removed: 1 for equal channels, -1 for inverted ones, near 0 for
// independent noise. `b` must be at least as long as `a`, and neither may be silent, or the
// division gives NaN.
double Correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        ab += static_cast<double>(a[i]) * b[i];
    return ab / std::sqrt(Energy(a) * Energy(b));
}

// Damping always runs, so "unchanged" means equal up to float rounding.
void ExpectSameFrames(const std::vector<float>& a, const std::vector<float>& b, std::size_t offset = 0)
{
    // `offset` is the number of extra frames that `a` has in front. A failed ASSERT leaves only
    // this helper, so the calling test goes on with its next check.
    ASSERT_EQ(a.size(), b.size() + offset);
    for (std::size_t i = 0; i < b.size(); ++i)
        ASSERT_NEAR(a[i + offset], b[i], 1e-6f) << i;
}

ImpulsePreparationSettings Plain(std::uint32_t rate)
{
    ImpulsePreparationSettings s;
    s.targetRate = rate;
    s.channelPairs = { 0, 1 };
    return s;
}

TEST(ImpulsePreparation, PlainSettingsKeepTheSourceFrames)
{
    const auto room = Room(48000, 0.5f, 0.3f);
    const auto out = Prepare(room, 48000, Plain(48000));
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
        ExpectSameFrames(out[c], room[c]);
}

TEST(ImpulsePreparation, CutLengthAndFadeShape)
{
    struct Case
    {
        std::size_t sourceLength;
        float time;
        bool windowAtFullLength;
        std::size_t length;
        bool faded;
    };
    // The length is the source length times the time, but at least 2: 96000 * 0.5 = 48000, while 1
    // * 0.1 and 1000 * 0 both give 2. A fade comes with a changed length, or at full length only
    // when windowAtFullLength asks for it.
    const Case cases[] = {
        { 96000, 0.5f, false, 48000, true }, { 96000, 1.0f, true, 96000, true }, { 96000, 1.0f, false, 96000, false },
        { 1, 0.1f, false, 2, true },         { 2, 0.1f, false, 2, false },       { 1000, 0.0f, false, 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sourceLength << " frames, time " << c.time);
        // A source of ones makes each output frame equal to the gain applied to it, so the fade
        // can be read directly.
        const Channels ones(1, std::vector<float>(c.sourceLength, 1.0f));
        auto s = Plain(48000);
        s.timeRatio = c.time;
        s.windowAtFullLength = c.windowAtFullLength;
        const auto out = Prepare(ones, 48000, s);
        ASSERT_EQ(out[0].size(), c.length);
        EXPECT_EQ(out[0][0], 1.0f);
        if (c.sourceLength < c.length)
        {
            EXPECT_EQ(out[0][1], 0.0f) << "missing source frames read as zeros";
        }
        else if (! c.faded)
        {
            EXPECT_EQ(out[0].back(), 1.0f);
        }
        // A result of two frames has no middle to measure, so the shape is checked only on the
        // long cases: never rising, half way down at the centre and practically zero at the end.
        if (c.faded && c.length > 100)
        {
            for (std::size_t i = 1; i < c.length; ++i)
                ASSERT_LE(out[0][i], out[0][i - 1]) << "fade rises at " << i;
            EXPECT_NEAR(out[0][c.length / 2], 0.5f, 1e-3f);
            EXPECT_LT(out[0].back(), 1e-8f);
        }
    }
}

TEST(ImpulsePreparation, PreDelayAddsLeadingSilence)
{
    const auto room = Room(44100, 0.2f, 0.1f);
    auto s = Plain(44100);
    s.preDelayMs = 50.0f;
    const auto out = Prepare(room, 44100, s);
    // 50 ms at 44,100 Hz is 2205 frames. They are added to the length, so the end of the room is
    // not pushed out.
    ASSERT_EQ(out[0].size(), room[0].size() + 2205);
    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ(Energy(out[c], 0, 2205), 0.0);
        ExpectSameFrames(out[c], room[c], 2205);
    }
}

TEST(ImpulsePreparation, NormalisedEnergyPerChannelIsOne)
{
    auto s = Plain(48000);
    s.normalisePower = true;
    for (std::uint32_t channels : { 1u, 2u, 4u })
    {
        const auto out = Prepare(Room(48000, 0.3f, 0.2f, channels), 48000, s);
        double total = 0.0;
        for (const auto& ch : out)
            total += Energy(ch);
        // The total is divided by the channel count, so it is the mean energy that must be one; a
        // single channel may lie above or below it.
        EXPECT_NEAR(total / channels, 1.0, 1e-4) << channels;
    }
    // Silence has no energy to scale by. A division by zero would leave NaN, which fails the
    // comparison with 0.
    const auto silent = Prepare(Channels(2, std::vector<float>(100, 0.0f)), 48000, s);
    EXPECT_EQ(Energy(silent[0]) + Energy(silent[1]), 0.0);
}

TEST(ImpulsePreparation, WidthMovesTheCorrelationOfThePair)
{
    const auto room = Room(48000, 0.3f, 0.5f);
    // The source pair must start almost uncorrelated, otherwise the sign measured below could come
    // from the room and not from the width.
    ASSERT_LT(std::abs(Correlation(room[0], room[1])), 0.05);
    struct Case
    {
        float width;
        bool trueStereo;
        std::vector<std::uint32_t> pairs;
        int sign; // of the output correlation; 0: channels unchanged
    };
    // Width acts only on a listed pair, without true stereo. The pair { 0, 2 } names a channel
    // that this two-channel room does not have, so nothing changes, just as with an empty list.
    const Case cases[] = {
        { 0.0f, false, { 0, 1 }, 0 },  { 1.0f, false, { 0, 1 }, -1 }, { -1.0f, false, { 0, 1 }, 1 },
        { 1.0f, true, { 0, 1 }, 0 },   { 1.0f, false, { 0, 2 }, 0 },   { 1.0f, false, {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " trueStereo " << c.trueStereo);
        auto s = Plain(48000);
        s.width = c.width;
        s.trueStereo = c.trueStereo;
        s.channelPairs = c.pairs;
        const auto out = Prepare(room, 48000, s);
        if (c.sign == 0)
        {
            ExpectSameFrames(out[0], room[0]);
            ExpectSameFrames(out[1], room[1]);
        }
        else
        {
            // Multiplying by the sign lets one check serve both directions: a correlation of -0.5
            // with sign -1 gives 0.5.
            EXPECT_GT(c.sign * Correlation(out[0], out[1]), 0.3);
        }
    }
}

TEST(ImpulsePreparation, DampingShortensOrLengthensTheTail)
{
    const auto room = Room(48000, 1.0f, 3.0f, 1);
    // Dividing by the total energy cancels any overall gain, so only the distribution over time
    // counts.
    const auto lateShare = [](const std::vector<float>& v) { return Energy(v, v.size() / 2) / Energy(v); };
    const double plain = lateShare(Prepare(room, 48000, Plain(48000))[0]);
    struct Case
    {
        float low, high;
        double minRatio, maxRatio; // late-half energy share against the undamped impulse
    };
    // The room falls by 20 dB over its 1 s, which leaves about 0.09 of the energy in the late
    // half. Negative damping must raise that share at least 5 times, to about 0.45; the share
    // cannot pass 1, so the limit of 1e9 is simply open.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.999, 1.001 }, { 1.0f, 1.0f, 0.0, 1e-3 }, { 0.0f, 1.0f, 0.0, 0.8 },
        { 0.1f, 0.1f, 0.0, 0.95 },    { -1.0f, -1.0f, 5.0, 1e9 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "low " << c.low << " high " << c.high);
        auto s = Plain(48000);
        s.lowDamping = c.low;
        s.highDamping = c.high;
        const auto out = Prepare(room, 48000, s);
        ASSERT_EQ(out[0].size(), room[0].size());
        const double ratio = lateShare(out[0]) / plain;
        EXPECT_GE(ratio, c.minRatio);
        EXPECT_LE(ratio, c.maxRatio);
        if (c.low == 0.0f && c.high == 0.0f)
        {
            ExpectSameFrames(out[0], room[0]);
        }
    }
}

TEST(ImpulsePreparation, DampingCurveShapes)
{
    constexpr std::size_t n = 1000;
    std::vector<float> curve(2 * n);
    MakeDampingCurve(curve, 0.0f);
    EXPECT_TRUE(std::all_of(curve.begin(), curve.end(), [](float v) { return v == 1.0f; }));

    MakeDampingCurve(curve, -1.0f);
    // The gain runs from 1 to about 16,300 at i = 970, so the ratio is compared: one absolute
    // tolerance could not suit both ends. The float factor comes first, which keeps i / n from
    // being an integer division.
    for (std::size_t i = 0; i < n; i += 97)
        EXPECT_NEAR(curve[n + i] / std::exp(10.0f * i / n), 1.0f, 1e-4f) << i;

    for (float a : { 0.1f, 0.5f, 1.0f })
    {
        MakeDampingCurve(curve, a);
        EXPECT_NEAR(curve[n], 1.0f, 0.01f) << a;
        for (std::size_t i = n + 1; i < 2 * n; ++i)
            ASSERT_LE(curve[i], curve[i - 1]) << a << " " << i;
        // The weakest setting only has to fall below 0.9 at the end, while the stronger ones must
        // be practically silent there.
        EXPECT_LT(curve.back(), a == 0.1f ? 0.9f : 1e-6f) << a;
    }
}

TEST(ImpulsePreparation, CutLengthSearch)
{
    // No channels at all and channels without frames both give 0.
    EXPECT_EQ(FindImpulseCutLength({}), 0u);
    EXPECT_EQ(FindImpulseCutLength(Channels(2)), 0u);

    // Loud only in the first window: that window and the silent one after it.
    Channels first(1, std::vector<float>(20 * 2048, 0.0f));
    std::fill(first[0].begin(), first[0].begin() + 2048, 0.5f);
    EXPECT_EQ(FindImpulseCutLength(first), 4096u);

    // Loud up to the end: everything.
    const Channels loud(1, std::vector<float>(5000, 0.25f));
    // The result counts whole windows of 2048 frames: 5000 frames touch three, giving 6144. It can
    // therefore exceed the impulse's length, and a caller must not use it as an index limit
    // unchecked.
    EXPECT_EQ(FindImpulseCutLength(loud), 6144u);

    // A 0.5 s RT60 over a -120 dB floor: the peaks fall below -70 dB after 0.58 s and the decay
    // meets the floor near 1 s; the cut lies a little beyond, far from the file's 2 s.
    auto room = Room(48000, 2.0f, 0.5f);
    for (auto& ch : room)
        for (std::size_t i = 0; i < ch.size(); ++i)
            ch[i] += (i % 2 == 0 ? 1e-6f : -1e-6f);
    const auto cut = FindImpulseCutLength(room);
    EXPECT_EQ(cut % 2048, 0u);
    // 27648 frames are 0.576 s and 64000 are 1.33 s. With whole windows the accepted cuts run from
    // 28672 to 63488.
    EXPECT_GE(cut, 27648u);
    EXPECT_LE(cut, 64000u);

    auto s = Plain(48000);
    s.optimiseLength = true;
    const auto out = Prepare(room, 48000, s);
    // The prepared impulse may be shorter than the cut, but its last frame must not be practically
    // zero.
    EXPECT_LE(out[0].size(), cut);
    EXPECT_GE(std::abs(out[0].back()), 1e-7f);
}

TEST(ImpulsePreparation, ResamplingKeepsDurationAndLevel)
{
    // A decaying 1 kHz tone, far from the converter's transition band.
    auto room = Room(44100, 1.0f, 0.4f);
    // Only the shape of the generated room is used; every frame is overwritten. The envelope falls
    // to e^-4, about 0.018, by the end, so the cut-off edge adds little energy.
    for (auto& ch : room)
        for (std::size_t i = 0; i < ch.size(); ++i)
            ch[i] = std::sin(2.0f * 3.14159265f * 1000.0f * i / 44100.0f) * std::exp(-4.0f * i / 44100.0f);
    const auto out = Prepare(room, 44100, Plain(48000));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(static_cast<double>(out[0].size()), 48000.0, 48.0);
    EXPECT_EQ(out[0].size(), out[1].size());
    // Energy per second is kept: the sum over frames grows with the rate.
    EXPECT_NEAR(Energy(out[0]) / Energy(room[0]), 48000.0 / 44100.0, 0.01);
}

// Many channels at a rate sharing no factor with the engine's (47,921 Hz into 48 kHz, a kernel of
// 384,000 taps): the converter's kernel is built at most once for the impulse, not once per
// channel, and every channel comes out as it would alone.
TEST(ImpulsePreparation, ManyChannelsAtAnOddRateBuildTheConverterOnce)
{
    Channels source(16, std::vector<float>(4, 0.0f));
    // Channels whose numbers share a remainder modulo 4 get the same signal: 0, 4, 8 and 12 all
    // have their pulse on frame 0.
    for (std::size_t c = 0; c < source.size(); ++c)
        source[c][c % 4] = 0.5f;
    // The counter covers the whole process, so only the difference counts. Zero builds are
    // accepted too.
    const auto before = SignalResampler::GetKernelBuildCount();
    const auto out = Prepare(source, 47921, Plain(48000));
    EXPECT_LE(SignalResampler::GetKernelBuildCount() - before, 1u);
    ASSERT_EQ(out.size(), source.size());
    // Exact equality shows that no state from one channel reaches the next through a shared
    // converter.
    for (std::size_t c = 4; c < source.size(); ++c)
        EXPECT_EQ(out[c], out[c % 4]) << c;
    // Rules out a result in which all channels are alike, which would satisfy the loop above.
    EXPECT_NE(out[0], out[1]);
}

TEST(ImpulseGenerator, DecaysBySixtyDecibelsOverItsDecayTime)
{
    const auto room = Room(48000, 2.0f, 1.0f);
    ASSERT_EQ(room.size(), 2u);
    ASSERT_EQ(room[0].size(), 96000u);
    EXPECT_EQ(room, Room(48000, 2.0f, 1.0f)) << "deterministic";
    // Both windows are 4800 frames long and lie 48000 apart, one decay time, so their energy ratio
    // is the decay itself. Starting at 0.1 s keeps the soft onset out, and the 1.5 dB allow for
    // the randomness of the noise.
    const double early = Energy(room[0], 4800, 9600);
    const double late = Energy(room[0], 52800, 57600); // 1 s later
    EXPECT_NEAR(10.0 * std::log10(early / late), 60.0, 1.5);
    EXPECT_EQ(room[0][0] != 0.0f, true);
    EXPECT_LT(std::abs(room[0][0]), 0.05f) << "soft onset";
}

} // namespace qel::impulse_preparation_tests
