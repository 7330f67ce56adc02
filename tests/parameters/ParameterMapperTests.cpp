/*
 * Checks the mappers that turn a position, normally 0 to 1, into a parameter value with Map and
 * back with Unmap: linear, curved, logarithmic, tempo-synced and pass-through. These methods work
 * in place on the caller's float, so two small helpers wrap them to return the result. The synced
 * mappers ask the installed query about the element on each call and use the note table when it
 * reports sync; otherwise they act like their plain forms. The fixtures install that query for as
 * long as they live. The last test holds MapBlock to the results of Map for each kind of mapper.
 */
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/TempoSyncTable.h"

#include "parameters/FakeElements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace qel
{
namespace
{

using test::FakeElement;
using test::ScopedFakeElementQueries;

// Map writes over its argument. Here that is a by-value copy, so the caller's number stays as it
// was.
float Mapped(const ParameterMapper& mapper, float position, const Element* element = nullptr)
{
    mapper.Map(element, position);
    return position;
}

float Unmapped(const ParameterMapper& mapper, float value, const Element* element = nullptr)
{
    mapper.Unmap(element, value);
    return value;
}

// Stricter than ==, as it tells 0.0 from -0.0, but it also accepts two NaNs if their bits agree.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Distance in position between neighbours of the note table: entry i sits at i / 29.
constexpr float oneTwentyNinth = 1.0f / 29.0f;

//==================================================================================================
TEST(LinearParameterMapper, MapsTheRangeLinearlyAndExtrapolatesOutside)
{
    const LinearParameterMapper mapper(20.0f, 200.0f);

    EXPECT_FLOAT_EQ(Mapped(mapper, 0.0f), 20.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 0.5f), 110.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 200.0f);
    // Positions are not clamped: 20 - 0.5 * 180 gives -70, and 20 + 1.5 * 180 gives 290.
    EXPECT_FLOAT_EQ(Mapped(mapper, -0.5f), -70.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.5f), 290.0f);

    EXPECT_FLOAT_EQ(Unmapped(mapper, 110.0f), 0.5f);
    EXPECT_FLOAT_EQ(Unmapped(mapper, 20.0f), 0.0f);
    EXPECT_FLOAT_EQ(Unmapped(mapper, 290.0f), 1.5f);
}

TEST(LinearParameterMapper, EmptyRangeUnmapsToNotANumberOrInfinity)
{
    const LinearParameterMapper mapper(5.0f, 5.0f);
    // Dividing by the empty range gives 0 / 0 here, which is NaN, and 1 / 0 for the value 6, which
    // is infinity. Callers must not expect a finite position from such a mapper.
    EXPECT_TRUE(std::isnan(Unmapped(mapper, 5.0f)));
    EXPECT_TRUE(std::isinf(Unmapped(mapper, 6.0f)));
}

//==================================================================================================
class SyncedMappers : public ::testing::Test
{
protected:
    // As a member it is in place before the test body runs and gone after it, so other tests do
    // not inherit the queries.
    ScopedFakeElementQueries queries;
    FakeElement synced { true };
    FakeElement free { false };

    const SyncLinearParameterMapper syncLinear { 0.0f, 10.0f };
    // With an offset of 0 the range has to start above 0, since the logarithm of 0 is not finite.
    const SyncLogMapper syncLog { 0.01f, 10.0f, 0.0f };
};

TEST_F(SyncedMappers, MapPositionsOntoTheNoteTableAndClampOutside)
{
    // Both mappers must give the same results, because the table replaces their own range and
    // shape while they are synced.
    for (const ParameterMapper* mapper : { static_cast<const ParameterMapper*>(&syncLinear),
                                           static_cast<const ParameterMapper*>(&syncLog) })
    {
        const Element* element = synced.AsElement();
        // The table runs from long to short, so a rising position gives a falling length: 128
        // beats at 0 and 1/24 beat at 1.
        EXPECT_EQ(Mapped(*mapper, 0.0f, element), 128.0f);
        EXPECT_EQ(Mapped(*mapper, 1.0f, element), 1.0f / 24.0f);
        EXPECT_EQ(Mapped(*mapper, 16.0f / 29.0f, element), 1.0f);
        EXPECT_EQ(Mapped(*mapper, -0.4f, element), 128.0f);
        EXPECT_EQ(Mapped(*mapper, 1.7f, element), 1.0f / 24.0f);
        // Converting NaN to an integer index is undefined in C++, so it must be caught before the
        // lookup. It ends up on the first entry.
        EXPECT_EQ(Mapped(*mapper, std::nanf(""), element), 128.0f);
    }
}

