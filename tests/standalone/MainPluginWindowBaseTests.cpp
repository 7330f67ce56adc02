/*
 * Checks a window base class against a fake plugin: its static instance count as nested windows
 * come and go, the timer callback that disables a window whose plugin has left the live registry,
 * and the path read from a drag description. The timer callback is called by hand, so the tests
 * need not wait for a timer.
 */
#include <gtest/gtest.h>

#include "FakePlugin.h"
#include "plugin/framework/LivePluginRegistry.h"
#include "plugin/framework/MainPluginWindowBase.h"

namespace qel
{
namespace
{

TEST(MainPluginWindowBase, CountsLiveWindowsAndOwnsATooltipOnlyWhenAsked)
{
    // The count is shared by the whole process, so every check compares with the value found here
    // rather than with zero.
    const int before = MainPluginWindowBase::GetNumInstances();
    {
        test::FakePlugin plugin;
        MainPluginWindowBase first(&plugin, false);
        EXPECT_EQ(first.GetTooltipWindow(), nullptr);
        {
            MainPluginWindowBase second(&plugin, true);
            ASSERT_NE(second.GetTooltipWindow(), nullptr);
            EXPECT_EQ(MainPluginWindowBase::GetNumInstances(), before + 2);
        }
        EXPECT_EQ(MainPluginWindowBase::GetNumInstances(), before + 1);
    }
    EXPECT_EQ(MainPluginWindowBase::GetNumInstances(), before);
}

TEST(MainPluginWindowBase, DisablesItselfOnceItsPluginIsGone)
{
    // Only default plugins register themselves; the fake one is registered by hand.
    auto plugin = std::make_unique<test::FakePlugin>();
    LivePluginRegistry::Register(plugin.get());
    MainPluginWindowBase window(plugin.get(), false);
    window.timerCallback();
    EXPECT_TRUE(window.isEnabled());

    // Unregistering comes before the reset, so the registry is not left holding the address of a
    // destroyed plugin.
    LivePluginRegistry::Unregister(plugin.get());
    plugin.reset();
    window.timerCallback();
    EXPECT_FALSE(window.isEnabled());
}

TEST(MainPluginWindowBase, DraggedNativeFilesAreOfferedWhereTheyAre)
{
    const auto file = juce::File::createTempFile("dragged.wav");
    ASSERT_TRUE(file.replaceWithText("data"));

    bool canMove = true;
    EXPECT_EQ(MainPluginWindowBase::GetDraggedFile("qel::Path:" + file.getFullPathName(), canMove),
              file.getFullPathName());
    EXPECT_FALSE(canMove);

    // Set back to true to show that an unrecognised description leaves the flag alone, while a
    // native file clears it.
    canMove = true;
    EXPECT_TRUE(MainPluginWindowBase::GetDraggedFile("some/other/drag", canMove).isEmpty());
    EXPECT_TRUE(canMove);
    file.deleteFile();
}

} // namespace
} // namespace qel
