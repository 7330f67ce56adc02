/*
 * Checks a set of small numeric helpers with googletest: decibel conversion, prime lookup, complex
 * arithmetic, 2x2 matrices, the Hadamard transform, periodic tangents and denormal flushing. The
 * tests mix worked values with properties such as round trips, bounds and self-inverse behaviour,
 * which hold for input that has no hand-computed result. Exact comparisons are used where the
 * float result must be exact, tolerances where rounding is expected. Random inputs come from fixed
 * seeds, and the tests share no state, so they can run in any order.
 */
#include "foundation/ComplexOps.h"
#include "foundation/Decibels.h"
#include "foundation/FlushToZero.h"
#include "foundation/HadamardTransform.h"
#include "foundation/Matrix2.h"
#include "foundation/MonotoneTangents.h"
#include "foundation/Primes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace
{

//==============================================================================
TEST(Decibels, GainToDecibelsClampsAtTheThreshold)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares false with everything, so it reaches -400 only if the conversion treats "not at
    // or above the threshold" as silence. A plain "below the threshold" check would let NaN
    // through to the logarithm.
    for (const float silent : { 0.0f, -0.0f, -1.0f, 1e-21f, 9.9e-21f, nan, -std::numeric_limits<float>::infinity() })
        EXPECT_EQ(qel::GainToDecibels(silent), -400.0f) << silent;

    EXPECT_EQ(qel::GainToDecibels(1.0f), 0.0f);
    EXPECT_NEAR(qel::GainToDecibels(10.0f), 20.0f, 1e-5f);
    EXPECT_NEAR(qel::GainToDecibels(0.5f), -6.0206f, 1e-4f);
    // 20 * log10(1e-20) is -400, so the curve meets the clamp value without a jump.
    EXPECT_NEAR(qel::GainToDecibels(1e-20f), -400.0f, 1e-3f); // the threshold itself is converted
    EXPECT_GT(qel::GainToDecibels(1e-20f), -401.0f);
}

TEST(Decibels, DecibelsToGainIsUnclamped)
{
    EXPECT_EQ(qel::DecibelsToGain(0.0f), 1.0f);
    EXPECT_NEAR(qel::DecibelsToGain(20.0f), 10.0f, 1e-5f);
    EXPECT_NEAR(qel::DecibelsToGain(-6.0206f), 0.5f, 1e-6f);
    // -400 dB is a gain of about 1e-20, still a normal float, so the result has to be small but
    // not zero. Silence does not survive a round trip as exactly 0.
    EXPECT_GT(qel::DecibelsToGain(-400.0f), 0.0f);
    EXPECT_LT(qel::DecibelsToGain(-400.0f), 1e-19f);
}

TEST(Decibels, RoundTrip)
{
    // 7.5 is exact in binary, so the loop variable gathers no rounding error. The last value
    // tested is 22.5, since the next step, 30, passes the limit.
    for (float db = -120.0f; db <= 24.0f; db += 7.5f)
        EXPECT_NEAR(qel::GainToDecibels(qel::DecibelsToGain(db)), db, 1e-3f) << db;
}

//==============================================================================
TEST(Primes, NextPrimeLookups)
{
    struct Case
    {
        std::uint32_t x, prime;
    };
    // The result is the smallest tabled prime not below x. 2 is not in the table, so 0 to 2 give
    // 3. Above the last entry the lookup saturates: 192000 gives 191999, which is smaller than x,
    // so callers can't rely on a result of at least x there.
    for (const Case c : { Case { 0, 3 }, { 1, 3 }, { 2, 3 }, { 3, 3 }, { 4, 5 }, { 8, 11 }, { 100, 101 },
                          { 1000, 1009 }, { 191998, 191999 }, { 191999, 191999 }, { 192000, 191999 },
                          { 0xffffffffu, 191999 } })
        EXPECT_EQ(qel::NextPrime(c.x), c.prime) << c.x;
}