TEST_F(SyncedMappers, UnmapTakesTheEntryAtOrBelowTheLength)
{
    const Element* element = synced.AsElement();
    // 5 beats lies between 6 and 4: the shorter entry, position 10.
    EXPECT_EQ(Unmapped(syncLinear, 5.0f, element), 10.0f * oneTwentyNinth);
    // Shorter than the shortest table step: the last position.
    EXPECT_EQ(Unmapped(syncLinear, 0.05f, element), 1.0f);
    // Longer than the longest entry, 128 beats, so it takes the first position.
    EXPECT_EQ(Unmapped(syncLog, 1000.0f, element), 0.0f);

    // Round trip over the whole table: each length gives its own position, and that position gives
    // the exact length back.
    for (std::size_t i = 0; i < TempoSyncNoteCount; ++i)
    {
        SCOPED_TRACE(TempoSyncNotes[i].text);
        const float beats = TempoSyncNotes[i].beats;
        const float position = Unmapped(syncLog, beats, element);
        // The last position is expected to be exactly 1, which a product with the rounded 1 / 29
        // does not guarantee.
        if (i + 1 < TempoSyncNoteCount)
            EXPECT_EQ(position, static_cast<float>(i) * oneTwentyNinth);
        else
            EXPECT_EQ(position, 1.0f);
        // Maps with the linear mapper what the logarithmic one unmapped, which works because both
        // use one table.
        EXPECT_EQ(Mapped(syncLinear, position, element), beats);
    }
}

TEST_F(SyncedMappers, BehaveAsTheirPlainFormsWhenNotSynced)
{
    const LinearParameterMapper linear(0.0f, 10.0f);
    const LogMapper log(0.01f, 10.0f, 0.0f);

    // Two ways of not being synced: an element with its switch off, and no element at all.
    for (const Element* element : { free.AsElement(), static_cast<const Element*>(nullptr) })
    {
        for (float position : { -0.25f, 0.0f, 0.3f, 0.5f, 1.0f, 1.25f })
        {
            // Comparing bits demands the very result of the plain mapper, not merely a close one.
            EXPECT_TRUE(SameBits(Mapped(syncLinear, position, element), Mapped(linear, position)));
            EXPECT_TRUE(SameBits(Mapped(syncLog, position, element), Mapped(log, position)));
        }
        for (float value : { 0.01f, 0.5f, 3.0f, 10.0f })
        {
            EXPECT_TRUE(SameBits(Unmapped(syncLinear, value, element), Unmapped(linear, value)));
            EXPECT_TRUE(SameBits(Unmapped(syncLog, value, element), Unmapped(log, value)));
        }
    }
}

TEST_F(SyncedMappers, FollowTheSwitchFromOneCallToTheNext)
{
    FakeElement element { false };
    EXPECT_FLOAT_EQ(Mapped(syncLinear, 0.0f, element.AsElement()), 0.0f);
    // Takes effect on the next call, so a mapper must not remember the switch from an earlier one.
    element.syncToHost = true;
    EXPECT_EQ(Mapped(syncLinear, 0.0f, element.AsElement()), 128.0f);
}

TEST(SyncedMappersWithoutQuery, AreNeverSynced)
{
    // The flag is set, but without an installed query nothing reads it, so position 0 gives the
    // linear minimum and not 128 beats.
    FakeElement element { true };
    const SyncLinearParameterMapper mapper(0.0f, 10.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 0.0f, element.AsElement()), 0.0f);
}

