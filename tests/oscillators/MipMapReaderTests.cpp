/*
 * Builds saw tables and checks the path from frequency, wave position and phase to a rendered
 * sample. A reader is given a table, then any fade flags, then its frequency or position, and the
 * tests look at the level and wave it picked or at the block it rendered. Phase shapes are
 * compared with closed forms in doubles, and interpolation with the exact sum of sines. Block
 * calls run at many lengths and from unaligned pointers, so that their results have to agree with
 * single-value calls.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "WavetableTestSupport.h"
#include "dsp/FFT.h"
#include "engine/element/BlockArena.h"
#include "engine/oscillators/synth/MipMapFactory.h"
#include "engine/oscillators/synth/MipMapKernel.h"
#include "engine/oscillators/synth/MipMapReader.h"
#include "engine/oscillators/synth/PhaseDistortion.h"

namespace qel::test
{
namespace
{

// Gives each wave the same saw, so the choice of a wave is checked through the getters and not
// through the output. With 2048 samples the saw is asked for up to harmonic 1023. Finish comes
// after the last wave and before the table is shared.
std::shared_ptr<MipMap> SawTableOfWaves(std::uint32_t waves, std::uint32_t samples = 2048)
{
    auto m = std::make_shared<MipMap>();
    for (std::uint32_t w = 0; w < waves; ++w)
    {
        const std::vector<float> saw = AdditiveSaw(samples, samples / 2 - 1);
        m->AddWave(saw.data(), samples, w > 0);
    }
    m->Finish();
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
    // The expected values fit log2(frequency x 2044): 440 / 44100 x 2044 is about 20.4, its log2
    // about 4.35, and the level is one above the whole part, so 5. With fading, the 0.35 left over
    // is the fraction; without it the fraction is 0. A negative log2, as for 7 / 44100, is held at
    // level 0.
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
    // Filled with ones, so the zeros must have been written by the render and are not left over
    // from the allocation.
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
    // Without fading, position x 4 gives the wave and its fraction: 0.2499 is wave 0 at 0.9996 and
    // 0.25 starts wave 1. The end, 1.0, stays on wave 3 with fraction 1, as there is no wave 4.
    // With fading the range spans the three gaps between waves: 0.5 x 3 = 1.5 is halfway from wave
    // 1 to wave 2. Positions outside 0 to 1 act as the nearer end.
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

// Three straight pieces: the outer two have slope 1 / (2k), the middle one 1 / (2 - 2k), and they
// meet at the values 0.25 and 0.75. k = 0.5 gives slope 1 throughout, the unchanged phase. At k =
// 0 or k = 1 a divisor is zero, but the piece using it is then empty for phases from 0 up to 1.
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
    // Reaches 0.5 at a = m: with m = 0.25, phase 0.1 gives 0.2. At m = 0 only the second branch
    // runs and at m = 1 only the first, so neither divides by zero.
    case 0: return a < m ? a / (2 * m) : (a + 1 - 2 * m) / (2 - 2 * m);
    case 1:
    {
        const double e = std::exp2(2 * m);
        return std::pow(1 - std::pow(1 - a, e), 1 / e);
    }
    case 2:
    {
        const double e = std::exp2(4 * m - 2);
        // For e below 1 the curve is the one for 1 / e turned about the middle, 1 - f(1 - a), so
        // amounts equally far from 0.5 mirror each other. m = 0.5 gives e = 1 and the plain phase.
        return e >= 1 ? std::pow(1 - std::pow(1 - a, e), 1 / e) : 1 - std::pow(1 - std::pow(a, 1 / e), e);
    }
    case 3: return BendReference(a, 0.5 + 0.5 * m);
    case 4: return BendReference(a, 0.5 - 0.5 * m);
    case 5: return BendReference(a, m);
    case 6: return ReferenceFrac(a * (1 + 7 * m));
    // The phase is folded around the middle before it is repeated, so even m = 0 gives |2a - 1|
    // and not a. This mode has no neutral amount.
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
        // The first half climbs from 0 to r and the second runs from r to 1, so the cycle closes
        // whatever r is. With m = 1, r is 4.5, and phase 0.75 gives 4.5 - 7 x 0.25 = 2.75, read as
        // 0.75.
        const double r = 4 * m + 0.5;
        return a < 0.5 ? ReferenceFrac(2 * r * a) : ReferenceFrac(r + (2 - 2 * r) * (a - 0.5));
    }
    }
}

TEST(PhaseDistortion, EveryShapeMatchesItsClosedForm)
{
    const float amounts[] = { 0.0f, 0.5f, 1.0f };
    const float phases[] = { 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.999f };
    // The amount at which a mode leaves the phase as it is, indexed by mode, so a new mode needs
    // an entry here. The -1 at mode 7 matches none of the tested amounts.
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
                // ShapeWithAmount is expected to hand the phase through unchanged at the neutral
                // amount, while the per-sample form is held to the computed shape even there. Mode
                // 8 at amount 0 still has steps of 0.001, so the two can differ.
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
            // One element more than n, so that the block calls can start at the second one and get
            // a pointer off the vector boundary.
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
    // Two amounts below the range and two above it, just outside and far off. A result of exactly
    // 1.0 is accepted below because the kernel reads it as the table's first value.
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

// Floats near 1e9 are 64 apart, so a wrap that adds 1 until the phase is positive would get
// nowhere. The phase kept for the next block has to be back at 0 or above and below 1.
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
        // A sum of sin(kx) / k peaks near 1.85, so 2 leaves a little room for interpolation.
        EXPECT_LE(std::fabs(v), 2.0f);
    }
    EXPECT_GE(r.GetPhase(), 0.0f);
    EXPECT_LT(r.GetPhase(), 1.0f);
}

/** The saw of harmonics 1 .. highest at phase x, in doubles. */
double ExactSaw(double x, std::uint32_t highest)
{
    const double theta = 2.0 * std::numbers::pi * x;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    double re = 1.0;
    double im = 0.0;
    double sum = 0.0;
    for (std::uint32_t k = 1; k <= highest; ++k)
    {
        // re and im turn by theta for each harmonic, so im is sin(k theta) without a further call
        // to sin. next is held back because im still needs the old re. With highest = 0 the sum is
        // 0, as level 10 needs.
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
        sum += im / k;
    }
    return sum;
}