TEST(Primes, TableHoldsEveryOddPrimeUpToTheLimit)
{
    const auto isPrime = [](std::uint32_t v) {
        if (v < 2)
            return false;
        // Trial division stops at the square root. For the values tested here d stays below 440,
        // so d * d can't overflow.
        for (std::uint32_t d = 2; d * d <= v; ++d)
            if (v % d == 0)
                return false;
        return true;
    };

    std::set<std::uint32_t> results;
    // Asking for every x up to the limit makes each reachable table entry appear at least once,
    // and the set folds the repeats.
    for (std::uint32_t x = 0; x <= qel::largestTabledPrime; ++x)
    {
        const std::uint32_t p = qel::NextPrime(x);
        ASSERT_GE(p, x);
        results.insert(p);
    }

    // The count and the primality check work together: a missing prime lowers the count, and a
    // composite put in its place fails the loop below.
    EXPECT_EQ(results.size(), 17325u);
    for (const auto p : results)
        ASSERT_TRUE(isPrime(p) && p != 2) << p;
}

//==============================================================================
TEST(ComplexOps, AbsSqrtAndAngle)
{
    using qel::Complex;
    EXPECT_EQ(qel::ComplexAbs({ 3.0, -4.0 }), 5.0);

    struct Case
    {
        Complex z, root;
    };
    // Each root can be checked by squaring: (2 + i)^2 = 4 - 1 + 4i = 3 + 4i. The two -4 cases
    // differ only in the sign of the zero imaginary part, and both must give +2i, whereas
    // std::sqrt gives -2i for -0.0.
    for (const Case c : { Case { { 3.0, 4.0 }, { 2.0, 1.0 } }, Case { { 3.0, -4.0 }, { 2.0, -1.0 } },
                          Case { { -4.0, 0.0 }, { 0.0, 2.0 } }, Case { { -4.0, -0.0 }, { 0.0, 2.0 } },
                          Case { { 4.0, 0.0 }, { 2.0, 0.0 } }, Case { { 0.0, 0.0 }, { 0.0, 0.0 } } })
    {
        const Complex r = qel::ComplexSqrt(c.z);
        EXPECT_NEAR(r.real(), c.root.real(), 1e-12) << c.z;
        EXPECT_NEAR(r.imag(), c.root.imag(), 1e-12) << c.z;
    }

    std::mt19937 random(7);
    std::uniform_real_distribution<double> values(-10.0, 10.0);
    for (int i = 0; i < 100; ++i)
    {
        const Complex z { values(random), values(random) };
        const Complex r = qel::ComplexSqrt(z);
        // Squaring alone would accept either root, so the sign of the real part is checked too.
        EXPECT_GE(r.real(), 0.0);
        EXPECT_NEAR(std::abs(r * r - z), 0.0, 1e-12);
    }

    // pi / 2 is rounded in double, so its cosine is a tiny non-zero number and needs a tolerance,
    // while its sine rounds to exactly 1.
    const Complex quarter = qel::ComplexFromAngle(std::numbers::pi / 2.0);
    EXPECT_NEAR(quarter.real(), 0.0, 1e-15);
    EXPECT_EQ(quarter.imag(), 1.0);
}

TEST(ComplexOps, RationalFunctionIsTheQuotientOfBothPolynomials)
{
    using qel::Complex;
    // (1 + 2z) / (3 + z^2) at z = i is (1 + 2i) / 2.
    const std::array<Complex, 2> numerator { Complex { 1.0, 0.0 }, Complex { 2.0, 0.0 } };
    const std::array<Complex, 3> denominator { Complex { 3.0, 0.0 }, Complex { 0.0, 0.0 }, Complex { 1.0, 0.0 } };
    // The integers are degrees, not coefficient counts: two coefficients mean degree 1.
    // Coefficients are in ascending order, with index n belonging to z^n.
    const Complex atI = qel::EvaluateComplexRational(numerator.data(), 1, denominator.data(), 2, { 0.0, 1.0 });
    EXPECT_NEAR(atI.real(), 0.5, 1e-15);
    EXPECT_NEAR(atI.imag(), 1.0, 1e-15);

    // Complex coefficients and a general point, against the direct quotient.
    const std::array<Complex, 3> n2 { Complex { 0.5, -1.0 }, Complex { 2.0, 0.25 }, Complex { -1.0, 3.0 } };
    const std::array<Complex, 2> d2 { Complex { 1.0, 1.0 }, Complex { 0.0, -2.0 } };
    const Complex z { 0.3, -0.7 };
    const Complex expected = (n2[0] + n2[1] * z + n2[2] * z * z) / (d2[0] + d2[1] * z);
    const Complex actual = qel::EvaluateComplexRational(n2.data(), 2, d2.data(), 1, z);
    EXPECT_NEAR(std::abs(actual - expected), 0.0, 1e-13);

    // Degree 0 on both sides is a constant ratio.
    const Complex c = qel::EvaluateComplexRational(n2.data(), 0, d2.data(), 0, z);
    // With degree 0 only the first coefficient of each array takes part, although both arrays hold
    // more, and z has no influence.
    EXPECT_NEAR(std::abs(c - n2[0] / d2[0]), 0.0, 1e-15);
}

