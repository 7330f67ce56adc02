// The guitar cabinet: the generated responses (names, lengths, level, band edges), their
// loading per rate, the output against a direct convolution for every block size with no
// latency, a model change while playing, Reset, the stereo stages, old attributes and ids.

#include "EffectTestKit.h"

#include "effects/drive/BoxModeler.h"
#include "effects/drive/BoxModelerImpulses.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

namespace qel::box_modeler_tests
{

using namespace effect_test;

const BoxModeler::Ids& ids = BoxModeler::GetIds();

constexpr std::uint32_t kLengths[15][3] = {
    {880, 1321, 1320}, {676, 1117, 1116}, {600, 1041, 1040},  {880, 1321, 1320},  {1114, 1555, 1554},
    {688, 1129, 1128}, {814, 1255, 1254}, {1294, 1735, 1734}, {852, 1293, 1292},  {111, 552, 552},
    {1094, 1535, 1534}, {600, 1041, 1040}, {882, 1323, 1322}, {1513, 1954, 1954}, {882, 1323, 1322},
};

std::shared_ptr<BoxModeler> Make(int model, int mic, float mix = 1.0f)
{
    auto box = std::make_shared<BoxModeler>(String());
    box->SetIntParameter(ids.model, model);
    box->SetIntParameter(ids.micType, mic);
    box->SetFloatParameter(ids.mix, mix);
    return box;
}

std::vector<float> Response(int model, int mic, float rate)
{
    std::vector<float> response;
    LoadBoxModelerImpulse(response, model, mic, rate);
    return response;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y(x.size(), 0.0f);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            sum += double(h[k]) * x[n - k];
        y[n] = float(sum);
    }
    return y;
}

/** The largest gain on the generator's grid: 1,001 frequencies log-spaced from 40 Hz to 16 kHz. */
double LargestGainDb(const std::vector<float>& h)
{
    double largest = -1000.0;
    for (int k = 0; k <= 1000; ++k)
        largest = std::max(largest, MagnitudeDb(h, 40.0 * std::pow(400.0, k / 1000.0), 44100.0));
    return largest;
}

TEST(BoxModelerImpulses, NamesLengthsAndOrder)
{
    std::uint32_t bytes = 0;
    for (int i = 0; i < 45; ++i)
    {
        const auto& record = kBoxModelerImpulseTable[i];
        ASSERT_NE(record.name, nullptr);
        if (i > 0)
        {
            EXPECT_LT(std::strcmp(kBoxModelerImpulseTable[i - 1].name, record.name), 0) << record.name;
        }
        int model = -1, mic = -1;
        ASSERT_EQ(std::sscanf(record.name, "Model%d.dat%d", &model, &mic), 2);
        EXPECT_EQ(std::string(record.name), "Model" + std::to_string(model) + ".dat" + std::to_string(mic));
        EXPECT_EQ(record.byteCount, 2 * kLengths[model][mic]) << record.name;
        bytes += record.byteCount;
    }
    EXPECT_EQ(bytes, 103714u);
    EXPECT_EQ(kBoxModelerImpulseTable[45].byteCount, 0u);
    EXPECT_EQ(kBoxModelerImpulseTable[45].name, nullptr);
    EXPECT_STREQ(kBoxModelerImpulseTable[0].name, "Model0.dat0");
}

TEST(BoxModelerImpulses, LevelAndBandEdges)
{
    for (int model = 0; model < 15; ++model)
        for (int mic = 0; mic < 3; ++mic)
        {
            SCOPED_TRACE(testing::Message() << "model " << model << " mic " << mic);
            const auto h = Response(model, mic, 44100.0f);
            ASSERT_EQ(h.size(), kLengths[model][mic]);
            EXPECT_LT(Peak(h), 1.0f);
            const double top = LargestGainDb(h);
            EXPECT_NEAR(top, 0.0, 0.1);
            if (model < 9)
            {
                EXPECT_LT(MagnitudeDb(h, 40.0, 44100.0) - top, model == 4 ? -6.0 : -15.0) << "the cabinet's low cut";
                EXPECT_LT(MagnitudeDb(h, 10000.0, 44100.0) - top, -25.0) << "the speaker's top";
            }
            if (model == 9)
            {
                EXPECT_LT(MagnitudeDb(h, 100.0, 44100.0) - top, -20.0);
                EXPECT_LT(MagnitudeDb(h, 8000.0, 44100.0) - top, -20.0);
            }
        }
}