TEST(MipMapKernel, PassesThroughTheValuesWrapsAndKeepsAConstant)
{
    // 1 and 4 are shorter than the kernel's eight points, so one read meets the same values more
    // than once. The lengths are powers of two, which makes j / length exact and puts the read
    // right on a value.
    for (const std::uint32_t length : { 1u, 4u, 8u, 256u })
    {
        std::vector<float> table(length);
        for (std::uint32_t j = 0; j < length; ++j)
            table[j] = static_cast<float>((j * 37) % 11) / 5.0f - 1.0f;
        for (std::uint32_t j = 0; j < length; ++j)
            EXPECT_NEAR(mip_map_kernel::Read(table.data(), length, static_cast<float>(j) / static_cast<float>(length)),
                        table[j], 1e-6f) << length << " at " << j;
        EXPECT_NEAR(mip_map_kernel::Read(table.data(), length, 1.0f), table[0], 1e-6f) << length;
        EXPECT_NEAR(mip_map_kernel::Read(table.data(), length, std::nanf("")), table[0], 1e-6f) << length;
    }
    const std::vector<float> constant(16, 0.75f);
    for (float f = 0.0f; f < 1.0f; f += 1.0f / 64.0f)
    {
        float weights[mip_map_kernel::taps];
        mip_map_kernel::Weights(f, weights);
        double sum = 0.0;
        for (const float w : weights)
            sum += w;
        EXPECT_NEAR(sum, 1.0, 1e-6) << f;
        // (3 + f) / 16 lies f of the way from value 3 to value 4. If the weights did not sum to 1,
        // the constant would change its level as the phase moves.
        EXPECT_NEAR(mip_map_kernel::Read(constant.data(), 16, (3.0f + f) / 16.0f), 0.75f, 1e-6f) << f;
    }
}

TEST(MipMapReader, LevelReadsStayAsCloseToTheirBandAsLinearReadsOfSixteenTimesTheValues)
{
    // The levels hold twice the rate of their band and are read through the eight-point kernel;
    // they used to hold sixteen times and be read linearly. At every level the reads come at
    // least as close to the band-limited saw as those linear reads would.
    const MipMapHandle table = SawTableOfWaves(1);
    constexpr std::uint32_t n = 1024;
    std::vector<float> phases(n);
    for (std::uint32_t j = 0; j < n; ++j)
        phases[j] = static_cast<float>((j * 7919u) % 100003u) / 100003.0f;
    for (std::uint32_t level = 0; level < table->GetNumLevels(); ++level)
    {
        const std::uint32_t highest = (1024u >> level) - 1; // the harmonics below 2048 / 2^(level+1)
        std::vector<float> out(n);
        table->ReadTable(out.data(), phases.data(), level, 0, n);
        const double dense = static_cast<double>((16u * 2048u) >> level);
        double worst = 0.0;
        double worstLinear = 0.0;
        for (std::uint32_t j = 0; j < n; ++j)
        {
            const double exact = ExactSaw(phases[j], highest);
            const double x = phases[j] * dense;
            const double i = std::floor(x);
            // The linear read is rebuilt from exact values at its two neighbouring points, so
            // worstLinear holds interpolation error and no error of a stored table.
            const double a = ExactSaw(i / dense, highest);
            const double linear = a + (x - i) * (ExactSaw((i + 1) / dense, highest) - a);
            worst = std::max(worst, std::fabs(out[j] - exact));
            worstLinear = std::max(worstLinear, std::fabs(linear - exact));
        }
        EXPECT_LE(worst, worstLinear + 2e-6) << "level " << level; // float rounding at the flat levels
    }
}

