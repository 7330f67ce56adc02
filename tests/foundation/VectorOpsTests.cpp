/*
 * Checks float buffer routines, plus a few copies and clears for other element types, against
 * scalar code. MakeCases builds a table in which a row pairs a call with the formula for one
 * element; the VectorOpsTable fixture runs a row over the lengths and offsets, once with separate
 * buffers and once in place. Comparison is by bits, so the order and rounding of operations in a
 * formula are part of what is checked. The remaining tests cover what the table can't express:
 * partly overlapping buffers, a modified input buffer, NaN handling, null pointers and other
 * element types.
 */
#include "foundation/VectorOps.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// Every buffer function is checked element by element against the formula of its contract,
// evaluated in scalar code. Lengths straddle the vector widths, pointers are offset from the
// 16-byte alignment, and the cells around the output must stay untouched.

constexpr std::array<std::uint32_t, 14> vectorOpLengths { 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 63, 257 };
// Must equal the largest entry of vectorOpLengths, since the input and output buffers are sized
// from it.
constexpr std::size_t maxLength = 257;
// The largest offset is 3, so the longest run ends at cell 3 + 257 = 260 of 273 and leaves 13
// guard cells behind it.
constexpr std::size_t margin = 8; // room for pointer offsets before, guard cells after
constexpr float vectorOpSentinel = 12345.0f;

// Counted in floats, so 1 moves a pointer by 4 bytes and 0 to 3 cover the possible remainders
// against 16 bytes. The sets differ between the three pointers so that they are not always
// misaligned alike.
struct Offsets
{
    std::size_t a, b, out;
};
constexpr std::array<Offsets, 4> offsetSets { { { 0, 0, 0 }, { 1, 2, 3 }, { 3, 1, 0 }, { 2, 3, 1 } } };

// Treats two NaNs as equal whatever their sign or payload, since scalar and vector code may
// produce different ones. Other values must match bit for bit, so 0.0f and -0.0f count as
// different.
bool SameFloat(float x, float y)
{
    return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
}

// Fixed seeds make a failure repeatable. A special value sits at indices 3, 8, 13 and so on, taken
// in turn: index 3 gets 0.0, index 8 gets -0.0. The places don't depend on the seed, so inputs
// read at equal offsets pair a special value with itself, such as infinity with infinity, while
// unequal offsets pair it with ordinary numbers.
std::vector<float> MakeInput(unsigned seed)
{
    // Ordinary values with awkward ones mixed in: signed zeros, integers and halves, values at
    // and beyond 2^23, infinities, NaN and denormals.
    static constexpr std::array<float, 16> specials { 0.0f, -0.0f, 1.0f, -1.25f, 2.5f, -2.5f, 0.999999f,
                                                      8388607.5f, -8388608.0f, 1e10f, -3e9f, 1e-40f,
                                                      std::numeric_limits<float>::infinity(),
                                                      -std::numeric_limits<float>::infinity(),
                                                      std::numeric_limits<float>::quiet_NaN(), 1e-20f };
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> values(-4.0f, 4.0f);
    // Covers the longest run plus the margins, so an offset start still has input for its full
    // length.
    std::vector<float> data(maxLength + 2 * margin);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (i % 5 == 3) ? specials[(i / 5) % specials.size()] : values(random);
    return data;
}

using Run = std::function<void(std::uint32_t n, const float* a, const float* b, float* out)>;
using Expect = std::function<float(std::uint32_t i, float a, float b, float out)>;

