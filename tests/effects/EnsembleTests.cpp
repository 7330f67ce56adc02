// The ensemble: its LFOs keep their rate whatever the host block, Mix 0 is the filtered mono
// input, the third mode rings on, the bus widths, the chunk limit and the Tone coefficients.

#include "EffectTestKit.h"

#include "dsp/OnePole.h"
#include "effects/modulation/Ensemble.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::ensemble_tests
{

using namespace effect_test;

std::shared_ptr<Ensemble> Make(int mode, float tone, float mix)
{
    auto e = std::make_shared<Ensemble>();
    const auto& ids = Ensemble::GetIds();
    e->SetIntParameter(ids.mode, mode);
    e->SetFloatParameter(ids.tone, tone);
    e->SetFloatParameter(ids.mix, mix);
    return e;
}

EnsembleState& Shared(Ensemble& e)
{
    return *static_cast<EnsembleState*>(e.GetSharedState());
}

TEST(Ensemble, LfosKeepTheirRateForAnyHostBlock)
{
    for (const std::uint32_t block : {32u, 17u, 5u, 512u})
    {
        SCOPED_TRACE(block);
        const auto e = Make(0, 6000.0f, 1.0f);
        EffectRig rig(e, 48000.0f);
        const std::uint32_t pattern[] = {block};
        constexpr std::uint32_t frames = 96000;
        rig.Feed(WhiteNoise(frames, 2, 0.3f), pattern);
        const auto& lfo = Shared(*e).lfos[0];
        const double hz = lfo.GetPhaseIncrement() * 48000.0 / 4294967296.0;
        EXPECT_NEAR(hz, 1.0 / 6.0, 0.005 / 6.0);
        EXPECT_EQ(lfo.GetPhase(), static_cast<std::uint32_t>(frames * lfo.GetPhaseIncrement()))
            << "one increment a frame";
    }
}

TEST(Ensemble, MixZeroIsTheFilteredMonoInput)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto e = Make(1, 6000.0f, 0.0f);
        EffectRig rig(e, rate);
        ChannelSignals io{WhiteNoise(2048, 3), WhiteNoise(2048, 4)};
        const auto input = io;
        rig.Render(io);
        std::array<OnePoleSection, 2> filters;
        for (auto& f : filters)
            f.SetCoefficient(static_cast<float>(OnePoleCoefficient(6000.0f / rate)));
        std::vector<float> x(2048);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (input[0][i] + input[1][i]) * (1.0f / std::sqrt(2.0f));
        filters[0].ProcessLowpass(x.data(), 2048);
        filters[1].ProcessLowpass(x.data(), 2048);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_NEAR(io[0][i], x[i], 1.0e-6f) << i;
            ASSERT_NEAR(io[1][i], x[i], 1.0e-6f) << i;
        }
    }
}

TEST(Ensemble, ThirdModeFeedsBackAndRingsLonger)
{
    const auto energyAfter = [](int mode)
    {
        const auto e = Make(mode, 10000.0f, 1.0f);
        EffectRig rig(e, 48000.0f, 2);
        const auto impulse = ImpulseResponse(rig, 24000);
        double sum = 0.0;
        for (std::size_t i = 2400; i < impulse.size(); ++i) // after 50 ms
            sum += static_cast<double>(impulse[i]) * impulse[i];
        return sum;
    };
    EXPECT_EQ(energyAfter(0), 0.0) << "every line shorter than 13 ms";
    EXPECT_GT(energyAfter(2), 1.0e-6) << "0.7 of each line back into it";
}

TEST(Ensemble, BusWidthsChunksAndTone)
{
    // Mono: (left + right) / sqrt 2; four channels: the third and fourth pass unchanged.
    {
        const auto e = Make(0, 6000.0f, 1.0f);
        EffectRig mono(e, 48000.0f, 1);
        const auto out = mono.RenderMono(WhiteNoise(4096, 5));
        EXPECT_TRUE(AllFinite(out));
        EXPECT_GT(Rms(std::span(out).last(1024)), 0.01);
    }
    {
        const auto e = Make(0, 6000.0f, 1.0f);
        EffectRig quad(e, 48000.0f, 4);
        ChannelSignals io{WhiteNoise(1024, 1), WhiteNoise(1024, 2), WhiteNoise(1024, 3), WhiteNoise(1024, 4)};
        const auto input = io;
        quad.Render(io);
        EXPECT_EQ(io[2], input[2]);
        EXPECT_EQ(io[3], input[3]);
        EXPECT_NE(io[0], io[1]) << "left and right from different lines";
    }
    struct Case
    {
        float rate;
        std::uint32_t chunk;
    };
    for (const Case c : {Case{44100.0f, 64}, Case{48000.0f, 64}, Case{22050.0f, 42}, Case{32000.0f, 61}})
        EXPECT_EQ(Ensemble::ChunkLimit(c.rate), c.chunk) << c.rate;
    for (const auto& [tone, coefficient] : {std::pair{10000.0f, 0.2701f}, std::pair{3000.0f, 0.6752f}})
    {
        const auto e = Make(0, tone, 1.0f);
        EffectRig rig(e, 48000.0f);
        rig.Feed(WhiteNoise(64, 1));
        EXPECT_NEAR(Shared(*e).inputFilters[0].GetCoefficient(), coefficient, 1.0e-4) << tone;
        EXPECT_NEAR(Shared(*e).lineFilters[3][2].GetCoefficient(), coefficient, 1.0e-4) << tone;
    }
    Ensemble e;
    const auto& ids = Ensemble::GetIds();
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(e.MapParameterId(generic), ids.mode);
    EXPECT_EQ(e.MapParameterId(generic + 1), ids.tone);
    EXPECT_EQ(e.MapParameterId(generic + 2), ids.mix);
    EXPECT_EQ(e.MapParameterId(generic + 3), generic + 3);
}

} // namespace qel::ensemble_tests