//==================================================================================================
TEST(CurveMapper, CurveZeroIsLinear)
{
    const CurveMapper curve(20.0f, 200.0f, 0.0f);
    const LinearParameterMapper linear(20.0f, 200.0f);
    // The bipolar form belongs to ranges symmetric around 0, which 20 to 200 is not.
    EXPECT_FALSE(curve.IsBipolar());
    for (float position : { 0.0f, 0.1f, 0.5f, 0.9f, 1.0f })
        EXPECT_NEAR(Mapped(curve, position), Mapped(linear, position), 1e-4f);
}

TEST(CurveMapper, PositiveCurvePullsTheMiddleDown)
{
    const CurveMapper mapper(0.0f, 10.0f, 0.9f);
    // The exponent fits log2(2 / (1 - curve)), here log2(2 / 0.1). Position 0.5 raised to it is
    // 1/20, and 1/20 of the range of 10 gives the 0.5 expected below.
    EXPECT_NEAR(mapper.GetExponent(), std::log2(20.0f), 1e-5f);
    EXPECT_EQ(Mapped(mapper, 0.0f), 0.0f);
    EXPECT_NEAR(Mapped(mapper, 0.5f), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 10.0f);
    EXPECT_NEAR(Unmapped(mapper, 0.5f), 0.5f, 1e-5f);
    EXPECT_GT(Mapped(mapper, 1.2f), 10.0f);
    // A negative position raises a negative base to a fractional power.
    EXPECT_TRUE(std::isnan(Mapped(mapper, -0.1f)));
}

TEST(CurveMapper, BuiltFromAPointPassesThroughIt)
{
    // The last two arguments are a position and the value wanted there. The exponent must turn 0.8
    // into 1/4 of the range, which takes about 6.21.
    const CurveMapper mapper(0.0f, 4.0f, 0.8f, 1.0f);
    EXPECT_NEAR(Mapped(mapper, 0.8f), 1.0f, 1e-6f);
    EXPECT_NEAR(Unmapped(mapper, 1.0f), 0.8f, 1e-6f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 4.0f);
}

TEST(CurveMapper, SymmetricRangeIsBipolar)
{
    // Minimum and maximum are mirror images, so each half is curved outwards from the middle,
    // where the value is 0.
    const CurveMapper mapper(-12.0f, 12.0f, 0.5f);
    ASSERT_TRUE(mapper.IsBipolar());
    EXPECT_EQ(Mapped(mapper, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 0.0f), -12.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 12.0f);
    // Both positions are exact in binary and equally far from the middle, so exact equality can be
    // asked for. Position 0.75 is halfway along the upper half: 0.5 squared is 0.25, and 0.25 * 12
    // gives the 3 below.
    EXPECT_EQ(Mapped(mapper, 0.25f), -Mapped(mapper, 0.75f));
    // Curve 0.5 is exponent 2 on each half.
    EXPECT_NEAR(Mapped(mapper, 0.75f), 3.0f, 1e-5f);
    // Beyond the ends the values leave the range.
    EXPECT_GT(Mapped(mapper, 1.25f), 12.0f);
    // A NaN would fail this comparison. Unlike the one-sided curve, this form stays a number below
    // position 0.
    EXPECT_LT(Mapped(mapper, -0.25f), -12.0f);

    for (float position : { 0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 1.0f })
        EXPECT_NEAR(Unmapped(mapper, Mapped(mapper, position)), position, 1e-5f);
}

TEST(CurveMapper, CurveMinusOneMapsEverythingToMax)
{
    // Curve -1 amounts to an exponent of 0, and a number to the power 0 is 1, with std::pow even
    // for 0. Since each position gives the maximum, the value no longer tells which position it
    // came from.
    const CurveMapper mapper(0.0f, 10.0f, -1.0f);
    for (float position : { 0.0f, 0.3f, 1.0f })
        EXPECT_EQ(Mapped(mapper, position), 10.0f);
}

