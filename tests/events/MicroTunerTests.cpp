#include <gtest/gtest.h>

#include <string>

#include "EventProcessorDriver.h"
#include "EventXmlSupport.h"
#include "engine/events/MicroTuner.h"

namespace qel
{
namespace
{

using test::Note;

/** Tuning text with key 61 at the given pitch and equal temperament elsewhere. */
std::string TuningWith(int key, const std::string& field)
{
    std::string text;
    for (int k = 0; k < 128; ++k)
    {
        if (k != 0)
            text += ' ';
        text += k == key ? field : std::to_string(100 * k) + ".000000";
    }
    return text;
}

struct RetuneCase
{
    const char* field;
    int key;
    float tune;
};

TEST(MicroTuner, SendsTheNearestKeyWithTheRestInTune)
{
    for (const RetuneCase& c : {RetuneCase {"6050", 61, -0.5f}, RetuneCase {"6150", 62, -0.5f},
                                RetuneCase {"5990", 60, -0.1f}, RetuneCase {"6100,25", 61, 0.0025f}})
    {
        MicroTuner tuner {String()};
        tuner.SetTuningText(String(TuningWith(61, c.field).c_str()));
        test::EventProcessorDriver driver(tuner);
        const auto out = driver.Run({Note(5, 61, 100), Note(50, 61, 0)}, 64, {64});
        ASSERT_EQ(out.size(), 2u) << c.field;
        EXPECT_EQ(out[0].data1, c.key) << c.field;
        EXPECT_NEAR(out[0].tune, c.tune, 1e-5f) << c.field;
        EXPECT_EQ(out[1].type, EventType::NoteOff);
        EXPECT_EQ(out[1].data1, c.key);
        EXPECT_EQ(out[1].id, out[0].id);
        EXPECT_EQ(out[1].idGiven, 1);
    }
}

TEST(MicroTuner, EqualTemperamentPassesNotesWithAnIdAdded)
{
    MicroTuner tuner {String()};
    test::EventProcessorDriver driver(tuner);
    RenderEvent bend {};
    bend.type = EventType::PitchBend;
    bend.time = 3;
    const auto out = driver.Run({Note(0, 60, 90), bend, Note(9, 60, 0)}, 32, {32});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].data1, 60);
    EXPECT_EQ(out[0].tune, 0.0f);
    EXPECT_EQ(out[0].idGiven, 1);
    EXPECT_EQ(out[1].type, EventType::PitchBend);
    EXPECT_EQ(out[2].id, out[0].id);
}

TEST(MicroTuner, SilencedKeyDropsBothNoteOnAndNoteOff)
{
    // "x", and pitches too far out for any key to be sent on.
    for (const char* field : {"x", "2.2e40", "-1e12"})
    {
        MicroTuner tuner {String()};
        tuner.SetTuningText(String(TuningWith(61, field).c_str()));
        EXPECT_FALSE(tuner.GetKey(61).set) << field;
        test::EventProcessorDriver driver(tuner);
        EXPECT_TRUE(driver.Run({Note(0, 61, 90), Note(9, 61, 0)}, 32, {32}).empty()) << field;
    }
}

TEST(MicroTuner, SecondNoteOnKeepsTheFirstHeldEntry)
{
    MicroTuner tuner {String()};
    test::EventProcessorDriver driver(tuner);
    const auto out = driver.Run({Note(0, 60, 90), Note(1, 60, 91), Note(2, 60, 0), Note(3, 60, 0)}, 32, {32});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[2].id, out[0].id);
    EXPECT_EQ(out[3].idGiven, 0); // the entry is gone after the first note-off
}

TEST(MicroTuner, TuningWritesPointDecimalsWhateverTheLocaleAndReadsBoth)
{
    String::SetSystemDecimalSeparator(',');
    MicroTuner tuner {String()};
    tuner.SetKey(3, 333.5, true);
    tuner.SetKey(4, 0.0, false);
    const std::string xml = test::SaveElement(tuner);
    String::SetSystemDecimalSeparator('.');

    EXPECT_NE(xml.find("Tuning=\"0.000000 100.000000 200.000000 333.500000 x 500.000000"), std::string::npos) << xml;
    EXPECT_NE(xml.find(" 12700.000000\""), std::string::npos);

    MicroTuner loaded {String()};
    int signals = 0;
    loaded.tuningChanged.Connect(&signals, [&](MicroTuner*) { ++signals; });
    ASSERT_TRUE(test::LoadElement(loaded, xml));
    EXPECT_EQ(signals, 1);
    EXPECT_DOUBLE_EQ(loaded.GetKey(3).cents, 333.5);
    EXPECT_FALSE(loaded.GetKey(4).set);
    EXPECT_EQ(loaded.GetTuningText(), tuner.GetTuningText());
}

TEST(MicroTuner, ShortTuningChangesOnlyTheKeysItNames)
{
    MicroTuner tuner {String()};
    std::string text;
    for (int k = 0; k < 60; ++k)
        text += (k == 0 ? "" : " ") + std::string("50");
    tuner.SetTuningText(String(text.c_str()));
    EXPECT_DOUBLE_EQ(tuner.GetKey(59).cents, 50.0);
    EXPECT_DOUBLE_EQ(tuner.GetKey(60).cents, 6000.0);
}

} // namespace
} // namespace qel
