// The Xpander filter: DC through every mode, the four-pole slope, the oversampled path against the
// same ladder at twice the rate, the half-band images, a switch of algorithm while sound plays,
// the default element at every rate, indexes out of their tables and older documents.

#include "EffectTestKit.h"

#include "dsp/Oversampler.h"
#include "effects/filters/FilterParameters.h"
#include "effects/filters/XpanderFilter.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace qel::xpander_filter_tests
{

using namespace effect_test;

constexpr int kLinear = 2;

struct Settings
{
    int mode = 3;
    float freq = 1000.0f;
    float q = 0.0f;
    int algorithm = 0;
    int distortion = kLinear;
    int oversampling = 1;
};

std::shared_ptr<XpanderFilter> MakeXpander(const Settings& s)
{
    const auto& ids = XpanderFilter::Ids();
    const auto& shared = RegisterFilterParameters();
    auto filter = std::make_shared<XpanderFilter>();
    filter->SetIntParameter(ids.mode, s.mode);
    filter->SetFloatParameter(shared.freq, s.freq);
    filter->SetFloatParameter(shared.q, s.q);
    filter->SetIntParameter(ids.algorithm, s.algorithm);
    filter->SetIntParameter(ids.distortionType, s.distortion);
    filter->SetIntParameter(ids.oversampling, s.oversampling);
    return filter;
}

const XpanderFilterState& StateOf(const XpanderFilter& filter)
{
    return *static_cast<const XpanderFilterState*>(filter.GetSharedState());
}

// Without resonance every stage settles to its input: DC leaves times the sum of the weights.
TEST(XpanderFilter, DcGainIsTheSumOfTheModeWeights)
{
    for (const float rate : kRates)
        for (const int algorithm : { 0, 1 })
            for (int mode = 0; mode < XpanderFilter::modeCount; ++mode)
            {
                const auto& entry = XpanderFilter::Modes()[std::size_t(mode)];
                SCOPED_TRACE(testing::Message() << RateName(rate) << " algorithm " << algorithm << " " << entry.name);
                EffectRig rig(MakeXpander({ .mode = mode, .algorithm = algorithm }), rate);
                const double sum = std::accumulate(entry.weights.begin(), entry.weights.end(), 0.0);
                EXPECT_NEAR(DcGain(rig, 0.1), sum, 1.0e-3);
            }
}

TEST(XpanderFilter, FourPoleLowPassFalls24DbPerOctave)
{
    for (const float rate : kRates)
        for (const int algorithm : { 0, 1 })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " algorithm " << algorithm);
            EffectRig rig(MakeXpander({ .freq = 500.0f, .algorithm = algorithm }), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 4));
            EXPECT_NEAR(MagnitudeDb(impulse, 20.0, rate), 0.0, 0.05);
            EXPECT_NEAR(MagnitudeDb(impulse, 3000.0, rate) - MagnitudeDb(impulse, 6000.0, rate), 24.0, 1.5);
        }
}

// At 48 kHz the oversampled ladder runs at 96 kHz: against the same ladder run at a rate of
// 96 kHz, the difference is the half-band pair's, flat to 18 kHz.
TEST(XpanderFilter, OversampledPathIsFlatTo18kHz)
{
    for (const int algorithm : { 0, 1 })
    {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm);
        EffectRig twice(MakeXpander({ .mode = 0, .freq = 20000.0f, .algorithm = algorithm }), 48000.0f);
        EffectRig native(MakeXpander({ .mode = 0, .freq = 20000.0f, .algorithm = algorithm, .oversampling = 0 }),
                         96000.0f);
        ASSERT_TRUE(StateOf(static_cast<const XpanderFilter&>(twice.Effect())).oversamplingActive);
        ASSERT_FALSE(StateOf(static_cast<const XpanderFilter&>(native.Effect())).oversamplingActive);
        const auto a = ImpulseResponse(twice, 4800);
        const auto b = ImpulseResponse(native, 9600);
        for (const double f : { 100.0, 1000.0, 5000.0, 10000.0, 15000.0, 18000.0 })
            EXPECT_NEAR(MagnitudeDb(a, f, 48000.0) - MagnitudeDb(b, f, 96000.0), 0.0, 0.1) << f << " Hz";
    }
}

