// The 8-band equaliser: each band's response per rate (the shelves' doubled plateau pinned),
// bands beyond half the rate, setters that only store until the next block, the generic ids and
// older documents.

#include "EffectTestKit.h"

#include "effects/filters/FilterElementTypes.h"
#include "effects/filters/ParametricEQ.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::parametric_eq_tests
{

using namespace effect_test;

struct BandSetting
{
    int band; // 1 to 8
    float freq, q, gain;
};

std::shared_ptr<ParametricEQ> MakeEq(std::initializer_list<BandSetting> settings)
{
    auto eq = std::make_shared<ParametricEQ>();
    for (const auto& s : settings)
    {
        const auto& ids = ParametricEQ::Ids()[std::size_t(s.band - 1)];
        eq->SetBoolParameter(ids.enable, true);
        eq->SetFloatParameter(ids.freq, s.freq);
        eq->SetFloatParameter(ids.q, s.q);
        eq->SetFloatParameter(ids.gain, s.gain);
    }
    return eq;
}

TEST(ParametricEQ, FreshElementAndFlatBandsPassTheInput)
{
    const auto noise = WhiteNoise(4096, 9);
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig fresh(std::make_shared<ParametricEQ>(), rate);
        EXPECT_EQ(fresh.RenderMono(noise), noise);
        // Peaks and shelves switched on at 0 dB are not run.
        EffectRig flat(MakeEq({ { 2, 70.0f, 12.0f, 0.0f }, { 3, 180.0f, 0.7f, 0.0f }, { 7, 7400.0f, 12.0f, 0.0f } }),
                       rate);
        EXPECT_EQ(flat.RenderMono(noise), noise);
    }
}

TEST(ParametricEQ, BandResponses)
{
    struct Case
    {
        const char* what;
        BandSetting band;
        double at, db, tolerance;
    };
    const Case cases[] = {
        { "high-pass: the gain Q at its cut-off", { 1, 30.0f, 0.7f, 0.0f }, 30.0, -3.10, 0.05 },
        { "high-pass: second order, 12 dB an octave", { 1, 300.0f, 0.7071f, 0.0f }, 75.0, -24.1, 0.1 },
        // A = 10^(G/20): the plateau is twice the gain, the gain lies at the frequency.
        { "low shelf +6 dB Q 12 at 10 Hz", { 2, 70.0f, 12.0f, 6.0f }, 10.0, 12.0, 0.3 },
        { "low shelf +6 dB Q 12 at 70 Hz", { 2, 70.0f, 12.0f, 6.0f }, 70.0, 6.0, 0.05 },
        { "low shelf -10 dB at its frequency", { 2, 200.0f, 12.0f, -10.0f }, 200.0, -10.0, 0.05 },
        { "low shelf far above", { 2, 70.0f, 12.0f, 6.0f }, 5000.0, 0.0, 0.02 },
        { "peak 1 +6 dB at 180 Hz", { 3, 180.0f, 0.7f, 6.0f }, 180.0, 6.0, 0.02 },
        { "peak 4 -12 dB at 3900 Hz", { 6, 3900.0f, 4.0f, -12.0f }, 3900.0, -12.0, 0.02 },
        { "high shelf +6 dB at 7400 Hz", { 7, 7400.0f, 12.0f, 6.0f }, 7400.0, 6.0, 0.05 },
        { "high shelf far below", { 7, 7400.0f, 12.0f, 6.0f }, 100.0, 0.0, 0.02 },
        { "low-pass at 5 kHz: the gain Q", { 8, 5000.0f, 2.0f, 0.0f }, 5000.0, 6.02, 0.05 },
        { "low-pass passes 100 Hz", { 8, 5000.0f, 0.7f, 0.0f }, 100.0, 0.0, 0.01 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << ": " << c.what);
            EffectRig rig(MakeEq({ c.band }), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            EXPECT_NEAR(MagnitudeDb(impulse, c.at, rate), c.db, c.tolerance);
        }
}

TEST(ParametricEQ, AllBandsTogether)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(MakeEq({ { 1, 20.0f, 0.7f, 0.0f }, { 3, 180.0f, 2.0f, 6.0f }, { 5, 1870.0f, 2.0f, -6.0f },
                               { 8, 12000.0f, 0.7f, 0.0f } }),
                      rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
        EXPECT_NEAR(MagnitudeDb(impulse, 180.0, rate), 6.0, 0.1);
        EXPECT_NEAR(MagnitudeDb(impulse, 1870.0, rate), -6.0, 0.1);
    }
}

// 20 kHz at 32 kHz: the low-pass band passes everything, the high-pass band is silent.
TEST(ParametricEQ, BandsBeyondHalfTheRate)
{
    const auto noise = WhiteNoise(4096, 4);
    EffectRig lowpass(MakeEq({ { 8, 20000.0f, 12.0f, 0.0f } }), 32000.0f);
    EXPECT_EQ(lowpass.RenderMono(noise), noise);
    EffectRig highpass(MakeEq({ { 1, 17000.0f, 12.0f, 0.0f } }), 32000.0f);
    EXPECT_EQ(Peak(highpass.RenderMono(noise)), 0.0f);
    // At exactly half the rate the design stays just below it, stable.
    EffectRig edge(MakeEq({ { 7, 16000.0f, 12.0f, 20.0f }, { 8, 16000.0f, 12.0f, 0.0f } }), 32000.0f);
    const auto impulse = ImpulseResponse(edge, 32000);
    ASSERT_TRUE(AllFinite(impulse));
    EXPECT_LT(Peak(std::span(impulse).subspan(16000)), 1.0e-6f);
}

