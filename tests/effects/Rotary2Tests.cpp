// Rotary2: its image lists and directivity table, the parameter texts and positional order, the
// rotors' slew and brake, the 100 ms fade-in, the voicing at a rate without stored sets and the
// channel layouts.

#include "EffectTestKit.h"
#include "ThirdOctaveLevels.h"

#include "effects/modulation/Rotary.h"
#include "effects/modulation/Rotary2.h"
#include "effects/modulation/Rotary2Cabinet.h"
#include "effects/modulation/RotaryHornData.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace qel::rotary2_tests
{

using namespace effect_test;

// Tests the rotary cabinet at three depths: its free functions for image lists and directivity,
// its parameter tables, and the running processor. DspOf reaches into the shared state for rotor
// speeds and filter sets; it dereferences the pointer unchecked, so the tests call it after a rig
// has prepared the effect. The returned reference is kept across later Feed calls to watch the
// rotors change. Tests of the sound switch off the stages that would mask the one being measured.
Rotary2State::Dsp& DspOf(Rotary2& rotary)
{
    return *static_cast<Rotary2State*>(rotary.GetSharedState())->GetDsp();
}

TEST(Rotary2, ImageListsAndDirectivity)
{
    // These count the triples with |k| + |l| + m up to the order and m not negative. Order 2 has
    // 13 with m = 0, 5 with m = 1 and 1 with m = 2, together 19.
    const std::size_t sizes[] = {1, 6, 19, 44};
    for (int order = 0; order <= 3; ++order)
    {
        const auto list = Rotary2ImageList(order);
        ASSERT_EQ(list.size(), sizes[order]);
        EXPECT_EQ(list[0].k, 0);
        EXPECT_EQ(list[0].l, 0);
        EXPECT_EQ(list[0].m, 0);
        // The list must run from fewer to more reflections, beginning with the direct path at 0,
        // 0, 0.
        int previous = 0;
        for (const auto& t : list)
        {
            const int sum = std::abs(t.k) + std::abs(t.l) + t.m;
            EXPECT_GE(t.m, 0);
            EXPECT_LE(sum, order);
            EXPECT_GE(sum, previous);
            previous = sum;
        }
    }

    // Between the table's rows the horn coefficients move geometrically.
    const double rows[4][6] = {
        {0.372095871171, 0.191532941563, 0.165766359404, 0.105304359477, 0.0751426604964, 0.090157807888},
        {0.570181785749, 0.12340453883, 0.109951669889, 0.0533562045875, 0.0798774686519, 0.063228332292},
        {0.615474136871, 0.111645765949, 0.110752011672, 0.0463069095304, 0.0745786628663, 0.0412425131118},
        {0.677489733705, 0.107903494372, 0.0847600971995, 0.0216718061533, 0.0780406391952, 0.0301342293742}};
    struct Case
    {
        double distance;
        int lo, hi;
        double t;
    };
    // Each case names the two rows and the position between them. Distance 0.3 lies halfway
    // between rows 0 and 1, so the first coefficient is the geometric mean of 0.3721 and 0.5702,
    // about 0.4606. Distances 0.05 and 2.5 are held at the first and last row.
    const Case cases[] = {{0.3, 0, 1, 0.5}, {1.5, 2, 3, 0.5}, {0.05, 0, 0, 0.0}, {2.5, 3, 3, 0.0}, {1.0, 2, 3, 0.0}};
    for (const Case& c : cases)
    {
        Rotary2Directivity record;
        UpdateRotary2Directivity(record, 0, c.distance);
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_NEAR(record.coefficients[j], rows[c.lo][j] * std::pow(rows[c.hi][j] / rows[c.lo][j], c.t), 1e-12)
                << c.distance << " " << j;
    }
    // A new record starts with the coefficients of row 2. With pattern 0, distance 0.3 would
    // change the first to about 0.4606; pattern 6 must leave it alone.
    Rotary2Directivity drum;
    UpdateRotary2Directivity(drum, 6, 0.3);
    EXPECT_EQ(drum.coefficients[0], 0.615474136871); // other patterns keep their coefficients
    struct Gain
    {
        int pattern;
        double x, gain;
    };
    // Gains may be negative and must keep their sign: pattern 5 at -1 gives 0.4348 - 0.5652 =
    // -0.1304, and pattern 8 gives -0.5.
    const Gain gains[] = {{1, -0.5, 1.0}, {2, -1.0, 0.0}, {3, 1.0, 1.0}, {4, 0.5, 0.5}, {5, -1.0, 0.4347826086956522 - 0.5652173913043479},
                          {6, -0.5, 1.0 / 3.0}, {6, 1.0, 1.0}, {7, 1.0, 1.0}, {8, -1.0, -0.5}};
    for (const Gain& g : gains)
    {
        Rotary2Directivity record;
        record.pattern = g.pattern;
        EXPECT_NEAR(Rotary2DirectivityGain(record, g.x), g.gain, 1e-7) << g.pattern << " " << g.x;
    }
    Rotary2Directivity horn;
    // At x = 1 the horn's gain is the plain sum of its six coefficients, which comes to 1.
    EXPECT_NEAR(Rotary2DirectivityGain(horn, 1.0), 0.615474136871 + 0.111645765949 + 0.110752011672 + 0.0463069095304
                                                       + 0.0745786628663 + 0.0412425131118, 1e-12);
}

TEST(Rotary2, ParameterTextsAndPositionalOrder)
{
    auto rotary = std::make_shared<Rotary2>();
    const auto& x = Rotary2::GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // The two rotaries list their speed modes in different orders.
    EXPECT_EQ(registry.FindInt(x.speedMode)->ValueToText(rotary.get(), 0), String("Chorale"));
    EXPECT_EQ(registry.FindInt(x.speedMode)->ValueToText(rotary.get(), 1), String("Brake"));
    EXPECT_EQ(registry.FindInt(Rotary::GetIds().speedMode)->ValueToText(rotary.get(), 1), String("Chorale"));
    // A value past the last name gives an empty text. The limit differs by parameter: 7 is already
    // too high for the horn's directivity, while the drum's still has a name at 8.
    EXPECT_EQ(registry.FindInt(x.speedMode)->ValueToText(rotary.get(), 3), String(""));
    EXPECT_EQ(registry.FindInt(x.hornFilter)->ValueToText(rotary.get(), 3), String("Horn C"));
    EXPECT_EQ(registry.FindInt(x.hornDirectivity)->ValueToText(rotary.get(), 6), String("Drum"));
    EXPECT_EQ(registry.FindInt(x.hornDirectivity)->ValueToText(rotary.get(), 7), String(""));
    EXPECT_EQ(registry.FindInt(x.drumDirectivity)->ValueToText(rotary.get(), 8), String("DrumCardio3"));
    EXPECT_EQ(registry.FindInt(x.reverbType)->ValueToText(rotary.get(), 1), String("Closed"));
    EXPECT_EQ(registry.FindFloat(x.micDistance)->ValueToText(rotary.get(), 1.5f), String("1.50 m"));
    // Initial values differ from two registered defaults.
    EXPECT_FLOAT_EQ(registry.FindFloat(x.drumDecelerationTime)->GetDefault(), 3.08f);
    EXPECT_FLOAT_EQ(rotary->GetFloatParameter(x.drumDecelerationTime), 2.6f);
    EXPECT_EQ(registry.FindInt(x.reverbType)->GetDefault(), 0);
    EXPECT_EQ(rotary->GetIntParameter(x.reverbType), 1);

    // The position in this list is the contract: generic ID base + i must map to entry i, so base
    // + 9 is micDistance. Inserting an entry in the middle would shift the meaning of every later
    // generic ID.
    const std::uint32_t order[] = {
        x.speedMode,         x.choraleSpeed,         x.tremoloSpeed,      x.hornAccelerationTime, x.hornDecelerationTime,
        x.drumAccelerationTime, x.drumDecelerationTime, x.drive,          x.micAngle,             x.micDistance,
        x.angleSkew,         x.distanceSkew,         x.order,             x.reflection,           x.hornFilter,
        x.drumFilter,        x.hornVolume,           x.drumVolume,        x.outputGain,           x.model,
        x.radius,            x.drumHP,               x.enableCrossover,   x.hornDirectivity,      x.drumDirectivity,
        x.delayCompensation, x.boxReverb,            x.reverbGain,        x.reverbType,           x.hornLengthMod,
        x.sphericalDamp,     x.preemphasisDepth,     x.enablePreemphasis, x.enableSaturation};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    for (std::uint32_t i = 0; i < 34; ++i)
        EXPECT_EQ(rotary->MapParameterId(base + i), order[i]) << i;
    // The first ID past the 34 entries comes back unchanged.
    EXPECT_EQ(rotary->MapParameterId(base + 34), base + 34);

    // The rig supplies the sample rate, and the tail is then one second of frames.
    EffectRig rig(rotary, 48000.0f, 2);
    EXPECT_EQ(rotary->GetTailSamples(), 48000u);
}

TEST(Rotary2, BrakeSlowsLinearlyAndTheDrumKeepsItsSign)
{
    auto rotary = std::make_shared<Rotary2>();
    EffectRig rig(rotary, 48000.0f, 2);
    // The drum turns against the horn, hence its negative speed, and reaches 0.9 of the horn's 6.8
    // Hz.
    rig.Feed(std::vector<float>(48000 * 12, 0.01f)); // tremolo reached
    const auto& d = DspOf(*rotary);
    ASSERT_NEAR(d.hornSpeed, 6.8f, 1e-3);
    ASSERT_NEAR(d.drumSpeed, -0.9f * 6.8f, 1e-3);
    rotary->SetIntParameter(Rotary2::GetIds().speedMode, 1);
    // 6.8 Hz per deceleration time: the horn's slewed speed halves in 0.25 s, the drum's loses
    // 6.8 / 2.6 Hz per second.
    rig.Feed(std::vector<float>(12000, 0.01f));
    EXPECT_NEAR(d.hornSlewed, 6.8f * 0.5f, 0.02f);
    // These 36000 frames complete the first second of braking, so the drum should stand at -6.12 +
    // 2.615 = -3.505 Hz.
    rig.Feed(std::vector<float>(36000, 0.01f));
    EXPECT_NEAR(d.drumSlewed, -6.12f + 6.8f / 2.6f, 0.02f);
    // Checked once a second on the way down: a rotor may come to rest but not run through zero and
    // turn backwards.
    for (int second = 0; second < 6; ++second)
    {
        rig.Feed(std::vector<float>(48000, 0.01f));
        EXPECT_GE(d.hornSpeed, 0.0f);
        EXPECT_LE(d.drumSpeed, 0.0f);
    }
    EXPECT_NEAR(d.hornSpeed, 0.0f, 1e-4);
    EXPECT_NEAR(d.drumSpeed, 0.0f, 1e-4);
}

TEST(Rotary2, FadesInOverTheFirstTenthOfASecond)
{
    // The drum path alone, unfiltered, rotors standing: DC comes out as the output ramp, exactly
    // linear over 4,800 frames at 48 kHz (linear interpolation keeps a ramp a ramp).
    auto rotary = std::make_shared<Rotary2>();
    const auto& x = Rotary2::GetIds();
    // Each of these stages could bend or delay the ramp or add sound to it, so all are off before
    // the rig prepares the effect.
    for (const auto id : {x.enableSaturation, x.enablePreemphasis, x.enableCrossover, x.drumHP, x.boxReverb,
                          x.delayCompensation})
        rotary->SetBoolParameter(id, false);
    rotary->SetIntParameter(x.drumFilter, 0);
    rotary->SetIntParameter(x.order, 0);
    rotary->SetIntParameter(x.speedMode, 1);
    rotary->SetFloatParameter(x.hornVolume, 0.0f);
    EffectRig rig(rotary, 48000.0f, 2);
    const auto out = rig.RenderMono(std::vector<float>(12000, 0.25f));
    // The path delays the sound, so the ramp is timed from the first sample that is not zero.
    std::size_t start = 0;
    while (out[start] == 0.0f)
        ++start;
    // The last sample serves as the settled level, which needs the render to run well past the
    // delay and the 4800 ramp frames.
    const float level = out.back();
    ASSERT_GT(std::abs(level), 1e-3f);
    const float slope = level / 4800.0f;
    // Each step must be 1/4800 of the final level, within a thousandth of the step. The joints at
    // both ends are left out.
    for (std::size_t t = start + 1; t + 1 < start + 4800; ++t)
        ASSERT_NEAR(out[t + 1] - out[t], slope, std::abs(slope) * 1e-3) << t;
    // Past the ramp the gain must be constant to the last bit, hence the exact comparison.
    for (std::size_t t = start + 4801; t < out.size(); ++t)
        ASSERT_EQ(out[t], level) << t;
}

/** Third-octave levels of the horn alone, rotors standing, past the fade-in. */
std::vector<double> HornBands(float rate, int horn)
{
    auto rotary = std::make_shared<Rotary2>();
    const auto& x = Rotary2::GetIds();
    // Mode 1 is Brake; a turning horn would change the response during the measurement.
    rotary->SetIntParameter(x.speedMode, 1);
    rotary->SetIntParameter(x.hornFilter, horn);
    rotary->SetFloatParameter(x.drumVolume, 0.0f);
    rotary->SetBoolParameter(x.boxReverb, false);
    // Levels taken from an impulse describe the horn at other input levels too only if the path is
    // linear, so saturation is off.
    rotary->SetBoolParameter(x.enableSaturation, false);
    return ImpulseThirdOctaveLevels(rotary, rate, 0.2f);
}

TEST(Rotary2, HornKeepsItsVoicingAtARateWithoutStoredSets)
{
    for (int horn = 1; horn <= 3; ++horn)
    {
        SCOPED_TRACE(horn);
        const auto reference = HornBands(44100.0f, horn);
        const auto at32k = HornBands(32000.0f, horn);
        // Bands are paired by index, so both rates must yield the same bands in the same order.
        for (std::size_t b = 0; b < reference.size(); ++b)
            EXPECT_NEAR(at32k[b], reference[b], 1.0) << "band " << b;
    }
    // At 44.1 kHz the sets' gain factors are exactly those of the cabinet.
    auto rotary = std::make_shared<Rotary2>();
    EffectRig rig(rotary, 44100.0f, 2);
    const auto& d = DspOf(*rotary);
    EXPECT_FLOAT_EQ(d.filterGains[0], 0.5623f);
    EXPECT_FLOAT_EQ(d.filterGains[3], 0.1412f);
    EXPECT_EQ(d.filters[2].GetCoefficientCount(), 307);
}

TEST(Rotary2, Layouts)
{
    // Mono: microphone 1 only, the cabinet adding both convolved copies. Four channels: 2 and 3 pass.
    for (const std::uint32_t width : {1u, 4u})
    {
        SCOPED_TRACE(width);
        EffectRig rig(std::make_shared<Rotary2>(), 48000.0f, width);
        // 9600 frames are 200 ms, twice the fade-in, so the first channel has time to reach full
        // level.
        ChannelSignals io(width, WhiteNoise(9600, 5, 0.3f));
        // Render works in place, so the input is copied first for the comparison of the untouched
        // channels.
        const auto input = io;
        rig.Render(io);
        EXPECT_GT(Rms(io[0]), 1e-3);
        EXPECT_TRUE(AllFinite(io[0]));
        // With one channel this loop does not run; with four it demands that channels 2 and 3 come
        // back bit for bit.
        for (std::uint32_t c = 2; c < width; ++c)
            EXPECT_EQ(io[c], input[c]);
    }
}

} // namespace qel::rotary2_tests
