// The three-band base (crossover split and sum, ordering and clamping of the crossovers, the
// redesign without allocation, old attributes) and the three-band limiter on it (every band 262
// frames late, forwarded parameters reaching the right limiter, generic ids).

#include "EffectTestKit.h"

#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/Gain.h"
#include "effects/dynamics/ThreeBandLimiter.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace qel::three_band_limiter_tests
{

using namespace effect_test;

/** The base with no sub-elements: the bare crossover split and sum. */
class BareThreeBand : public ThreeBandFX
{
public:
    BareThreeBand() : ThreeBandFX("BareThreeBand", String())
    {
        InstallStates(std::make_unique<ThreeBandFXState>(*this), std::make_unique<ThreeBandFXState>(*this));
        ParameterInfoList<float> floats;
        AppendCrossoverParameters(floats);
        AddParameters("BareThreeBand", std::move(floats));
    }

    /** One call of the block routine on the shared state at a sub-block position. */
    void RunAt(RenderContext& context, std::uint32_t position, std::uint32_t frames, float* const* channels)
    {
        auto& state = *static_cast<ThreeBandFXState*>(GetSharedState());
        state.subBlockPosition = position;
        ProcessAudio(context, state, frames, channels, nullptr);
    }
};

/** The base with a gain element on each band. */
class BandGains : public ThreeBandFX
{
public:
    explicit BandGains(std::array<float, 3> volumes) : ThreeBandFX("BandGains", String())
    {
        InstallStates(std::make_unique<ThreeBandFXState>(*this), std::make_unique<ThreeBandFXState>(*this));
        ParameterInfoList<float> floats;
        AppendCrossoverParameters(floats);
        AddParameters("BandGains", std::move(floats));
        for (int b = 0; b < 3; ++b)
        {
            auto gain = std::make_shared<Gain>(String());
            gain->SetFloatParameter(Gain::VolumeId(), volumes[static_cast<std::size_t>(b)]);
            AddBandProcessor(b, std::move(gain));
        }
    }
};

std::shared_ptr<BareThreeBand> MakeBare(float lowMid = 250.0f, float midHigh = 2000.0f)
{
    auto effect = std::make_shared<BareThreeBand>();
    effect->SetFloatParameter(ThreeBandFX::Ids().lowMidFreq, lowMid);
    effect->SetFloatParameter(ThreeBandFX::Ids().midHighFreq, midHigh);
    return effect;
}

TEST(ThreeBandFX, CrossoverSumAtTheTableFrequencies)
{
    // The mid band is normalised at the centre of its edges; crossovers given the wrong way
    // round are ordered for the filters and silence the mid band.
    struct Case
    {
        float lowMid, midHigh;
        double frequency, minDb, maxDb;
    };
    for (const Case c : { Case { 250.0f, 2000.0f, 1000.0, -1.0, 1.0 }, Case { 250.0f, 2000.0f, 1125.0, -1.0, 1.0 },
                          Case { 3000.0f, 500.0f, 1225.0, -200.0, -6.0 } })
    {
        EffectRig rig(MakeBare(c.lowMid, c.midHigh), 44100.0f);
        const double db = SineGainDb(rig, c.frequency);
        EXPECT_GE(db, c.minDb) << c.lowMid << "/" << c.midHigh << " at " << c.frequency;
        EXPECT_LE(db, c.maxDb) << c.lowMid << "/" << c.midHigh << " at " << c.frequency;
    }
}

TEST(ThreeBandFX, ASilencedBandLeavesTheOtherTwo)
{
    // A band processor runs on its band only: the mid band at -inf dB leaves low + high, which
    // with the mid band alone makes up the whole sum.
    const auto noise = WhiteNoise(4096, 8, 0.3f);
    EffectRig bare(MakeBare(), 48000.0f);
    const auto all = bare.RenderMono(noise);
    EffectRig outerRig(std::make_shared<BandGains>(std::array { 1.0f, 0.0f, 1.0f }), 48000.0f);
    const auto outer = outerRig.RenderMono(noise);
    EffectRig middleRig(std::make_shared<BandGains>(std::array { 0.0f, 1.0f, 0.0f }), 48000.0f);
    const auto middle = middleRig.RenderMono(noise);
    EXPECT_GT(Rms(outer), 0.01);
    EXPECT_GT(Rms(middle), 0.01);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR(outer[i] + middle[i], all[i], 1.0e-6f) << i;
}

TEST(ThreeBandFX, ASubBlockIsWrittenAtItsPosition)
{
    // A call for frames 64 .. 127 of a 128-frame block writes the band sum there, as a call at
    // position 0 writes it at the start, and leaves frames 0 .. 63 alone.
    const auto noise = WhiteNoise(128, 12, 0.3f);
    const auto run = [&](std::uint32_t position) {
        std::array<std::vector<float>, 2> buffers { std::vector<float>(128, 7.0f), std::vector<float>(128, 7.0f) };
        for (auto& buffer : buffers)
            std::copy_n(noise.begin(), 64, buffer.begin() + position);
        std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
        Bus bus(static_cast<ChannelSetType>(2), 128, table.data());
        auto effect = MakeBare();
        effect->InitOutputBus(0, &bus);
        effect->Prepare(128, 48000.0f);
        RenderContext context;
        context.SetSampleRate(48000.0f);
        std::array<float*, 2> from { table[0] + position, table[1] + position };
        effect->RunAt(context, position, 64, from.data());
        effect->InitOutputBus(0, nullptr);
        return buffers[0];
    };
    const auto atStart = run(0);
    const auto atMiddle = run(64);
    for (std::size_t i = 0; i < 64; ++i)
    {
        ASSERT_EQ(atMiddle[i], 7.0f) << i;
        ASSERT_EQ(atMiddle[64 + i], atStart[i]) << i;
    }
    EXPECT_NE(atStart[10], noise[10]);
}

TEST(ThreeBandFX, CrossoversAtOrAboveHalfTheRateTakeTheSharedClamp)
{
    // At 32 kHz a 20 kHz crossover (and one at exactly 16 kHz) designs as the clamp helper's
    // highest frequency does: the outputs are identical and finite.
    const auto noise = WhiteNoise(4000, 5, 0.5f);
    EffectRig clamped(MakeBare(250.0f, 15680.0f), 32000.0f);
    const auto expected = clamped.RenderMono(noise);
    ASSERT_TRUE(AllFinite(expected));
    for (const float high : { 16000.0f, 20000.0f })
    {
        EffectRig rig(MakeBare(250.0f, high), 32000.0f);
        EXPECT_EQ(rig.RenderMono(noise), expected) << high;
    }
}

TEST(ThreeBandFX, CrossoversThatMeetOnceClampedSilenceTheMidBand)
{
    // At 32 kHz 16 kHz and 20 kHz both clamp to one edge: no band-pass between them, so the
    // output is the low and high bands only, finite, as with the crossovers set equal.
    const auto noise = WhiteNoise(4000, 6, 0.5f);
    EffectRig equal(MakeBare(20000.0f, 20000.0f), 32000.0f);
    const auto expected = equal.RenderMono(noise);
    EffectRig rig(MakeBare(16000.0f, 20000.0f), 32000.0f);
    const auto out = rig.RenderMono(noise);
    ASSERT_TRUE(AllFinite(out));
    EXPECT_EQ(out, expected);
}

TEST(ThreeBandFX, AFrequencySetLaterRedesignsWithoutAllocating)
{
    // Set before prepare: used by the first design. Set while running: redesigned at the next
    // block on the audio thread, with no allocation, as a fresh element at that setting would
    // sound once its filters settle.
    const auto tone = Sine(3000.0, 44100.0, 8192, 0.25);
    EffectRig fresh(MakeBare(250.0f, 8000.0f), 44100.0f);
    const auto expected = fresh.RenderMono(tone);

    const auto effect = MakeBare();
    EffectRig rig(effect, 44100.0f);
    rig.Feed(tone);
    effect->SetFloatParameter(ThreeBandFX::Ids().midHighFreq, 8000.0f);
    ChannelSignals io(2, tone);
    EXPECT_EQ(rig.Render(io), 0u);
    for (std::size_t i = 4096; i < io[0].size(); ++i)
        ASSERT_NEAR(io[0][i], expected[i], 1.0e-4f) << i;
}

TEST(ThreeBandFX, OldCrossoverAttributesOnlyForTheOldLayout)
{
    for (const int version : { ElementLoadContext::legacyLayout, 1 })
    {
        auto effect = MakeBare();
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(R"(<BareThreeBand Band1_2="500" Band2_3="x"/>)"), tinyxml2::XML_SUCCESS);
        EXPECT_TRUE(effect->ReadProperties(*document.RootElement(), version));
        EXPECT_EQ(effect->GetFloatParameter(ThreeBandFX::Ids().lowMidFreq),
                  version == ElementLoadContext::legacyLayout ? 500.0f : 250.0f);
        EXPECT_EQ(effect->GetFloatParameter(ThreeBandFX::Ids().midHighFreq), 2000.0f);
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(MakeBare()->MapParameterId(base + 1), ThreeBandFX::Ids().midHighFreq);
}

//==================================================================================================

TEST(ThreeBandLimiter, EveryBandIsTheLimitersDelayLate)
{
    // Within full scale each limiter only delays: the output is the bare split and sum 262
    // frames late, exactly, at every rate and with the mid band silenced.
    for (const auto& [lowMid, midHigh] : { std::pair { 250.0f, 2000.0f }, std::pair { 3000.0f, 500.0f } })
        for (const float rate : kRates)
        {
            const auto noise = WhiteNoise(3000, 9, 0.3f);
            EffectRig bare(MakeBare(lowMid, midHigh), rate);
            const auto split = bare.RenderMono(noise);
            auto effect = std::make_shared<ThreeBandLimiter>();
            effect->SetFloatParameter(ThreeBandFX::Ids().lowMidFreq, lowMid);
            effect->SetFloatParameter(ThreeBandFX::Ids().midHighFreq, midHigh);
            EffectRig rig(effect, rate);
            EXPECT_EQ(effect->GetLatencySamples(), 262u);
            const auto out = rig.RenderMono(noise);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], i < 262 ? 0.0f : split[i - 262]) << RateName(rate) << " frame " << i;
        }
}

