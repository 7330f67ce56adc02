// The state-variable filter effect: its five responses at every rate, soft drive against linear,
// the damping floor at full resonance, the tail, and setters that wait for the next block.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/SVFFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::svf_filter_tests
{

using namespace effect_test;

std::shared_ptr<SVFFilter> MakeSvf(float freq, float q, int mode, int drive = 0)
{
    auto filter = std::make_shared<SVFFilter>();
    const auto& ids = RegisterFilterParameters();
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    filter->SetIntParameter(SVFFilter::FilterModeId(), mode);
    filter->SetIntParameter(SVFFilter::DriveModeId(), drive);
    return filter;
}

const SVFFilterState& StateOf(const SVFFilter& filter)
{
    return *static_cast<const SVFFilterState*>(filter.GetSharedState());
}

// At "Q" 0.5 the damping is 0.5, a quality factor of 1: low-, band- and high-pass all pass the
// cut-off at 0 dB, the peak (lp - hp) doubles it, the notch removes it; DC and the top of the
// band as each response has them.
TEST(SVFFilter, ResponsesAtEveryRate)
{
    struct Case
    {
        const char* name;
        int mode;
        double atCutoffDb; // NAN: below -60 dB
        double dc;
    };
    const Case cases[] = {
        { "LP", 0, 0.0, 1.0 },   { "BP", 1, 0.0, 0.0 },    { "HP", 2, 0.0, 0.0 },
        { "Peak", 3, 6.0206, 1.0 }, { "Notch", 4, NAN, 1.0 }, { "out of range is LP", 7, 0.0, 1.0 },
    };
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            EffectRig rig(MakeSvf(1000.0f, 0.5f, c.mode), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
            const double atCutoff = MagnitudeDb(impulse, 1000.0, rate);
            if (std::isnan(c.atCutoffDb))
                EXPECT_LT(atCutoff, -60.0);
            else
                EXPECT_NEAR(atCutoff, c.atCutoffDb, 0.1);
            EXPECT_NEAR(std::abs(ResponseAt(impulse, 0.0, rate)), c.dc, 1.0e-3);
        }
        // Peak is lp - hp: -1 times the input well above the cut-off.
        EffectRig peak(MakeSvf(100.0f, 0.0f, 3), rate);
        const auto impulse = ImpulseResponse(peak, static_cast<std::size_t>(rate / 2));
        EXPECT_NEAR(ResponseAt(impulse, 0.4 * rate, rate).real(), -1.0, 0.01);
    }
}

TEST(SVFFilter, SoftDriveFollowsLinearForSmallSignals)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const int mode : { 0, 1, 2 })
        {
            SCOPED_TRACE(mode);
            EffectRig linear(MakeSvf(1000.0f, 0.5f, mode, 0), rate);
            EffectRig soft(MakeSvf(1000.0f, 0.5f, mode, 1), rate);
            const auto input = Sine(1000.0, rate, static_cast<std::size_t>(rate / 2), 0.01); // -40 dBFS
            const auto a = linear.RenderMono(input);
            const auto b = soft.RenderMono(input);
            const auto settled = static_cast<std::size_t>(rate / 4);
            const double difference =
                20.0 * std::log10(Rms(std::span(b).subspan(settled)) / Rms(std::span(a).subspan(settled)));
            EXPECT_NEAR(difference, 0.0, 0.1);
        }
    }
}

// The damping is held at 0.005: at full resonance the linear resonator rings and dies away,
// where no damping at all would ring for ever and grow under noise.
TEST(SVFFilter, FullResonanceDecaysAndTheTailLetsItSound)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto filter = MakeSvf(1000.0f, 1.0f, 0);
        EffectRig rig(filter, rate);
        EXPECT_NEAR(StateOf(*filter).channels[0].GetDamping(), SVFFilter::minDamping, 1.0e-6f);
        const std::uint32_t tail = filter->GetTailSamples();
        EXPECT_GT(tail, static_cast<std::uint32_t>(rate / 5)) << "a quality factor of 100 rings for long";
        EXPECT_LT(tail, static_cast<std::uint32_t>(3.0f * rate));

        // The tail of a pole pair is twice its 120 dB time: about 60 dB down a quarter of the way.
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << "the ring is rendered";
        EXPECT_LT(ring.atEnd, 2.0e-6f * ring.start) << "and gone when the tail ends";
        rig.RenderSilence(1024);
        EXPECT_TRUE(filter->IsIdle());

        EffectRig noisy(MakeSvf(1000.0f, 1.0f, 0), rate);
        const auto out = noisy.RenderMono(WhiteNoise(static_cast<std::size_t>(4 * rate), 5));
        EXPECT_LT(Peak(out), 100.0f);
    }
}

TEST(SVFFilter, CutoffBeyondHalfTheRateIsHeldAtIt)
{
    auto filter = MakeSvf(20000.0f, 1.0f, 0);
    EffectRig rig(filter, 32000.0f);
    EXPECT_FLOAT_EQ(StateOf(*filter).channels[0].GetCutoff(), 16000.0f);
    EXPECT_TRUE(std::isfinite(StateOf(*filter).channels[0].GetG()));
    for (const int mode : { 0, 1, 2, 3, 4 })
    {
        filter->SetIntParameter(SVFFilter::FilterModeId(), mode);
        const auto out = rig.RenderMono(WhiteNoise(32000, 6));
        EXPECT_TRUE(AllFinite(out)) << mode;
        EXPECT_LT(Peak(out), 1000.0f) << mode;
    }
}

// Setters store; the channels take the new damping and cut-off when the next block starts.
TEST(SVFFilter, SettersStoreUntilTheNextBlock)
{
    const auto& ids = RegisterFilterParameters();
    auto filter = MakeSvf(1000.0f, 0.0f, 0);
    EffectRig rig(filter, 48000.0f);
    filter->SetFloatParameter(ids.q, 0.7f);
    filter->SetFloatParameter(ids.freq, 2000.0f);
    EXPECT_FLOAT_EQ(StateOf(*filter).channels[0].GetDamping(), 1.0f);
    EXPECT_FLOAT_EQ(StateOf(*filter).channels[0].GetCutoff(), 1000.0f);
    rig.Feed(WhiteNoise(32, 7));
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_NEAR(StateOf(*filter).channels[c].GetDamping(), 0.3f, 1.0e-6f);
        EXPECT_FLOAT_EQ(StateOf(*filter).channels[c].GetCutoff(), 2000.0f);
    }
}

} // namespace qel::svf_filter_tests