//==================================================================================================
TEST(LogMapper, MapsGeometricallyAndExtrapolates)
{
    const LogMapper mapper(20.0f, 20000.0f, 0.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 0.0f), 20.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 20000.0f);
    // The middle is the geometric mean of the ends: the square root of 20 * 20000.
    EXPECT_NEAR(Mapped(mapper, 0.5f), 632.4555f, 1e-3f);
    EXPECT_NEAR(Unmapped(mapper, 632.46f), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(Unmapped(mapper, 20.0f), 0.0f);
    EXPECT_FLOAT_EQ(Unmapped(mapper, 20000.0f), 1.0f);
    // A whole step in position multiplies by 20000 / 20 = 1000, so -1 gives 20 / 1000 and 2 gives
    // 20000 * 1000.
    EXPECT_FLOAT_EQ(Mapped(mapper, -1.0f), 0.02f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 2.0f), 2.0e7f);
}

TEST(LogMapper, OffsetLetsTheRangeStartAtZero)
{
    // With offset 1 the logarithm runs over 1 to 101 and the offset is taken off afterwards, so
    // the value 0 can be reached.
    const LogMapper mapper(0.0f, 100.0f, 1.0f);
    EXPECT_EQ(Mapped(mapper, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 100.0f);
    EXPECT_NEAR(Unmapped(mapper, Mapped(mapper, 0.37f)), 0.37f, 1e-6f);
}

TEST(LogMapper, RangeEndAtOrBelowMinusOffsetGivesNoFiniteValues)
{
    // Minimum plus offset is 0, whose logarithm is minus infinity. Whoever builds a mapper must
    // choose an offset that keeps this sum positive.
    const LogMapper mapper(0.0f, 100.0f, 0.0f);
    EXPECT_FALSE(std::isfinite(Unmapped(mapper, 50.0f)));
}

TEST(BipolarLogMapper, IsOddSymmetricAroundTheMiddle)
{
    // The first argument is the size of both ends, so the range becomes -1000 to 1000; the second
    // is the offset.
    const BipolarLogMapper mapper(1000.0f, 400.0f);
    EXPECT_EQ(mapper.GetMin(), -1000.0f);
    EXPECT_EQ(mapper.GetMax(), 1000.0f);
    EXPECT_EQ(Mapped(mapper, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 1.0f), 1000.0f);
    EXPECT_FLOAT_EQ(Mapped(mapper, 0.0f), -1000.0f);

    // Positions whose mirror 1 - position is exact in single precision.
    for (float position : { 0.0f, 0.125f, 0.25f, 0.375f })
        EXPECT_EQ(Mapped(mapper, position), -Mapped(mapper, 1.0f - position));

    for (float value : { 1.0f, 40.0f, 400.0f, 999.0f })
    {
        // A value and its negative lie equally far from position 0.5, so their positions add up to
        // 1.
        EXPECT_FLOAT_EQ(Unmapped(mapper, value) + Unmapped(mapper, -value), 1.0f);
        // The offset is taken off in single precision: about 1e-4 near 0 with offset 400.
        EXPECT_NEAR(Mapped(mapper, Unmapped(mapper, value)), value, 1e-4f + value * 1e-5f);
    }
    EXPECT_EQ(Unmapped(mapper, 0.0f), 0.5f);
}

TEST(DummyMapper, PassesValuesThrough)
{
    // The bounds play no part in the result; values far outside them pass unchanged.
    const DummyMapper mapper(1.0f, 0.0f);
    for (float value : { -48.0f, 0.0f, 0.5f, 1e9f })
    {
        EXPECT_EQ(Mapped(mapper, value), value);
        EXPECT_EQ(Unmapped(mapper, value), value);
    }
    std::vector<float> values { -3.0f, 7.0f, 0.25f };
    mapper.MapBlock(nullptr, values.data(), 3);
    EXPECT_EQ(values, (std::vector<float> { -3.0f, 7.0f, 0.25f }));
}

//==================================================================================================
struct MapperCase
{
    // Becomes part of the test name, so GoogleTest needs it to be unique and made of letters,
    // digits or underscores.
    const char* name;
    // A function instead of a finished mapper, so each test builds its own when it runs.
    std::function<std::shared_ptr<ParameterMapper>()> make;
    // Copied into the fake element's syncToHost; it makes a difference only to the synced mappers.
    bool synced;
};

class MapBlockEqualsMap : public ::testing::TestWithParam<MapperCase>
{
protected:
    ScopedFakeElementQueries queries;
};

TEST_P(MapBlockEqualsMap, ForEveryValueAndOddLengths)
{
    const auto mapper = GetParam().make();
    FakeElement element { GetParam().synced };

    // Positions inside and outside 0..1, an odd count that leaves a tail after any step width.
    std::vector<float> positions;
    // The last position is -0.3 + 36 * 0.044, about 1.28, so both outsides are covered.
    for (int i = 0; i < 37; ++i)
        positions.push_back(-0.3f + static_cast<float>(i) * 0.044f);

    // MapBlock overwrites its input, so the original positions are kept for the single calls and
    // the messages.
    std::vector<float> block = positions;
    mapper->MapBlock(element.AsElement(), block.data(), static_cast<std::uint32_t>(block.size()));

    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        const float single = Mapped(*mapper, positions[i], element.AsElement());
        // Results must match bit for bit, except that NaNs may differ in their bits. The one-sided
        // curve gives NaN for the negative positions.
        EXPECT_TRUE(SameBits(block[i], single) || (std::isnan(block[i]) && std::isnan(single)))
            << "position " << positions[i] << ": block " << block[i] << ", single " << single;
    }

    // An unaligned start and a count of 0.
    std::vector<float> shifted = positions;
    mapper->MapBlock(element.AsElement(), shifted.data() + 1, 5);
    for (std::size_t i = 1; i <= 5; ++i)
        EXPECT_TRUE(SameBits(shifted[i], block[i]) || std::isnan(block[i]));
    // The neighbours on both sides of the five values must be untouched, which catches a block
    // loop that writes in wider steps than the count allows.
    EXPECT_EQ(shifted[0], positions[0]);
    EXPECT_EQ(shifted[6], positions[6]);

    std::vector<float> untouched = positions;
    mapper->MapBlock(element.AsElement(), untouched.data(), 0);
    EXPECT_EQ(untouched, positions);
}