//==============================================================================
void ExpectMatrixNear(const qel::Matrix2& actual, const qel::Matrix2& expected)
{
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "entry " << i;
}

TEST(Matrix2, RotationAndProductOrder)
{
    const float quarterTurn = std::numbers::pi_v<float> / 2.0f;
    ExpectMatrixNear(qel::SinCosMatrix(0.0f), { 1.0f, 0.0f, 0.0f, 1.0f });
    // Entries are stored row by row, so a rotation is { cos, -sin, sin, cos }. A quarter turn
    // gives { 0, -1, 1, 0 } up to rounding.
    ExpectMatrixNear(qel::SinCosMatrix(quarterTurn), { 0.0f, -1.0f, 1.0f, 0.0f });

    // With B the row swap, B x A swaps A's rows; A x B would swap its columns.
    const qel::Matrix2 a { 1.0f, 2.0f, 3.0f, 4.0f };
    const qel::Matrix2 swap { 0.0f, 1.0f, 1.0f, 0.0f };
    // The second argument is the left factor. The other order would give { 2, 1, 4, 3 }. Small
    // integers are exact in float, so equality is compared directly.
    EXPECT_EQ(qel::MultiplyMatrix2(a, swap), (qel::Matrix2 { 3.0f, 4.0f, 1.0f, 2.0f }));

    // R(90 degrees) x A.
    ExpectMatrixNear(qel::RotateMatrix2(a, quarterTurn), { -3.0f, -4.0f, 1.0f, 2.0f });

    // Rotations add up.
    ExpectMatrixNear(qel::RotateMatrix2(qel::SinCosMatrix(0.4f), 0.5f), qel::SinCosMatrix(0.9f));

    // The first factor scales the top row and the second the bottom row: { 1 * 2, 2 * 2, 3 * 3, 4
    // * 3 }.
    EXPECT_EQ(qel::ScaleMatrix2Rows(a, 2.0f, 3.0f), (qel::Matrix2 { 2.0f, 4.0f, 9.0f, 12.0f }));
}