// One row of the table. run adapts a routine to a common argument list, because the routines
// differ in where they take the count and the destination. expect receives the destination's value
// from before the call as its last argument, which in-place operations such as o * s need.
struct Case
{
    std::string name;
    Run run;       // calls the function; out holds the initial destination values
    Expect expect; // the element's value afterwards, from the inputs at its index
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

constexpr float s = 0.75f;
constexpr float t = 0.3f;
constexpr float scale = 1.5f;
constexpr float offset = -0.25f;
constexpr float shift = 0.125f;
constexpr float limit = 1.0f;
// Lower bound first, upper second. They are not symmetric around zero, so exchanged or negated
// bounds show.
constexpr std::array<float, 2> range { -0.5f, 0.8f };

// A new row needs a formula with the same operations in the same order as the routine, as results
// are compared by bits. The fma in the VecMulAffine row, for instance, rounds once where a
// separate product and sum round twice. Comparisons are written so that NaN falls through to a
// definite operand: in the VecMax row a NaN in a leaves the destination, while a NaN already in
// the destination stays. Names must be unique and made of letters and digits, because they become
// part of the test names.
std::vector<Case> MakeCases()
{
    using U = std::uint32_t;
    return {
        { "VecScale", [](U n, const float*, const float*, float* o) { qel::VecScale(n, o, s); },
          [](U, float, float, float o) { return o * s; } },
        { "VecScaleCopy", [](U n, const float* a, const float*, float* o) { qel::VecScaleCopy(n, a, o, s); },
          [](U, float a, float, float) { return a * s; } },
        { "VecScaleAdd", [](U n, const float* a, const float*, float* o) { qel::VecScaleAdd(o, a, n, s); },
          [](U, float a, float, float o) { return o + a * s; } },
        { "VecMix", [](U n, const float* a, const float*, float* o) { qel::VecMix(n, a, o, t); },
          [](U, float a, float, float o) {
              // Weights the destination by 0.7 and the source by 0.3: 1 and 2 give 0.7 + 0.6 =
              // 1.3. This is not interchangeable with the VecInterpolate form, where two equal
              // infinities give NaN through b - a; here they stay infinite.
              const float scaled = o * (1.0f - t);
              return scaled + a * t;
          } },
        { "VecInterpolate", [](U n, const float* a, const float* b, float* o) { qel::VecInterpolate(n, a, b, o, t); },
          [](U, float a, float b, float) { return a + t * (b - a); } },
        { "VecAddScalar", [](U n, const float*, const float*, float* o) { qel::VecAddScalar(n, o, s); },
          [](U, float, float, float o) { return o + s; } },
        { "VecAdd", [](U n, const float* a, const float*, float* o) { qel::VecAdd(n, a, o); },
          [](U, float a, float, float o) { return o + a; } },
        { "VecAddCopy", [](U n, const float* a, const float* b, float* o) { qel::VecAddCopy(n, a, b, o); },
          [](U, float a, float b, float) { return a + b; } },
        { "VecSub", [](U n, const float* a, const float*, float* o) { qel::VecSub(n, a, o); },
          [](U, float a, float, float o) { return o - a; } },
        { "VecSubCopy", [](U n, const float* a, const float* b, float* o) { qel::VecSubCopy(n, a, b, o); },
          [](U, float a, float b, float) { return b - a; } },
        { "VecMul", [](U n, const float* a, const float*, float* o) { qel::VecMul(n, a, o); },
          [](U, float a, float, float o) { return o * a; } },
        { "VecMulCopy", [](U n, const float* a, const float* b, float* o) { qel::VecMulCopy(n, a, b, o); },
          [](U, float a, float b, float) { return a * b; } },
        { "VecMulAdd", [](U n, const float* a, const float* b, float* o) { qel::VecMulAdd(n, a, b, o); },
          [](U, float a, float b, float o) { return a * b + o; } },
        // The gain stages of a voice and its mix: x starts as a copy of a, gains come from b.
        { "VecGainAndAddAllFactors",
          [](U n, const float* a, const float* b, float* o) {
              // The routine writes its scaled samples back into the first buffer, and a is const,
              // so it works on a copy. The copy also keeps that buffer apart from the output when
              // the in-place test passes the same pointer for both.
              std::vector<float> x(a, a + n);
              qel::VecGainAndAdd(n, x.data(), s, b, scale, o);
          },
          [](U, float a, float b, float o) { return o + ((a * s) * b) * scale; } },
        { "VecGainAndAddPerFrameOnly",
          [](U n, const float* a, const float* b, float* o) {
              // Constant factors of 1 stand for no multiplication, which is why the formula leaves
              // them out and keeps only the gain from b.
              std::vector<float> x(a, a + n);
              qel::VecGainAndAdd(n, x.data(), 1.0f, b, 1.0f, o);
          },
          [](U, float a, float b, float o) { return o + a * b; } },
        { "VecGainAndAddConstantsOnly",
          [](U n, const float* a, const float*, float* o) {
              // A null gain pointer means there is no per-frame stage; the two constants are still
              // applied one after the other, not as one combined product.
              std::vector<float> x(a, a + n);
              qel::VecGainAndAdd(n, x.data(), s, nullptr, scale, o);
          },
          [](U, float a, float, float o) { return o + (a * s) * scale; } },
        { "VecGainAndAddLastOnly",
          [](U n, const float* a, const float*, float* o) {
              // Just the last factor remains here, so the formula has a single multiplication
              // before the sum.
              std::vector<float> x(a, a + n);
              qel::VecGainAndAdd(n, x.data(), 1.0f, nullptr, scale, o);
          },
          [](U, float a, float, float o) { return o + a * scale; } },
        { "VecMulAffine", [](U n, const float* a, const float*, float* o) { qel::VecMulAffine(o, a, n, scale, offset); },
          [](U, float a, float, float o) { return o * std::fma(a, scale, offset); } },
        { "VecMulShiftedAffine",
          [](U n, const float* a, const float*, float* o) { qel::VecMulShiftedAffine(o, a, n, scale, offset, shift); },
          [](U, float a, float, float o) {
              // Adds the shift before scaling, with a rounding at each stage: for a = 1 this gives
              // 1.125 * 1.5 = 1.6875, then 1.4375 after the offset. Folding shift * scale into the
              // offset could change the last bits.
              const float inner = (a + shift) * scale;
              return o * (inner + offset);
          } },
        { "VecFill", [](U n, const float*, const float*, float* o) { qel::VecFill(n, o, -2.5f); },
          [](U, float, float, float) { return -2.5f; } },
        { "VecClear", [](U n, const float*, const float*, float* o) { qel::VecClear(n, o); },
          [](U, float, float, float) { return 0.0f; } },
        { "VecCopy", [](U n, const float* a, const float*, float* o) { qel::VecCopy(n, a, o); },
          [](U, float a, float, float) { return a; } },
        { "VecMove", [](U n, const float* a, const float*, float* o) { qel::VecMove(n, a, o); },
          [](U, float a, float, float) { return a; } },
        { "VecSqrt", [](U n, const float*, const float*, float* o) { qel::VecSqrt(o, n); },
          [](U, float, float, float o) { return std::sqrt(o); } },
        { "VecGainToDecibels", [](U n, const float*, const float*, float* o) { qel::VecGainToDecibels(o, n); },
          [](U, float, float, float o) { return 20.0f * std::log10(o); } },
        { "VecAbs", [](U n, const float*, const float*, float* o) { qel::VecAbs(o, n); },
          [](U, float, float, float o) { return std::fabs(o); } },
        { "VecAbsCopy", [](U n, const float* a, const float*, float* o) { qel::VecAbsCopy(a, o, n); },
          [](U, float a, float, float) { return std::fabs(a); } },
        { "VecMax", [](U n, const float* a, const float*, float* o) { qel::VecMax(a, o, n); },
          [](U, float a, float, float o) { return a > o ? a : o; } },
        { "VecFrac", [](U n, const float* a, const float*, float* o) { qel::VecFrac(a, o, n); },
          [](U, float a, float, float) { return a - std::trunc(a); } },
        { "VecClampAbove", [](U n, const float*, const float*, float* o) { qel::VecClampAbove(n, o, limit); },
          [](U, float, float, float o) { return o > limit ? limit : o; } },
        { "VecClip", [](U n, const float*, const float*, float* o) { qel::VecClip(n, o, range.data()); },
          [](U, float, float, float o) { return o < range[0] ? range[0] : (o > range[1] ? range[1] : o); } },
        { "VecRamp", [](U n, const float*, const float*, float* o) { qel::VecRamp(o, n, 0.5f, -0.125f); },
          [](U i, float, float, float) { return 0.5f + static_cast<float>(i) * -0.125f; } },
    };
}

// GoogleTest creates a new fixture for each test, and the inputs are const, so one run cannot
// disturb the next. Three seeds keep the two inputs and the initial destination distinct, which
// lets a formula that reads the wrong one fail.
class VectorOpsTable : public ::testing::TestWithParam<Case>
{
protected:
    const std::vector<float> inputA = MakeInput(1);
    const std::vector<float> inputB = MakeInput(2);
    const std::vector<float> inputOut = MakeInput(3);

