// The bit crusher: quantiser and saturator facts, a hold period that runs on across calls,
// voices that keep their own filter, the drive held to its range, the knob filter's ends, and
// the older attribute names.

#include "EffectTestKit.h"

#include "effects/drive/BitCrusher.h"
#include "effects/drive/DriveElementTypes.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel::bit_crusher_tests
{

using namespace effect_test;

/** The crusher with its block operation open to the test, to run two voice copies by hand. */
class OpenBitCrusher : public BitCrusher
{
public:
    using BitCrusher::BitCrusher;
    using BitCrusher::ProcessAudio;
};

std::shared_ptr<BitCrusher> MakeCrusher(float rate, float bits, float drive, float cutoff = 0.0f)
{
    auto crusher = std::make_shared<BitCrusher>(String());
    const auto& ids = BitCrusher::GetIds();
    crusher->SetFloatParameter(ids.effectiveRate, rate);
    crusher->SetFloatParameter(ids.bitSize, bits);
    crusher->SetFloatParameter(ids.drive, drive);
    crusher->SetFloatParameter(ids.cutoff, cutoff);
    return crusher;
}

TEST(BitCrusher, QuantiserAndSaturatorValues)
{
    struct Case
    {
        float bits;
        float drive;
        float input;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Steps of 2^-bits, rounding down for positive inputs and towards zero for negative ones;
    // the drive keeps +-0.5 and lifts small values up to 1 + e times. A drive modulated past
    // 1/0.95 (or NaN) is used as 1 (or 0), not as the law's pole.
    for (const Case c : {Case{16.0f, 0.0f, 0.3f, std::floor(0.3f * 65536.0f) / 65536.0f},
                         Case{1.0f, 0.0f, 0.3f, 0.0f}, Case{1.0f, 0.0f, 0.7f, 0.5f}, Case{1.0f, 0.0f, -0.3f, 0.0f},
                         Case{24.0f, 1.0f, 0.5f, 0.5f}, Case{24.0f, 1.0f, -0.5f, -0.5f},
                         Case{24.0f, 1.0f, 0.01f, 20.0f * 0.01f / 1.38f}, Case{24.0f, 2.0f, 0.01f, 20.0f * 0.01f / 1.38f},
                         Case{24.0f, 1.0f / 0.95f, 0.5f, 0.5f}, Case{24.0f, nan, 0.25f, 0.25f}})
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " drive " << c.drive << " input " << c.input);
        EffectRig rig(MakeCrusher(48000.0f, c.bits, c.drive), 48000.0f);
        const auto out = rig.RenderMono(std::vector<float>(64, c.input));
        for (const float y : out)
            ASSERT_NEAR(y, c.expected, 2.0e-6);
    }
}

TEST(BitCrusher, HoldPeriodIsTheSameAcrossCalls)
{
    // A rising ramp shows every fresh sample; its runs of held values last the period whatever
    // the calls' sizes (32 frames cut a 22.05-frame period into 22, 10, 22, 10 ... when the
    // count starts afresh in every call).
    struct Case
    {
        float rate;
        float effective;
    };
    for (const Case c : {Case{44100.0f, 2000.0f}, Case{44100.0f, 22050.0f}, Case{48000.0f, 7000.0f},
                         Case{32000.0f, 3000.0f}, Case{96000.0f, 9000.0f}})
        for (const auto& pattern : BlockPatterns())
        {
            SCOPED_TRACE(testing::Message() << RateName(c.rate) << " at " << c.effective << " Hz, pattern of "
                                            << pattern.size());
            EffectRig rig(MakeCrusher(c.effective, 24.0f, 0.0f), c.rate);
            std::vector<float> ramp(4096);
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = static_cast<float>(i + 1) / 8192.0f;
            const auto out = rig.RenderMono(ramp, pattern);
            const double step = c.rate / c.effective;
            std::size_t run = 1;
            std::size_t runs = 0;
            for (std::size_t i = 1; i < out.size(); ++i)
            {
                if (out[i] == out[i - 1])
                {
                    ++run;
                    continue;
                }
                ASSERT_TRUE(run == std::size_t(std::floor(step)) || run == std::size_t(std::ceil(step)))
                    << "a run of " << run << " frames at " << i;
                run = 1;
                ++runs;
            }
            EXPECT_NEAR(double(out.size()) / double(runs + 1), step, 0.05 * step);
        }
}

