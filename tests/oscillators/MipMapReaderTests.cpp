#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "WavetableTestSupport.h"
#include "dsp/FFT.h"
#include "engine/element/BlockArena.h"
#include "engine/oscillators/synth/MipMapFactory.h"
#include "engine/oscillators/synth/MipMapReader.h"
#include "engine/oscillators/synth/PhaseDistortion.h"

namespace qel::test
{
namespace
{

std::shared_ptr<MipMap> SawTableOfWaves(std::uint32_t waves, std::uint32_t samples = 2048)
{
    auto m = std::make_shared<MipMap>();
    for (std::uint32_t w = 0; w < waves; ++w)
    {
        const std::vector<float> saw = AdditiveSaw(samples, samples / 2 - 1);
        m->AddWave(saw.data(), samples, w > 0);
    }
    m->AddGuardSamples();
    return m;
}

TEST(MipMapReader, FrequencyChoosesTheLevel)
{
    const MipMapHandle table = SawTableOfWaves(1);
    struct Case
    {
        float frequency;
        bool fade;
        int level;
        float fraction;
    };
    const Case cases[] = {
        { 440.0f / 44100.0f, false, 5, 0.0f },
        { 440.0f / 44100.0f, true, 5, 0.35f },
        { 7.0f / 44100.0f, true, 0, 0.0f },   // below level 0's range: no extrapolation
        { 7.0f / 44100.0f, false, 0, 0.0f },
        { 600.0f / 2044.0f, false, 10, 0.0f }, // DC only
        { 0.49f, false, 10, 0.0f },
        { 0.0f, true, 0, 0.0f },
    };
    for (const Case& c : cases)
    {
        MipMapReader r;
        r.SetMipMap(table);
        r.fadeLevels = c.fade;
        r.SetFrequency(c.frequency);
        EXPECT_EQ(r.GetLevel(), c.level) << c.frequency << " fade " << c.fade;
        EXPECT_NEAR(r.GetLevelFraction(), c.fraction, 0.01f) << c.frequency << " fade " << c.fade;
        EXPECT_GE(r.GetLevelFraction(), 0.0f);
    }

    // Above level 10 there is no table: silence without level fading.
    MipMapReader r;
    r.SetMipMap(table);
    r.SetFrequency(1100.0f / 2044.0f);
    EXPECT_EQ(r.GetLevel(), 11);
    BlockArena arena(1 << 16);
    std::vector<float> out(32, 1.0f);
    r.RenderFixed(out.data(), 32, nullptr, arena);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(MipMapReader, WavePositionSharesTheRangeOrFadesAcrossIt)
{
    const MipMapHandle table = SawTableOfWaves(4, 64);
    struct Case
    {
        bool fade;
        float position;
        int wave;
        float fraction;
    };
    const Case cases[] = {
        { false, 0.0f, 0, 0.0f },   { false, 0.2499f, 0, 0.9996f }, { false, 0.25f, 1, 0.0f },
        { false, 0.4999f, 1, 0.9996f }, { false, 1.0f, 3, 1.0f },  { true, 0.5f, 1, 0.5f },
        { true, 0.0f, 0, 0.0f },    { true, 1.0f, 3, 0.0f },       { true, -3.0f, 0, 0.0f },
        { false, 7.0f, 3, 1.0f },
    };
    for (const Case& c : cases)
    {
        MipMapReader r;
        r.SetMipMap(table);
        r.fadeWaves = c.fade;
        r.SetWavePosition(c.position);
        EXPECT_EQ(r.GetWave(), c.wave) << c.position << " fade " << c.fade;
        EXPECT_NEAR(r.GetWaveFraction(), c.fraction, 1e-3f) << c.position << " fade " << c.fade;
    }
}

double ReferenceFrac(double x)
{
    return x - std::floor(x);
}

/** Distance of two phases on the cycle: 1.0 and 0.0 are the same point. */
double CycleDistance(double x, double y)
{
    const double d = std::fabs(x - y);
    return std::min(d, std::fabs(1.0 - d));
}

double BendReference(double a, double k)
{
    const double h = k / 2;
    if (a < h)
        return a / (2 * k);
    if (a < 1 - h)
        return (a - 0.5) / (2 - 2 * k) + 0.5;
    return (a - (1 - h)) / (2 * k) + 0.75;
}

/** The shapes as closed forms, for phase a and amount m. */
double ShapeReference(int mode, double a, double m)
{
    switch (mode)
    {
    case 0: return a < m ? a / (2 * m) : (a + 1 - 2 * m) / (2 - 2 * m);
    case 1:
    {
        const double e = std::exp2(2 * m);
        return std::pow(1 - std::pow(1 - a, e), 1 / e);
    }
    case 2:
    {
        const double e = std::exp2(4 * m - 2);
        return e >= 1 ? std::pow(1 - std::pow(1 - a, e), 1 / e) : 1 - std::pow(1 - std::pow(a, 1 / e), e);
    }
    case 3: return BendReference(a, 0.5 + 0.5 * m);
    case 4: return BendReference(a, 0.5 - 0.5 * m);
    case 5: return BendReference(a, m);
    case 6: return ReferenceFrac(a * (1 + 7 * m));
    case 7: return ReferenceFrac(std::fabs(2 * a - 1) * (1 + 7 * m));
    case 8:
    {
        // In floats, as the kernel: the steps of floor(a / s) sit where the float quotient puts them.
        const float s = std::max(static_cast<float>(m), 0.001f);
        const float af = static_cast<float>(a);
        return ReferenceFrac(static_cast<double>(2.0f * af - s * std::floor(af / s)));
    }
    default:
    {
        const double r = 4 * m + 0.5;
        return a < 0.5 ? ReferenceFrac(2 * r * a) : ReferenceFrac(r + (2 - 2 * r) * (a - 0.5));
    }
    }
}

TEST(PhaseDistortion, EveryShapeMatchesItsClosedForm)
{
    const float amounts[] = { 0.0f, 0.5f, 1.0f };
    const float phases[] = { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f };
    const float neutral[] = { 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.0f };
    for (int mode = 0; mode < phase_distortion::numModes; ++mode)
        for (const float m : amounts)
        {
            std::vector<float> fixed(std::begin(phases), std::end(phases));
            std::vector<float> perSample = fixed;
            const std::vector<float> amountValues(fixed.size(), m);
            phase_distortion::ShapeWithAmount(mode, fixed.data(), static_cast<std::uint32_t>(fixed.size()), m);
            phase_distortion::ShapeWithAmounts(mode, perSample.data(), amountValues.data(),
                                               static_cast<std::uint32_t>(perSample.size()));
            for (std::size_t j = 0; j < fixed.size(); ++j)
            {
                const double a = phases[j];
                // At 1.0 exactly a shape's top segment meets the next cycle; both read the same.
                double expected = std::clamp(ShapeReference(mode, a, m), 0.0, 1.0);
                if (! std::isfinite(expected))
                    continue;
                EXPECT_LT(CycleDistance(perSample[j], expected), 2e-5) << "mode " << mode << " amount " << m << " phase " << a;
                const double fixedExpected = m == neutral[mode] ? a : expected;
                EXPECT_LT(CycleDistance(fixed[j], fixedExpected), 2e-5) << "mode " << mode << " amount " << m << " phase " << a;
            }
        }
}

TEST(PhaseDistortion, BlockFormsAgreeWithTheScalarForEveryLengthAndAlignment)
{
    for (int mode = 0; mode < phase_distortion::numModes; ++mode)
        for (std::uint32_t n = 1; n <= 32; ++n)
        {
            std::vector<float> phases(n + 1);
            std::vector<float> amounts(n + 1);
            for (std::uint32_t j = 0; j <= n; ++j)
            {
                phases[j] = static_cast<float>((j * 37) % 100) / 100.0f;
                amounts[j] = static_cast<float>((j * 13) % 11) / 10.0f;
            }
            std::vector<float> block = phases;
            phase_distortion::ShapeWithAmounts(mode, block.data() + 1, amounts.data() + 1, n); // unaligned
            std::vector<float> fixed = phases;
            phase_distortion::ShapeWithAmount(mode, fixed.data() + 1, n, 0.3f);
            for (std::uint32_t j = 1; j <= n; ++j)
            {
                EXPECT_FLOAT_EQ(block[j], phase_distortion::ShapePhase(mode, phases[j], amounts[j])) << mode << " n " << n;
                EXPECT_FLOAT_EQ(fixed[j], phase_distortion::ShapePhase(mode, phases[j], 0.3f)) << mode << " n " << n;
            }
        }
}

TEST(PhaseDistortion, AmountsOutsideTheRangeKeepPhasesInTheTable)
{
    const float amounts[] = { -5.0f, -0.2f, 1.5f, 40.0f };
    for (int mode = 0; mode < phase_distortion::numModes; ++mode)
        for (const float m : amounts)
            for (float a = 0.0f; a < 1.0f; a += 0.07f)
            {
                const float shaped = phase_distortion::ShapePhase(mode, a, m);
                EXPECT_GE(shaped, 0.0f) << mode << " " << m << " " << a;
                EXPECT_LE(shaped, 1.0f) << mode << " " << m << " " << a;
            }
}

TEST(MipMapReader, FarNegativeModulationWrapsAndReadsInsideTheTable)
{
    const MipMapHandle table = SawTableOfWaves(1);
    MipMapReader r;
    r.SetMipMap(table);
    r.SetFrequency(0.01f);
    BlockArena arena(1 << 16);
    // Far enough below zero that adding 1 no longer changes a float.
    const std::vector<float> fm(32, -1.0e9f);
    std::vector<float> out(32);
    r.RenderFixed(out.data(), 32, fm.data(), arena);
    for (const float v : out)
    {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LE(std::fabs(v), 2.0f);
    }
    EXPECT_GE(r.GetPhase(), 0.0f);
    EXPECT_LT(r.GetPhase(), 1.0f);
}

TEST(MipMapReader, SawUpToTenKilohertzFoldsNothingBack)
{
    // Fundamentals on a bin of an 8192-point transform whose bin count they do not divide: every
    // harmonic lands on a multiple of the fundamental's bin, anything folded back beside them.
    constexpr std::uint32_t n = 8192;
    const MipMapHandle table = SawTableOfWaves(1);
    for (const std::uint32_t bin : { 17u, 171u, 853u, 1707u }) // about 100 Hz, 1, 5 and 10 kHz at 48 kHz
    {
        MipMapReader r;
        r.SetMipMap(table);
        r.SetFrequency(static_cast<float>(bin) / n);
        BlockArena arena(1 << 16);
        std::vector<float> out(n);
        for (std::uint32_t j = 0; j < n; j += 32)
            r.RenderFixed(out.data() + j, 32, nullptr, arena);

        FFT fft;
        fft.SetMode(n);
        std::vector<float> bins(n + 2);
        fft.Forward(out.data(), bins.data());
        const double fundamental = std::hypot(bins[2 * bin], bins[2 * bin + 1]);
        double loudestOther = 0.0;
        for (std::uint32_t k = 1; k <= n / 2; ++k)
            if (k % bin != 0)
                loudestOther = std::max(loudestOther, static_cast<double>(std::hypot(bins[2 * k], bins[2 * k + 1])));
        EXPECT_LT(loudestOther / fundamental, 1e-3) << "bin " << bin; // -60 dB
    }
}

TEST(MipMapReader, ConstantPositionsPerFrameReadAsTheFixedPosition)
{
    const MipMapHandle table = SawTableOfWaves(4, 512);
    for (const bool fadeWaves : { false, true })
        for (const bool fadeLevels : { false, true })
            for (const float position : { 0.0f, 0.3f, 0.5f, 0.95f })
            {
                MipMapReader fixed;
                fixed.SetMipMap(table);
                fixed.fadeWaves = fadeWaves;
                fixed.fadeLevels = fadeLevels;
                fixed.SetFrequency(0.013f);
                MipMapReader perFrame = fixed;
                fixed.SetWavePosition(position + 0.05f);
                BlockArena arena(1 << 16);
                std::vector<float> a(29);
                std::vector<float> b(29);
                const std::vector<float> positions(29, position);
                fixed.RenderFixed(a.data(), 29, nullptr, arena);
                perFrame.RenderPositionMod(b.data(), 29, positions.data(), nullptr, arena, 0.05f);
                for (std::size_t j = 0; j < a.size(); ++j)
                    EXPECT_NEAR(a[j], b[j], 1e-5f) << position << " fades " << fadeWaves << fadeLevels << " frame " << j;
            }
}

TEST(MipMapReader, TableReadsAgreeFrameByFrameForEveryLengthAndAlignment)
{
    const MipMapHandle table = SawTableOfWaves(1, 256);
    for (std::uint32_t n = 1; n <= 32; ++n)
    {
        std::vector<float> phases(n + 1);
        for (std::uint32_t j = 0; j <= n; ++j)
            phases[j] = j % 7 == 6 ? 1.0f : static_cast<float>((j * 53) % 97) / 97.0f; // 1.0 reads the guards
        phases[0] = -0.5f; // outside: clamped to the table's start
        std::vector<float> block(n + 1);
        table->ReadTable(block.data() + 1, phases.data() + 1, 2, 0, n); // unaligned
        for (std::uint32_t j = 1; j <= n; ++j)
        {
            float one = 0.0f;
            table->ReadTable(&one, phases.data() + j, 2, 0, 1);
            EXPECT_EQ(block[j], one) << "n " << n << " frame " << j;
        }
        float outside = 1.0f;
        table->ReadTable(&outside, phases.data(), 2, 0, 1);
        EXPECT_EQ(outside, table->GetTable(2, 0)[1]);
    }
}

} // namespace
} // namespace qel::test
