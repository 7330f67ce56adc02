#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/TempoSyncTable.h"

#include "parameters/FakeElements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

namespace qel
{
namespace
{

using test::FakeElement;
using test::ScopedFakeElementQueries;

constexpr float noRange[2] = { 1.0f, 0.0f };

ParameterDescription<float> FloatWith(ParameterUnit unit, float min = 0.0f, float max = 1000000.0f)
{
    return ParameterDescription<float>("P", min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                       ParameterScope::State, 0.0f, 32);
}

ParameterDescription<int> IntWith(ParameterUnit unit, int min = -1000000, int max = 1000000)
{
    return ParameterDescription<int>("P", 0, min, max, unit);
}

class ValueText : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { String::SetSystemDecimalSeparator('.'); }
};

//==================================================================================================
struct FloatTextCase
{
    ParameterUnit unit;
    float value;
    const char* text;
    std::optional<float> readBack; // what the text reads back as; none when it cannot round-trip
    float tolerance = 0.0f;
};

using U = ParameterUnit;

// Every unit: the exact text, and the value the text reads back as.
const FloatTextCase floatTexts[] = {
    { U::Generic, 1.5f, "1.50", 1.5f },
    { U::Generic, -0.126f, "-0.13", -0.13f },
    { U::Percent, 50.0f, "50.00%", 50.0f },
    { U::PercentNormalized, 0.25f, "25.00%", 0.25f },
    { U::Seconds, 0.0f, "0 s", 0.0f },
    { U::Seconds, 0.000005f, "5.00 us", 0.000005f, 1e-11f },
    { U::Seconds, 0.00001f, "10.0 us", 0.00001f, 1e-10f },
    { U::Seconds, 0.0001f, "100 us", 0.0001f, 1e-9f },
    { U::Seconds, 0.001f, "1.00 ms", 0.001f, 1e-8f },
    { U::Seconds, 0.025f, "25.0 ms", 0.025f, 1e-7f },
    { U::Seconds, 0.25f, "250 ms", 0.25f, 1e-6f },
    { U::Seconds, -0.25f, "-250 ms", -0.25f, 1e-6f },
    { U::Seconds, 1.0f, "1.00 s", 1.0f },
    { U::Seconds, 2.5f, "2.50 s", 2.5f },
    { U::SyncSeconds, 0.25f, "250 ms", 0.25f, 1e-6f },
    { U::MilliSeconds, 0.0f, "0 ms", 0.0f },
    { U::MilliSeconds, 0.005f, "5.00 us", 0.005f, 1e-8f },
    { U::MilliSeconds, 0.05f, "50.0 us", 0.05f, 1e-7f },
    { U::MilliSeconds, 0.5f, "500 us", 0.5f, 1e-6f },
    { U::MilliSeconds, 2.5f, "2.50 ms", 2.5f },
    { U::MilliSeconds, 12.5f, "12.5 ms", 12.5f },
    { U::MilliSeconds, 999.4f, "999 ms", 999.0f },
    { U::MilliSeconds, 1000.0f, "1.00 s", 1000.0f },
    { U::MilliSeconds, 1500.0f, "1.50 s", 1500.0f },
    { U::SyncMilliSeconds, 1500.0f, "1.50 s", 1500.0f },
    { U::Hertz, 440.0f, "440.00 Hz", 440.0f },
    { U::Hertz, 999.99f, "999.99 Hz", 999.99f },
    { U::Hertz, 1000.0f, "1.00 kHz", 1000.0f },
    { U::Hertz, 12500.0f, "12.50 kHz", 12500.0f },
    { U::SyncHertz, 2.0f, "2.00 Hz", 2.0f },
    { U::Decibels, -6.0f, "-6.00 dB", -6.0f },
    { U::QelFilter, 0.0f, "Off", 0.0f },
    { U::QelFilter, 0.5f, "64 HPF", 64.0f / 127.0f, 1e-6f },
    { U::QelFilter, -0.5f, "64 LPF", 64.0f / 127.0f - 1.0f, 1e-6f },
    { U::QelFilter, 1.0f, "127 HPF", 1.0f, 1e-6f },
    { U::QelFilter, -1.0f, "0 LPF", -1.0f },
    { U::LinearGain, 0.0f, "-oo dB", 0.0f },
    { U::LinearGain, -1.0f, "-oo dB", 0.0f },
    { U::LinearGain, std::nanf(""), "-oo dB", 0.0f },
    { U::LinearGain, 1.0f, "0.00 dB", 1.0f },
    { U::LinearGain, 0.5f, "-6.02 dB", 0.5f, 1e-3f },
    { U::Pan, -0.3f, "Left 30", -0.3f, 1e-6f },
    { U::Pan, 0.0f, "Center", 0.0f },
    { U::Pan, 0.5f, "Right 50", 0.5f },
    { U::Megabyte, 12.5f, "12.50 MB", 12.5f },
    { U::SemiTones, 0.5f, "50.00 Cents", 0.5f },
    { U::SemiTones, 12.0f, "12.00 Semitones", 12.0f },
    { U::SemiTones, -1.0f, "-1.00 Semitones", -1.0f },
    { U::Cents, 50.0f, "50.00 Cents", 50.0f },
    { U::Cents, 150.0f, "1.50 Semitones", 150.0f },
    { U::MidiKey, 60.0f, "60.00", 60.0f },
    { static_cast<U>(99), 1.5f, "1.50", 1.5f },
};

TEST_F(ValueText, FloatTextsOfEveryUnitAndTheirReadBack)
{
    for (const auto& c : floatTexts)
    {
        SCOPED_TRACE(::testing::Message() << "unit " << static_cast<int>(c.unit) << ", value " << c.value);
        const auto description = FloatWith(c.unit);
        const String text = description.ValueToText(nullptr, c.value);
        EXPECT_EQ(text, c.text);

        float value = -12345.0f;
        const bool ok = description.TextToValue(nullptr, text, value);
        EXPECT_EQ(ok, c.readBack.has_value()) << text;
        if (c.readBack)
        {
            EXPECT_NEAR(value, *c.readBack, c.tolerance) << text;
        }
    }
}

//==================================================================================================
struct FloatParseCase
{
    ParameterUnit unit;
    float min;
    float max;
    const char* text;
    std::optional<float> value; // none: the text is refused
    float tolerance = 0.0f;
};

const FloatParseCase floatParses[] = {
    // A bare number for seconds is milliseconds when seconds cannot be meant.
    { U::Seconds, 0.0f, 10.0f, "250", 0.25f, 1e-6f },
    { U::Seconds, 0.0f, 10.0f, "5", 5.0f },
    { U::Seconds, 0.0f, 1.0f, "5", 0.005f, 1e-9f },
    { U::Seconds, 0.0f, 1.0f, "0.5", 0.0005f, 1e-9f },
    { U::Seconds, 0.0f, 10.0f, "3000", 3000.0f },
    { U::Seconds, noRange[0], noRange[1], "250", 250.0f },
    { U::Seconds, 0.0f, 10.0f, "250ms", 0.25f, 1e-6f },
    { U::Seconds, 0.0f, 10.0f, "2s", 2.0f },
    { U::Seconds, 0.0f, 10.0f, "2S", std::nullopt },
    { U::MilliSeconds, 0.0f, 10000.0f, "2.5s", 2500.0f },
    { U::MilliSeconds, 0.0f, 10000.0f, "40", 40.0f },
    // A bare number for hertz below the range is kilohertz.
    { U::Hertz, 20.0f, 20000.0f, "10", 10000.0f },
    { U::Hertz, 20.0f, 20000.0f, "30", 30.0f },
    { U::Hertz, 100.0f, 20000.0f, "25", std::nullopt },
    { U::Hertz, noRange[0], noRange[1], "10", 10.0f },
    { U::Hertz, 20.0f, 20000.0f, "2kHz", 2000.0f },
    { U::Hertz, 20.0f, 20000.0f, "2KHZ", 2000.0f },
    { U::Hertz, 20.0f, 20000.0f, "250Hz", 250.0f },
    { U::Hertz, 20.0f, 20000.0f, "12 Semitones", std::nullopt },
    { U::QelFilter, -1.0f, 1.0f, "off", 0.0f },
    { U::QelFilter, -1.0f, 1.0f, "OFF", 0.0f },
    { U::QelFilter, -1.0f, 1.0f, "64HPF", 64.0f / 127.0f, 1e-6f },
    { U::QelFilter, -1.0f, 1.0f, "64lpf", 64.0f / 127.0f - 1.0f, 1e-6f },
    { U::QelFilter, -1.0f, 1.0f, "64", 64.0f / 127.0f, 1e-6f },
    { U::LinearGain, 0.0f, 4.0f, "-6dB", 0.501187f, 1e-5f },
    { U::LinearGain, 0.0f, 4.0f, "-oo", 0.0f },
    { U::LinearGain, 0.0f, 4.0f, "999 dB", std::nullopt },
    { U::Pan, -1.0f, 1.0f, "Left30", -0.3f, 1e-6f },
    { U::Pan, -1.0f, 1.0f, "right 20", 0.2f, 1e-6f },
    { U::Pan, -1.0f, 1.0f, "center", 0.0f },
    { U::Pan, -1.0f, 1.0f, "50", 0.5f },
    { U::Pan, -1.0f, 1.0f, "0.5", 0.5f },
    { U::Decibels, -96.0f, 12.0f, "-3 DB", -3.0f },
    { U::Percent, 0.0f, 100.0f, "12 %", 12.0f },
    { U::Megabyte, 0.0f, 100.0f, "3 mb", 3.0f },
    { U::SemiTones, -48.0f, 48.0f, "50Cents", 0.5f },
    { U::SemiTones, -48.0f, 48.0f, "2", 2.0f },
    { U::Cents, -100.0f, 100.0f, "1.5 semitones", 150.0f },
    { U::Generic, 0.0f, 1.0f, " 0.25 ", 0.25f },
    { U::Generic, 0.0f, 1.0f, "0,25", 0.25f },
    // Refused: not a number, or not a finite one.
    { U::Generic, 0.0f, 1.0f, "abc", std::nullopt },
    { U::Generic, 0.0f, 1.0f, "", std::nullopt },
    { U::Generic, 0.0f, 1.0f, "1.5 dB", std::nullopt },
    { U::Generic, 0.0f, 1.0f, "nan", std::nullopt },
    { U::Generic, 0.0f, 1.0f, "inf", std::nullopt },
    { U::Decibels, -96.0f, 12.0f, "dB", std::nullopt },
    { U::SyncMilliSeconds, 0.0f, 1000.0f, "1/8", std::nullopt },
};

TEST_F(ValueText, FloatTypedTexts)
{
    for (const auto& c : floatParses)
    {
        SCOPED_TRACE(::testing::Message() << "unit " << static_cast<int>(c.unit) << ", text \"" << c.text << "\"");
        const auto description = FloatWith(c.unit, c.min, c.max);
        float value = -12345.0f;
        bool ok = false;
        EXPECT_NO_THROW(ok = description.TextToValue(nullptr, String(c.text), value));
        ASSERT_EQ(ok, c.value.has_value());
        if (c.value)
        {
            EXPECT_NEAR(value, *c.value, c.tolerance);
        }
        else
        {
            EXPECT_EQ(value, -12345.0f); // a refused text leaves the value alone
        }
    }
}

//==================================================================================================
class SyncedValueText : public ValueText
{
protected:
    ScopedFakeElementQueries queries;
    FakeElement synced { true };
    FakeElement free { false };
};

TEST_F(SyncedValueText, ShowsLengthsInBeatsAsNoteValues)
{
    const auto description = FloatWith(U::SyncMilliSeconds);
    const Element* element = synced.AsElement();
    EXPECT_EQ(description.ValueToText(element, 1.0f), "1/4");
    EXPECT_EQ(description.ValueToText(element, 0.5f), "1/8");
    EXPECT_EQ(description.ValueToText(element, 0.6666f), "1/4 tri");
    EXPECT_EQ(description.ValueToText(element, 0.74f), "1/4 tri");
    EXPECT_EQ(description.ValueToText(element, 300.0f), "32x");
    EXPECT_EQ(description.ValueToText(element, 0.01f), "1/64 tri");

    // The same parameter on an element that does not follow the host, or on none.
    EXPECT_EQ(description.ValueToText(free.AsElement(), 0.5f), "500 us");
    EXPECT_EQ(description.ValueToText(nullptr, 0.5f), "500 us");
    // Units that are not tempo-syncable ignore the switch.
    EXPECT_EQ(FloatWith(U::MilliSeconds).ValueToText(element, 0.5f), "500 us");
}

TEST_F(SyncedValueText, NoteTextsReadBackAsTablePositions)
{
    for (U unit : { U::SyncSeconds, U::SyncMilliSeconds, U::SyncHertz })
    {
        const auto description = FloatWith(unit);
        for (std::size_t i = 0; i < TempoSyncNoteCount; ++i)
        {
            const String text = description.ValueToText(synced.AsElement(), TempoSyncNotes[i].beats);
            EXPECT_EQ(text, TempoSyncNotes[i].text);
            float position = -1.0f;
            ASSERT_TRUE(description.TextToValue(synced.AsElement(), text, position)) << text;
            EXPECT_EQ(position, static_cast<float>(i)) << text;
        }
    }
}

TEST_F(SyncedValueText, OnlyExactNoteTextsAreRead)
{
    const auto description = FloatWith(U::SyncMilliSeconds);
    float value = 7.0f;
    EXPECT_TRUE(description.TextToValue(synced.AsElement(), String(" 1/8 dot "), value));
    EXPECT_EQ(value, 17.0f);

    for (const char* refused : { "1/8 Dot", "250", "1/8dot", "" })
    {
        value = 7.0f;
        EXPECT_FALSE(description.TextToValue(synced.AsElement(), String(refused), value)) << refused;
        EXPECT_EQ(value, 7.0f);
    }
}

//==================================================================================================
struct IntTextCase
{
    ParameterUnit unit;
    int value;
    const char* text;
};

const IntTextCase intTexts[] = {
    { U::Generic, 7, "7" },
    { U::Generic, -7, "-7" },
    { U::Percent, 50, "50%" },
    { U::Seconds, 5, "5 s" },
    { U::MilliSeconds, 999, "999 ms" },
    { U::MilliSeconds, 2500, "2.50 s" },
    { U::MilliSeconds, 1150, "1.15 s" },
    { U::Hertz, 440, "440 Hz" },
    { U::Hertz, 2500, "2.50 kHz" },
    { U::SemiTones, 12, "12 Semitones" },
    { U::SemiTones, -3, "-3 Semitones" },
    { U::Cents, -50, "-50 Cents" },
    { U::MidiKey, 60, "C3" },
    { U::MidiKey, 61, "C#3" },
    { U::MidiKey, 127, "G8" },
    { U::MidiKey, 0, "C-2" },
    { U::Decibels, -6, "-6" },
};

TEST_F(ValueText, IntTextsOfEveryUnitReadBackExactly)
{
    for (const auto& c : intTexts)
    {
        SCOPED_TRACE(::testing::Message() << "unit " << static_cast<int>(c.unit) << ", value " << c.value);
        const auto description = IntWith(c.unit);
        const String text = description.ValueToText(nullptr, c.value);
        EXPECT_EQ(text, c.text);
        int value = -12345;
        EXPECT_TRUE(description.TextToValue(nullptr, text, value)) << text;
        EXPECT_EQ(value, c.value) << text;
    }
}

TEST_F(ValueText, IntNoteNamesReadBackForEveryNote)
{
    const auto description = IntWith(U::MidiKey);
    for (int note = 0; note <= 127; ++note)
    {
        int value = -12345;
        const String text = description.ValueToText(nullptr, note);
        EXPECT_TRUE(description.TextToValue(nullptr, text, value)) << text;
        EXPECT_EQ(value, note) << text;
    }
}

struct IntParseCase
{
    ParameterUnit unit;
    int min;
    int max;
    const char* text;
    std::optional<int> value;
};

const IntParseCase intParses[] = {
    { U::MilliSeconds, 0, 10000, "2.5s", 2500 },
    { U::MilliSeconds, 0, 10000, "40ms", 40 },
    { U::Hertz, 20, 20000, "5", 5000 },
    { U::Hertz, 20, 20000, "50", 50 },
    { U::Hertz, 20, 2000, "5", std::nullopt },
    { U::Hertz, 1, 0, "5", 5 },
    { U::Hertz, 20, 20000, "1.5 kHz", 1500 },
    { U::Seconds, 0, 10, "3", 3 },
    { U::Seconds, 0, 10, "2500ms", 2 },
    { U::Seconds, 0, 10, "3000", 3000 },
    { U::Seconds, 0, 1, "900", 0 },
    { U::Seconds, 0, 10, "20", 0 },
    { U::MidiKey, 0, 127, "Db3", 61 },
    { U::MidiKey, 0, 127, "c3", 60 },
    { U::MidiKey, 0, 127, "C", 60 },
    { U::MidiKey, 0, 127, "Bb-1", 22 },
    { U::MidiKey, 0, 127, "60", 60 },
    { U::MidiKey, 0, 127, "C3x", std::nullopt },
    { U::MidiKey, 0, 127, "DB3", std::nullopt },
    { U::MidiKey, 0, 127, "H3", std::nullopt },
    { U::MidiKey, 0, 127, "C-", std::nullopt },
    { U::MidiKey, 0, 127, "E#3", std::nullopt },
    { U::MidiKey, 0, 127, "C999999999", std::nullopt },
    { U::SemiTones, -48, 48, "12 semitones", 12 },
    { U::Cents, -100, 100, "12 Semitones", std::nullopt },
    { U::Generic, 0, 10, " 4 ", 4 },
    { U::Generic, 0, 10, "1.5", std::nullopt },
    { U::Generic, 0, 10, "abc", std::nullopt },
    { U::Generic, 0, 10, "99999999999", std::nullopt },
    { U::MilliSeconds, 0, 10, "1e30 s", std::nullopt },
};

TEST_F(ValueText, IntTypedTexts)
{
    for (const auto& c : intParses)
    {
        SCOPED_TRACE(::testing::Message() << "unit " << static_cast<int>(c.unit) << ", text \"" << c.text << "\"");
        const auto description = IntWith(c.unit, c.min, c.max);
        int value = -12345;
        bool ok = false;
        EXPECT_NO_THROW(ok = description.TextToValue(nullptr, String(c.text), value));
        ASSERT_EQ(ok, c.value.has_value());
        EXPECT_EQ(value, c.value.value_or(-12345));
    }
}

TEST_F(ValueText, RandomTypedTextNeverThrowsAndFailsCleanly)
{
    // Texts built from numbers, signs, separators and pieces of unit words, as users mistype them.
    const char* const pieces[] = { "0", "1", "7", "25", "999", "-", "+", ".", ",", " ", "e", "e9", "x", "#", "b",
                                   "ms", "s", "us", "Hz", "kHz", "dB", "%", "HPF", "LPF", "Left", "Right",
                                   "Center", "off", "Cents", "Semitones", "MB", "C", "Db", "1/8", " dot", "-oo",
                                   "nan", "inf" };
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 5);

