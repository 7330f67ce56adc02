// The table reducer: the generated step and impulse tables, the defaults as a delay, sub-sample
// timing of the sampling instants, the quantiser at its ends, the pulse level of "Decimate", the
// filter beyond Nyquist, the mix, replayable randomness and the scratch memory it gives back.

#include "EffectTestKit.h"
#include "ReplayCheck.h"

#include "effects/drive/DriveElementTypes.h"
#include "effects/drive/Redux.h"
#include "effects/drive/Redux2.h"
#include "engine/oscillators/synth/BlepTables.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace qel::redux_tests
{

using namespace effect_test;

std::shared_ptr<Redux> MakeRedux()
{
    return std::make_shared<Redux>(String());
}

/** Two tones, as a function of time in frames. */
double TwoTones(double t, double rate)
{
    return 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t / rate) +
           0.2 * std::sin(2.0 * std::numbers::pi * 1700.0 * t / rate + 1.0);
}

/** Largest normalised cross-correlation of the output with the two tones delayed by 0..20 frames
    in steps of a twentieth of a frame. */
double BestDelayedCorrelation(const std::vector<float>& output, std::size_t skip, double rate)
{
    double best = 0.0;
    for (double lag = 0.0; lag <= 20.0; lag += 0.05)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = skip; i < output.size(); ++i)
        {
            const double a = TwoTones(double(i) - lag, rate);
            const double b = output[i];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }
        best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

/** Energy below maxFrequency outside +-width Hz of the tone, over the tone's energy (Hann window). */
double InBandResidualDb(const std::vector<float>& signal, double tone, double maxFrequency, double rate)
{
    const std::size_t n = signal.size();
    std::vector<float> windowed(n);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] = static_cast<float>(signal[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n))));
    const auto spectrum = MagnitudeSpectrum(windowed);
    const double binHz = rate / (2.0 * double(spectrum.size() - 1));
    double toneEnergy = 0.0, rest = 0.0;
    for (std::size_t k = 1; k < spectrum.size() && double(k) * binHz < maxFrequency; ++k)
    {
        const double e = spectrum[k] * spectrum[k];
        (std::fabs(double(k) * binHz - tone) <= 40.0 ? toneEnergy : rest) += e;
    }
    return 10.0 * std::log10(rest / toneEnergy);
}

TEST(Redux, GeneratedTablesHaveTheStatedShape)
{
    constexpr int size = BlepTables::size;
    ASSERT_EQ(size, 2112);
    const auto* impulse = BlepTables::impulse;
    const auto* step = BlepTables::step;
    EXPECT_EQ(std::max_element(impulse, impulse + size) - impulse, 160);
    EXPECT_EQ(impulse[160], 1.0);
    for (int j = 2048; j < size; ++j)
        ASSERT_EQ(impulse[j], 0.0) << j;
    // The synthesis oscillators' generator writes these tables; its design comes within about 1 %
    // of the stated area (1.4624162 samples) and step peak (1.199838 at entry 235).
    double area = 0.0;
    for (int j = 0; j < size; ++j)
        area += impulse[j];
    EXPECT_NEAR(area / 64.0, 1.4624162, 0.015);
    EXPECT_NEAR(static_cast<double>(std::max_element(step, step + size) - step), 235.0, 1.0);
    EXPECT_NEAR(*std::max_element(step, step + size), 1.199838, 1.0e-3);
    EXPECT_LT(std::fabs(step[0]), 1.0e-4);
    for (int j = 2047; j < size; ++j)
        ASSERT_NEAR(step[j], 1.0, 1.0e-6) << j;

    // The impulse read as a response at the sample rate (64 points per sample).
    const std::vector<float> h(impulse, impulse + size);
    const double dc = MagnitudeDb(h, 0.0, 64.0);
    for (const double f : {0.1, 0.2, 0.3})
        EXPECT_NEAR(MagnitudeDb(h, f, 64.0) - dc, 0.0, 0.1) << f;
    EXPECT_NEAR(MagnitudeDb(h, 0.4, 64.0) - dc, -6.0, 1.0);
    for (double f = 0.5; f <= 4.0; f += 0.01)
        ASSERT_LT(MagnitudeDb(h, f, 64.0) - dc, -56.0) << f;
}

