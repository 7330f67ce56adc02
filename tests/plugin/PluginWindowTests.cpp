#include "plugin/framework/MainPluginWindowBase.h"
#include "plugin/framework/PluginLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
struct MarkedLookAndFeel : juce::LookAndFeel_V4
{
};
} // namespace

// The whole life of the process-wide default: the first window installs the registered engine
// look-and-feel, later windows (also after the first is gone) change nothing, and the holder's
// deletion at shut-down hands the default back to the toolkit.
TEST(PluginWindows, OnlyTheFirstWindowInstallsTheEngineLookAndFeel)
{
    int made = 0;
    qel::PluginLookAndFeel::SetFactory([&made] {
        ++made;
        return std::make_unique<MarkedLookAndFeel>();
    });

    {
        qel::MainPluginWindowBase first(nullptr, false);
        EXPECT_EQ(first.GetTooltipWindow(), nullptr);
        auto* installed = qel::PluginLookAndFeel::GetInstalled();
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), installed);

        qel::MainPluginWindowBase second(nullptr, true);
        EXPECT_NE(second.GetTooltipWindow(), nullptr);
        EXPECT_EQ(qel::MainPluginWindowBase::GetNumInstances(), 2);
    }
    EXPECT_EQ(qel::MainPluginWindowBase::GetNumInstances(), 0);

    qel::MainPluginWindowBase later(nullptr, false);
    EXPECT_EQ(made, 1);
    EXPECT_NE(qel::PluginLookAndFeel::GetInstalled(), nullptr);

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ(qel::PluginLookAndFeel::GetInstalled(), nullptr);
    EXPECT_EQ(dynamic_cast<MarkedLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}
