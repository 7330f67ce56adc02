// The on-screen keyboard's layout, pinch and inertia arithmetic.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/ui/KeyboardGesture.h"

namespace qel
{
namespace
{

TEST(KeyboardGesture, LayoutScrollsAWideKeyboardAndCentresANarrowOne)
{
    const auto wide = KeyboardGesture::LayoutFor(1.0, 45, 1024);
    EXPECT_FLOAT_EQ(wide.keyWidth, 45.0f);
    EXPECT_EQ(wide.keyboardWidth, 2340);
    EXPECT_EQ(wide.viewportX, 0);
    EXPECT_EQ(wide.viewportWidth, 1024);

    const auto narrow = KeyboardGesture::LayoutFor(0.4, 45, 1024); // 18-point keys, 936 wide
    EXPECT_EQ(narrow.keyboardWidth, 936);
    EXPECT_EQ(narrow.viewportX, 44);
    EXPECT_EQ(narrow.viewportWidth, 936);
}

TEST(KeyboardGesture, PinchSnapsToWholeKeysWithinTheLimits)
{
    struct Case
    {
        double startDistance, distance, zoomAtStart;
        double expected;
    };
    const Case cases[] = {
        { 100, 100, 1.0, 1024.0 / (23 * 45) }, // no change of distance: 45-point keys snap to 23 keys
        { 100, 200, 1.0, 1024.0 / (11 * 45) }, // fingers apart: keys twice as wide
        { 100, 50, 1.0, 1024.0 / (45 * 45) },  // together: half as wide
        { 100, 10, 1.0, 0.7 },                 // would show more than 53 keys: unchanged
        { 100, 1000, 1.0, 0.7 },               // fewer than 8: unchanged
        { 100, 0, 1.0, 0.7 },                  // both fingers on one spot: unchanged
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(KeyboardGesture::PinchZoom(c.startDistance, c.distance, c.zoomAtStart, 45, 1024, 0.7), c.expected)
            << c.distance;

    // The point under the centre stays there: centre 512 + 300 at zoom 1, doubled.
    EXPECT_EQ(KeyboardGesture::PinchScroll(2.0, 812, 1.0, 1024), 1624 - 512);
}

TEST(KeyboardGesture, InertiaGlidesByADecayingShareOfTheLastStep)
{
    // Last drag step 20 pixels at offset 100: ticks add 0.9 * 0.92^k of it until nothing moves.
    int offset = 100;
    double factor = 0.9;
    std::vector<int> offsets;
    for (int tick = 0; tick < 200; ++tick)
    {
        const int next = KeyboardGesture::InertiaOffset(offset, factor, 20);
        if (next == offset)
            break;
        offsets.push_back(next);
        offset = next;
        factor *= 0.92;
    }
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.front(), 118);
    EXPECT_EQ(offsets[1], 134); // 118 + 16.56
    EXPECT_LT(offsets.size(), 200u);

    EXPECT_EQ(KeyboardGesture::ScrollFor(250, 0.5, 1000), 250);
    EXPECT_EQ(KeyboardGesture::ScrollFor(250, 0.5, 0), 0);
}

} // namespace
} // namespace qel
