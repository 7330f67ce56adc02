// The plucked-string model: in tune for the compensated loop filters, the decay time it is given
// before and after release, decay stretching that still decays and bypasses its share of the
// samples, two strings in Beating mode trading energy at the coupling rate, the longest period at
// the lowest notes, the group form against the frame loop, calls without excitation and the stretch
// choices' shares.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "engine/oscillators/synth/PluckString.h"

namespace
{

using qel::PluckStringModel;

constexpr float kStringRate = 48000.0f;

/** A model with its own memory, rendering mono or stereo chunks of 32 with nothing but the
    synthetic excitation. */
class StringRig
{
public:
    explicit StringRig(float rate = kStringRate) : memory(PluckStringModel::MemoryFloats(rate))
    {
        model.AttachMemory(memory.data(), rate);
        model.random.Seed(1);
    }

    void Start(float hz)
    {
        model.SetFrequency(hz);
        model.Begin(0.0f);
    }

    /** frames of output channel c (0 or 1). */
    std::vector<float> Render(std::size_t frames, std::uint32_t outputs = 1, std::size_t c = 0)
    {
        std::vector<float> out;
        float left[32];
        float right[32];
        float* channels[2] = {left, right};
        while (out.size() < frames)
        {
            std::fill(left, left + 32, 0.0f);
            std::fill(right, right + 32, 0.0f);
            model.RenderStrings(channels, 32, 1, outputs);
            out.insert(out.end(), channels[c], channels[c] + 32);
        }
        out.resize(frames);
        return out;
    }

    PluckStringModel model;

private:
    std::vector<float> memory;
};

double Rms(const std::vector<float>& v, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(count));
}

/** The period from the autocorrelation peak nearest `periods` periods of the expected length,
    refined by a parabola through its neighbours. */
double MeasuredPeriod(const std::vector<float>& v, double expected, int periods)
{
    const auto correlation = [&](long lag)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < v.size(); ++i)
            sum += static_cast<double>(v[i]) * v[i + static_cast<std::size_t>(lag)];
        return sum;
    };
    const auto centre = static_cast<long>(std::lround(expected * periods));
    long best = centre;
    for (long lag = centre - 3; lag <= centre + 3; ++lag)
        if (correlation(lag) > correlation(best))
            best = lag;
    const double a = correlation(best - 1);
    const double b = correlation(best);
    const double c = correlation(best + 1);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + offset) / periods;
}

TEST(PluckString, CompensatedLoopFiltersPlayInTune)
{
    for (const int decayType : {1, 2})
        for (const int note : {40, 52, 64, 76, 90})
        {
            StringRig rig;
            rig.model.decayType = decayType;
            rig.model.brightness = 1.0f;
            rig.model.hfBridgeLoss = 0.0f;
            const double hz = 440.0 * std::exp2((note - 69) / 12.0);
            rig.Start(static_cast<float>(hz));
            std::vector<float> out = rig.Render(24000);
            out.erase(out.begin(), out.begin() + 4000);
            const double expected = kStringRate / hz;
            const int periods = std::max(1, static_cast<int>(3000.0 / expected));
            const double cents = 1200.0 * std::log2(expected / MeasuredPeriod(out, expected, periods));
            EXPECT_LT(std::abs(cents), 2.0) << "DecayType " << decayType << " note " << note;
        }
}

TEST(PluckString, DecaysByTheDecayTimeAndGlidesToReleaseAfterNoteOff)
{
    // No high-frequency loss: the loop gain alone sets the decay, -60 dB per Decay seconds.
    StringRig rig;
    rig.model.decay = 1.0f;
    rig.model.release = 0.25f;
    rig.model.brightness = 1.0f;
    rig.model.hfBridgeLoss = 0.0f;
    rig.Start(220.0f);
    const std::vector<float> held = rig.Render(static_cast<std::size_t>(0.7f * kStringRate));
    const double heldDrop = 20.0 * std::log10(Rms(held, 4800, 4800) / Rms(held, 28800, 4800));
    EXPECT_NEAR(heldDrop, 30.0, 1.5);

    rig.model.Release();
    const std::vector<float> released = rig.Render(static_cast<std::size_t>(0.5f * kStringRate));
    // From 0.1 s after the note-off on, -60 dB per 0.25 s: 0.1 s apart is 24 dB.
    const double releasedDrop = 20.0 * std::log10(Rms(released, 4800, 2400) / Rms(released, 9600, 2400));
    EXPECT_NEAR(releasedDrop, 24.0, 1.5);
    EXPECT_EQ(rig.model.decayTime.GetValue(), 0.25f);
}