// The half-band stages as the filter designs them at 48 kHz: a tone up to 18 kHz raised to 96 kHz
// leaves its image (at 48 kHz less the tone) below -80 dB.
TEST(XpanderFilter, HalfBandImagesStayBelow80Db)
{
    constexpr double rate = 48000.0;
    for (const double f : { 1000.0, 5000.0, 10000.0, 15000.0, 18000.0 })
    {
        Oversampler up;
        up.Design(20000.0 / rate, 80.0);
        const auto tone = Sine(f, rate, 24000, 0.5);
        std::vector<float> raised(2 * tone.size());
        up.Upsample(raised.data(), tone.data(), std::uint32_t(tone.size()), 1);
        const std::span<const float> settled(raised.data() + 8000, 38400);
        const double level = ToneAmplitude(settled, f, 2.0 * rate);
        const double image = ToneAmplitude(settled, rate - f, 2.0 * rate);
        EXPECT_LT(20.0 * std::log10(image / level), -80.0) << f << " Hz";
    }
}

// A new element (LP4 at 1 kHz, "Soft Sat" at 0 dB, algorithm "I") runs oversampled up to 48 kHz,
// 32 kHz included, where the half-band edge is held below what the stages can serve; a small
// signal passes at the shaper's output gain at 0 dB, 36 / 28.
TEST(XpanderFilter, DefaultElementAtEveryRate)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto filter = std::make_shared<XpanderFilter>();
        EffectRig rig(filter, rate);
        EXPECT_EQ(StateOf(*filter).oversamplingActive, true);
        EXPECT_EQ(StateOf(*filter).effectiveRate, 2.0f * rate);
        for (const double f : { 20.0, 4000.0 })
        {
            const auto in = Sine(f, rate, static_cast<std::size_t>(rate / 2), 0.01);
            const auto out = rig.RenderMono(in);
            ASSERT_TRUE(AllFinite(out));
            const std::span<const float> o(out), i(in);
            const double gainDb = 20.0 * std::log10(ToneAmplitude(o.last(o.size() / 2), f, rate) /
                                                    ToneAmplitude(i.last(i.size() / 2), f, rate));
            if (f < 1000.0)
            {
                EXPECT_NEAR(gainDb, 20.0 * std::log10(36.0 / 28.0), 0.05);
            }
            else
            {
                EXPECT_LT(gainDb, -40.0);
            }
        }
    }
}

// A sine through the resonant low-pass; the algorithm switches between two blocks. The stage
// values carry over, so the largest step between samples stays near that of the steady tone.
TEST(XpanderFilter, SwitchingTheAlgorithmMakesNoStep)
{
    constexpr float rate = 48000.0f;
    for (const int from : { 0, 1 })
    {
        SCOPED_TRACE(testing::Message() << "from algorithm " << from);
        const auto filter = MakeXpander({ .q = 0.5f, .algorithm = from, .distortion = 0 });
        EffectRig rig(filter, rate);
        const auto tone = Sine(220.0, rate, 48000, 0.3);
        const auto before = rig.RenderMono(tone);
        filter->SetIntParameter(XpanderFilter::Ids().algorithm, 1 - from);
        const auto after = rig.RenderMono(std::vector<float>(tone.begin(), tone.begin() + 4800));
        float steady = 0.0f;
        for (std::size_t n = before.size() / 2; n < before.size(); ++n)
            steady = std::max(steady, std::fabs(before[n] - before[n - 1]));
        float step = std::fabs(after[0] - before.back());
        for (std::size_t n = 1; n < 64; ++n)
            step = std::max(step, std::fabs(after[n] - after[n - 1]));
        EXPECT_LT(step, 1.5f * steady);
    }
}

