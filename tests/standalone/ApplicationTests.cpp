#include <gtest/gtest.h>

#include "plugin/standalone/Application.h"

namespace qel
{
namespace
{

TEST(Application, SessionFileFromTheCommandLine)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    EXPECT_EQ(Application::GetSessionFile(""), juce::File());
    EXPECT_EQ(Application::GetSessionFile("\"my session.bin\""), here.getChildFile("my session.bin"));
    EXPECT_EQ(Application::GetSessionFile("'a.bin'"), here.getChildFile("a.bin"));
    EXPECT_EQ(Application::GetSessionFile("/tmp/b.bin"), juce::File("/tmp/b.bin"));
    EXPECT_EQ(Application::GetSessionFile("~/c.bin"),
              juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("c.bin"));
}

} // namespace
} // namespace qel