TEST(PluckString, StretchingEverySampleStillDecays)
{
    StringRig rig;
    rig.model.decay = 0.5f;
    rig.model.stretch = true;
    rig.model.stretchProb = 1.0f;
    rig.Start(220.0f);
    const std::vector<float> out = rig.Render(static_cast<std::size_t>(1.2f * kStringRate));
    const double drop = 20.0 * std::log10(Rms(out, 2400, 2400) / Rms(out, 48000, 2400));
    EXPECT_GT(drop, 80.0);
}

TEST(PluckString, StretchProbabilityMapsOntoTheShareOfBypassedSamples)
{
    // One string, and two in Beating coupling (run side by side): StretchProb 0 bypasses no
    // sample (the render of stretching off), 1 every one, 0.5 lies between.
    for (const int strings : {1, 2})
    {
        const auto render = [strings](bool stretch, float probability)
        {
            StringRig rig;
            rig.model.numStrings = strings;
            rig.model.couplingMode = 6;
            rig.model.decayType = 0;
            rig.model.brightness = 0.5f;
            rig.model.stretch = stretch;
            rig.model.stretchProb = probability;
            rig.Start(220.0f);
            return rig.Render(24000, 2);
        };
        const std::vector<float> plain = render(false, 0.0f);
        EXPECT_EQ(render(true, 0.0f), plain) << strings;
        const std::vector<float> all = render(true, 1.0f);
        const std::vector<float> half = render(true, 0.5f);
        const double plainLevel = Rms(plain, 19200, 4800);
        const double allLevel = Rms(all, 19200, 4800);
        const double halfLevel = Rms(half, 19200, 4800);
        // The loop filter at brightness 0.5 takes energy: bypassing it keeps more.
        // (About 1.07 and 1.18 apart after half a second.)
        EXPECT_GT(halfLevel, 1.03 * plainLevel) << strings;
        EXPECT_GT(allLevel, 1.08 * halfLevel) << strings;
    }
}

TEST(PluckString, StretchChoicesTakeTheirShareOfTheFramesForEachStringApart)
{
    // Frame by frame as the frame loop draws them: each string's share of stretched frames is
    // StretchProb, and the two strings choose independently (both at once about p^2 of the time).
    for (const float probability : {0.1f, 0.5f, 0.9f})
    {
        qel::PluckStretchLanes lanes;
        lanes.Seed(11, 12);
        const std::int32_t limit = qel::PluckStretchLanes::Limit(probability);
        constexpr int frames = 40000;
        int first = 0;
        int second = 0;
        int both = 0;
        for (int n = 0; n < frames; ++n)
        {
            bool one = false;
            bool two = false;
            lanes.NextFrame(limit, one, two);
            first += one ? 1 : 0;
            second += two ? 1 : 0;
            both += one && two ? 1 : 0;
        }
        EXPECT_NEAR(first / static_cast<double>(frames), probability, 0.01) << probability;
        EXPECT_NEAR(second / static_cast<double>(frames), probability, 0.01) << probability;
        EXPECT_NEAR(both / static_cast<double>(frames), probability * probability, 0.01) << probability;
    }
    EXPECT_EQ(qel::PluckStretchLanes::Limit(0.0f), 0);
    EXPECT_EQ(qel::PluckStretchLanes::Limit(1.0f), 1 << 24);
}

TEST(PluckString, BeatingStringsTradeEnergyAtTheCouplingRate)
{
    // Only string 1 is excited; the rotation hands its energy to string 2 and back, a full swap
    // every 1 / (2 x Coupling) seconds.
    for (const float rate : {1.0f, 2.0f})
    {
        StringRig rig;
        rig.model.numStrings = 2;
        rig.model.couplingMode = 6;
        rig.model.coupling = rate;
        rig.model.detune = 0.0f;
        rig.model.brightness = 1.0f;
        rig.model.hfBridgeLoss = 0.0f;
        rig.Start(220.0f);
        const auto frames = static_cast<std::size_t>(kStringRate / rate);
        float left[32];
        float right[32];
        float* channels[2] = {left, right};
        std::vector<float> one;
        std::vector<float> two;
        while (one.size() < frames)
        {
            std::fill(left, left + 32, 0.0f);
            std::fill(right, right + 32, 0.0f);
            rig.model.RenderStrings(channels, 32, 1, 2);
            for (int j = 0; j < 32; ++j)
            {
                one.push_back(0.5f * (left[j] + right[j]));
                two.push_back(0.5f * (left[j] - right[j]));
            }
        }
        const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * kStringRate) - 480; };
        const std::size_t quarter = at(0.25 / rate);
        const std::size_t half = at(0.5 / rate);
        EXPECT_GT(Rms(two, quarter, 960), 4.0 * Rms(one, quarter, 960)) << rate;
        EXPECT_GT(Rms(one, half, 960), 4.0 * Rms(two, half, 960)) << rate;
    }
}