TEST(ThreeBandLimiter, ForwardedParametersReachOnlyTheirBandsLimiter)
{
    const auto& own = ThreeBandLimiter::Ids();
    const auto& limiter = BrickwallLimiter::Ids();
    ThreeBandLimiter effect;
    for (std::size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ(effect.GetFloatParameter(own.threshold[b]), 0.0f);
        EXPECT_EQ(effect.GetFloatParameter(own.margin[b]), 0.0f);
        EXPECT_EQ(effect.GetFloatParameter(own.release[b]), 100.0f);
        EXPECT_EQ(effect.GetFloatParameter(own.mix[b]), 1.0f);
    }
    effect.SetFloatParameter(own.release[1], 250.0f);
    EXPECT_EQ(effect.GetFloatParameter(own.release[1]), 250.0f);
    for (int b = 0; b < 3; ++b)
    {
        auto& band = *effect.GetBandProcessors(b)[0];
        EXPECT_EQ(band.GetName(), String(("BrickwallLimiter" + std::to_string(b)).c_str()));
        const float expected = b == 1 ? 250.0f : 100.0f;
        for (ElementState* state : { band.GetTemplateState(), band.GetSharedState() })
            EXPECT_EQ(static_cast<BrickwallLimiterState*>(state)->release.Load(), expected) << b;
        EXPECT_EQ(band.GetFloatParameter(limiter.threshold), 0.0f);
    }
}