    ScopedFakeElementQueries queries;
    FakeElement synced { true };

    for (int unit = 0; unit <= 17; ++unit)
    {
        const auto floats = FloatWith(static_cast<U>(unit), 20.0f, 20000.0f);
        const auto ints = IntWith(static_cast<U>(unit), 20, 20000);
        for (int round = 0; round < 400; ++round)
        {
            std::string text;
            for (int n = length(random); n > 0; --n)
                text += pieces[pick(random)];

            const Element* element = round % 2 == 0 ? synced.AsElement() : nullptr;
            float floatValue = -12345.0f;
            int intValue = -12345;
            bool floatOk = false;
            bool intOk = false;
            ASSERT_NO_THROW(floatOk = floats.TextToValue(element, String(text), floatValue)) << text;
            ASSERT_NO_THROW(intOk = ints.TextToValue(element, String(text), intValue)) << text;
            if (floatOk)
            {
                EXPECT_TRUE(std::isfinite(floatValue)) << unit << " \"" << text << "\"";
            }
            else
            {
                EXPECT_EQ(floatValue, -12345.0f) << unit << " \"" << text << "\"";
            }
            if (!intOk)
            {
                EXPECT_EQ(intValue, -12345) << unit << " \"" << text << "\"";
            }
        }
    }
}

TEST_F(ValueText, DecimalSeparatorOfTheSystemIsWrittenAndRead)
{
    String::SetSystemDecimalSeparator(',');
    const auto description = FloatWith(U::Hertz, 20.0f, 20000.0f);
    const String text = description.ValueToText(nullptr, 440.5f);
    float value = 0.0f;
    const bool ok = description.TextToValue(nullptr, text, value);
    String::SetSystemDecimalSeparator('.');

    EXPECT_EQ(text, "440,50 Hz");
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(value, 440.5f);
}

} // namespace
} // namespace qel