TEST(PluckString, LowestNotesPlayTheLongestPeriodAndHighOnesStayFinite)
{
    for (const float rate : {48000.0f, 96000.0f})
    {
        StringRig rig(rate);
        rig.Start(1.0f);
        EXPECT_EQ(rig.model.period, std::ceil(rate * 0.12231221f) - 1.0f) << rate;
        rig.Start(8.1758f);
        EXPECT_EQ(rig.model.period, std::ceil(rate * 0.12231221f) - 1.0f) << rate;
        EXPECT_EQ(PluckStringModel::LineLength(rate), rate > 50000.0f ? 16384u : 8192u);
    }
    // Shorter than the filter delays: a negative integer delay wraps through the mask.
    StringRig high;
    high.model.decayType = 2;
    high.model.inharmonicity = 0.9f;
    high.Start(20000.0f);
    for (const float v : high.Render(4800))
        ASSERT_TRUE(std::isfinite(v));
}

TEST(PluckString, GroupsOfFourMatchTheFrameLoop)
{
    // The strings run four frames at a time while their delays rest at least four frames long
    // (runs of two, four or eight groups when longer);
    // the frame loop (framesOnly) is the reference. Each case renders 0.5 s, with a glide and a
    // note-off on the way, in chunks of 32 and in uneven chunks that leave frames short of a group.
    struct Case
    {
        int strings;
        int mode;
        int decayType;
        bool stretch;
        float harmonicRatio;
        float inharmonicity;
        float hz;
        float rate;
        std::uint32_t outputs;
    };
    const Case cases[] = {
        {1, 5, 0, false, 1.0f, 0.0f, 220.0f, 48000.0f, 1},   {1, 5, 1, true, 1.0f, 0.0f, 440.0f, 48000.0f, 2},
        {1, 5, 2, false, 2.0f, 0.3f, 110.0f, 96000.0f, 1},   {1, 5, 3, true, 1.0f, 0.5f, 1000.0f, 48000.0f, 1},
        {2, 4, 0, true, 1.0f, 0.0f, 220.0f, 48000.0f, 2},    {2, 4, 2, false, 1.0f, 0.2f, 330.0f, 48000.0f, 1},
        {2, 5, 0, false, 1.0f, 0.0f, 220.0f, 48000.0f, 2},   {2, 5, 1, true, 3.0f, 0.0f, 150.0f, 96000.0f, 1},
        {2, 6, 0, true, 1.0f, 0.0f, 220.0f, 48000.0f, 1},    {2, 6, 3, false, 1.0f, 0.4f, 60.0f, 48000.0f, 2},
        {2, 7, 2, true, 2.0f, 0.0f, 500.0f, 96000.0f, 2},    {2, 5, 2, true, 1.0f, 0.0f, 880.0f, 48000.0f, 1},
        // Short periods: runs of four groups (delays of 16 to 31 frames; longer ones run eight),
        // two (8 to 15), single groups (4 to 7), none (under 4).
        {2, 6, 0, true, 1.0f, 0.0f, 2000.0f, 48000.0f, 1},   {1, 5, 1, true, 1.0f, 0.0f, 2500.0f, 48000.0f, 2},
        {2, 5, 0, true, 1.0f, 0.0f, 4000.0f, 48000.0f, 2},   {1, 5, 1, false, 2.0f, 0.0f, 3000.0f, 48000.0f, 1},
        {2, 6, 0, true, 1.0f, 0.0f, 7500.0f, 48000.0f, 2},   {1, 5, 2, false, 1.0f, 0.0f, 11000.0f, 48000.0f, 1},
    };
    constexpr std::uint32_t uneven[] = {7, 32, 13, 1, 29, 4, 31, 18};
    for (const Case& k : cases)
    {
        const auto render = [&k, &uneven](bool framesOnly, bool unevenChunks)
        {
            std::vector<float> memory(PluckStringModel::MemoryFloats(k.rate));
            PluckStringModel model;
            model.AttachMemory(memory.data(), k.rate);
            model.random.Seed(7);
            model.framesOnly = framesOnly;
            model.numStrings = k.strings;
            model.couplingMode = k.mode;
            model.decayType = k.decayType;
            model.stretch = k.stretch;
            model.harmonicRatio = k.harmonicRatio;
            model.inharmonicity = k.inharmonicity;
            model.noiseVolume = 0.2f;
            model.coupling = 0.3f;
            model.decay = 3.0f;
            model.SetFrequency(k.hz);
            model.Begin(-6.0f);
            const auto frames = static_cast<std::size_t>(0.5f * k.rate);
            std::vector<float> out;
            float left[32];
            float right[32];
            float* channels[2] = {left, right};
            for (std::size_t chunk = 0; out.size() < frames; ++chunk)
            {
                if (out.size() >= frames / 4 && out.size() < frames / 4 + 32)
                {
                    model.SetFrequency(1.03f * k.hz);
                    model.UpdateDelays(false);
                }
                if (out.size() >= frames / 2 && ! model.released)
                    model.Release();
                const std::uint32_t n = unevenChunks ? uneven[chunk % std::size(uneven)] : 32;
                std::fill(left, left + 32, 0.0f);
                std::fill(right, right + 32, 0.0f);
                model.RenderStrings(channels, n, 1, k.outputs);
                for (std::uint32_t j = 0; j < n; ++j)
                    out.push_back(k.outputs > 1 ? left[j] + 0.5f * right[j] : left[j]);
            }
            return out;
        };
        const std::vector<float> reference = render(true, false);
        float peak = 0.0f;
        for (const float v : reference)
            peak = std::max(peak, std::abs(v));
        ASSERT_GT(peak, 0.01f) << "strings " << k.strings << " mode " << k.mode;
        for (const bool unevenChunks : {false, true})
        {
            const std::vector<float> groups = render(false, unevenChunks);
            const std::vector<float> frames = render(true, unevenChunks);
            float largest = 0.0f;
            for (std::size_t i = 0; i < reference.size(); ++i)
                largest = std::max(largest, std::abs(groups[i] - frames[i]));
            EXPECT_LT(largest, 1e-5f * peak) << "strings " << k.strings << " mode " << k.mode << " DecayType "
                                              << k.decayType << " " << k.hz << " Hz, uneven " << unevenChunks
                                              << ": " << largest / peak;
        }
    }
}