    // Runs the case on buffers at the given offsets. The output starts as a copy of inputOut,
    // or, with outIsA, as a copy of inputA and is then also passed as the first input.
    ::testing::AssertionResult Check(std::uint32_t n, const Offsets& o, bool outIsA)
    {
        const Case& c = GetParam();
        // In the in-place mode the destination has to start with the first input's values, because
        // the same memory plays both parts.
        const std::vector<float>& initial = outIsA ? inputA : inputOut;
        std::vector<float> out(maxLength + 2 * margin, vectorOpSentinel);
        // Reads the initial values at o.a, not o.out, so that in place the destination holds
        // exactly the elements that the expectation below takes from inputA. Cells outside the run
        // keep the sentinel.
        for (std::size_t i = 0; i < n; ++i)
            out[o.out + i] = initial[o.a + i];

        float* const dst = out.data() + o.out;
        // In place, the source pointer is the destination itself, and o.a then only selects which
        // values were copied in.
        const float* const a = outIsA ? dst : inputA.data() + o.a;
        c.run(n, a, inputB.data() + o.b, dst);

        for (std::uint32_t i = 0; i < n; ++i)
        {
            const float start = initial[o.a + i];
            // Uses the untouched inputs, not the buffer passed to the routine, since in place that
            // one has been overwritten by now.
            const float want = c.expect(i, inputA[o.a + i], inputB[o.b + i], start);
            if (! SameFloat(dst[i], want))
                return ::testing::AssertionFailure() << "n " << n << " element " << i << ": got " << dst[i]
                                                     << ", expected " << want;
        }

        // Scans the whole buffer on both sides of the run. With n = 0 that is every cell, so a
        // routine that writes anything for an empty request fails here.
        for (std::size_t i = 0; i < out.size(); ++i)
            if ((i < o.out || i >= o.out + n) && out[i] != vectorOpSentinel)
                return ::testing::AssertionFailure() << "n " << n << " wrote outside the output at cell " << i;

        return ::testing::AssertionSuccess();
    }
};

TEST_P(VectorOpsTable, MatchesElementFormulaOnOddLengthsAndUnalignedBuffers)
{
    // ASSERT_TRUE understands the AssertionResult from Check and prints its message, so a failure
    // names the length and the element as well as the offsets.
    for (const auto& o : offsetSets)
        for (const auto n : vectorOpLengths)
            ASSERT_TRUE(Check(n, o, false)) << "offsets " << o.a << "/" << o.b << "/" << o.out;
}

TEST_P(VectorOpsTable, InPlaceWithOutputEqualToFirstInput)
{
    // For rows that ignore the first input, such as VecScale, this repeats the check with other
    // starting values. For VecSub it means x - x: 0 for finite values and NaN for infinities.
    for (const auto& o : offsetSets)
        for (const auto n : vectorOpLengths)
            ASSERT_TRUE(Check(n, o, true)) << "offsets " << o.a << "/" << o.b << "/" << o.out;
}

// The generator puts the row's name in place of a running number, so inserting a row does not
// rename the other tests.
INSTANTIATE_TEST_SUITE_P(BufferFunctions, VectorOpsTable, ::testing::ValuesIn(MakeCases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

TEST(VectorOps, GainAndAddLeavesTheSeparatePassesResultInBothBuffers)
{
    // Each combination of factors against VecScale, VecMul, VecScale and VecAdd run in turn: the
    // voice buffer and the mix must match bit for bit, a factor of 1 being no multiplication.
    const std::vector<float> voice = MakeInput(4);
    const std::vector<float> gains = MakeInput(5);
    const std::vector<float> mix = MakeInput(6);
    // Not a multiple of 4, 8 or 16 (77 = 4 * 19 + 1), so a tail is left over after whole vectors.
    constexpr std::uint32_t n = 77;
    // Three first factors, two gain modes and two last factors make 12 combinations. The factor
    // -0.0 yields signed zeros, and NaN from infinities, so a stage that is skipped or reordered
    // shows in the bits.
    for (const float first : { 1.0f, 0.3f, -0.0f })
        for (const bool perFrame : { false, true })
            for (const float last : { 1.0f, 2.5f })
            {
                std::vector<float> x(voice.begin(), voice.begin() + n);
                std::vector<float> out(mix.begin(), mix.begin() + n);
                // Separate copies for the step-by-step path, as both paths write to the voice and
                // the mix.
                std::vector<float> xSteps = x;
                std::vector<float> outSteps = out;
                // Left out for a factor of 1, in line with the rule above; the last factor is
                // treated the same way.
                if (first != 1.0f)
                    qel::VecScale(n, xSteps.data(), first);
                if (perFrame)
                    qel::VecMul(n, gains.data(), xSteps.data());
                if (last != 1.0f)
                    qel::VecScale(n, xSteps.data(), last);
                // Adds after the last scaling, so the mix receives the same samples that stay
                // behind in the voice buffer.
                qel::VecAdd(n, xSteps.data(), outSteps.data());

                // The stages have to run in the order first, gains, last. Float products are not
                // associative, so multiplying first by last beforehand could differ in the last
                // bit.
                qel::VecGainAndAdd(n, x.data(), first, perFrame ? gains.data() : nullptr, last, out.data());
                for (std::uint32_t i = 0; i < n; ++i)
                {
                    ASSERT_TRUE(SameFloat(x[i], xSteps[i])) << first << " " << perFrame << " " << last << " at " << i;
                    ASSERT_TRUE(SameFloat(out[i], outSteps[i])) << first << " " << perFrame << " " << last << " at " << i;
                }
            }
}

TEST(VectorOps, FracKeepsTheSignOfNegativeInputs)
{
    // Rounding toward zero gives -1.25 - (-1) = -0.25, where a floor would give 0.75. For -3 the
    // result is zero, and EXPECT_EQ accepts a zero of either sign.
    const std::array<float, 4> src { -1.25f, 1.25f, -0.5f, -3.0f };
    std::array<float, 4> dst {};
    qel::VecFrac(src.data(), dst.data(), 4);
    EXPECT_EQ(dst[0], -0.25f);
    EXPECT_EQ(dst[1], 0.25f);
    EXPECT_EQ(dst[2], -0.5f);
    EXPECT_EQ(dst[3], 0.0f);
}

TEST(VectorOps, SubtractionOperandOrder)
{
    const std::array<float, 1> a { 1.0f };
    const std::array<float, 1> b { 5.0f };
    std::array<float, 1> out {};
    // The first buffer is subtracted from the second, 5 - 1; the opposite order would give -4.
    qel::VecSubCopy(1, a.data(), b.data(), out.data());
    EXPECT_EQ(out[0], 4.0f); // b - a

    std::array<float, 1> dst { 5.0f };
    qel::VecSub(1, a.data(), dst.data());
    EXPECT_EQ(dst[0], 4.0f); // dst - src
}

// The affine products accept overlapping buffers and then give what a loop in increasing index
// order gives, each element reading the source after earlier elements were written.
TEST(VectorOps, AffineProductsOnOverlappingBuffersRunInIndexOrder)
{
    // Pairs a routine with the calculation for one element: element takes the old destination
    // value and the source value and returns the new destination value.
    struct Variant
    {
        const char* name;
        std::function<void(float*, const float*, std::uint32_t)> run;
        std::function<float(float, float)> element;
    };
    // The constants inside run and element must stay the same within an entry. The fma in the
    // first and the separate roundings in the second belong to the expected result, since the
    // cells are compared for equality.
    const std::vector<Variant> variants {
        { "VecMulAffine", [](float* d, const float* src, std::uint32_t n) { qel::VecMulAffine(d, src, n, 1.5f, 0.25f); },
          [](float d, float x) { return d * std::fma(x, 1.5f, 0.25f); } },
        { "VecMulShiftedAffine",
          [](float* d, const float* src, std::uint32_t n) { qel::VecMulShiftedAffine(d, src, n, 1.5f, 0.25f, -0.5f); },
          [](float d, float x) {
              const float inner = (x + -0.5f) * 1.5f;
              return d * (inner + 0.25f);
          } },
    };

    for (const auto& variant : variants)
    {
        // The distance is the source start minus the destination start. At -1 an element reads the
        // cell written just before it, so loading four source cells ahead of time would see stale
        // values. Positive distances read cells before they are overwritten.
        for (const std::ptrdiff_t distance : { -9, -3, -1, 1, 2, 8, 11 })
        {
            constexpr std::uint32_t n = 37;
            // 77 cells hold both ranges at any of these distances: the destination covers 20 to
            // 56, and the source starts between 11 and 31 and ends at 67 at the latest.
            std::vector<float> actual(n + 40);
            for (std::size_t i = 0; i < actual.size(); ++i)
                actual[i] = 0.5f + 0.01f * static_cast<float>(i);
            std::vector<float> expected = actual;

            const std::size_t dstStart = 20;
            // The sum is formed in a signed type because distance can be negative: 20 - 9 = 11.
            const auto srcStart = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(dstStart) + distance);
            variant.run(actual.data() + dstStart, actual.data() + srcStart, n);
            // Reads and writes the same buffer in rising order, so earlier results feed later
            // elements. At distance -1 with the first variant, cell 20 becomes 0.7 * (0.69 * 1.5 +
            // 0.25), about 0.8995, and cell 21 then reads that value instead of 0.7.
            for (std::size_t i = 0; i < n; ++i)
                expected[dstStart + i] = variant.element(expected[dstStart + i], expected[srcStart + i]);

            // Compares the entire buffer, so writes before cell 20 or after cell 56 are found too.
            for (std::size_t i = 0; i < actual.size(); ++i)
                ASSERT_EQ(actual[i], expected[i]) << variant.name << " distance " << distance << " cell " << i;
        }
    }
}

TEST(VectorOps, MoveToleratesOverlapInBothDirections)
{
    std::vector<float> data { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The destination lies above the source. A plain forward copy would read cells it had already
    // replaced and repeat 0, 1, 2 in cells 6 to 8.
    qel::VecMove(6, data.data(), data.data() + 3);
    EXPECT_EQ(data, (std::vector<float> { 0, 1, 2, 0, 1, 2, 3, 4, 5, 9 }));

    data = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // The destination now lies below the source, where a copy from the back would go wrong and
    // leave 6, 7, 8 in the first three cells. The buffer is refilled because the first move
    // changed it.
    qel::VecMove(6, data.data() + 3, data.data());
    EXPECT_EQ(data, (std::vector<float> { 3, 4, 5, 6, 7, 8, 6, 7, 8, 9 }));
}

TEST(VectorOps, ClipAndClampLeaveNaNAlone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 3> data { nan, 2.0f, -2.0f };
    // Comparisons with NaN are false, so it must pass through unchanged. A minimum instruction
    // with its operands exchanged could return the limit instead. Only the upper side is bounded
    // here, so -2 stays.
    qel::VecClampAbove(3, data.data(), 1.0f);
    EXPECT_TRUE(std::isnan(data[0]));
    EXPECT_EQ(data[1], 1.0f);
    EXPECT_EQ(data[2], -2.0f);

    data = { nan, 2.0f, -2.0f };
    const std::array<float, 2> bounds { -1.0f, 1.0f };
    // Starts again from the original values, as the clamp has already changed 2 to 1. This time -2
    // is raised to the lower bound.
    qel::VecClip(3, data.data(), bounds.data());
    EXPECT_TRUE(std::isnan(data[0]));
    EXPECT_EQ(data[1], 1.0f);
    EXPECT_EQ(data[2], -1.0f);
}

TEST(VectorOps, AllFiniteFindsAnInfinityOrNaNAnywhere)
{
    // The extremes of the finite range pass; one infinity or NaN at any place of any length, from
    // an unaligned start, fails.
    std::vector<float> data(maxLength + 1, std::numeric_limits<float>::max());
    data[0] = std::numeric_limits<float>::denorm_min();
    data[1] = -std::numeric_limits<float>::max();
    // Starts one float in, so data[0] is never passed to the routine. With the largest finite
    // values in the rest, a check that merely summed its input would overflow on longer runs and
    // report a false infinity.
    const float* const start = data.data() + 1;
    for (const std::uint32_t n : vectorOpLengths)
    {
        EXPECT_TRUE(qel::VecAllFinite(n, start)) << n;
        for (const float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN() })
            for (std::uint32_t i = 0; i < n; ++i)
            {
                // The old value is put back after the check, so only one bad element is present at
                // a time and its position alone decides the result.
                const float kept = data[1 + i];
                data[1 + i] = bad;
                EXPECT_FALSE(qel::VecAllFinite(n, start)) << n << " at " << i;
                data[1 + i] = kept;
            }
    }
    // An empty range has nothing that is not finite, so the answer is true, and the null pointer
    // must not be read.
    EXPECT_TRUE(qel::VecAllFinite(0, nullptr));
}

TEST(VectorOps, WiderAndNarrowerCopiesAndClears)
{
    constexpr std::uint32_t n = 13;
    // The data starts at index 1, so index n is the last element written and the cells at 0 and n
    // + 1 are guards. The same layout serves the other buffers of 15 elements below.
    std::vector<double> doubles(n + 2, 7.0);
    qel::VecFillDouble(n, doubles.data() + 1, -0.5);
    EXPECT_EQ(doubles.front(), 7.0);
    EXPECT_EQ(doubles[n], -0.5);
    EXPECT_EQ(doubles.back(), 7.0);

    std::vector<double> copied(n + 2, 1.0);
    // The target begins with 1.0, which differs from both the fill value and the source's guards,
    // so copying one element too many would show in the last cell.
    qel::CopyDoubles(n, doubles.data() + 1, copied.data() + 1);
    EXPECT_EQ(copied[1], -0.5);
    EXPECT_EQ(copied.back(), 1.0);

    qel::VecClearDouble(n, doubles.data() + 1);
    EXPECT_EQ(doubles[1], 0.0);
    EXPECT_EQ(doubles[n], 0.0);
    EXPECT_EQ(doubles.back(), 7.0);

    std::vector<std::int16_t> shorts(n + 2, 3);
    std::vector<std::int16_t> shortCopy(n + 2, 9);
    // Makes the first copied element differ from the others, so a copy that starts at the wrong
    // index is noticed.
    shorts[1] = -32768;
    qel::CopyInt16(n, shorts.data() + 1, shortCopy.data() + 1);
    EXPECT_EQ(shortCopy[1], -32768);
    EXPECT_EQ(shortCopy[n], 3);
    EXPECT_EQ(shortCopy.back(), 9);
    qel::ClearInt16(n, shorts.data() + 1);
    EXPECT_EQ(shorts[1], 0);
    EXPECT_EQ(shorts[n], 0);
    EXPECT_EQ(shorts.back(), 3);

    std::array<unsigned char, 5> bytes { 1, 2, 3, 4, 5 };
    std::array<unsigned char, 5> byteCopy {};
    // Three bytes from index 1 on are 2, 3, 4; the two zeros after them show that the count was
    // respected.
    qel::CopyBytes(3, bytes.data() + 1, byteCopy.data());
    EXPECT_EQ(byteCopy, (std::array<unsigned char, 5> { 2, 3, 4, 0, 0 }));
}

TEST(VectorOps, ZeroCountAcceptsNullBuffers)
{
    // There is no output to inspect: the test passes if the calls return. Any implementation built
    // on memcpy needs care here, as the C library asks for valid pointers even when the size is 0.
    qel::VecCopy(0, nullptr, nullptr);
    qel::VecMove(0, nullptr, nullptr);
    qel::VecClear(0, nullptr);
    qel::CopyBytes(0, nullptr, nullptr);
    qel::VecMulAffine(nullptr, nullptr, 0, 1.0f, 0.0f);
    qel::VecSqrt(nullptr, 0);
    SUCCEED();
}

} // namespace
