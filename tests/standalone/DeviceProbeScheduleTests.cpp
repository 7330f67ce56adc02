#include <gtest/gtest.h>

#include "plugin/standalone/StandaloneDeviceManager.h"

namespace qel
{
namespace
{

// The silent device looks for a real one at once, then ever less often while nothing changes,
// never less often than every 30 s, and soon again after the device lists changed.
TEST(DeviceProbeSchedule, BacksOffWhileTheListsStayTheSameAndComesBackAfterAChange)
{
    struct Look
    {
        juce::int64 at;
        bool listsChanged;
        juce::int64 nextDue; // the first time after it that is due
    };
    const Look looks[] {
        { 0, true, 2000 },         // the first look always finds new lists
        { 2000, false, 6000 },     // 4 s
        { 6000, false, 14000 },    // 8 s
        { 14000, false, 30000 },   // 16 s
        { 30000, false, 60000 },   // 30 s, the longest
        { 60000, false, 90000 },
        { 90000, true, 92000 },    // a change: soon again
        { 92000, false, 96000 },
    };
    DeviceProbeSchedule schedule;
    EXPECT_TRUE(schedule.IsDue(0));
    for (const auto& look : looks)
    {
        ASSERT_TRUE(schedule.IsDue(look.at)) << look.at;
        schedule.Probed(look.at, look.listsChanged);
        EXPECT_FALSE(schedule.IsDue(look.nextDue - 1)) << look.at;
        EXPECT_TRUE(schedule.IsDue(look.nextDue)) << look.at;
    }
}

} // namespace
} // namespace qel