TEST(PluckString, CallsWithoutExcitationSoundAsCallsOverSilence)
{
    // Excitation channels 0: what the channels hold is ignored (here NaN), before and after the
    // synthetic excitation has died away and its conditioning has come to rest, and through a
    // glide; the values of calls of one excitation channel holding silence.
    struct Case
    {
        int strings;
        int mode;
        bool stretch;
        float noise;
        std::uint32_t outputs;
    };
    const Case cases[] = {{1, 5, false, 0.0f, 1}, {1, 5, true, 0.2f, 2}, {2, 6, true, 0.2f, 1}, {2, 5, false, 0.5f, 2}};
    constexpr std::uint32_t uneven[] = {7, 32, 13, 256, 1, 29, 100, 4, 31, 18};
    for (const Case& k : cases)
    {
        const auto render = [&k, &uneven](bool withoutExcitation)
        {
            std::vector<float> memory(PluckStringModel::MemoryFloats(kStringRate));
            PluckStringModel model;
            model.AttachMemory(memory.data(), kStringRate);
            model.random.Seed(3);
            model.numStrings = k.strings;
            model.couplingMode = k.mode;
            model.stretch = k.stretch;
            model.noiseVolume = k.noise;
            model.decay = 2.0f;
            model.SetFrequency(330.0f);
            model.Begin(-3.0f);
            constexpr std::size_t frames = 24000;
            std::vector<float> out;
            std::vector<float> left(256);
            std::vector<float> right(256);
            float* channels[2] = {left.data(), right.data()};
            for (std::size_t chunk = 0; out.size() < frames; ++chunk)
            {
                if (out.size() >= frames / 2 && out.size() < frames / 2 + 256)
                {
                    model.SetFrequency(300.0f);
                    model.UpdateDelays(false);
                }
                const std::uint32_t n = uneven[chunk % std::size(uneven)];
                const float fill = withoutExcitation ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
                std::fill(left.begin(), left.end(), fill);
                std::fill(right.begin(), right.end(), fill);
                model.RenderStrings(channels, n, withoutExcitation ? 0 : 1, k.outputs);
                for (std::uint32_t j = 0; j < n; ++j)
                    out.push_back(k.outputs > 1 ? left[j] + 0.5f * right[j] : left[j]);
            }
            return out;
        };
        const std::vector<float> overSilence = render(false);
        const std::vector<float> without = render(true);
        EXPECT_GT(Rms(overSilence, 20000, 4000), 1e-3) << k.strings << " strings, mode " << k.mode;
        // (Silence may be left out of the sums rather than added: within float rounding.)
        float largest = 0.0f;
        for (std::size_t i = 0; i < without.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(without[i])) << k.strings << " strings, mode " << k.mode << ", frame " << i;
            largest = std::max(largest, std::abs(without[i] - overSilence[i]));
        }
        EXPECT_LE(largest, 1e-6f) << k.strings << " strings, mode " << k.mode;
    }
}

} // namespace
