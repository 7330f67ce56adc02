// The keyboard panel's sustain pedal: the button posts controller 64, follows the part's pedal,
// and a release the full ring turned away is posted again.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/ui/SustainPedal.h"

namespace qel
{
namespace
{

struct Ring
{
    bool full = false;
    std::vector<int> values;
    bool Post(const RenderEvent& event)
    {
        EXPECT_EQ(event.type, EventType::Controller);
        EXPECT_EQ(event.data1, 64);
        EXPECT_EQ(event.input, -1);
        EXPECT_EQ(event.channel, -1);
        EXPECT_EQ(event.layer, -1);
        if (full)
            return false;
        values.push_back(event.data2);
        return true;
    }
};

TEST(SustainPedal, ButtonPostsOnlyChangesAndFollowsThePart)
{
    Ring ring;
    SustainPedal pedal([&](const RenderEvent& e) { return ring.Post(e); });
    pedal.ButtonChanged(true);
    pedal.ButtonChanged(true); // already 127
    pedal.ButtonChanged(false);
    EXPECT_EQ(ring.values, (std::vector<int> { 127, 0 }));

    // A device's half pedal arrives on the audio thread: the button shows on, a press sends 0.
    std::thread([&] { EXPECT_TRUE(pedal.ControllerChanged(64, 64)); }).join();
    EXPECT_FALSE(pedal.ControllerChanged(1, 100));
    EXPECT_TRUE(pedal.ShowsOn());
    pedal.ButtonChanged(false);
    EXPECT_EQ(ring.values.back(), 0);
    EXPECT_FALSE(pedal.ShowsOn());
}

TEST(SustainPedal, AReleaseTurnedAwayIsPostedAtTheNextRetry)
{
    Ring ring;
    SustainPedal pedal([&](const RenderEvent& e) { return ring.Post(e); });
    pedal.ButtonChanged(true);
    ring.full = true;
    pedal.ButtonChanged(false);
    EXPECT_TRUE(pedal.HasPendingEvent());
    pedal.Retry(); // still full
    EXPECT_TRUE(pedal.HasPendingEvent());
    ring.full = false;
    pedal.Retry();
    EXPECT_FALSE(pedal.HasPendingEvent());
    EXPECT_EQ(ring.values, (std::vector<int> { 127, 0 }));
}

} // namespace
} // namespace qel
