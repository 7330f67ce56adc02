// The tone stack element: its response against the analog network's through the bilinear warp
// per model and rate, the gain, DC blocked, a reset that keeps filtering, a tail that lets the
// network's decay sound, and the model texts.

#include "EffectTestKit.h"

#include "effects/filters/ToneStackFilter.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace qel::tone_stack_filter_tests
{

using namespace effect_test;

std::shared_ptr<ToneStackFilter> MakeToneStack(int model, float bass, float mid, float treble, float gain)
{
    auto filter = std::make_shared<ToneStackFilter>();
    const auto& ids = ToneStackFilter::Ids();
    filter->SetIntParameter(ids.model, model);
    filter->SetFloatParameter(ids.bass, bass);
    filter->SetFloatParameter(ids.mid, mid);
    filter->SetFloatParameter(ids.treble, treble);
    filter->SetFloatParameter(ids.gain, gain);
    return filter;
}

/** The analog network's gain in dB at the analog frequency the bilinear transform (c = 2 fs, no
    pre-warping) maps f to: 2 fs tan(pi f / fs). */
double AnalogWarpedDb(int model, float bass, float mid, float treble, double f, double rate)
{
    ToneStack network;
    network.SetComponents(ToneStackModels()[std::size_t(model)]);
    network.bass = bass;
    network.middle = mid;
    network.treble = treble;
    const auto a = network.ComputeAnalog();
    const std::complex<double> s(0.0, 2.0 * rate * std::tan(std::numbers::pi * f / rate));
    const auto h = (double(a.b1) * s + double(a.b2) * s * s + double(a.b3) * s * s * s)
                   / (1.0 + double(a.a1) * s + double(a.a2) * s * s + double(a.a3) * s * s * s);
    return 20.0 * std::log10(std::abs(h));
}

TEST(ToneStackFilter, FollowsTheAnalogNetworkThroughTheWarp)
{
    struct Case
    {
        int model;
        float bass, mid, treble;
    };
    const Case cases[] = { { 0, 0.5f, 0.5f, 0.5f }, { 1, 1.0f, 0.0f, 1.0f }, { 9, 0.0f, 1.0f, 0.2f },
                           { 15, 0.8f, 0.3f, 0.6f }, { 25, 0.2f, 0.7f, 0.9f } };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " model " << c.model);
            EffectRig rig(MakeToneStack(c.model, c.bass, c.mid, c.treble, 0.0f), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            for (const double f : { 40.0, 100.0, 400.0, 1000.0, 3000.0, 8000.0, 14000.0 })
                EXPECT_NEAR(MagnitudeDb(impulse, f, rate), AnalogWarpedDb(c.model, c.bass, c.mid, c.treble, f, rate),
                            0.2)
                    << f << " Hz";
        }
}

TEST(ToneStackFilter, GainScalesAndDcIsBlocked)
{
    EffectRig bare(MakeToneStack(3, 0.5f, 0.5f, 0.5f, 0.0f), 48000.0f);
    EffectRig boosted(MakeToneStack(3, 0.5f, 0.5f, 0.5f, 0.3f), 48000.0f);
    const auto plain = ImpulseResponse(bare, 48000);
    const auto louder = ImpulseResponse(boosted, 48000);
    EXPECT_NEAR(MagnitudeDb(louder, 1000.0, 48000.0) - MagnitudeDb(plain, 1000.0, 48000.0), 6.0, 0.02);
    EffectRig dc(MakeToneStack(0, 1.0f, 1.0f, 1.0f, 1.0f), 48000.0f);
    EXPECT_NEAR(DcGain(dc, 1.0), 0.0, 1.0e-3);
}

// A reset (a panic) clears the histories and goes on filtering; the design's reset emptied the
// records, after which the effect passed audio unfiltered until the next prepare.
TEST(ToneStackFilter, ResetKeepsFiltering)
{
    const auto filter = MakeToneStack(0, 0.5f, 0.5f, 0.5f, 0.0f);
    EffectRig rig(filter, 48000.0f);
    (void)rig.RenderMono(Sine(1000.0, 48000.0, 4800));
    filter->Reset();
    const auto& state = *static_cast<const ToneStackFilterState*>(filter->GetSharedState());
    EXPECT_TRUE(state.records[0].IsAtRest());
    EXPECT_NEAR(DcGain(rig, 1.0), 0.0, 1.0e-3) << "still blocks DC";
}

// The element's impulse response is the network's own to its end: the tail was 1 ms, after which
// the effect idled and cut the decay.
TEST(ToneStackFilter, TailLetsTheDecaySound)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto filter = MakeToneStack(25, 1.0f, 1.0f, 0.5f, 0.0f);
        EffectRig rig(filter, rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
        ToneStack direct = static_cast<const ToneStackFilterState*>(filter->GetSharedState())->records[1];
        direct.ClearState();
        std::vector<float> expected(impulse.size(), 0.0f);
        expected[0] = 1.0f;
        direct.Process(expected.data(), static_cast<int>(expected.size()));
        for (std::size_t i = 0; i < impulse.size(); ++i)
            ASSERT_NEAR(impulse[i], expected[i], 1.0e-6f) << i;
        EXPECT_GT(filter->GetTailSamples(), static_cast<std::uint32_t>(rate * 0.01f));
    }
}

// A change of model and controls while noise plays glides to the new network, no louder than the
// new network alone: the third-order direct form, carrying its histories into a design with two
// poles near z = 1, rang out about 5,000 times louder than the new network alone at 192 kHz.
TEST(ToneStackFilter, ChangeWhilePlayingStaysAtTheNewNetworksLevel)
{
    constexpr float rate = 192000.0f;
    const auto& ids = ToneStackFilter::Ids();
    const auto filter = MakeToneStack(0, 0.0f, 0.0f, 0.0f, 0.0f);
    EffectRig rig(filter, rate);
    rig.Feed(WhiteNoise(19200, 1, 0.5f));
    filter->SetIntParameter(ids.model, 1);
    filter->SetFloatParameter(ids.bass, 1.0f);
    filter->SetFloatParameter(ids.treble, 1.0f);
    const float changed = Peak(rig.RenderMono(WhiteNoise(19200, 2, 0.5f)));
    EffectRig fresh(MakeToneStack(1, 1.0f, 0.0f, 1.0f, 0.0f), rate);
    const float held = Peak(fresh.RenderMono(WhiteNoise(19200, 2, 0.5f)));
    EXPECT_LT(changed, 1.5f * held);
    EXPECT_FALSE(static_cast<const ToneStackFilterState*>(filter->GetSharedState())->records[0].IsGliding());
}

TEST(ToneStackFilter, ModelTexts)
{
    const auto* model = ParameterRegistry::GetInstance().FindInt(ToneStackFilter::Ids().model);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetMax(), 25);
    const std::pair<int, const char*> cases[] = { { 0, "Bass" }, { 9, "AC-30" }, { 25, "gs12" }, { 26, "" } };
    for (const auto& [value, text] : cases)
        EXPECT_STREQ(model->ValueToText(nullptr, value).CStr(), text) << value;
}

} // namespace qel::tone_stack_filter_tests
