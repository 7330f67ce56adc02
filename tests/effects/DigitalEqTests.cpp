// The Digital EQ: a new element saves its bands off, a bare document loads them on; band
// magnitudes per rate, the gain scale, transpose and key tracking, mid/side, channel selection,
// the generic ids.

#include "EffectTestKit.h"

#include "effects/filters/DigitalEq.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::digital_eq_tests
{

using namespace effect_test;

struct Band
{
    int band = 0; // 0 to 15
    int type = 6;
    int slope = 1;
    float freq = 1000.0f;
    float gain = 0.0f;
    int channels = 0;
};

struct Globals
{
    int stereoMode = 0;
    float transpose = 0.0f;
    float keyTracking = 0.0f;
    float overallGain = 0.0f;
    float gainScale = 1.0f;
};

std::shared_ptr<DigitalEq> MakeEq(std::initializer_list<Band> bands, const Globals& g = {})
{
    const auto& ids = DigitalEq::Ids();
    auto eq = std::make_shared<DigitalEq>();
    eq->SetIntParameter(ids.stereoMode, g.stereoMode);
    eq->SetFloatParameter(ids.transpose, g.transpose);
    eq->SetFloatParameter(ids.keyTracking, g.keyTracking);
    eq->SetFloatParameter(ids.overallGain, g.overallGain);
    eq->SetFloatParameter(ids.gainScale, g.gainScale);
    for (const auto& b : bands)
    {
        const auto& band = ids.bands[std::size_t(b.band)];
        eq->SetBoolParameter(band.enabled, true);
        eq->SetIntParameter(band.type, b.type);
        eq->SetIntParameter(band.slope, b.slope);
        eq->SetFloatParameter(band.freq, b.freq);
        eq->SetFloatParameter(band.gain, b.gain);
        eq->SetIntParameter(band.channels, b.channels);
    }
    return eq;
}

void ExpectUnchanged(EffectRig& rig)
{
    const auto noise = WhiteNoise(4096, 9);
    const auto out = rig.RenderAll(noise);
    for (const auto& channel : out)
        for (std::size_t i = 0; i < noise.size(); ++i)
            ASSERT_NEAR(channel[i], noise[i], 1e-6f) << "frame " << i;
}

// A new element has every band off and passes audio unchanged, and keeps them off through a save
// and a load; a stored document that leaves a band's switches out has that band on and shown.
TEST(DigitalEq, NewElementsSaveTheirBandsOffAndBareDocumentsLoadThemOn)
{
    const auto& ids = DigitalEq::Ids();
    auto fresh = std::make_shared<DigitalEq>();
    tinyxml2::XMLDocument saved;
    ElementSaveContext saveContext;
    fresh->SaveToXml(saved, saveContext);
    ASSERT_NE(saved.RootElement(), nullptr);
    auto reloaded = std::make_shared<DigitalEq>();
    auto bare = std::make_shared<DigitalEq>();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse("<DigitalEq Enabled2=\"0\" Visible2=\"0\"/>"), tinyxml2::XML_SUCCESS);
    ElementLoadContext context;
    ASSERT_TRUE(reloaded->LoadAndResolve(*saved.RootElement(), context, ElementLoadContext::currentLayout));
    ASSERT_TRUE(bare->LoadAndResolve(*document.RootElement(), context, ElementLoadContext::currentLayout));
    for (std::size_t b = 0; b < ids.bands.size(); ++b)
    {
        SCOPED_TRACE(testing::Message() << "band " << b + 1);
        const auto& band = ids.bands[b];
        for (const auto& eq : { fresh, reloaded })
        {
            EXPECT_FALSE(eq->GetBoolParameter(band.enabled));
            EXPECT_FALSE(eq->GetBoolParameter(band.visible));
        }
        EXPECT_EQ(bare->GetBoolParameter(band.enabled), b != 1);
        EXPECT_EQ(bare->GetBoolParameter(band.visible), b != 1);
    }
    for (const auto& eq : { fresh, reloaded })
    {
        EffectRig rig(eq, 48000.0f);
        ExpectUnchanged(rig);
    }
    // The bare document's bands are on: its default low passes at 1 kHz filter.
    EffectRig rig(bare, 48000.0f);
    const auto impulse = ImpulseResponse(rig, 24000);
    EXPECT_LT(MagnitudeDb(impulse, 8000.0, 48000.0), -60.0);
}

