/*
 * Checks what additive and multiplicative modulation do to a parameter's values when one route is
 * applied. Each test fills a Route with a source signal, its flags and a destination, and
 * Route::Apply packs these into a ModulationSignal and runs one of the two shared modulation
 * objects. The outcome is read back from the same Route: the values, whether the destination still
 * counts as one single value, and whether a change was reported. Unused slots are often preset to
 * -99, so a wrong read or write shows up in the result.
 */
#include "engine/parameters/AdditiveParameterModulation.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qel
{
namespace
{

/** A route mapper that halves the signal and records how it was called. */
class HalvingMapper final : public ModulationSignalMapper
{
public:
    // Appends to seen across calls, so a signal handed over in several chunks is recorded as one
    // sequence in call order. The input is recorded before the output is written, which keeps the
    // record right even if both pointers name the same buffer.
    void MapSignal(const float* input, float* output, std::uint32_t count, bool bipolar) const noexcept override
    {
        lastBipolar = bipolar;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            seen.push_back(input[i]);
            output[i] = input[i] * 0.5f;
        }
    }

    // Both records are mutable because MapSignal is const in the interface.
    mutable bool lastBipolar = false;
    mutable std::vector<float> seen;
};

/** One Apply call's inputs and the destination it changes. */
struct Route
{
    // A constant source needs just its first element; a varying one needs an element for each
    // destination value, counted from where renderPosition makes the reading start.
    std::vector<float> source { 0.0f };
    // 0 stands for a unipolar signal (0 to 1) and 1 for a bipolar one (-1 to 1). Multiplicative
    // modulation ignores a route with another number.
    std::int32_t polarity = 0;
    bool constant = true;
    // True by default, so a test has to ask explicitly for a source that has just turned from
    // varying to constant.
    bool previousConstant = true;
    bool inverted = false;
    const ModulationSignalMapper* mapper = nullptr;
    std::uint64_t renderPosition = 0;

    // The size of this vector is the count passed to Apply, even while single is true and just
    // values[0] has a meaning. The remaining slots are the room into which a single value can be
    // expanded.
    std::vector<float> values { 0.0f };
    // Read and written by Apply: it goes from true to false when the result differs from value to
    // value.
    bool single = true;
    // Apply is expected to leave this alone when it does nothing, so it must start as false for a
    // test to tell the two outcomes apart.
    bool changed = false;

    // A ratio vector of one element is passed as a scalar ratio, a longer one as a ratio per
    // value. A longer one must hold as many elements as values, since the count comes from values
    // alone.
    void Apply(const ParameterModulationType& type, std::vector<float> ratio)
    {
        ModulationSignal signal;
        signal.buffer = source.data();
        signal.renderPosition = renderPosition;
        signal.polarity = polarity;
        signal.constant = constant;
        signal.previousConstant = previousConstant;
        signal.inverted = inverted;
        signal.mapper = mapper;
        type.Apply(signal, values.data(), ratio.data(), ratio.size() == 1, single, changed,
                   static_cast<std::uint32_t>(values.size()));
    }
};

// Shared by the tests in this file. A modulation is applied through a const reference, and what
// differs between calls is held by the Route.
const AdditiveParameterModulation additive;
const MultiplicativeParameterModulation multiplicative;

//==================================================================================================
TEST(AdditiveParameterModulation, ConstantSourceKeepsASingleDestinationSingle)
{
    // Constant source and scalar ratio give one offset: 0.3 + 0.4 * 0.5 = 0.5. No expansion is
    // needed, so the slots behind values[0] must stay untouched.
    Route route;
    route.source = { 0.4f };
    route.values = { 0.3f, -99.0f, -99.0f }; // only values[0] counts while single
    route.Apply(additive, { 0.5f });

    EXPECT_TRUE(route.single);
    EXPECT_TRUE(route.changed);
    EXPECT_FLOAT_EQ(route.values[0], 0.5f);
    EXPECT_EQ(route.values[1], -99.0f);
}

TEST(AdditiveParameterModulation, ConstantSourceAddsToEveryValueOfAVaryingDestination)
{
    // The offset 0.5 * 0.2 = 0.1 is added to each of the three values, because single is false and
    // they all count.
    Route route;
    route.source = { 0.5f };
    route.values = { 0.1f, 0.2f, 0.3f };
    route.single = false;
    route.Apply(additive, { 0.2f });

    EXPECT_FALSE(route.single);
    EXPECT_FLOAT_EQ(route.values[0], 0.2f);
    EXPECT_FLOAT_EQ(route.values[1], 0.3f);
    EXPECT_FLOAT_EQ(route.values[2], 0.4f);
}

TEST(AdditiveParameterModulation, ScalarRatioZeroDoesNothing)
{
    // Both source kinds are tried because a varying source would otherwise expand the destination.
    // With a scalar ratio of 0 even that must not happen, so single stays true.
    for (bool constant : { true, false })
    {
        Route route;
        route.constant = constant;
        route.source = { 1.0f, 1.0f, 1.0f };
        route.values = { 0.3f, 0.0f, 0.0f };
        route.Apply(additive, { 0.0f });
        EXPECT_FALSE(route.changed);
        EXPECT_TRUE(route.single);
        EXPECT_EQ(route.values[0], 0.3f);
    }
}

TEST(AdditiveParameterModulation, InversionDependsOnPolarity)
{
    // Unipolar inversion mirrors within 0 to 1, so 0.25 becomes 1 - 0.25 = 0.75. Bipolar inversion
    // flips the sign, so 0.25 becomes -0.25. The destination starts at 0 and the ratio is 1, which
    // makes the result the inverted signal itself.
    Route unipolar;
    unipolar.source = { 0.25f };
    unipolar.inverted = true;
    unipolar.Apply(additive, { 1.0f });
    EXPECT_FLOAT_EQ(unipolar.values[0], 0.75f);

    Route bipolar;
    bipolar.source = { 0.25f };
    bipolar.polarity = 1;
    bipolar.inverted = true;
    bipolar.Apply(additive, { 1.0f });
    EXPECT_FLOAT_EQ(bipolar.values[0], -0.25f);
}

TEST(AdditiveParameterModulation, NeitherRatioNorResultIsClamped)
{
    // 0.8 + 0.5 * 2 = 1.8. A ratio clamped to 1 would give 1.3, and a result clamped to 1 would
    // give 1.
    Route route;
    route.source = { 0.5f };
    route.values = { 0.8f };
    route.Apply(additive, { 2.0f });
    EXPECT_FLOAT_EQ(route.values[0], 1.8f);
}

TEST(AdditiveParameterModulation, VaryingSourceExpandsASingleDestination)
{
    // The base 0.2 has to be spread over the block before or while the offsets 0, 0.25 and 0.5 are
    // added. Adding to the old slot contents would leave values near -99.
    Route route;
    route.constant = false;
    route.source = { 0.0f, 0.5f, 1.0f };
    route.values = { 0.2f, -99.0f, -99.0f };
    route.Apply(additive, { 0.5f });

    EXPECT_FALSE(route.single);
    EXPECT_TRUE(route.changed);
    EXPECT_FLOAT_EQ(route.values[0], 0.2f);
    EXPECT_FLOAT_EQ(route.values[1], 0.45f);
    EXPECT_FLOAT_EQ(route.values[2], 0.7f);
}

TEST(AdditiveParameterModulation, RatioPerValueExpandsEvenForAConstantSource)
{
    // The offsets are 0.5 times 0, 0.2 and 1, so the result varies although the source does not. A
    // zero inside a per-value ratio does not skip the route: values[0] just keeps its base of 0.1.
    Route route;
    route.source = { 0.5f };
    route.values = { 0.1f, -99.0f, -99.0f };
    route.Apply(additive, { 0.0f, 0.2f, 1.0f });

    EXPECT_FALSE(route.single);
    EXPECT_TRUE(route.changed);
    EXPECT_FLOAT_EQ(route.values[0], 0.1f);
    EXPECT_FLOAT_EQ(route.values[1], 0.2f);
    EXPECT_FLOAT_EQ(route.values[2], 0.6f);
}

TEST(AdditiveParameterModulation, RatioPerValueWithVaryingSource)
{
    // The products 1 * 0.1, 0.5 * 0.2 and 0.25 * 0.4 are all 0.1, so pairing a source value with
    // the ratio of another index would break at least one expectation.
    Route route;
    route.constant = false;
    route.source = { 1.0f, 0.5f, 0.25f };
    route.values = { 0.0f, 0.0f, 0.0f };
    route.single = false;
    route.Apply(additive, { 0.1f, 0.2f, 0.4f });

    EXPECT_FLOAT_EQ(route.values[0], 0.1f);
    EXPECT_FLOAT_EQ(route.values[1], 0.1f);
    EXPECT_FLOAT_EQ(route.values[2], 0.1f);
}

TEST(AdditiveParameterModulation, VaryingSourceIsReadFromTheCurrentSubBlock)
{
    Route route;
    route.constant = false;
    // Position 64 makes the reading start at index 2. The two leading 9s belong to earlier
    // sub-blocks and must not reach the result.
    route.source = { 9.0f, 9.0f, 1.0f, 2.0f };
    route.renderPosition = 64; // two 32-frame sub-blocks already rendered
    route.values = { 0.0f, 0.0f };
    route.single = false;
    route.Apply(additive, { 1.0f });

    EXPECT_EQ(route.values, (std::vector<float> { 1.0f, 2.0f }));
}

TEST(AdditiveParameterModulation, MapperSeesTheInvertedSignalWithTheSourcePolarity)
{
    HalvingMapper mapper;
    Route route;
    route.source = { 0.2f };
    route.polarity = 1;
    route.inverted = true;
    route.mapper = &mapper;
    route.Apply(additive, { 1.0f });

    // One recorded value shows that a constant source is mapped once. The order is inversion first
    // (0.2 to -0.2), then the mapper (-0.1), then the ratio of 1.
    ASSERT_EQ(mapper.seen.size(), 1u);
    EXPECT_FLOAT_EQ(mapper.seen[0], -0.2f);
    EXPECT_TRUE(mapper.lastBipolar);
    EXPECT_FLOAT_EQ(route.values[0], -0.1f);
}

TEST(AdditiveParameterModulation, LongVaryingBlockIsShapedValueByValue)
{
    // More values than one stack chunk of the transformed signal, with an uneven tail.
    constexpr std::size_t count = 150;
    HalvingMapper mapper;
    Route route;
    route.constant = false;
    route.inverted = true;
    route.mapper = &mapper;
    route.source.resize(count);
    route.values.assign(count, 0.0f);
    route.single = false;
    std::vector<float> ratio(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        route.source[i] = static_cast<float>(i) / static_cast<float>(count);
        // The ratio cycles through 1, 2 and 3, so a chunk that restarts reading the ratio at a
        // wrong offset gives wrong values. At i = 75 the source is 0.5 and the ratio 1, which
        // gives (1 - 0.5) * 0.5 * 1 = 0.25.
        ratio[i] = 1.0f + static_cast<float>(i % 3);
    }
    // Copied before Apply, both to compute the expected values and to compare with the buffer
    // afterwards.
    const auto source = route.source;
    route.Apply(additive, ratio);

    ASSERT_EQ(mapper.seen.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_FLOAT_EQ(route.values[i], (1.0f - source[i]) * 0.5f * ratio[i]) << i;
    EXPECT_EQ(route.source, source); // the source buffer is never written
}

//==================================================================================================
struct FactorCase
{
    std::int32_t polarity;
    float ratio;
    float source;
    float factor;
};

class MultiplicativeConstantSource : public ::testing::TestWithParam<FactorCase>
{
};

TEST_P(MultiplicativeConstantSource, ScalesByTheFactor)
{
    const FactorCase c = GetParam();
    // Each case runs on a single and on a filled destination. A constant source with a scalar
    // ratio must keep whichever form it finds, so in the single run values[1] stays at 0.4.
    for (bool single : { true, false })
    {
        Route route;
        route.polarity = c.polarity;
        route.source = { c.source };
        route.values = { 0.8f, 0.4f };
        route.single = single;
        route.Apply(multiplicative, { c.ratio });

        EXPECT_EQ(route.single, single);
        EXPECT_FLOAT_EQ(route.values[0], 0.8f * c.factor);
        EXPECT_FLOAT_EQ(route.values[1], single ? 0.4f : 0.4f * c.factor);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiplicativeConstantSource,
    ::testing::Values(FactorCase { 0, 1.0f, 0.0f, 0.0f },   // full depth, source at 0: silenced
                      FactorCase { 0, 1.0f, 1.0f, 1.0f },   // full depth, source at 1: whole
                      FactorCase { 0, 0.5f, 0.0f, 0.5f },   // half depth: halved at most
                      FactorCase { 0, 0.5f, 1.0f, 1.0f },   //
                      FactorCase { 0, 0.5f, 0.5f, 0.75f },  //
                      FactorCase { 0, -0.5f, 1.0f, 0.5f },  // negative ratio: whole at 0, scaled at 1
                      FactorCase { 0, -0.5f, 0.0f, 1.0f },  //
                      FactorCase { 1, 1.0f, -1.0f, 0.0f },  // bipolar -1 is the bottom
                      FactorCase { 1, 1.0f, 0.0f, 0.5f },   // bipolar 0 is the middle
                      FactorCase { 1, -1.0f, 1.0f, 0.0f },  //
                      FactorCase { 0, 3.0f, 0.0f, 0.0f },   // ratio clamped to 1
                      FactorCase { 0, 3.0f, 0.25f, 0.25f }, //
                      FactorCase { 0, -3.0f, 1.0f, 0.0f },  // ratio clamped to -1
                      FactorCase { 0, -3.0f, 0.25f, 0.75f }));

TEST(MultiplicativeParameterModulation, ScalarRatioZeroAndUnknownPolarityDoNothing)
{
    // The source sits at 0, where a ratio of 0.5 would halve the value if the polarity were
    // accepted. The source also varies, so the test shows that an ignored route does not expand
    // the destination either.
    for (const auto& [ratio, polarity] : { std::pair { 0.0f, 0 }, std::pair { 0.5f, 2 }, std::pair { 0.5f, -1 } })
    {
        Route route;
        route.polarity = polarity;
        route.constant = false;
        route.source = { 0.0f, 0.0f };
        route.values = { 0.8f, 0.0f };
        route.Apply(multiplicative, { ratio });
        EXPECT_FALSE(route.changed);
        EXPECT_TRUE(route.single);
        EXPECT_EQ(route.values[0], 0.8f);
    }
}

TEST(MultiplicativeParameterModulation, FullRatioAtFullSignalOnlyReportsANewlyConstantUnipolarSource)
{
    // Ratio 1 with source 1 gives the factor 1, so the value stays at 0.8 in each case. A change
    // is still reported when a unipolar source was varying before and is constant now; the bipolar
    // cases report none.
    struct Case
    {
        std::int32_t polarity;
        bool previousConstant;
        bool changed;
    };
    for (const Case c : { Case { 0, false, true }, Case { 0, true, false }, Case { 1, false, false },
                          Case { 1, true, false } })
    {
        Route route;
        route.polarity = c.polarity;
        route.previousConstant = c.previousConstant;
        route.source = { 1.0f };
        route.values = { 0.8f };
        route.Apply(multiplicative, { 1.0f });
        EXPECT_EQ(route.changed, c.changed) << "polarity " << c.polarity << ", previous " << c.previousConstant;
        EXPECT_EQ(route.values[0], 0.8f);
    }
}

TEST(MultiplicativeParameterModulation, VaryingSourceExpandsASingleDestination)
{
    for (std::int32_t polarity : { 0, 1 })
    {
        Route route;
        route.polarity = polarity;
        route.constant = false;
        // Both sources stand for the same u of 0, 0.5 and 1, so one set of expected values serves
        // both polarities.
        route.source = polarity == 0 ? std::vector<float> { 0.0f, 0.5f, 1.0f } : std::vector<float> { -1.0f, 0.0f, 1.0f };
        route.values = { 0.8f, -99.0f, -99.0f };
        route.Apply(multiplicative, { 1.0f });

        EXPECT_FALSE(route.single);
        EXPECT_TRUE(route.changed);
        EXPECT_FLOAT_EQ(route.values[0], 0.0f);
        EXPECT_FLOAT_EQ(route.values[1], 0.4f);
        EXPECT_FLOAT_EQ(route.values[2], 0.8f);
    }
}

// A single destination scaled by a varying source gives, bit for bit, what the same destination
// filled out first gives: the fill and the scaling may go in one pass, never in another order.
TEST(MultiplicativeParameterModulation, ASingleDestinationScalesAsTheSameValuesFilledOut)
{
    // The counts 9, 33, 70 and 129 are not multiples of 4 or 8, so a loop that works in such
    // groups also has to handle a remainder. The value -0.0 checks that the sign of zero survives
    // in the same way on both paths.
    struct Case
    {
        float ratio;
        bool inverted;
        std::uint32_t count;
        float value;
    };
    const Case cases[] = {
        { 1.0f, false, 9, 0.8f },   { 0.3f, false, 9, 1.7f },  { -0.6f, false, 33, 0.37f },
        { 0.7f, true, 70, 2.3f },   { 1.0f, false, 70, -0.0f }, { 0.45f, false, 129, 3.1e-3f },
    };
    for (const Case& c : cases)
    {
        Route filled;
        filled.constant = false;
        filled.inverted = c.inverted;
        filled.source.resize(c.count);
        for (std::uint32_t i = 0; i < c.count; ++i)
            filled.source[i] = std::fmod(0.137f * static_cast<float>(i * i) + 0.01f, 1.0f);
        // A negative zero in the middle of the source adds a case where two ways of computing may
        // differ in nothing but the sign bit.
        filled.source[c.count / 2] = -0.0f;
        filled.values.assign(c.count, c.value);
        filled.single = false;
        // Copied before either Apply runs, so both routes share source and flags and differ just
        // in how the destination is stored.
        Route single = filled;
        single.values.assign(c.count, -99.0f);
        single.values[0] = c.value;
        single.single = true;

        filled.Apply(multiplicative, { c.ratio });
        single.Apply(multiplicative, { c.ratio });

        EXPECT_FALSE(single.single);
        EXPECT_TRUE(single.changed);
        // Compared as bit patterns because a float comparison treats -0.0 and 0.0 as equal and
        // would hide a difference in sign.
        for (std::uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(single.values[i]), std::bit_cast<std::uint32_t>(filled.values[i]))
                << "ratio " << c.ratio << " value " << i;
    }
}

TEST(MultiplicativeParameterModulation, RatioPerValueIsClampedPerValue)
{
    Route perValue;
    perValue.source = { 0.0f };
    perValue.values = { 1.0f, 0.0f, 0.0f, 0.0f };
    // With the source at 0, ratio 2 acts as 1 and gives factor 0, ratio -2 acts as -1 and gives 1,
    // ratio 0.5 gives 0.5 and ratio 0 gives 1. The single base of 1 is spread over the four slots,
    // so the values equal the factors.
    perValue.Apply(multiplicative, { 2.0f, -2.0f, 0.5f, 0.0f });
    EXPECT_FALSE(perValue.single);
    EXPECT_TRUE(perValue.changed);
    EXPECT_EQ(perValue.values, (std::vector<float> { 0.0f, 1.0f, 0.5f, 1.0f }));
}

TEST(MultiplicativeParameterModulation, RatioPerValueWithVaryingInvertedSource)
{
    Route route;
    route.constant = false;
    route.inverted = true;
    route.source = { 0.0f, 1.0f, 0.5f };
    route.values = { 1.0f, 1.0f, 1.0f };
    route.single = false;
    // The sign of the ratio is handled per value: the last one is negative and gives 1 - 0.5 =
    // 0.5, while the first two follow u directly.
    route.Apply(multiplicative, { 1.0f, 1.0f, -1.0f });
    // Inverted: u = 1, 0, 0.5.
    EXPECT_FLOAT_EQ(route.values[0], 1.0f);
    EXPECT_FLOAT_EQ(route.values[1], 0.0f);
    EXPECT_FLOAT_EQ(route.values[2], 0.5f);
}

TEST(MultiplicativeParameterModulation, SuccessiveRoutesMultiplyTheirFactors)
{
    // The second call works on the result of the first: 0.8 * 0.5 = 0.4, then 0.4 * 0.5 = 0.2.
    // Adding up the two ratios first would give a full depth of 1 and silence the value.
    Route route;
    route.source = { 0.0f };
    route.values = { 0.8f };
    route.Apply(multiplicative, { 0.5f });
    route.Apply(multiplicative, { 0.5f });
    EXPECT_FLOAT_EQ(route.values[0], 0.2f);
}

} // namespace
} // namespace qel
