// The continuous-time reducer: images of a reduced-rate sine, the quantiser at its ends without
// an integer overflow, the band limit and its 16 kHz ceiling, and values that make it a no-op.

#include "EffectTestKit.h"
#include "ReplayCheck.h"

#include "effects/drive/Redux2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel::redux2_tests
{

using namespace effect_test;

std::shared_ptr<Redux2> MakeRedux2()
{
    return std::make_shared<Redux2>(String());
}

TEST(Redux2, ImagesOfAReducedRateSineAreFortyDecibelsDown)
{
    // A 1 kHz sine sampled at 8 kHz and rebuilt below the reduced Nyquist frequency: as steps the
    // images at 7, 9 and 15 kHz stay 40 dB under the tone; as pulses they fall by the
    // eighth-order Butterworth law.
    for (const float rate : kRates)
        for (const int type : {1, 0})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " type " << type);
            auto redux = MakeRedux2();
            const auto& ids = Redux2::GetIds();
            redux->SetFloatParameter(ids.frequency, 8000.0f);
            redux->SetFloatParameter(ids.bandLimitFreq, 4000.0f);
            redux->SetIntParameter(ids.type, type);
            EffectRig rig(redux, rate);
            auto output = rig.RenderMono(Sine(1000.0, rate, static_cast<std::size_t>(rate)));
            output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(rate / 4));
            const double tone = ToneAmplitude(output, 1000.0, rate);
            ASSERT_GT(tone, 0.01);
            for (const double image : {7000.0, 9000.0, 15000.0})
            {
                const double db = 20.0 * std::log10(ToneAmplitude(output, image, rate) / tone);
                if (type == 1)
                {
                    EXPECT_LT(db, -40.0) << image;
                }
                else if (image < 10000.0)
                {
                    EXPECT_NEAR(db, -10.0 * std::log10(1.0 + std::pow(image / 4000.0, 16.0)), 0.5) << image;
                }
            }
        }
}

TEST(Redux2, QuantiserLevels)
{
    struct Case
    {
        float bits;
        float input;
        float expected;
    };
    // 1 bit has one level per polarity, 0: the wet signal is silence. 32 bits round on 2^31
    // levels without overflowing an int, and full scale stops one level short of 1.
    for (const Case c : {Case{1.0f, 0.7f, 0.0f}, Case{1.0f, -0.7f, 0.0f}, Case{32.0f, 0.6f, 0.6f},
                         Case{32.0f, 1.0f, 1.0f}, Case{32.0f, -1.0f, -1.0f}, Case{32.0f, 1.5f, 1.0f},
                         Case{3.0f, 0.3f, 0.25f}, Case{3.0f, -0.3f, -0.25f}})
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " input " << c.input);
        auto redux = MakeRedux2();
        redux->SetFloatParameter(Redux2::GetIds().bits, c.bits);
        EffectRig rig(redux, 44100.0f);
        const auto output = rig.RenderMono(std::vector<float>(4096, c.input));
        EXPECT_NEAR(output.back(), c.expected, 1.0e-5);
    }
}

TEST(Redux2, BandLimitStopsAtSixteenKilohertz)
{
    const auto noise = WhiteNoise(4096, 21);
    const auto render = [&](float bandLimit)
    {
        auto redux = MakeRedux2();
        redux->SetFloatParameter(Redux2::GetIds().bandLimitFreq, bandLimit);
        EffectRig rig(redux, 48000.0f);
        return rig.RenderMono(noise);
    };
    const auto top = render(20000.0f);
    EXPECT_EQ(render(16000.0f), top);
    const auto half = render(8000.0f);
    EXPECT_LT(Rms(half), 0.8 * Rms(top));
}

TEST(Redux2, OutOfRangeTypeOrLawLeavesTheBlockAlone)
{
    for (const bool law : {false, true})
    {
        auto redux = MakeRedux2();
        const auto& ids = Redux2::GetIds();
        redux->SetIntParameter(law ? ids.quantizeLaw : ids.type, 2);
        redux->SetFloatParameter(ids.mix, 0.5f);
        redux->SetIntParameter(ids.filterPosition, 2);
        EffectRig rig(redux, 44100.0f);
        const auto input = WhiteNoise(1024, 2);
        EXPECT_EQ(rig.RenderMono(input), input);
    }
}

TEST(Redux2, MixZeroIsTheDryInput)
{
    auto redux = MakeRedux2();
    redux->SetFloatParameter(Redux2::GetIds().mix, 0.0f);
    redux->SetFloatParameter(Redux2::GetIds().bits, 3.0f);
    EffectRig rig(redux, 96000.0f);
    const auto input = WhiteNoise(2048, 6);
    EXPECT_EQ(rig.RenderMono(input), input);
}

TEST(Redux2, RandomRendersReplay)
{
    // Jitter and triangular dither from the state's own generators, seeded afresh at Prepare.
    const auto setUp = [](Redux2& redux) {
        const auto& ids = Redux2::GetIds();
        redux.SetFloatParameter(ids.jitter, 1.0f);
        redux.SetFloatParameter(ids.dither, 2.0f);
        redux.SetFloatParameter(ids.bits, 5.5f);
        redux.SetFloatParameter(ids.frequency, 6000.0f);
    };
    ExpectRandomRendersReplay(&MakeRedux2, setUp, 48000.0f, WhiteNoise(8192, 12));
}

} // namespace qel::redux2_tests