// Shelves reach the gain on their plateau and half of it at the band frequency; the peak reaches
// it at the frequency; orders 2 and 16 low passes are 3.01 dB down there. Band 9 carries it.
TEST(DigitalEq, BandResponsesAtEveryRate)
{
    struct Case
    {
        int type, slope;
        float gain;
        double at, expected, tolerance;
    };
    const Case cases[] = {
        { 4, 3, 9.0f, 20.0, 9.0, 0.1 },      { 4, 3, 9.0f, 1000.0, 4.5, 0.05 },
        { 4, 3, -12.0f, 20.0, -12.0, 0.1 },  { 5, 3, -12.0f, 12000.0, -12.0, 0.1 },
        { 5, 3, -12.0f, 1000.0, -6.0, 0.05 }, { 6, 3, 9.0f, 1000.0, 9.0, 0.05 },
        { 6, 7, -12.0f, 1000.0, -12.0, 0.05 }, { 6, 3, 9.0f, 20.0, 0.0, 0.1 },
        { 0, 1, 0.0f, 1000.0, -3.01, 0.02 },  { 0, 7, 0.0f, 1000.0, -3.01, 0.02 },
        { 1, 4, 0.0f, 1000.0, -3.01, 0.02 },  { 0, 0, 0.0f, 1000.0, -3.01, 0.02 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " type " << c.type << " slope " << c.slope << " gain "
                                            << c.gain << " at " << c.at);
            EffectRig rig(MakeEq({ { .band = 8, .type = c.type, .slope = c.slope, .gain = c.gain } }), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
            EXPECT_NEAR(MagnitudeDb(impulse, c.at, rate), c.expected, c.tolerance);
        }
}

// "GainScale" multiplies every band gain and "OverallGain": 0 flattens, -1 mirrors, 2 doubles.
TEST(DigitalEq, GainScaleMultipliesEveryGain)
{
    for (const float scale : { 0.0f, -1.0f, 2.0f, 1.0f })
    {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        EffectRig rig(MakeEq({ { .band = 0, .type = 6, .freq = 1000.0f, .gain = 6.0f } },
                             { .overallGain = -4.0f, .gainScale = scale }),
                      48000.0f);
        const auto impulse = ImpulseResponse(rig, 24000);
        EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, 48000.0), scale * 2.0, 0.05);
        EXPECT_NEAR(MagnitudeDb(impulse, 30.0, 48000.0), scale * -4.0, 0.05);
    }
}

// Transpose moves every band by octaves; key tracking follows the voice's note from key 60; the
// frequency is held at 0.499 of the rate.
TEST(DigitalEq, TransposeAndKeyTrackingMoveTheBands)
{
    struct Case
    {
        float transpose, tracking;
        int note;
        double cutoff;
    };
    const Case cases[] = { { 1.0f, 0.0f, 60, 2000.0 }, { -1.0f, 0.0f, 60, 500.0 }, { 0.0f, 1.0f, 72, 2000.0 },
                           { 0.0f, 1.0f, 48, 500.0 },  { 0.0f, -1.0f, 72, 500.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.transpose << " " << c.tracking << " " << c.note);
        auto eq = MakeEq({ { .band = 3, .type = 0, .slope = 3, .freq = 1000.0f } },
                         { .transpose = c.transpose, .keyTracking = c.tracking });
        EffectRig rig(eq, 48000.0f);
        rig.StartVoice(c.note);
        const auto impulse = ImpulseResponse(rig, 24000);
        EXPECT_NEAR(MagnitudeDb(impulse, c.cutoff, 48000.0), -3.01, 0.02);
    }

    auto top = MakeEq({ { .band = 0, .freq = 22000.0f } });
    EffectRig rig(top, 44100.0f);
    const auto* state = static_cast<const DigitalEqState*>(top->GetSharedState());
    EXPECT_NEAR(top->GetBandFrequency(*state, 0), 22000.0 / 44100.0, 1e-6);
    top->SetFloatParameter(DigitalEq::Ids().transpose, 1.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(top->GetBandFrequency(*state, 0)), 0.499f);
}

