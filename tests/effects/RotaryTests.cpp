// The Rotary: its cabinet geometry and image sources, taps against a double-precision reference,
// the horn responses per rate, the rotors' glide, the horn's Doppler sidebands, the voicing at a
// rate without stored responses, the box reverb's short modes, its parameters and layouts.

#include "EffectTestKit.h"
#include "ThirdOctaveLevels.h"

#include "effects/modulation/Rotary.h"
#include "effects/modulation/RotaryCabinet.h"
#include "effects/modulation/RotaryHornData.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "effects/modulation/ModulationElementTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace qel::rotary_tests
{

using namespace effect_test;

RotaryState::Dsp& DspOf(Rotary& rotary)
{
    auto* dsp = static_cast<RotaryState*>(rotary.GetSharedState())->GetDsp();
    EXPECT_NE(dsp, nullptr);
    return *dsp;
}

TEST(Rotary, ImageListsAndCabinetGeometry)
{
    const std::size_t sizes[] = {1, 5, 16, 38};
    for (int mic = 0; mic < 2; ++mic)
        for (int order = 0; order <= 3; ++order)
        {
            const auto list = RotaryImageList(mic, order);
            ASSERT_EQ(list.size(), sizes[order]) << mic << " " << order;
            for (std::size_t t = 0; t < list.size(); ++t)
            {
                const auto& x = list[t];
                EXPECT_LE(std::abs(x.i) + std::abs(x.j) + std::abs(x.k), order);
                EXPECT_TRUE(mic == 0 ? x.i + x.j >= 0 : x.i <= x.j);
                if (t > 0)
                {
                    const auto& p = list[t - 1];
                    EXPECT_TRUE(std::tie(p.i, p.j, p.k) < std::tie(x.i, x.j, x.k));
                }
            }
        }
    const auto& models = RotaryCabinetModels();
    EXPECT_STREQ(models[0].name, "122");
    EXPECT_STREQ(models[6].name, "16");
    EXPECT_NEAR(models[0].hornRadius, 0.360823, 1e-6);
    EXPECT_NEAR(RotaryModeDelay(models[0], kRotaryModeTriples[0], 44100.0), 191.08, 0.01);
    const auto mics = PlaceRotaryMicrophones(models[0], 1.0, 90.0);
    EXPECT_NEAR(mics.radius, std::hypot(0.3683, 0.26035) + 1.0, 1e-12);
    EXPECT_NEAR(RotaryInjectionDelay(models[0], mics.radius, 44100.0), 299.0, 0.5);
    // Microphones 90 degrees apart at two thirds of the height, symmetric about the front axis.
    EXPECT_NEAR(mics.position[0][0], -mics.position[1][0], 1e-12);
    EXPECT_NEAR(mics.position[0][1], 2.0 * 1.0414 / 3.0, 1e-12);
    EXPECT_NEAR(mics.position[0][2], -mics.radius * std::cos(std::numbers::pi / 4.0), 1e-12);
}

TEST(Rotary, HornTapsMatchADoublePrecisionReference)
{
    // The image-source model written out again from its definition.
    struct Case
    {
        int model;
        int order;
        double reflection;
        double radius;
        double angle; // horn direction in the horizontal plane
    };
    const Case cases[] = {{0, 3, 0.9, 1.0, 0.3}, {6, 2, 0.5, 0.7, 2.5}, {2, 1, 1.0, 1.0, -1.2}, {4, 0, 0.9, 0.0, 0.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model * 10 + c.order);
        const auto& row = RotaryCabinetModels()[c.model];
        const auto mics = PlaceRotaryMicrophones(row, 1.3, 70.0);
        const std::array<double, 3> direction{std::cos(c.angle), 0.0, std::sin(c.angle)};
        RotaryState::Taps taps{};
        const std::size_t count =
            ComputeRotaryHornTaps(row, c.radius, c.order, c.reflection, direction, mics, 48000.0, taps);
        for (int mic = 0; mic < 2; ++mic)
        {
            const auto list = RotaryImageList(mic, c.order);
            ASSERT_EQ(count, list.size());
            const double a = row.hornRadius * c.radius;
            const double u = a * direction[0], w = a * direction[2];
            const double phi = std::atan2(w, u);
            for (std::size_t t = 0; t < count; ++t)
            {
                const auto [i, j, k] = list[t];
                double psi = phi;
                for (int r = 0; r < std::abs(i); ++r)
                    psi = -psi;
                for (int r = 0; r < std::abs(k); ++r)
                    psi = std::numbers::pi - psi;
                const double X = (i % 2 == 0 ? u : 1.0 - u) + 2.0 * i;
                const double Y = (j % 2 == 0 ? 0.0 : 1.0) + 2.0 * j;
                const double Z = (k % 2 == 0 ? w : 1.0 - w) + 2.0 * k;
                const auto& m = mics.position[static_cast<std::size_t>(mic)];
                const double dx = m[0] - X * row.width / 2.0, dy = m[1] - Y * row.height / 2.0,
                             dz = m[2] - Z * row.depth / 2.0;
                const double beta = std::remainder(std::atan2(dz, dx) - psi, 2.0 * std::numbers::pi);
                const double g = beta == 0.0 ? 1.0 : 0.6 + 0.4 * std::sin(7.5 * beta) / (7.5 * beta);
                const double gain = g * std::pow(-c.reflection, std::abs(i) + std::abs(j) + std::abs(k));
                const double delay = 48000.0 / 340.0 * std::sqrt(dx * dx + dy * dy + dz * dz);
                EXPECT_NEAR(taps[mic][t].delay, delay, 1e-4 * delay);
                EXPECT_NEAR(taps[mic][t].gain, gain, 1e-6);
            }
        }
    }
}

TEST(Rotary, HornResponsesPerRate)
{
    struct Row
    {
        std::uint32_t rate, a, b;
    };
    const Row rows[] = {{44100, 100, 300}, {88200, 200, 600}, {176400, 400, 1200},
                        {48000, 108, 326}, {96000, 217, 653}, {192000, 435, 1306}};
    for (std::size_t r = 0; r < kRotaryHornSetCount; ++r)
    {
        const RotaryHornSet& set = kRotaryHornSets[r];
        SCOPED_TRACE(set.rate);
        EXPECT_EQ(set.rate, rows[r].rate);
        EXPECT_EQ(set.countA, rows[r].a);
        EXPECT_EQ(set.countB, rows[r].b);
        double dcA = 0.0, dcB = 0.0;
        for (std::uint32_t i = 0; i < set.countA; ++i)
            dcA += set.responseA[i];
        for (std::uint32_t i = 0; i < set.countB; ++i)
            dcB += set.responseB[i];
        EXPECT_NEAR(dcA, 1.69, 0.01);
        EXPECT_NEAR(dcB, -0.086, 0.005);
        EXPECT_NEAR(set.countA / static_cast<double>(set.rate), 0.0023, 0.0001);
        EXPECT_NEAR(set.countB / static_cast<double>(set.rate), 0.0068, 0.0001);
    }
    const float firstA[] = {-0.00145147f, 0.0885754f, 0.248335f, 0.308336f};
    const float firstB[] = {0.195945f, 0.327048f, 0.328197f, 0.247772f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(kRotaryHornSets[0].responseA[i], firstA[i]);
        EXPECT_FLOAT_EQ(kRotaryHornSets[0].responseB[i], firstB[i]);
    }
}

TEST(Rotary, RotorsGlideToTheirSpeeds)
{
    // From standstill in tremolo, with the host calling 32 frames at a time: after each time a
    // third of the distance to the target is left.
    auto rotary = std::make_shared<Rotary>();
    EffectRig rig(rotary, 44100.0f, 2, 32);
    const std::uint32_t calls[] = {32};
    const auto feed = [&](double seconds)
    {
        ChannelSignals io(2, std::vector<float>(static_cast<std::size_t>(seconds * 44100.0), 0.01f));
        rig.Render(io, calls);
    };
    feed(0.5);
    EXPECT_NEAR(DspOf(*rotary).hornSpeed, 6.8 * 2.0 / 3.0, 0.03);
    feed(15.0 / 11.0 - 0.5);
    EXPECT_NEAR(DspOf(*rotary).drumSpeed, -6.12 * 2.0 / 3.0, 0.03);
    feed(20.0);
    EXPECT_NEAR(DspOf(*rotary).hornSpeed, 6.8, 1e-3);

    // Down to chorale: the horn brakes with the 15/11 s time, the drum with the 182/55 s one.
    rotary->SetIntParameter(Rotary::GetIds().speedMode, 1);
    feed(15.0 / 11.0);
    EXPECT_NEAR(DspOf(*rotary).hornSpeed, 0.8 + (6.8 - 0.8) / 3.0, 0.03);
    feed(182.0 / 55.0 - 15.0 / 11.0);
    EXPECT_NEAR(DspOf(*rotary).drumSpeed, -0.72 + (-6.12 + 0.72) / 3.0, 0.03);
}

/** A tone's amplitude under a Hann window: the carrier's leakage stays far below a sideband. */
double WindowedTone(const std::vector<float>& x, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        sum += w * static_cast<double>(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

double SidebandRatio(int speedMode)
{
    auto rotary = std::make_shared<Rotary>();
    rotary->SetIntParameter(Rotary::GetIds().speedMode, speedMode);
    rotary->SetFloatParameter(Rotary::GetIds().drumVolume, 0.0f);
    EffectRig rig(rotary, 48000.0f, 2);
    rig.Feed(Sine(1000.0, 48000.0, 48000 * 4, 0.25)); // the rotors reach their speed
    const auto out = rig.RenderAll(Sine(1000.0, 48000.0, 48000 * 4, 0.25));
    const double carrier = WindowedTone(out[0], 1000.0, 48000.0);
    const double sidebands = WindowedTone(out[0], 1006.8, 48000.0) + WindowedTone(out[0], 993.2, 48000.0);
    return sidebands / carrier;
}

TEST(Rotary, TremoloHornShowsDopplerSidebandsBrakeNone)
{
    EXPECT_GT(SidebandRatio(2), 0.05);
    EXPECT_LT(SidebandRatio(0), 1e-4);
}

/** Third-octave levels of the horn alone, rotors standing. */
std::vector<double> HornBands(float rate)
{
    auto rotary = std::make_shared<Rotary>();
    const auto& ids = Rotary::GetIds();
    rotary->SetIntParameter(ids.speedMode, 0);
    rotary->SetFloatParameter(ids.drumVolume, 0.0f);
    rotary->SetBoolParameter(ids.boxReverb, false);
    return ImpulseThirdOctaveLevels(rotary, rate);
}

TEST(Rotary, HornKeepsItsVoicingAtARateWithoutStoredResponses)
{
    // 32 kHz has no stored responses: the nearest rate's are resampled at prepare.
    const auto reference = HornBands(44100.0f);
    const auto at32k = HornBands(32000.0f);
    ASSERT_EQ(reference.size(), at32k.size());
    for (std::size_t b = 0; b < reference.size(); ++b)
        EXPECT_NEAR(at32k[b], reference[b], 1.0) << "band " << b;
}

TEST(Rotary, BoxReverbHearsModesShorterThanAStep)
{
    // Model "16" at 32 kHz: the shortest mode returns after about 56 samples, inside one
    // 64-frame step; its echo must come back then, not a step later.
    RotaryState::Dsp dsp;
    dsp.rate = 32000.0;
    dsp.hornLine.Resize(32000);
    for (auto& line : dsp.modeLines)
        line.Resize(32000);
    const auto& row = RotaryCabinetModels()[6];
    dsp.microphones = PlaceRotaryMicrophones(row, 1.0, 90.0);
    const auto setting = DesignRotaryBoxReverb(row, 32000.0, dsp.microphones.radius);
    float shortest = 1e9f;
    for (const float d : setting.delays)
        shortest = std::min(shortest, d);
    ASSERT_NEAR(shortest, 55.7, 0.5);

    std::vector<float> left(2048, 0.0f);
    float* channels[1] = {left.data()};
    for (std::uint32_t t = 0; t < left.size(); ++t)
    {
        dsp.hornLine.Write(t == 0 ? 1.0f : 0.0f);
        RunRotaryBoxReverb(dsp, setting, channels, t, 1, dsp.hornLine.GetPosition());
        dsp.hornLine.Advance();
    }
    std::size_t first = 0;
    while (first < left.size() && left[first] == 0.0f)
        ++first;
    const auto injected = static_cast<std::size_t>(std::ceil(setting.injectionDelay));
    EXPECT_GE(first, injected + 55);
    EXPECT_LE(first, injected + 57);
}

TEST(Rotary, ParametersTextsAndLayouts)
{
    auto rotary = std::make_shared<Rotary>();
    const auto& ids = Rotary::GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto* speedMode = registry.FindInt(ids.speedMode);
    EXPECT_EQ(speedMode->ValueToText(rotary.get(), 0), String("Brake"));
    EXPECT_EQ(speedMode->ValueToText(rotary.get(), 2), String("Tremolo"));
    EXPECT_EQ(speedMode->ValueToText(rotary.get(), 3), String(""));
    EXPECT_EQ(registry.FindInt(ids.model)->ValueToText(rotary.get(), 3), String("722"));
    EXPECT_EQ(registry.FindInt(ids.hornFilter)->ValueToText(rotary.get(), 2), String("Horn B"));
    EXPECT_EQ(registry.FindFloat(ids.micDistance)->ValueToText(rotary.get(), 1.0f), String("1.00 m"));

    const std::uint32_t order[] = {ids.speedMode, ids.choraleSpeed, ids.tremoloSpeed, ids.drive,
                                   ids.micAngle,  ids.micDistance,  ids.order,        ids.reflection,
                                   ids.boxReverb, ids.hornFilter,   ids.hornVolume,   ids.drumVolume,
                                   ids.model,     ids.radius,       ids.drumHP,       ids.drumCrossover};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(rotary->MapParameterId(base + i), order[i]) << i;
    EXPECT_EQ(rotary->MapParameterId(base + 16), base + 16);

    RegisterBuiltInElementTypes({&RegisterModulationEffectTypes});
    EXPECT_NE(std::dynamic_pointer_cast<Rotary>(ElementFactory::Instance().Create("Leslie")), nullptr);

    // Mono: only channel 0 is written. Four channels: 2 and 3 pass.
    for (const std::uint32_t width : {1u, 4u})
    {
        SCOPED_TRACE(width);
        EffectRig rig(std::make_shared<Rotary>(), 48000.0f, width);
        ChannelSignals io(width, WhiteNoise(4096, 5, 0.3f));
        const auto input = io;
        rig.Render(io);
        EXPECT_NE(io[0], input[0]);
        EXPECT_TRUE(AllFinite(io[0]));
        for (std::uint32_t c = 2; c < width; ++c)
            EXPECT_EQ(io[c], input[c]);
    }
}

TEST(Rotary, OutOfRangeModelAndOrderAreHeldToTheTables)
{
    // A value written past the parameter layer (scripts, modulation) renders as the nearest row.
    const auto render = [](int model, int order)
    {
        auto rotary = std::make_shared<Rotary>();
        EffectRig rig(rotary, 48000.0f, 2);
        auto* shared = static_cast<RotaryState*>(rotary->GetSharedState());
        shared->model.Store(model);
        shared->order.Store(order);
        ChannelSignals io(2, WhiteNoise(8192, 9, 0.3f));
        rig.Render(io);
        return io;
    };
    EXPECT_EQ(render(40, 9), render(6, 3));
    EXPECT_EQ(render(-5, -2), render(0, 0));
}

} // namespace qel::rotary_tests