// Setters only store and raise the dirty flag; the design reaches the sections at the start of
// the next block, keeping their state.
TEST(ParametricEQ, SettersStoreUntilTheNextBlock)
{
    const auto eq = MakeEq({ { 3, 180.0f, 0.7f, 6.0f } });
    EffectRig rig(eq, 48000.0f);
    (void)rig.RenderMono(Sine(180.0, 48000.0, 512));
    const auto& state = *static_cast<const ParametricEQState*>(eq->GetSharedState());
    const BiquadDesign before = state.designs[2];
    eq->SetFloatParameter(ParametricEQ::Ids()[2].gain, -6.0f);
    EXPECT_EQ(state.designs[2].b0, before.b0);
    (void)rig.RenderMono(Sine(180.0, 48000.0, 32));
    const auto expected = ParametricEQ::DesignBand(ParametricEQState::peak, 48000.0, 180.0, -6.0, 0.7);
    EXPECT_DOUBLE_EQ(state.designs[2].b0, expected.b0);
    EXPECT_DOUBLE_EQ(state.designs[2].a1, expected.a1);
}

TEST(ParametricEQ, GenericIdsAndOldTypeNames)
{
    ParametricEQ eq;
    const auto& ids = ParametricEQ::Ids();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        { 0, ids[0].enable }, { 1, ids[0].freq }, { 2, ids[1].enable }, { 4, ids[1].gain },
        { 5, ids[1].q },      { 25, ids[6].q },   { 26, ids[7].enable }, { 27, ids[7].freq },
        { 28, base + 28 },
    };
    for (const auto& [generic, id] : cases)
        EXPECT_EQ(eq.MapParameterId(base + generic), id) << generic;

    RegisterBuiltInElementTypes({ &RegisterFilterElementTypes });
    for (const char* name : { "ParametricEQ", "Parametric", "EQ" })
        EXPECT_NE(std::dynamic_pointer_cast<ParametricEQ>(ElementFactory::Instance().Create(name)), nullptr) << name;
}

TEST(ParametricEQ, OlderDocuments)
{
    struct Case
    {
        const char* xml;
        int version;
        std::size_t band;
        float freq, q, gain;
        bool enabled;
    };
    const Case cases[] = {
        { R"(<ParametricEQ EQFreq0="100"/>)", ElementLoadContext::legacyLayout, 0, 100.0f, 0.2f, 0.0f, false },
        { R"(<ParametricEQ EQFreq0="100"/>)", ElementLoadContext::currentLayout, 0, 30.0f, 0.7f, 0.0f, false },
        { R"(<EQ EQFreq3="2000" EQQ3="3" EQGain3="-4" EQEnable3="1"/>)", ElementLoadContext::legacyLayout, 3, 2000.0f,
          3.0f, -4.0f, true },
        { R"(<Parametric Freq5="900" EQGain4="x" EQEnable4="0"/>)", ElementLoadContext::legacyLayout, 4, 900.0f, 0.2f,
          0.0f, false },
        { R"(<ParametricEQ Freq2="90" Q2="5" Enable2="1"/>)", ElementLoadContext::currentLayout, 1, 90.0f, 5.0f,
          0.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        ParametricEQ eq;
        ElementLoadContext context;
        ASSERT_TRUE(eq.LoadAndResolve(*document.RootElement(), context, c.version));
        const auto& ids = ParametricEQ::Ids()[c.band];
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(ids.freq), c.freq);
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(ids.q), c.q);
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(ids.gain), c.gain);
        EXPECT_EQ(eq.GetBoolParameter(ids.enable), c.enabled);
    }
}

// Channels run in pairs through one interleaved kernel, an odd last channel alone: every
// channel of a 3-channel bus gives exactly what a mono bus gives for its signal.
TEST(ParametricEQ, PairedChannelsMatchMonoExactly)
{
    const auto make = [] {
        return MakeEq({ { 1, 40.0f, 0.7f, 0.0f }, { 2, 90.0f, 6.0f, 5.0f }, { 4, 700.0f, 2.0f, -8.0f },
                        { 7, 6000.0f, 8.0f, 4.0f }, { 8, 12000.0f, 0.7f, 0.0f } });
    };
    ChannelSignals io { WhiteNoise(3000, 21), WhiteNoise(3000, 22), WhiteNoise(3000, 23) };
    const ChannelSignals input = io;
    EffectRig three(make(), 48000.0f, 3);
    three.Render(io);
    for (std::size_t c = 0; c < input.size(); ++c)
    {
        EffectRig mono(make(), 48000.0f, 1);
        ChannelSignals alone { input[c] };
        mono.Render(alone);
        for (std::size_t i = 0; i < alone[0].size(); ++i)
            ASSERT_EQ(io[c][i], alone[0][i]) << "channel " << c << " frame " << i;
    }
}

} // namespace qel::parametric_eq_tests