// "I" held at full resonance rings down once the input stops, at 0.15 to 0.35 of the ladder's
// rate. The resonance compensation's fit put the linear ladder's loop gain beyond its own
// stability limit between 0.14 and 0.38 of its rate (4,000 Hz at 16 kHz: a pole at 1.0017),
// where the ringing grew without end.
TEST(XpanderFilter, AlgorithmOneAtFullResonanceRingsDown)
{
    struct Case
    {
        float rate, freq;
    };
    for (const auto [rate, freq] : { Case { 8000.0f, 4000.0f }, Case { 8000.0f, 2400.0f },
                                     Case { 8000.0f, 5600.0f }, Case { 44100.0f, 17640.0f } })
    {
        EffectRig rig(MakeXpander({ .mode = 3, .freq = freq, .q = 1.0f }), rate, 1);
        auto input = WhiteNoise(4096, 3, 0.5f);
        // Silence within the effect's tail of a second, so that the ladder keeps running.
        input.resize(input.size() + static_cast<std::size_t>(0.75f * rate), 0.0f);
        const auto output = rig.RenderMono(input);
        const float driven = Peak(std::vector<float>(output.begin(), output.begin() + 4096));
        const float late = Peak(std::vector<float>(output.end() - 1024, output.end()));
        EXPECT_LT(late, 1.0e-3f * driven) << rate << " Hz, cut-off " << freq << ": " << late / driven
                                          << " of the driven peak " << driven;
    }
}

// Two resonant cut-offs within an octave near the top of the range at 8 kHz (the ladder runs at
// twice the rate), alternated every other frame: "I"'s memories carry into the other ladder
// without gaining energy. Kept as they were, each switch pumped the linear ladder, to 108 times
// the louder cut-off held at Q 0.95. At Q 1 it came to 171 times while the ladder at 4,000 Hz was
// itself unstable (see above).
TEST(XpanderFilter, CloseCutOffsAlternatedEveryOtherFrameStayBounded)
{
    constexpr float rate = 8000.0f;
    constexpr std::array<float, 2> cutOffs { 4000.0f, 7000.0f };
    const auto make = [](float freq) {
        auto filter = MakeXpander({ .mode = 0, .freq = freq, .q = 1.0f });
        filter->SetFloatParameter(XpanderFilter::Ids().fat, 0.0f);
        return filter;
    };
    const auto noise = WhiteNoise(4096, 7, 0.5f);
    float held = 0.0f;
    for (const float freq : cutOffs)
    {
        EffectRig rig(make(freq), rate, 1);
        held = std::max(held, Peak(rig.RenderMono(noise)));
    }
    const auto filter = make(cutOffs[0]);
    EffectRig rig(filter, rate, 1);
    float automated = 0.0f;
    for (std::size_t n = 0; n < noise.size(); ++n)
    {
        filter->SetFloatParameter(RegisterFilterParameters().freq, cutOffs[n / 2 % 2]);
        automated = std::max(automated, Peak(rig.RenderMono({ noise[n] })));
    }
    EXPECT_LT(automated, 16.0f * held) << automated / held << " times the louder held (" << held << ")";
}

// A mode or shaper beyond its table (set directly, as an older document's value is) is held at
// the nearest entry instead of reading past the table or leaving the block unprocessed.
// Algorithm "I" with its cut-off at the top of the range and half resonance: the ladder holds the
// signal, not a ring at half its rate. Its one-sample-late loop had a gain above one there, so the
// ladder rang at the shaper's limit (stage signals of several hundred for an input of 0.5),
// unheard through the half-band stages until a new drive or algorithm let it out.
TEST(XpanderFilter, AlgorithmOneAtTheTopOfTheRangeDoesNotRing)
{
    Settings s;
    s.freq = 10000.0f;
    s.q = 0.6f;
    const auto filter = MakeXpander(s);
    EffectRig rig(filter, 8000.0f);
    float largest = 0.0f;
    const auto noise = WhiteNoise(8000, 4, 0.5f);
    for (std::size_t done = 0; done < noise.size(); done += 500)
    {
        rig.Feed(std::vector<float>(noise.begin() + std::ptrdiff_t(done), noise.begin() + std::ptrdiff_t(done + 500)));
        for (const float v : StateOf(*filter).channels[0].outputs)
            largest = std::max(largest, std::abs(v));
    }
    EXPECT_LT(largest, 2.0f);
}