//==============================================================================
struct Channels
{
    // Owns zero-filled channel buffers and offers them as the array of pointers the transform
    // takes. The pointers refer to this object's own vectors, so a copy would still point into the
    // source's buffers, and resizing a channel can leave its pointer dangling.
    explicit Channels(std::size_t count, std::size_t frames) : data(count, std::vector<float>(frames))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST(HadamardTransform, TwoChannels)
{
    Channels ch(2, 3);
    // The new contents have the same length as the old, so the vector reuses its storage and the
    // stored pointer stays valid.
    ch.data[0] = { 1.0f, 0.0f, 2.0f };
    ch.data[1] = { 0.0f, 1.0f, 2.0f };
    // The third argument is the base-2 logarithm of the channel count, here 1 for two channels.
    // The transform works in place: channel 0 becomes the sum and channel 1 the difference, so
    // frame 1 turns (0, 1) into (1, -1).
    qel::HadamardTransform(ch.pointers.data(), 3, 1, qel::HadamardScaling::Unnormalised);
    EXPECT_EQ(ch.data[0], (std::vector<float> { 1.0f, 1.0f, 4.0f }));
    EXPECT_EQ(ch.data[1], (std::vector<float> { 1.0f, -1.0f, 0.0f }));

    ch.data[0] = { 1.0f, 0.0f, 0.0f };
    ch.data[1] = { 0.0f, 0.0f, 0.0f };
    // Only one frame is processed. Normalising two channels scales by 1 / sqrt(2), about 0.7071.
    qel::HadamardTransform(ch.pointers.data(), 1, 1, qel::HadamardScaling::Normalised);
    EXPECT_NEAR(ch.data[0][0], 0.70710678f, 1e-7f);
    EXPECT_NEAR(ch.data[1][0], 0.70710678f, 1e-7f);
}

TEST(HadamardTransform, SylvesterOrderForFourChannels)
{
    // An impulse in channel j comes out as row j of the natural-order Hadamard matrix.
    const std::array<std::array<float, 4>, 4> rows { { { 1, 1, 1, 1 }, { 1, -1, 1, -1 }, { 1, 1, -1, -1 }, { 1, -1, -1, 1 } } };
    Channels ch(4, 4);
    // Frames are transformed independently, so one call tests all four impulses. Other orderings
    // would fail: in sequency order, row 1 would be { 1, 1, -1, -1 }.
    for (std::size_t j = 0; j < 4; ++j)
        ch.data[j][j] = 1.0f; // frame j carries the impulse of channel j

    qel::HadamardTransform(ch.pointers.data(), 4, 2, qel::HadamardScaling::Unnormalised);
    for (std::size_t frame = 0; frame < 4; ++frame)
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ(ch.data[c][frame], rows[frame][c]) << "impulse " << frame << " channel " << c;
}

TEST(HadamardTransform, NormalisedTwiceRestoresTheInput)
{
    // k = 0 is the one-channel edge case, and k = 4 gives 16 channels.
    for (std::uint32_t k = 0; k <= 4; ++k)
    {
        const std::size_t count = std::size_t { 1 } << k;
        // 19 is not a multiple of 2, 4 or 8, so code that works in blocks of frames has a
        // remainder to handle.
        Channels ch(count, 19);
        std::mt19937 random(k);
        std::uniform_real_distribution<float> values(-1.0f, 1.0f);
        for (auto& channel : ch.data)
            for (auto& v : channel)
                v = values(random);
        const auto original = ch.data;

        qel::HadamardTransform(ch.pointers.data(), 19, k, qel::HadamardScaling::Normalised);
        // Without this check a transform that does nothing would pass the test. A single channel
        // is excluded because its normalised matrix is just 1.
        if (k > 0)
        {
            EXPECT_NE(ch.data, original);
        }
        // The normalised matrix is symmetric and orthogonal, hence its own inverse, so a second
        // pass must undo the first.
        qel::HadamardTransform(ch.pointers.data(), 19, k, qel::HadamardScaling::Normalised);

        for (std::size_t c = 0; c < count; ++c)
            for (std::size_t i = 0; i < 19; ++i)
                ASSERT_NEAR(ch.data[c][i], original[c][i], 1e-5f) << "k " << k;
    }
}

//==============================================================================
TEST(MonotoneTangents, ConstantSequenceIsFlat)
{
    const std::vector<float> values(6, 2.5f);
    // The fill value of 99 shows up any entry the function fails to write.
    std::vector<float> tangents(6, 99.0f);
    qel::ComputePeriodicMonotoneTangents(values.data(), tangents.data(), 6);
    for (const float t : tangents)
        EXPECT_EQ(t, 0.0f);
}

TEST(MonotoneTangents, ExtremaAndSteepSegments)
{
    // A ramp that wraps back down: both wrap-around ends are extrema.
    const std::vector<float> ramp { 0.0f, 1.0f, 2.0f, 3.0f };
    std::vector<float> tangents(4);
    // The sequence is periodic, so index 0 has a step of -3 before it and +1 after it. The signs
    // differ, which forces 0. Index 1 takes the central difference (2 - 0) / 2 = 1.
    qel::ComputePeriodicMonotoneTangents(ramp.data(), tangents.data(), 4);
    EXPECT_EQ(tangents, (std::vector<float> { 0.0f, 1.0f, 1.0f, 0.0f }));

    // Strict maximum at index 2 and minimum at index 0, whose central differences are not 0.
    const std::vector<float> peak { 0.0f, 1.0f, 3.0f, 2.0f };
    // The plain central differences would be (1 - 2) / 2 = -0.5 at index 0 and (2 - 1) / 2 = 0.5
    // at index 2, so zeros here prove that extrema are detected.
    qel::ComputePeriodicMonotoneTangents(peak.data(), tangents.data(), 4);
    EXPECT_EQ(tangents[0], 0.0f);
    EXPECT_EQ(tangents[2], 0.0f);

    // A tangent steeper than three times its segment's rise is limited to that.
    const std::vector<float> cliff { 0.0f, 0.1f, 10.0f, 10.1f, 5.0f };
    tangents.resize(5);
    qel::ComputePeriodicMonotoneTangents(cliff.data(), tangents.data(), 5);
    // The central difference at index 1 is (10 - 0) / 2 = 5, but the segment before it rises by
    // only 0.1, which caps the tangent at 0.3.
    EXPECT_EQ(tangents[1], 3.0f * (0.1f - 0.0f));
}

TEST(MonotoneTangents, EveryTangentFollowsBothAdjacentSegments)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    // The small sizes are wrap-around edge cases. With n = 1 the point is its own neighbour, and
    // with n = 2 both points are extrema, or flat if equal, so the tangents have to be 0.
    for (const std::uint32_t n : { 1u, 2u, 3u, 7u, 16u })
    {
        std::vector<float> p(n);
        for (auto& v : p)
            v = values(random);
        if (n > 3)
            p[2] = p[1]; // one flat segment
        std::vector<float> t(n);
        qel::ComputePeriodicMonotoneTangents(p.data(), t.data(), n);

        for (std::uint32_t j = 0; j < n; ++j)
        {
            const std::uint32_t k = (j + 1) % n;
            const float d = p[k] - p[j];
            // A flat segment needs zero tangents at both ends, or the curve would bulge between
            // two equal points. Skipping it here also avoids a division by a difference near zero.
            if (std::fabs(d) < 1e-10f)
            {
                EXPECT_EQ(t[j], 0.0f) << "n " << n << " segment " << j;
                EXPECT_EQ(t[k], 0.0f) << "n " << n << " segment " << j;
                continue;
            }
            // Keeping both ratios between 0 and 3 is a sufficient condition for a cubic Hermite
            // segment to be monotone. Each tangent is checked against the segments on both sides
            // as j advances.
            for (const float tangent : { t[j], t[k] })
            {
                EXPECT_GE(tangent / d, 0.0f) << "n " << n << " segment " << j;
                EXPECT_LE(tangent / d, 3.0f + 1e-6f) << "n " << n << " segment " << j;
            }
        }
    }
}