TEST(BoxModelerImpulses, LoadingPerRate)
{
    EXPECT_EQ(Response(15, 0, 44100.0f), Response(0, 0, 44100.0f)) << "no record: Model0.dat0";
    EXPECT_EQ(Response(3, 7, 44100.0f), Response(0, 0, 44100.0f));
    EXPECT_EQ(Response(-1, 0, 44100.0f), Response(0, 0, 44100.0f));
    const auto* record = &kBoxModelerImpulseTable[0];
    const auto source = Response(0, 0, 44100.0f);
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const auto bits = std::int16_t(record->data[2 * i] | (record->data[2 * i + 1] << 8));
        ASSERT_EQ(source[i], float(bits) / 32768.0f);
    }
    // Resampled and scaled by 44100 / rate: the gain through the band stays where it was.
    for (const float rate : {32000.0f, 48000.0f, 96000.0f})
        for (const auto& [model, mic] : {std::pair{0, 0}, std::pair{13, 1}, std::pair{9, 2}})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " model " << model << " mic " << mic);
            const auto base = Response(model, mic, 44100.0f);
            const auto h = Response(model, mic, rate);
            EXPECT_NEAR(double(h.size()), double(base.size()) * rate / 44100.0, 3.0);
            for (const double f : {500.0, 1000.0, 2500.0})
                EXPECT_NEAR(MagnitudeDb(h, f, rate), MagnitudeDb(base, f, 44100.0), 0.2) << f;
        }
}

TEST(BoxModeler, OutputIsTheDirectConvolutionForEveryBlockSize)
{
    struct Case
    {
        float rate;
        int model, mic;
    };
    const Case cases[] = {{44100.0f, 9, 0}, {44100.0f, 13, 1}, {32000.0f, 4, 2}, {96000.0f, 13, 1}, {48000.0f, 7, 1}};
    const std::vector<std::uint32_t> sizes[] = {{1}, {7}, {32}, {256}, {1023}, {4096}, {5, 1024, 3, 2000}};
    const auto input = WhiteNoise(9000, 17);
    for (const Case& c : cases)
    {
        const auto expected = Convolve(input, Response(c.model, c.mic, c.rate));
        for (const auto& pattern : sizes)
            for (const std::uint32_t channels : {1u, 2u})
            {
                SCOPED_TRACE(testing::Message() << RateName(c.rate) << " model " << c.model << " mic " << c.mic
                                                << " first block " << pattern[0] << " channels " << channels);
                EffectRig rig(Make(c.model, c.mic), c.rate, channels, 4096);
                ChannelSignals io(channels, input);
                EXPECT_EQ(rig.Render(io, pattern), 0u);
                for (const auto& out : io)
                    for (std::size_t i = 0; i < out.size(); ++i)
                        ASSERT_NEAR(out[i], expected[i], 2.0e-5f) << "frame " << i;
            }
    }
}

TEST(BoxModeler, ModelChangeWhilePlayingSkipsNoBlockAndAllocatesNothing)
{
    auto box = Make(0, 0);
    EffectRig rig(box, 48000.0f, 2);
    const auto noise = WhiteNoise(256, 8);
    const auto* state = static_cast<const BoxModelerState*>(box->GetSharedState());
    ChannelSignals io(2, noise);
    rig.Render(io);
    box->SetIntParameter(ids.model, 13);
    box->SetIntParameter(ids.micType, 1);
    int blocks = 0;
    for (; state->GetRunning()->model != 13 || state->GetRunning()->micType != 1; ++blocks)
    {
        ASSERT_LT(blocks, 100000) << "the loader never handed the new response over";
        io.assign(2, noise);
        ASSERT_EQ(rig.Render(io), 0u) << "block " << blocks;
        ASSERT_GT(Rms(io[0]), 0.01) << "block " << blocks;
        std::this_thread::yield();
    }
    // The new response plays from its first block on.
    const auto h = Response(13, 1, 48000.0f);
    rig.RenderSilence(h.size() + 512);
    std::vector<float> impulse(4096, 0.0f);
    impulse[0] = 1.0f;
    const auto out = rig.RenderMono(impulse);
    for (std::size_t i = 0; i < h.size(); ++i)
        ASSERT_NEAR(out[i], h[i], 1.0e-6f) << i;
    EXPECT_FALSE(box->IsRebuildPending());
    EXPECT_EQ(box->GetTailSamples(), h.size());
}

TEST(BoxModeler, ResetLeavesNoOldTail)
{
    auto box = Make(13, 1);
    EffectRig rig(box, 44100.0f, 1);
    std::vector<float> impulse(1500, 0.0f);
    impulse[0] = 1.0f;
    rig.Feed(impulse); // a tail block is still to come
    box->Reset();
    ChannelSignals io(1, std::vector<float>(4096, 0.0f));
    io[0][0] = 1.0e-30f; // not flagged silent
    rig.Render(io);
    EXPECT_LT(Peak(std::span<const float>(io[0]).subspan(1)), 1.0e-20f);
}

// A NaN or an infinity is silenced in the block it arrives: the output is the convolution of the
// input with that sample at zero, in that block and the next ones.
TEST(BoxModeler, NonFiniteSampleIsClearedInItsOwnBlock)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto box = Make(4, 0);
        EffectRig rig(box, 44100.0f, 1);
        auto input = WhiteNoise(4096, 8);
        input[700] = 0.0f;
        const auto expected = Convolve(input, Response(4, 0, 44100.0f));
        input[700] = bad;
        const auto output = rig.RenderMono(input);
        ASSERT_TRUE(AllFinite(output));
        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_NEAR(output[i], expected[i], 1.0e-4f) << "frame " << i;
    }
}