TEST(BitCrusher, VoicesKeepTheirOwnFilter)
{
    // Two voice copies, rendered in turn, give what each gives alone.
    auto crusher = std::make_shared<OpenBitCrusher>(String());
    crusher->SetFloatParameter(BitCrusher::GetIds().cutoff, -0.5f);
    crusher->SetFloatParameter(BitCrusher::GetIds().effectiveRate, 9000.0f);
    EffectRig rig(crusher, 48000.0f);
    BlockArena arena;
    const auto clone = [&]
    {
        auto* state = static_cast<BitCrusherState*>(crusher->GetTemplateState()->CloneInto(arena));
        state->Prepare(512, 48000.0f);
        return state;
    };
    auto* alone = clone();
    auto* first = clone();
    auto* second = clone();
    const auto a = Sine(440.0, 48000.0, 1024);
    const auto b = WhiteNoise(1024, 17);
    std::vector<float> aloneOut(a), firstOut(a), secondOut(b), aloneRight(a), firstRight(a), secondRight(b);
    for (std::size_t offset = 0; offset < a.size(); offset += 32)
    {
        float* one[] = {aloneOut.data() + offset, aloneRight.data() + offset};
        float* two[] = {firstOut.data() + offset, firstRight.data() + offset};
        float* three[] = {secondOut.data() + offset, secondRight.data() + offset};
        crusher->ProcessAudio(rig.context, *alone, 32, one, nullptr);
        crusher->ProcessAudio(rig.context, *first, 32, two, nullptr);
        crusher->ProcessAudio(rig.context, *second, 32, three, nullptr);
    }
    EXPECT_EQ(firstOut, aloneOut);
    for (auto* state : {alone, first, second})
        state->~BitCrusherState();
}

TEST(BitCrusher, CutoffBeyondItsRangeActsAsItsEnd)
{
    const auto noise = WhiteNoise(4096, 4);
    for (const float end : {-1.0f, 1.0f})
    {
        EffectRig atEnd(MakeCrusher(48000.0f, 24.0f, 0.0f, end), 48000.0f);
        EffectRig beyond(MakeCrusher(48000.0f, 24.0f, 0.0f, end * 3.0f), 48000.0f);
        EXPECT_EQ(beyond.RenderMono(noise), atEnd.RenderMono(noise)) << end;
    }
}

TEST(BitCrusher, MixZeroIsTheDryInput)
{
    auto crusher = MakeCrusher(3000.0f, 2.0f, 1.0f, -0.7f);
    crusher->SetFloatParameter(BitCrusher::GetIds().mix, 0.0f);
    EffectRig rig(crusher, 44100.0f);
    const auto input = WhiteNoise(2048, 8);
    EXPECT_EQ(rig.RenderMono(input), input);
}

TEST(BitCrusher, OlderAttributeNames)
{
    struct Case
    {
        const char* xml;
        float mix;
        float cutoff;
        float rate;
    };
    for (const Case c : {Case{"<BitCrusher/>", 1.0f, 0.0f, 22050.0f},
                         Case{"<BitCrusher WetMix=\"30\" CutOff=\"-0.5\" EffectSampleRate=\"8000\"/>", 0.3f, -0.5f, 8000.0f},
                         Case{"<BitCrusher WetMix=\"0.3\"/>", 0.3f, 0.0f, 22050.0f}})
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto crusher = std::make_shared<BitCrusher>(String());
        crusher->SetFloatParameter(BitCrusher::GetIds().mix, 0.5f);
        ElementLoadContext context;
        ASSERT_TRUE(crusher->ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
        const auto& ids = BitCrusher::GetIds();
        EXPECT_FLOAT_EQ(crusher->GetFloatParameter(ids.mix), c.mix);
        EXPECT_FLOAT_EQ(crusher->GetFloatParameter(ids.cutoff), c.cutoff);
        EXPECT_FLOAT_EQ(crusher->GetFloatParameter(ids.effectiveRate), c.rate);
    }
}

TEST(BitCrusher, TailLastsAsLongAsTheFilterRings)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto crusher = MakeCrusher(48000.0f, 24.0f, 0.0f, -1.0f); // a 110 Hz low-pass
        EffectRig rig(crusher, rate);
        const std::uint32_t tail = crusher->GetTailSamples();
        EXPECT_GT(tail, static_cast<std::uint32_t>(rate * 0.01f)) << "longer than 10 ms";
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_LT(ring.atEnd, 1.0e-5f * ring.start);
    }
}

TEST(BitCrusher, FactoryAndGenericIds)
{
    RegisterBuiltInElementTypes({&RegisterDriveElementTypes});
    const auto created = ElementFactory::Instance().Create("BitCrusher");
    ASSERT_NE(std::dynamic_pointer_cast<BitCrusher>(created), nullptr);
    const auto base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(created->MapParameterId(base), BitCrusher::GetIds().bitSize);
    EXPECT_EQ(created->MapParameterId(base + 3), BitCrusher::GetIds().cutoff);
}

} // namespace qel::bit_crusher_tests