//==============================================================================
#if defined(__SSE__) || defined(__aarch64__)

float Multiply(float a, float b)
{
    // volatile makes the multiplication happen at run time, under the current floating-point mode.
    // Otherwise the compiler could fold it to a constant or move it out of the flushing scope.
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

TEST(ScopedFlushToZero, FlushesDenormalResultsOnlyInsideTheScope)
{
    // 1e-40 lies below the smallest normal float, about 1.18e-38, so it is non-zero only while
    // denormals are enabled. This also confirms the mode the test starts in.
    EXPECT_NE(Multiply(1e-30f, 1e-10f), 0.0f);
    {
        const qel::ScopedFlushToZero flush;
        EXPECT_EQ(Multiply(1e-30f, 1e-10f), 0.0f);
        EXPECT_EQ(Multiply(1e-20f, 1e-10f), 1e-20f * 1e-10f); // normal results are untouched
        {
            const qel::ScopedFlushToZero nested;
        }
        // The end of the nested scope must restore the state it found, which is flushing, and not
        // simply switch flushing off.
        EXPECT_EQ(Multiply(1e-30f, 1e-10f), 0.0f);
    }
    EXPECT_NE(Multiply(1e-30f, 1e-10f), 0.0f);

    qel::ScopedFlushToZero::ControlWord saved = 0;
    // Enter and Leave are the manual form of the scope. The control word stored by Enter has to be
    // handed back to Leave.
    qel::ScopedFlushToZero::Enter(saved);
    EXPECT_EQ(Multiply(1e-30f, 1e-10f), 0.0f);
    qel::ScopedFlushToZero::Leave(saved);
    EXPECT_NE(Multiply(1e-30f, 1e-10f), 0.0f);
}

#endif

#if defined(__SSE__)
TEST(ScopedFlushToZero, DenormalInputsReadAsZero)
{
    const float denormal = 1e-40f;
    // The product is about 1e-10, a normal number, so flushing results alone would not change it.
    // It becomes 0 only if the denormal operand itself is read as zero.
    EXPECT_NE(Multiply(denormal, 1e30f), 0.0f);
    const qel::ScopedFlushToZero flush;
    EXPECT_EQ(Multiply(denormal, 1e30f), 0.0f);
}
#endif

} // namespace