// A host that splits its blocks at every frame: a band's new design of the same type and slope
// loads 16 frames after the last one (the values of then), a new type at the next block.
TEST(DigitalEq, OneFrameBlocksLoadASameStructureDesignAtMostEvery16Frames)
{
    const auto noise = WhiteNoise(64, 5);
    const std::uint32_t oneFrame[] = { 1 };
    const auto& band = DigitalEq::Ids().bands[0];
    for (const bool newType : { false, true })
    {
        SCOPED_TRACE(newType ? "new type" : "new gain");
        // A peak of 0 dB passes its input: the first frame that differs took the new design.
        auto eq = MakeEq({ { .band = 0, .type = 6, .freq = 1000.0f, .gain = 0.0f } });
        EffectRig rig(eq, 48000.0f, 1);
        ChannelSignals head(1, std::vector<float>(noise.begin(), noise.begin() + 3));
        rig.Render(head, oneFrame);
        if (newType)
            eq->SetIntParameter(band.type, 0);
        else
            eq->SetFloatParameter(band.gain, 12.0f);
        ChannelSignals tail(1, std::vector<float>(noise.begin() + 3, noise.end()));
        rig.Render(tail, oneFrame);
        std::size_t first = 0;
        while (first < tail[0].size() && std::abs(tail[0][first] - noise[first + 3]) < 1e-4f)
            ++first;
        EXPECT_EQ(first + 3, newType ? 3u : 16u);
    }
}

// "M / S" encodes and decodes without loss; "Channels" 2 filters the side only (nothing on a
// mono output), 1 filters the left channel only in "L / R".
TEST(DigitalEq, MidSideAndChannelSelection)
{
    {
        EffectRig rig(MakeEq({}, { .stereoMode = 1 }), 48000.0f);
        ExpectUnchanged(rig);
    }
    {
        // Left and right alike: no side signal for the band to cut.
        EffectRig rig(MakeEq({ { .band = 2, .type = 0, .freq = 100.0f, .channels = 2 } }, { .stereoMode = 1 }),
                      48000.0f);
        ExpectUnchanged(rig);
    }
    {
        EffectRig rig(MakeEq({ { .band = 2, .type = 0, .freq = 100.0f, .channels = 2 } }), 48000.0f, 1);
        ExpectUnchanged(rig);
    }
    {
        EffectRig rig(MakeEq({ { .band = 2, .type = 6, .freq = 1000.0f, .gain = 6.0f, .channels = 1 } }), 48000.0f);
        ChannelSignals io(2, std::vector<float>(24000, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        rig.Render(io);
        EXPECT_NEAR(MagnitudeDb(io[0], 1000.0, 48000.0), 6.0, 0.05) << "left";
        EXPECT_NEAR(MagnitudeDb(io[1], 1000.0, 48000.0), 0.0, 0.01) << "right";
    }
}

// "Channels%1" names the output's speakers, or mid and side in "M / S" on a stereo output.
TEST(DigitalEq, ChannelTextsFollowTheLayoutAndMode)
{
    struct Case
    {
        std::uint32_t channels;
        int stereoMode;
        const char* one;
        const char* two;
    };
    const Case cases[] = { { 2, 0, "Left", "Right" }, { 2, 1, "Middle", "Side" }, { 1, 1, "Mono", "Mono" } };
    const auto& description = *ParameterRegistry::GetInstance().FindInt(DigitalEq::Ids().bands[4].channels);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, mode " << c.stereoMode);
        auto eq = MakeEq({}, { .stereoMode = c.stereoMode });
        EffectRig rig(eq, 48000.0f, c.channels);
        EXPECT_EQ(description.ValueToText(eq.get(), 0), String("All"));
        EXPECT_EQ(description.ValueToText(eq.get(), 1), String(c.one));
        EXPECT_EQ(description.ValueToText(eq.get(), 2), String(c.two));
    }
}

TEST(DigitalEq, GenericIdsFollowTheRegistrationOrder)
{
    const auto& ids = DigitalEq::Ids();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    auto shared = std::make_shared<DigitalEq>();
    auto& eq = *shared;
    EXPECT_EQ(eq.MapParameterId(base + 0), ids.stereoMode);
    EXPECT_EQ(eq.MapParameterId(base + 4), ids.gainScale);
    EXPECT_EQ(eq.MapParameterId(base + 5), ids.bands[0].enabled);
    EXPECT_EQ(eq.MapParameterId(base + 13), ids.bands[0].bandwidth);
    EXPECT_EQ(eq.MapParameterId(base + 127), ids.bands[13].freq);
    EXPECT_EQ(eq.MapParameterId(ids.bands[13].q), ids.bands[13].q);
    EffectRig rig(shared, 44100.0f);
    EXPECT_EQ(eq.GetTailSamples(), 44100u) << "one second";
}

} // namespace qel::digital_eq_tests