TEST(BoxModeler, TailIsTheResponseLength)
{
    for (const float rate : kRates)
    {
        auto box = Make(9, 0);
        EffectRig rig(box, rate);
        EXPECT_EQ(box->GetTailSamples(), Response(9, 0, rate).size()) << RateName(rate);
    }
    EXPECT_EQ(std::make_shared<BoxModeler>(String())->GetTailSamples(), 0u) << "before a response";
}

TEST(BoxModeler, MixZeroIsBitIdenticalOnMono)
{
    EffectRig rig(Make(5, 1, 0.0f), 48000.0f, 1);
    const auto noise = WhiteNoise(3000, 2);
    EXPECT_EQ(rig.RenderMono(noise), noise);
}

TEST(BoxModeler, SeparationDelaysOneSide)
{
    struct Row
    {
        float separation;
        std::size_t left, right; // frames of delay at 48 kHz
    };
    const Row rows[] = {{10.0f, 480, 0}, {-10.0f, 0, 480}, {50.0f, 1440, 0}, {-45.0f, 0, 1440}, {0.0f, 0, 0}};
    for (const Row& row : rows)
    {
        auto box = Make(0, 0, 0.0f);
        box->SetFloatParameter(ids.separation, row.separation);
        EffectRig rig(box, 48000.0f, 2);
        std::vector<float> impulse(2048, 0.0f);
        impulse[0] = 1.0f;
        const auto out = rig.RenderAll(impulse);
        EXPECT_EQ(LatencyFrames(out[0]), row.left) << row.separation;
        EXPECT_EQ(LatencyFrames(out[1]), row.right) << row.separation;
    }
}

TEST(BoxModeler, SpreadNarrowsToTheMid)
{
    for (const float spread : {0.0f, 0.5f, 1.0f})
    {
        auto box = Make(0, 0, 0.0f);
        box->SetFloatParameter(ids.spread, spread);
        EffectRig rig(box, 44100.0f, 2);
        ChannelSignals io{WhiteNoise(1024, 1), WhiteNoise(1024, 2)};
        const ChannelSignals in = io;
        rig.Render(io);
        for (std::size_t i = 0; i < io[0].size(); ++i)
        {
            const float mid = (in[0][i] + in[1][i]) * 0.5f;
            const float side = (in[0][i] - in[1][i]) * 0.5f * spread;
            ASSERT_NEAR(io[0][i], mid + side, 1.0e-6f);
            ASSERT_NEAR(io[1][i], mid - side, 1.0e-6f);
        }
    }
}

TEST(BoxModeler, OlderAttributesOnlyFromTheOlderLayout)
{
    tinyxml2::XMLDocument document;
    document.Parse(R"(<BoxModeler BoxModelerMix="50" BoxModelerMicSeparation="-12" BoxModelerMicSpread="0.25"
                      BoxModelerModel="11" BoxModelerMicType="2"/>)");
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        auto box = std::make_shared<BoxModeler>(String());
        ASSERT_TRUE(box->ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_FLOAT_EQ(box->GetFloatParameter(ids.mix), legacy ? 0.5f : 1.0f);
        EXPECT_EQ(box->GetFloatParameter(ids.separation), legacy ? -12.0f : 0.0f);
        EXPECT_EQ(box->GetFloatParameter(ids.spread), legacy ? 0.25f : 1.0f);
        EXPECT_EQ(box->GetIntParameter(ids.model), legacy ? 11 : 0);
        EXPECT_EQ(box->GetIntParameter(ids.micType), legacy ? 2 : 0);
    }
}

TEST(BoxModeler, GenericIdsNamesAndBusOnly)
{
    auto box = std::make_shared<BoxModeler>(String());
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.mix, ids.separation, ids.spread, ids.model, ids.micType};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(box->MapParameterId(base + i), order[i]);
    EXPECT_EQ(box->MapParameterId(base + 5), base + 5);
    EXPECT_EQ(box->GetDisplayType(), "Guitar Boxes");
    EXPECT_FALSE(box->IsPerVoice());
    const auto& registry = ParameterRegistry::GetInstance();
    EXPECT_EQ(registry.FindInt(ids.model)->ValueToText(box.get(), 4), String("Amp - Grafton Bass Deluxe"));
    EXPECT_EQ(registry.FindInt(ids.model)->ValueToText(box.get(), 14), String("FX - Sweep"));
    EXPECT_EQ(registry.FindInt(ids.micType)->ValueToText(box.get(), 2), String("Ribbon"));
    EXPECT_EQ(registry.FindInt(ids.micType)->GetDisplayName(), String("Mic Type"));
}

} // namespace qel::box_modeler_tests