TEST(Redux, DefaultsAtTheFullRateGiveTheInputDelayed)
{
    // Every frame is an instant; each new level rises from the last one along the step, so the
    // output is the band-limited input, not x + (x - x[n - 32]).
    EffectRig rig(MakeRedux(), 44100.0f);
    std::vector<float> input(8192);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(TwoTones(double(i), 44100.0));
    EXPECT_GE(BestDelayedCorrelation(rig.RenderMono(input), 1024, 44100.0), 0.999);
}

TEST(Redux, SamplingInstantsFallBetweenFrames)
{
    // A sine sampled at a rate that is no divisor of the engine's: with the instants timed exactly
    // the rebuilt signal holds nothing below half the reduced rate but the tone.
    struct Case
    {
        float rate;
        float frequency;
        int type;
    };
    for (const Case c : {Case{44100.0f, 13000.0f, 1}, Case{48000.0f, 17321.0f, 1}, Case{44100.0f, 9100.0f, 1},
                         Case{32000.0f, 12345.0f, 1}})
    {
        SCOPED_TRACE(testing::Message() << RateName(c.rate) << " at " << c.frequency << " Hz");
        auto redux = MakeRedux();
        const auto& ids = Redux::GetIds();
        redux->SetFloatParameter(ids.frequency, c.frequency);
        redux->SetBoolParameter(ids.antialiasing, false);
        redux->SetIntParameter(ids.type, c.type);
        EffectRig rig(redux, c.rate);
        const auto input = Sine(1000.0, c.rate, 32768, 0.5);
        auto output = rig.RenderMono(input);
        output.erase(output.begin(), output.begin() + 4096);
        EXPECT_LT(InBandResidualDb(output, 1000.0, 0.45 * c.frequency, c.rate), -60.0);
    }
}

TEST(Redux, QuantiserLevels)
{
    struct Case
    {
        int bits;
        float input;
        float expected;
        float tolerance;
    };
    // Bits 1: every value from 0 up is the level 0, every negative one -1. Bits 32 rounds on
    // 2^32 levels without an integer overflow, and inputs beyond full scale stop at the top
    // level.
    for (const Case c : {Case{1, 0.3f, 0.0f, 1e-6f}, Case{1, 0.9f, 0.0f, 1e-6f}, Case{1, -0.3f, -1.0f, 1e-6f},
                         Case{32, 0.9f, 0.9f, 1e-6f}, Case{32, -0.7f, -0.7f, 1e-6f}, Case{32, 1.5f, 1.0f, 1e-6f},
                         Case{32, -1.5f, -1.0f, 1e-6f}, Case{8, 0.5f, 0.5f, 1e-6f}, Case{8, 0.504f, 0.5f, 1e-6f},
                         Case{3, 0.3f, 0.25f, 1e-6f}})
    {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " input " << c.input);
        auto redux = MakeRedux();
        redux->SetIntParameter(Redux::GetIds().bits, c.bits);
        redux->SetBoolParameter(Redux::GetIds().antialiasing, false);
        EffectRig rig(redux, 44100.0f);
        const auto output = rig.RenderMono(std::vector<float>(512, c.input));
        EXPECT_NEAR(output.back(), c.expected, c.tolerance);
    }
}

TEST(Redux, DecimatePulsesAverageToTheTableArea)
{
    // One pulse of v sqrt(d) times the impulse table every d = 10 frames.
    for (const float v : {0.5f, -0.25f})
    {
        auto redux = MakeRedux();
        const auto& ids = Redux::GetIds();
        redux->SetIntParameter(ids.type, 0);
        redux->SetFloatParameter(ids.frequency, 4410.0f);
        redux->SetBoolParameter(ids.antialiasing, false);
        EffectRig rig(redux, 44100.0f);
        const auto output = rig.RenderMono(std::vector<float>(4000, v));
        double sum = 0.0;
        for (std::size_t i = 1000; i < 4000; ++i)
            sum += output[i];
        EXPECT_NEAR(sum / 3000.0, 1.4624162 * std::sqrt(10.0) / 10.0 * v, 0.015 * std::fabs(v));
    }
}