TEST(MipMapReader, SawUpToTenKilohertzFoldsNothingBack)
{
    // Fundamentals on a bin of an 8192-point transform whose bin count they do not divide: every
    // harmonic lands on a multiple of the fundamental's bin, anything folded back beside them.
    // 31, 127 and 1025 sit at the top of levels 3, 5 and 8, where a level is read at its largest
    // step and its highest harmonic lies just below half the rate.
    constexpr std::uint32_t n = 8192;
    const MipMapHandle table = SawTableOfWaves(1);
    // Harmonic 3 of bin 1707 would lie at 5121, above half of 8192, and fold back to 3071, which
    // is no multiple of 1707 and so is counted below.
    const std::uint32_t bins[] = { 17, 31, 127, 171, 853, 1025, 1707 }; // 17: about 100 Hz at 48 kHz; 1707: 10 kHz
    for (const bool fade : { false, true })
        for (const std::uint32_t bin : bins)
        {
            MipMapReader r;
            r.SetMipMap(table);
            r.fadeLevels = fade;
            // bin / 8192 is exact in a float, so the output holds whole cycles and the spectrum
            // needs no window.
            r.SetFrequency(static_cast<float>(bin) / n);
            BlockArena arena(1 << 16);
            std::vector<float> out(n);
            for (std::uint32_t j = 0; j < n; j += 32)
                r.RenderFixed(out.data() + j, 32, nullptr, arena);

            FFT fft;
            fft.SetMode(n);
            std::vector<float> spectrum(n + 2);
            fft.Forward(out.data(), spectrum.data());
            const double fundamental = std::hypot(spectrum[2 * bin], spectrum[2 * bin + 1]);
            double loudestOther = 0.0;
            for (std::uint32_t k = 1; k <= n / 2; ++k)
                if (k % bin != 0)
                    loudestOther = std::max(loudestOther, static_cast<double>(std::hypot(spectrum[2 * k], spectrum[2 * k + 1])));
            EXPECT_LT(loudestOther / fundamental, 3e-4) << "bin " << bin << " fade " << fade; // -70 dB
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
                // Copied before the position is set, so this reader gets its position from the
                // array and the added 0.05 alone. At 0.95 the sum reaches the top of the range.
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
    // Blocks run eight, four and one value at a time; every way gives the same value. Levels 9
    // and 10 hold 8 and 4 values, fewer than the kernel's neighbours.
    const MipMapHandle table = SawTableOfWaves(1, 256);
    for (const std::uint32_t level : { 2u, 9u, 10u })
        for (std::uint32_t n = 1; n <= 32; ++n)
        {
            std::vector<float> phases(n + 1);
            for (std::uint32_t j = 0; j <= n; ++j)
                phases[j] = j % 7 == 6 ? 1.0f : static_cast<float>((j * 53) % 97) / 97.0f; // 1.0 wraps to the start
            phases[0] = -0.5f; // outside: clamped to the table's start
            if (n > 4)
                phases[4] = std::nanf(""); // read at the start
            std::vector<float> block(n + 1);
            table->ReadTable(block.data() + 1, phases.data() + 1, level, 0, n); // unaligned
            for (std::uint32_t j = 1; j <= n; ++j)
            {
                float one = 0.0f;
                table->ReadTable(&one, phases.data() + j, level, 0, 1);
                // Exact equality, not a tolerance; a NaN in the output would fail as well, because
                // it does not equal itself.
                EXPECT_EQ(block[j], one) << "level " << level << " n " << n << " frame " << j;
            }
            float outside = 1.0f;
            table->ReadTable(&outside, phases.data(), level, 0, 1);
            EXPECT_NEAR(outside, table->GetTable(level, 0)[0], 1e-6f) << "level " << level;
        }
}

} // namespace
} // namespace qel::test