// A new drive keeps the output where it was: the ladder's memories take the new level. Noise at
// +20 dB through the resonant ladder, then -20 dB: the memories of the loud drive, multiplied by
// the new output gain, came out nearly 60 times louder than the same settings held.
TEST(XpanderFilter, NewDriveKeepsTheOutputLevel)
{
    const auto& ids = XpanderFilter::Ids();
    Settings s;
    s.q = 0.9f;
    const auto filter = MakeXpander(s);
    filter->SetFloatParameter(ids.drive, 20.0f);
    EffectRig rig(filter, 44100.0f);
    rig.Feed(WhiteNoise(4410, 5, 0.5f));
    filter->SetFloatParameter(ids.drive, -20.0f);
    const float changed = Peak(rig.RenderMono(WhiteNoise(4410, 6, 0.5f)));
    const auto fresh = MakeXpander(s);
    fresh->SetFloatParameter(ids.drive, -20.0f);
    EffectRig held(fresh, 44100.0f);
    EXPECT_LT(changed, 2.0f * Peak(held.RenderMono(WhiteNoise(4410, 6, 0.5f))));
}

TEST(XpanderFilter, IndexesBeyondTheirTablesAreHeldInside)
{
    struct Case
    {
        int mode, distortion, sameMode, sameDistortion;
    };
    const Case cases[] = { { 99, 0, 36, 0 }, { -4, 1, 0, 1 }, { 3, 7, 3, 2 }, { 5, -1, 5, 0 } };
    const auto noise = WhiteNoise(4096, 8, 0.25f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.distortion);
        EffectRig odd(MakeXpander({ .mode = c.mode, .q = 0.7f, .distortion = c.distortion }), 44100.0f);
        EffectRig same(MakeXpander({ .mode = c.sameMode, .q = 0.7f, .distortion = c.sameDistortion }), 44100.0f);
        const auto out = odd.RenderMono(noise);
        ASSERT_NE(out, noise);
        EXPECT_EQ(out, same.RenderMono(noise));
    }
}

// With algorithm "I" at 48 kHz the ladder always runs oversampled, whatever the setting: a setting
// of "1x" asks for no new design each block, only when it changes.
TEST(XpanderFilter, OversamplingSettingRedesignsOnChangeOnly)
{
    const auto filter = MakeXpander({ .oversampling = 0 });
    EffectRig rig(filter, 48000.0f);
    rig.Feed(WhiteNoise(512, 1));
    const std::uint32_t updates = StateOf(*filter).updates;
    rig.Feed(WhiteNoise(512 * 20, 2));
    EXPECT_EQ(StateOf(*filter).updates, updates);
    filter->SetIntParameter(XpanderFilter::Ids().oversampling, 1);
    rig.Feed(WhiteNoise(512 * 4, 3));
    EXPECT_EQ(StateOf(*filter).updates, updates + 1);
}

TEST(XpanderFilter, OlderDistortionName)
{
    struct Case
    {
        const char* xml;
        int version;
        int type;
    };
    const Case cases[] = {
        { R"(<XpanderFilter DistorsionType="1"/>)", ElementLoadContext::legacyLayout, 1 },
        { R"(<XpanderFilter DistorsionType="2" DistortionType="0"/>)", ElementLoadContext::currentLayout, 2 },
        { R"(<XpanderFilter DistortionType="1"/>)", ElementLoadContext::currentLayout, 1 },
        { R"(<XpanderFilter DistorsionType="x"/>)", ElementLoadContext::legacyLayout, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto filter = std::make_shared<XpanderFilter>();
        ElementLoadContext context;
        ASSERT_TRUE(filter->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_EQ(filter->GetIntParameter(XpanderFilter::Ids().distortionType), c.type);
    }
}

} // namespace qel::xpander_filter_tests