TEST(Redux, FilterBeyondNyquistActsAtTheHighestDesignFrequency)
{
    // At 32 kHz "Filter Freq" 20 kHz lies past Nyquist: each mode acts as at 0.49 of the rate
    // instead of passing everything (low- and band-pass) or nothing (high-pass).
    const auto noise = WhiteNoise(4096, 9);
    for (const int mode : {0, 1, 2})
        for (const int position : {1, 2})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " position " << position);
            std::vector<float> outputs[2];
            for (const float frequency : {20000.0f, 0.49f * 32000.0f})
            {
                auto redux = MakeRedux();
                const auto& ids = Redux::GetIds();
                redux->SetIntParameter(ids.filterMode, mode);
                redux->SetIntParameter(ids.filterPosition, position);
                redux->SetFloatParameter(ids.filterFreq, frequency);
                EffectRig rig(redux, 32000.0f);
                outputs[frequency == 20000.0f ? 0 : 1] = rig.RenderMono(noise);
            }
            ASSERT_EQ(outputs[0], outputs[1]);
            EXPECT_GT(Rms(outputs[0]), 1.0e-5);
        }
}

TEST(Redux, MixZeroIsTheDryInput)
{
    auto redux = MakeRedux();
    const auto& ids = Redux::GetIds();
    redux->SetFloatParameter(ids.mix, 0.0f);
    redux->SetIntParameter(ids.bits, 2);
    redux->SetFloatParameter(ids.frequency, 3000.0f);
    EffectRig rig(redux, 48000.0f);
    const auto input = WhiteNoise(2048, 4);
    EXPECT_EQ(rig.RenderMono(input), input);
}

TEST(Redux, RandomRendersReplay)
{
    // Jitter and dither come from the state's own generators, seeded afresh at Prepare: two
    // instances, and one instance prepared again, give the same samples.
    const auto setUp = [](Redux& redux) {
        const auto& ids = Redux::GetIds();
        redux.SetFloatParameter(ids.jitter, 1.0f);
        redux.SetFloatParameter(ids.dither, 1.0f);
        redux.SetIntParameter(ids.bits, 6);
        redux.SetFloatParameter(ids.frequency, 7000.0f);
    };
    ExpectRandomRendersReplay(&MakeRedux, setUp, 44100.0f, WhiteNoise(8192, 12));
}

TEST(Redux, DryCopiesAreGivenBack)
{
    auto redux = MakeRedux();
    redux->SetFloatParameter(Redux::GetIds().mix, 0.5f);
    std::vector<float> left(32, 0.25f), right(32, -0.25f);
    float* table[] = {left.data(), right.data()};
    Bus bus(static_cast<ChannelSetType>(2), 0, table);
    RenderContext context;
    context.SetSampleRate(48000.0f);
    redux->Prepare(32, 48000.0f);
    redux->InitOutputBus(0, &bus);
    for (int block = 0; block < 4; ++block)
    {
        bus.SetBuffers(table);
        bus.SetNumFrames(32);
        bus.SetSilent(false);
        const auto before = context.GetBlockArena().GetPosition();
        redux->Render(context, 32);
        const auto after = context.GetBlockArena().GetPosition();
        EXPECT_EQ(after.blockIndex, before.blockIndex);
        EXPECT_EQ(after.next, before.next);
    }
    redux->InitOutputBus(0, nullptr);
}

