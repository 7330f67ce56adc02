/*
 * Checks the conversions between an operator's ratio and frequency values and their texts, in both
 * directions. The expected strings are fixed and use a point, so output that followed the system
 * decimal separator would fail the comma run. Reading is checked against tables of accepted and
 * refused input, and a last test feeds written frequencies back through the parser. The separator
 * is process-wide state, which the fixture sets before each test and puts back afterwards.
 */
#include "engine/oscillators/synth/FmOperatorTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qel
{
namespace
{

namespace t = fm_texts;

/** Every case runs once with "." and once with "," as the user's decimal mark. */
class FmOperatorTexts : public ::testing::TestWithParam<char>
{
protected:
    void SetUp() override { String::SetSystemDecimalSeparator(GetParam()); }
    void TearDown() override { String::SetSystemDecimalSeparator(saved); }

    // Initialised when the fixture is constructed, before SetUp changes the separator, so it holds
    // the mark to restore.
    const char saved = String::SystemDecimalSeparator();
};

TEST_P(FmOperatorTexts, ValuesAreWrittenWithAPoint)
{
    struct Case
    {
        String text;
        const char* expected;
    };
    // Built inside the test body, after SetUp, so the texts are formatted under the current mark;
    // a static table would keep those of the first run. The unit is chosen before rounding: 0.9996
    // in decade 3 is 999.6 Hz, which stays in Hz and reads "1000 Hz".
    const Case cases[] = {
        {t::RatioText(1.5f, false), "x 1.50"},
        {t::RatioText(1.5f, true), "x 2"},
        {t::RatioText(2.49f, true), "x 2"},
        {t::RatioText(0.125f, false), "x 0.12"},
        {t::RatioFineText(12.3f), "12 c"},
        {t::RatioFineText(0.0f), "0 c"},
        {t::RatioFineText(-1200.0f), "-1200 c"},
        {t::FrequencyText(0.1f, 3), "100 Hz"},
        {t::FrequencyText(1.5f, 3), "1.50 kHz"},
        {t::FrequencyText(0.025f, 1), "0.250 Hz"},
        {t::FrequencyText(0.5f, 0), "0.500 Hz"},
        {t::FrequencyText(5.0f, 0), "5.00 Hz"},
        {t::FrequencyText(0.5f, 2), "50.0 Hz"},
        {t::FrequencyText(1.0f, 3), "1.00 kHz"},
        {t::FrequencyText(0.9996f, 3), "1000 Hz"},
        {t::FrequencyText(1.2f, 4), "12.0 kHz"},
        {t::FrequencyText(2.0f, 4), "20.0 kHz"},
        // A decade out of range is read as the nearest one.
        {t::FrequencyText(2.0f, 9), "20.0 kHz"},
        {t::FrequencyText(2.0f, -3), "2.00 Hz"},
        {t::DecadeText(0), "1 Hz"},
        {t::DecadeText(1), "10 Hz"},
        {t::DecadeText(2), "100 Hz"},
        {t::DecadeText(3), "1 kHz"},
        {t::DecadeText(4), "10 kHz"},
        {t::DecadeText(5), "10 kHz"},
        {t::DecadeText(-1), "1 Hz"},
        {t::DecadeText(1 << 30), "10 kHz"},
        {t::FixedText(-0.125, 3), "-0.125"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(c.text.ToStdString()), c.expected);
}

TEST_P(FmOperatorTexts, RatiosAreRead)
{
    struct Case
    {
        const char* text;
        bool snap;
        std::optional<float> expected; // none: no number, the output keeps its old value
    };
    // Both marks are accepted whatever the system uses, but not together in one number. Snapping
    // applies after reading, with halves going up: "x 2.5" gives 3.
    const Case cases[] = {
        {"x 3", false, 3.0f},     {"x 3", true, 3.0f},       {"3", false, 3.0f},
        {"2.6", true, 3.0f},      {"2.6", false, 2.6f},      {"x 2.5", true, 3.0f},
        {"x 1.50", false, 1.5f},  {"x 1,50", false, 1.5f},   {" x 0.25 ", false, 0.25f},
        {"X 2", false, {}},       {"x", false, {}},          {"", false, {}},
        {"x two", true, {}},      {"2 x", false, {}},        {"1.000,5", false, {}},
    };
    for (const Case& c : cases)
    {
        // No case expects -7, so a refused text that still wrote to the output would show.
        float value = -7.0f;
        EXPECT_EQ(t::ParseRatio(String(c.text), c.snap, value), c.expected.has_value()) << c.text;
        EXPECT_FLOAT_EQ(value, c.expected.value_or(-7.0f)) << c.text << " snap " << c.snap;
    }
}

TEST_P(FmOperatorTexts, FrequenciesAreReadIntoTheDecade)
{
    struct Case
    {
        const char* text;
        int decade;
        std::optional<float> expected;
    };
    // The result is the frequency in Hz divided by 10^decade, with the decade held to 0..4: "440"
    // in decade 2 gives 4.4, and "20 kHz" in decade 7 gives 20000 / 10^4 = 2. The result itself
    // may exceed 2.
    const Case cases[] = {
        {"1.5 kHz", 3, 1.5f},  {"1,5 kHz", 3, 1.5f}, {"2 khz", 3, 2.0f},    {"2 KHZ", 3, 2.0f},
        {"440", 0, 440.0f},    {"440", 2, 4.4f},     {"440 Hz", 2, 4.4f},   {"440hz", 3, 0.44f},
        {"100 Hz", 3, 0.1f},   {"0.250 Hz", 1, 0.025f}, {"20 kHz", 4, 2.0f}, {"20 kHz", 7, 2.0f},
        {"20 kHz", -1, 20000.0f}, {"kHz", 3, {}},    {"Hz", 3, {}},         {"fast", 3, {}},
        {"", 3, {}},           {"1 MHz", 3, {}},
    };
    for (const Case& c : cases)
    {
        float value = -7.0f;
        EXPECT_EQ(t::ParseFrequency(String(c.text), c.decade, value), c.expected.has_value()) << c.text;
        EXPECT_FLOAT_EQ(value, c.expected.value_or(-7.0f)) << c.text << " decade " << c.decade;
    }
}

TEST_P(FmOperatorTexts, EveryFrequencyTextReadsBack)
{
    for (int decade = 0; decade <= 4; ++decade)
        for (const float mantissa : {0.001f, 0.025f, 0.1f, 0.5f, 1.0f, 1.5f, 2.0f})
        {
            float value = -1.0f;
            ASSERT_TRUE(t::ParseFrequency(t::FrequencyText(mantissa, decade), decade, value));
            // The tolerance scales with the mantissa, since a fixed 0.01 would let 0.001 read back
            // as 0.
            EXPECT_NEAR(value, mantissa, mantissa * 0.01f) << decade;
        }
}

// Test name suffixes must be alphanumeric, so the marks are spelled out.
INSTANTIATE_TEST_SUITE_P(DecimalMarks, FmOperatorTexts, ::testing::Values('.', ','),
                         [](const auto& p) { return p.param == '.' ? "Point" : "Comma"; });

} // namespace
} // namespace qel
