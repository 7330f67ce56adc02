// The diffusion effect: every chain is an all-pass, the lengths per rate and layout, the equal
// power mix, moving the start delay without allocating, the generic ids and the XML. The rules
// every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/Diffusion.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qel::diffusion_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

const DiffusionState::Dsp& DspOf(const Diffusion& effect)
{
    return *static_cast<const DiffusionState*>(effect.GetSharedState())->GetDsp();
}

TEST(Diffusion, EveryChainIsAnAllpass)
{
    auto effect = std::make_shared<Diffusion>();
    EffectRig rig(effect, 48000.0f, 2);
    const std::size_t frames = 1u << 17; // the 0.618 tail (-100 dB) is about 51,000 frames
    ChannelSignals io(2, std::vector<float>(frames, 0.0f));
    io[0][0] = io[1][0] = 1.0f;
    rig.Render(io);
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const auto spectrum = effect_test::MagnitudeSpectrum(io[ch]);
        double lo = 1e9, hi = -1e9;
        for (const double m : spectrum)
        {
            lo = std::min(lo, 20.0 * std::log10(m));
            hi = std::max(hi, 20.0 * std::log10(m));
        }
        EXPECT_LT(hi - lo, 1e-3) << "channel " << ch;
        EXPECT_NEAR(hi, 0.0, 1e-3) << "channel " << ch;
        EXPECT_GT(effect_test::Peak(std::span<const float>(io[ch]).subspan(1000, 20000)), 1e-3f)
            << "the impulse is spread, not passed";
    }
}

TEST(Diffusion, LengthsAt48kHzWithTheStereoOffsets)
{
    auto mono = std::make_shared<Diffusion>();
    EffectRig monoRig(mono, 48000.0f, 1);
    monoRig.Feed(WhiteNoise(64, 1));
    const std::uint32_t expected[] = { 240, 377, 592, 930 };
    for (std::uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(DspOf(*mono).chains.GetStage(0, k).GetLength(), expected[k]) << k;

    auto stereo = std::make_shared<Diffusion>();
    EffectRig stereoRig(stereo, 48000.0f, 2);
    stereoRig.Feed(WhiteNoise(64, 1));
    for (std::uint32_t chain = 0; chain < 2; ++chain)
    {
        const auto delays = DiffusionChains::StageDelays(48000.0f, 5.0f, 2, chain);
        for (std::uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(DspOf(*stereo).chains.GetStage(chain, k).GetLength(), delays[k]) << chain << k;
    }
    bool differ = false;
    for (std::uint32_t k = 0; k < 4; ++k)
        differ = differ || DspOf(*stereo).chains.GetStage(0, k).GetLength() != DspOf(*stereo).chains.GetStage(1, k).GetLength();
    EXPECT_TRUE(differ) << "the two chains are offset";
}

TEST(Diffusion, SixChannelsDiffuseTheFrontPairsAndLeaveCentreAndLfe)
{
    auto effect = std::make_shared<Diffusion>();
    EffectRig rig(effect, 48000.0f, 6);
    const auto x = WhiteNoise(4096, 3);
    ChannelSignals io(6, x);
    rig.Render(io);
    for (const std::size_t ch : { 2u, 3u })
        EXPECT_EQ(io[ch], x) << ch;
    for (const std::size_t ch : { 0u, 1u, 4u, 5u })
        EXPECT_NE(io[ch], x) << ch;
}

TEST(Diffusion, MixIsEqualPower)
{
    const auto x = WhiteNoise(4096, 4);
    const auto render = [&](float mix) {
        auto effect = std::make_shared<Diffusion>();
        EffectRig rig(effect, 48000.0f, 2);
        effect->SetFloatParameter(Diffusion::Ids().mix, mix);
        return rig.RenderMono(x);
    };
    const auto wet = render(1.0f);
    const auto dry = render(0.0f);
    const auto half = render(0.5f);
    const float s = std::sqrt(0.5f);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_EQ(dry[i], x[i]) << i;
        ASSERT_NEAR(half[i], wet[i] * s + x[i] * s, 1e-6f) << i;
    }
}

TEST(Diffusion, MovingTheStartDelayAllocatesNothing)
{
    auto effect = std::make_shared<Diffusion>();
    EffectRig rig(effect, 48000.0f, 2);
    const auto x = WhiteNoise(1024, 5);
    for (const float start : { 20.0f, 0.1f, 12.5f })
    {
        effect->SetFloatParameter(Diffusion::Ids().diffusionStart, start);
        ChannelSignals io(2, x);
        EXPECT_EQ(rig.Render(io), 0u) << start;
        EXPECT_EQ(DspOf(*effect).chains.GetStage(0, 0).GetLength(),
                  DiffusionChains::StageDelays(48000.0f, start, 2, 0)[0])
            << start;
    }
}

TEST(Diffusion, TailFollowsTheDecayAndEndsAtFullDiffusion)
{
    auto effect = std::make_shared<Diffusion>();
    EffectRig rig(effect, 48000.0f, 2);
    EXPECT_EQ(effect->GetTailSamples(),
              static_cast<std::uint32_t>(DiffusionChains::TailSamples(-100.0, 48000.0f, 5.0f, 2, 0.618f)));
    // Diffusion 1 would be a lossless ring that never idles: the gain used stays at 0.99.
    effect->SetFloatParameter(Diffusion::Ids().diffusion, 1.0f);
    EXPECT_LE(effect->GetTailSamples(), 480000u);
    EXPECT_FLOAT_EQ(Diffusion::GainFor(1.0f), 0.99f);
    EXPECT_FLOAT_EQ(Diffusion::GainFor(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(Diffusion, GenericIdsAndXml)
{
    const auto& ids = Diffusion::Ids();
    Diffusion saved;
    saved.SetFloatParameter(ids.diffusion, 0.3f);
    saved.SetFloatParameter(ids.diffusionStart, 11.0f);
    saved.SetFloatParameter(ids.mix, 0.4f);
    tinyxml2::XMLDocument document;
    ElementSaveContext save;
    saved.SaveToXml(document, save);
    Diffusion loaded;
    ElementLoadContext load;
    ASSERT_TRUE(loaded.LoadAndResolve(*document.RootElement(), load, ElementLoadContext::currentLayout));
    for (const auto id : { ids.diffusion, ids.diffusionStart, ids.mix })
        EXPECT_FLOAT_EQ(loaded.GetFloatParameter(id), saved.GetFloatParameter(id));
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(saved.MapParameterId(base + 1), ids.diffusionStart);
    EXPECT_EQ(saved.MapParameterId(base + 2), ids.mix);
}

} // namespace qel::diffusion_tests