TEST(ThreeBandLimiter, GenericIdsOldAttributesAndTail)
{
    const auto& own = ThreeBandLimiter::Ids();
    ThreeBandLimiter effect;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    struct Case
    {
        std::uint32_t generic, expected;
    };
    for (const Case c : { Case { 0, own.threshold[0] }, Case { 3, own.mix[0] }, Case { 4, own.threshold[1] },
                          Case { 6, own.release[1] }, Case { 11, own.mix[2] },
                          Case { 12, ThreeBandFX::Ids().lowMidFreq }, Case { 13, ThreeBandFX::Ids().midHighFreq },
                          Case { 14, base + 14 } })
        EXPECT_EQ(effect.MapParameterId(base + c.generic), c.expected) << c.generic;

    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<ThreeBandLimiter Band2_3="5000" LimiterMargin2="-3" LimiterThres0="-6" LimiterMix0="0.5" LimiterRelease1="x"/>)"),
              tinyxml2::XML_SUCCESS);
    EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(effect.GetFloatParameter(own.margin[2]), -3.0f);
    EXPECT_EQ(effect.GetFloatParameter(own.threshold[0]), -6.0f);
    EXPECT_EQ(effect.GetFloatParameter(own.mix[0]), 1.0f);
    EXPECT_EQ(effect.GetFloatParameter(own.release[1]), 100.0f);
    EXPECT_EQ(effect.GetFloatParameter(ThreeBandFX::Ids().midHighFreq), 5000.0f);

    auto shared = std::make_shared<ThreeBandLimiter>();
    EffectRig rig(shared, 44100.0f);
    EXPECT_EQ(shared->GetTailSamples(), 44100u);
}

} // namespace qel::three_band_limiter_tests
