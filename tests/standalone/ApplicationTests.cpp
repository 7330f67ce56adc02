#include <gtest/gtest.h>

#include "plugin/standalone/Application.h"
#include "plugin/standalone/StandaloneTestNote.h"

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

TEST(Application, WhatASecondStartHandsOver)
{
    // The running instance has a working folder of its own: a file goes over as its full path.
    const auto here = juce::File::getCurrentWorkingDirectory();
    struct Case
    {
        const char* commandLine;
        juce::String handed;
    };
    const Case cases[] = {
        { "", "" },
        { "\"Süße Nacht.kszpreset\"", here.getChildFile(juce::String::fromUTF8("Süße Nacht.kszpreset")).getFullPathName() },
        { "sub/../a.session", here.getChildFile("a.session").getFullPathName() },
        { "/tmp/b.session", "/tmp/b.session" },
        { "kestrovazell://open?preset=1", "kestrovazell://open?preset=1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Application::HandOverText(juce::String::fromUTF8(c.commandLine)), c.handed) << c.commandLine;
}

TEST(Application, TestNoteSwitchValues)
{
    struct Case
    {
        const char* text;
        bool valid;
        int key;
        int velocity;
    };
    const Case cases[] = {
        { "60", true, 60, 100 },       { "0:1", true, 0, 1 },       { " 127 : 127 ", true, 127, 127 },
        { "128", false, 0, 0 },        { "60:0", false, 0, 0 },     { "60:128", false, 0, 0 },
        { "-1", false, 0, 0 },         { "", false, 0, 0 },         { "C4", false, 0, 0 },
        { "60:", false, 0, 0 },        { "0060", false, 0, 0 },     { "99999999999", false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        int key = -1;
        int velocity = -1;
        EXPECT_EQ(StandaloneTestNote::Parse(c.text, key, velocity), c.valid) << c.text;
        if (c.valid)
        {
            EXPECT_EQ(key, c.key) << c.text;
            EXPECT_EQ(velocity, c.velocity) << c.text;
        }
    }
}

} // namespace
} // namespace qel