// Each row becomes one test, so a new mapper class is covered only once it has a row here. Synced
// mappers appear with the switch on and off, because those are separate paths.
INSTANTIATE_TEST_SUITE_P(
    AllMappers, MapBlockEqualsMap,
    ::testing::Values(
        MapperCase { "Linear", [] { return std::make_shared<LinearParameterMapper>(20.0f, 200.0f); }, false },
        MapperCase { "SyncLinearOff", [] { return std::make_shared<SyncLinearParameterMapper>(0.0f, 10.0f); }, false },
        MapperCase { "SyncLinearOn", [] { return std::make_shared<SyncLinearParameterMapper>(0.0f, 10.0f); }, true },
        MapperCase { "Curve", [] { return std::make_shared<CurveMapper>(0.0f, 10.0f, 0.9f); }, false },
        MapperCase { "CurveBipolar", [] { return std::make_shared<CurveMapper>(-12.0f, 12.0f, 0.5f); }, false },
        MapperCase { "Log", [] { return std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f); }, false },
        MapperCase { "SyncLogOff", [] { return std::make_shared<SyncLogMapper>(0.01f, 10.0f, 0.01f); }, false },
        MapperCase { "SyncLogOn", [] { return std::make_shared<SyncLogMapper>(0.01f, 10.0f, 0.01f); }, true },
        MapperCase { "BipolarLog", [] { return std::make_shared<BipolarLogMapper>(1000.0f, 40.0f); }, false },
        MapperCase { "Dummy", [] { return std::make_shared<DummyMapper>(1.0f, 0.0f); }, false }),
    [](const ::testing::TestParamInfo<MapperCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace qel
