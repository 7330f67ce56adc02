#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include "script/NamedColours.h"

namespace
{

// Our allocation-free table must answer exactly as the toolkit's own lookup, for its names and
// for texts that are no colour.
TEST(NamedColours, AgreeWithTheToolkit)
{
    const juce::Colour notFound(0x12345678u);
    for (const qel::NamedColour& entry : qel::GetNamedColours())
        EXPECT_EQ(juce::Colours::findColourForName(entry.name, notFound).getARGB(), entry.argb) << entry.name;
    for (const char* name : { "Red", " aliceblue ", "DARKGREY", "darkslategrey", "rebeccapurple", "yellowgreen",
                              "transparentwhite", "lightgoldenrodyellow", "no colour", "", "reddish", "grey" })
    {
        SCOPED_TRACE(name);
        const juce::Colour toolkit = juce::Colours::findColourForName(juce::String(name).trim(), notFound);
        const auto ours = qel::FindNamedColour(name);
        if (toolkit == notFound)
            EXPECT_FALSE(ours.has_value());
        else
            EXPECT_EQ(ours, toolkit.getARGB());
    }
}

} // namespace
