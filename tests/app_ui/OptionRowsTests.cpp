// The options panel's rows for the settings as they stand.

#include <gtest/gtest.h>

#include "app/OptionValues.h"
#include "app/ui/OptionRows.h"

namespace qel
{
namespace
{

// Joins section and label, as in "Global:Polyphony Amount", and keeps the rows' order, which the
// joined strings below depend on.
juce::StringArray Labels(const std::vector<OptionRows::Row>& rows)
{
    juce::StringArray labels;
    for (const auto& row : rows)
        labels.add(row.section + ":" + row.label);
    return labels;
}

TEST(OptionRows, ScriptSettingsShowOnlyOnceTheScriptGaveThem)
{
    struct Case
    {
        double polyphony, pedalNoise;
        bool polyphonyRow, pedalRow;
    };
    // Each setting has its own unset value, and the last case shows that one row can appear
    // without the other.
    const Case cases[] = {
        { OptionValues::polyphonyUnset, OptionValues::pedalNoiseUnset, false, false },
        { 60.0, -6.0, true, true },
        { 20.0, -24.0, true, true },            // range ends are values
        { 60.0, OptionValues::pedalNoiseUnset, true, false }, // the pedal noise's own "unset"
    };
    for (const Case& c : cases)
    {
        const auto labels = Labels(OptionRows::Build(false, false, c.polyphony, c.pedalNoise));
        EXPECT_EQ(labels.contains("Global:Polyphony Amount"), c.polyphonyRow) << c.polyphony;
        EXPECT_EQ(labels.contains("Global:Sustain Pedal Noise Volume"), c.pedalRow) << c.pedalNoise;
    }

    for (const auto& row : OptionRows::Build(false, false, 60.0, 0.0))
    {
        if (row.label == "Polyphony Amount")
        {
            EXPECT_EQ(row.step, 20.0);
        }
        if (row.label == "Sustain Pedal Noise Volume")
        {
            // This is 0.1 as a float widened to double; EXPECT_EQ compares exactly, so a plain 0.1
            // would fail.
            EXPECT_EQ(row.step, 0.10000000149011612);
        }
    }
}

TEST(OptionRows, ChannelRowsByDeviceAndSectionsByDeliverable)
{
    // With -1 and -999 neither script row appears, which leaves the fixed rows alone in the
    // expected text.
    const auto pad = OptionRows::Build(false, false, -1, -999);
    EXPECT_EQ(Labels(pad).joinIntoString("|"),
              "MIDI:Receive Events From Channels|Audio:Background Audio|General:Audio/MIDI Preferences|"
              "Global:Global Tuning|Misc:Version ");
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(pad[0].toggles.size(), 16u);
    // A toggle pairs its channel's text with a setting id 8 above the channel number: index 2 is
    // channel 3, id 11.
    EXPECT_EQ(pad[0].toggles[2], std::make_pair(juce::String("3"), 11));
    EXPECT_EQ(pad[0].toggles[15], std::make_pair(juce::String("16"), 24));

    const auto phone = OptionRows::Build(true, true, -1, -999);
    EXPECT_EQ(Labels(phone).joinIntoString("|"),
              "MIDI:Receive Events From Channels|MIDI: |Global:Global Tuning|Misc:Version ");
    // Here the channels continue in a second row with a blank label, starting at channel 9, id 9 +
    // 8 = 17.
    EXPECT_EQ(phone[1].toggles.front(), std::make_pair(juce::String("9"), 17));
}

} // namespace
} // namespace qel