TEST(Redux, TailsLastAsLongAsTheFiltersRing)
{
    // A resonant post filter at 200 Hz, or the second reducer's banks at the lowest rate, ring far
    // beyond the reconstruction's 32 (or 20) frames: the tail lets them fall silent. (An impulse
    // through the first reducer's lowest rate leaves little more than its quantiser's last step.)
    struct Case
    {
        bool second;
        float frequency;
        int position;
    };
    for (const float rate : kRates)
        for (const Case c : {Case{false, 44100.0f, 2}, Case{true, 44100.0f, 2}, Case{true, 200.0f, 0}})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << (c.second ? " Redux2 " : " Redux ") << c.frequency);
            std::shared_ptr<BasicProcessingElement> effect;
            const auto& ids = c.second ? Redux2::GetIds() : Redux::GetIds();
            if (c.second)
                effect = std::make_shared<Redux2>(String());
            else
                effect = MakeRedux();
            effect->SetFloatParameter(ids.frequency, c.frequency);
            effect->SetIntParameter(ids.filterPosition, c.position);
            effect->SetFloatParameter(ids.filterFreq, 200.0f);
            effect->SetFloatParameter(ids.filterRes, 1.0f);
            EffectRig rig(effect, rate);
            const std::uint32_t tail = effect->GetTailSamples();
            EXPECT_GT(tail, static_cast<std::uint32_t>(rate / 20));
            // The anti-aliasing filters of the lowest rate answer late: their ring peaks after
            // the first 512 frames.
            const auto ring = rig.RenderImpulseThroughTail(tail);
            EXPECT_LT(ring.atEnd, 1.0e-5f * std::max(ring.start, ring.atQuarter));
        }
}

TEST(Redux, NaNSampleIsForgottenByTheFilters)
{
    // With the anti-aliasing filters and a pre filter in the path, a NaN would stay in their
    // memories; the rules sweep's audible setting turns the anti-aliasing off.
    for (const bool second : {false, true})
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << (second ? " Redux2" : " Redux"));
            const auto make = [&]
            {
                std::shared_ptr<BasicProcessingElement> effect;
                if (second)
                    effect = std::make_shared<Redux2>(String());
                else
                    effect = MakeRedux();
                const auto& ids = second ? Redux2::GetIds() : Redux::GetIds();
                effect->SetFloatParameter(ids.frequency, 11000.0f);
                effect->SetIntParameter(ids.filterPosition, 1);
                return effect;
            };
            EffectRig cleanRig(make(), rate);
            EffectRig hitRig(make(), rate);
            auto input = Sine(440.0, rate, 8192);
            const auto clean = cleanRig.RenderMono(input);
            input[100] = std::numeric_limits<float>::quiet_NaN();
            const auto hit = hitRig.RenderMono(input);
            const std::span<const float> tail(hit.data() + 4096, 4096);
            ASSERT_TRUE(AllFinite(tail));
            EXPECT_NEAR(Rms(tail), Rms(std::span<const float>(clean.data() + 4096, 4096)), 1.0e-3);
        }
}

TEST(Redux, NamesTextsAndGenericIds)
{
    RegisterBuiltInElementTypes({&RegisterDriveElementTypes});
    const auto created = ElementFactory::Instance().Create("Redux");
    ASSERT_NE(std::dynamic_pointer_cast<Redux>(created), nullptr);
    auto& registry = ParameterRegistry::GetInstance();
    const auto& ids = Redux::GetIds();
    EXPECT_EQ(registry.FindInt(ids.type)->ValueToText(created.get(), 0), "Decimate");
    EXPECT_EQ(registry.FindInt(ids.quantizeLaw)->ValueToText(created.get(), 1), "MuLaw");
    EXPECT_EQ(registry.FindInt(ids.filterMode)->ValueToText(created.get(), 2), "HP");
    EXPECT_EQ(registry.FindInt(ids.filterPosition)->ValueToText(created.get(), 1), "Pre");
    EXPECT_EQ(created->MapParameterId(ElementParameterIds::Get().GenericBase() + 6), ids.antialiasing);
    EXPECT_EQ(created->MapParameterId(ElementParameterIds::Get().GenericBase() + 11), ids.mix);
}

} // namespace qel::redux_tests
