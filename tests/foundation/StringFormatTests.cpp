/*
 * Checks how String fills numbered placeholders, turns numbers into text and parses text back into
 * numbers. Most tests walk a table of inputs and expected results, with the limits of each type
 * among the rows. The decimal separator is static state shared by formatting and parsing, so tests
 * that change it use a fixture that puts it back. Parsing tests look at the value and the success
 * flag together, because a failed parse also returns 0.
 */
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

using qel::String;

namespace
{
// Sets the decimal separator for one test and puts the start-up value back afterwards.
class StringDecimalSeparator : public ::testing::Test
{
protected:
    // Runs even when an assertion has ended the test early, so a changed separator does not leak
    // into later tests.
    void TearDown() override { String::SetSystemDecimalSeparator(saved); }

    // Set while the fixture is constructed, before the test body can change the separator. Each
    // test gets a new fixture and so takes its own reading.
    const char saved = String::SystemDecimalSeparator();
};
} // namespace

//==================================================================================================
// Placeholders

TEST(StringArg, FillsLowestNumberedMarkerFirst)
{
    struct Case
    {
        const char* text;
        const char* argument;
        const char* expected;
    };
    // One call fills one marker, the lowest digit found, and replaces just its first occurrence:
    // "%1%1" becomes "a%1". A marker has a single digit, so "%10" is %1 followed by a 0. With no
    // marker the argument is appended, as in "size3", and a doubled percent sign is not an escape.
    const Case cases[] = {
        { "%2 and %1", "x", "%2 and x" },
        { "%2 and x", "y", "y and x" },
        { "size", "3", "size3" },
        { "%1%1", "a", "a%1" },
        { "100%", "x", "100%x" },
        { "%10", "a", "a0" },
        { "%9 %0", "z", "%9 z" },
        { "%%1", "v", "%v" },
        { "%a %1", "v", "%a v" },
        { "%", "x", "%x" },
        { "", "x", "x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).Arg(c.argument), c.expected) << "'" << c.text << "'";

    // The first call uses up %1, which leaves %2 as the lowest marker for the second.
    EXPECT_EQ(String("Note %1 of %2").Arg(60).Arg(88), "Note 60 of 88");
    EXPECT_EQ(String("%1").Arg(String()), "");
    EXPECT_TRUE(String().Arg(String()).IsNull());
    // A null pointer counts as empty text: the marker goes and nothing replaces it.
    EXPECT_EQ(String("[%1]").Arg(static_cast<const char*>(nullptr)), "[]");
    EXPECT_EQ(String("[%1]").Arg('c'), "[c]");
}

TEST(StringArg, NumberArguments)
{
    // In radix 16 a negative argument appears as its two's complement bits, 8 digits for an int
    // and 16 for a long long. In radix 10 and 2 it keeps a minus sign.
    EXPECT_EQ(String("%1").Arg(-1, 16), "FFFFFFFF");
    EXPECT_EQ(String("%1").Arg(-1LL, 16), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(String("%1").Arg(-1, 10), "-1");
    EXPECT_EQ(String("%1").Arg(-1, 2), "-1");
    // The width pads with zeros and counts the digits of the number alone, not the 0x already in
    // the text.
    EXPECT_EQ(String("0x%1").Arg(10u, 16, 4), "0x000A");
    // This and the next line also check that such types find an overload without an ambiguous
    // call.
    EXPECT_EQ(String("%1").Arg(std::size_t(42)), "42");
    EXPECT_EQ(String("%1").Arg(std::int64_t(-9000000000)), "-9000000000");
    EXPECT_EQ(String("%1 dB").Arg(-6.0, 1), "-6.0 dB");
    EXPECT_EQ(String("%1").Arg(0.25f, 2), "0.25");
}

//==================================================================================================
// Numbers to text

TEST(StringNumber, Integers)
{
    struct Case
    {
        long long value;
        int radix;
        unsigned width;
        const char* expected;
    };
    // Width is a minimum number of digits and leaves out the sign, so -5 at width 3 gives "-005"
    // and 12345 at width 2 is not cut. Radixes 1 and 40 lie outside 2 to 36 and still have to give
    // a readable number. Unlike Arg, radix 16 here writes a minus sign and the magnitude.
    const Case cases[] = {
        { -5, 10, 3, "-005" },
        { 255, 16, 0, "FF" },
        { 7, 40, 0, "7" },
        { 7, 1, 0, "7" },
        { 0, 10, 0, "0" },
        { 0, 2, 4, "0000" },
        { 12345, 10, 2, "12345" },
        { 35, 36, 0, "Z" },
        { -2147483648LL, 10, 0, "-2147483648" },
        { -2147483648LL, 16, 10, "-0080000000" },
    };
    for (const auto& c : cases)
    {
        // Values that fit an int go through that overload as well. The smallest int is the hard
        // row, because its magnitude 2147483648 does not fit an int.
        if (c.value >= std::numeric_limits<int>::min() && c.value <= std::numeric_limits<int>::max())
        {
            EXPECT_EQ(String::Number(static_cast<int>(c.value), c.radix, c.width), c.expected) << c.value;
        }
        EXPECT_EQ(String::Number(c.value, c.radix, c.width), c.expected) << c.value;
    }

    EXPECT_EQ(String::Number(4294967295u), "4294967295");
    EXPECT_EQ(String::Number(5u, 2), "101");
    EXPECT_EQ(String::Number(std::numeric_limits<long long>::min()), "-9223372036854775808");
    EXPECT_EQ(String::Number(std::numeric_limits<unsigned long long>::max(), 16), "FFFFFFFFFFFFFFFF");
}

TEST_F(StringDecimalSeparator, FloatingPoint)
{
    // Set explicitly, so the expected texts do not depend on the machine's settings.
    String::SetSystemDecimalSeparator('.');
    struct Case
    {
        double value;
        int precision;
        char conversion;
        const char* expected;
    };
    // A negative precision means six digits, and conversions 0 and 'x' act like 'f'. The value 2.5
    // lies exactly between 2 and 3 and is rounded to the even digit, giving "2".
    const Case cases[] = {
        { 0.5, -1, 0, "0.500000" },
        { 2.5, 2, 'x', "2.50" },
        { 2.5, 0, 'f', "2" },
        { 1234.5, 2, 'e', "1.23e+03" },
        { 1234.5, 2, 'E', "1.23E+03" },
        { 0.0001, -1, 'g', "0.0001" },
        { 1e20, 3, 'G', "1E+20" },
        { -1.0, -7, 0, "-1.000000" },
        { std::numeric_limits<double>::infinity(), 2, 'F', "INF" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(String::Number(c.value, c.precision, c.conversion), c.expected) << c.value;

    // Precision is capped at 99 digits after the mark.
    const String wide = String::Number(1.0, 150);
    EXPECT_EQ(wide.GetLength(), 2u + 99u);
    // Sign, 309 digits before the mark, the mark and 99 digits after it make 410 characters, so
    // the formatting needs room for at least that many.
    EXPECT_EQ(String::Number(-1e308, 99).GetLength(), 1u + 309u + 1u + 99u);

    EXPECT_EQ(String::Number(0.5f, 1), "0.5");
}

TEST_F(StringDecimalSeparator, FloatingPointUsesSystemSeparator)
{
    String::SetSystemDecimalSeparator(',');
    EXPECT_EQ(String::SystemDecimalSeparator(), ',');
    EXPECT_EQ(String::Number(0.5), "0,500000");
    EXPECT_EQ(String::Number(2.5, 2, 'x'), "2,50");
    EXPECT_EQ(String("%1 s").Arg(1.25, 2), "1,25 s");
    // The separator has to be replaced in exponent form too, not just in plain decimals.
    EXPECT_EQ(String::Number(1234.5, 1, 'e'), "1,2e+03");
}

TEST_F(StringDecimalSeparator, UnusableSeparatorFallsBackToPoint)
{
    for (char separator : { '\0', 'x', '5', '-', '+', ' ', '\xC2' })
    {
        // Starting from a comma proves that an unusable character resets the separator to a point,
        // rather than being ignored and leaving the old value.
        String::SetSystemDecimalSeparator(',');
        String::SetSystemDecimalSeparator(separator);
        // The message prints the character's number, since some of these characters cannot be
        // shown.
        EXPECT_EQ(String::SystemDecimalSeparator(), '.') << int(separator);
    }
}

TEST(StringNumber, ProcessLocaleIsLeftAlone)
{
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    (void) String::SystemDecimalSeparator();
    (void) String("1,5").ToDouble();
    (void) String::Number(1.5);
    EXPECT_EQ(before, std::setlocale(LC_NUMERIC, nullptr));
}

//==================================================================================================
// Text to integers

TEST(StringParse, ToInt)
{
    struct Case
    {
        const char* text;
        int radix;
        bool ok;
        int expected;
    };
    // White space around the number is skipped, including the UTF-8 no-break space C2 A0, but a
    // lone A0 byte is refused. Overflow fails with 0 instead of stopping at the limit. The literal
    // "\xC2\xA0" "12\t" is split because a hex escape would otherwise swallow the digits after it.
    const Case cases[] = {
        { " -42 ", 10, true, -42 },
        { "+7", 10, true, 7 },
        { "2147483647", 10, true, 2147483647 },
        { "-2147483648", 10, true, std::numeric_limits<int>::min() },
        { "2147483648", 10, false, 0 },
        { "-2147483649", 10, false, 0 },
        { "99999999999999999999", 10, false, 0 },
        { "42abc", 10, false, 0 },
        { "4 2", 10, false, 0 },
        { "+", 10, false, 0 },
        { "-", 10, false, 0 },
        { "--1", 10, false, 0 },
        { "", 10, false, 0 },
        { "   ", 10, false, 0 },
        { "ff", 16, true, 255 },
        { "-Ff", 16, true, -255 },
        { "g", 16, false, 0 },
        { "z", 36, true, 35 },
        { "101", 2, true, 5 },
        { "102", 2, false, 0 },
        { "1.0", 10, false, 0 },
        { "12", 0, false, 0 },
        { "12", 37, false, 0 },
        { "\xC2\xA0" "12\t", 10, true, 12 },
        { "12\xA0", 10, false, 0 },
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected result, so a parse that forgets to set the flag
        // is caught.
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).ToInt(&ok, c.radix), c.expected) << "'" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
    }
    EXPECT_EQ(String().ToInt(), 0);
    // The zero byte counts as part of the text here, so this is the number 12 followed by junk and
    // fails.
    EXPECT_EQ(String(std::string("12\0", 3)).ToInt(), 0);
}

TEST(StringParse, ToUInt)
{
    struct Case
    {
        const char* text;
        bool ok;
        unsigned expected;
    };
    // Any minus sign is refused, even in "-0", so a negative number cannot wrap round to a large
    // one.
    const Case cases[] = {
        { "4294967295", true, 4294967295u }, { "+1", true, 1u },       { "-1", false, 0u },
        { "-0", false, 0u },                 { "4294967296", false, 0u }, { "0", true, 0u },
    };
    for (const auto& c : cases)
    {
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).ToUInt(&ok), c.expected) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    EXPECT_EQ(String("FFFFFFFF").ToUInt(nullptr, 16), 4294967295u);
}

TEST(StringParse, ToInt64CoversTheFullRange)
{
    struct Case
    {
        const char* text;
        int radix;
        bool ok;
        std::int64_t expected;
    };
    // 4294967296 would turn into 0 if it were cut to 32 bits. 18446744073709551616 is 2 to the
    // power 64 and would wrap to 0, which equals the expected value, so there the flag alone tells
    // failure from success.
    const Case cases[] = {
        { "4294967295", 10, true, 4294967295LL },
        { "4294967296", 10, true, 4294967296LL },
        { "-1", 10, true, -1 },
        { "9223372036854775807", 10, true, std::numeric_limits<std::int64_t>::max() },
        { "-9223372036854775808", 10, true, std::numeric_limits<std::int64_t>::min() },
        { "9223372036854775808", 10, false, 0 },
        { "-9223372036854775809", 10, false, 0 },
        { "18446744073709551616", 10, false, 0 },
        { "7fffffffffffffff", 16, true, std::numeric_limits<std::int64_t>::max() },
        { "8000000000000000", 16, false, 0 },
        { " 12 ", 10, true, 12 },
        { "12x", 10, false, 0 },
    };
    for (const auto& c : cases)
    {
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).ToInt64(&ok, c.radix), c.expected) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

//==================================================================================================
// Text to floating point

TEST_F(StringDecimalSeparator, ToDouble)
{
    String::SetSystemDecimalSeparator('.');
    struct Case
    {
        const char* text;
        bool ok;
        double expected;
    };
    // A comma is read as a decimal mark although the separator is a point. Grouping is not
    // supported, so "1,000.5" has two marks and fails, and "2.5x" gives 0.0 rather than the part
    // that could be read.
    const Case cases[] = {
        { "2,5", true, 2.5 },
        { " 2.5 ", true, 2.5 },
        { "-0.125", true, -0.125 },
        { "1e3", true, 1000.0 },
        { "\xC2\xA0" "3.5\n", true, 3.5 },
        { "2.5x", false, 0.0 },
        { "1,000.5", false, 0.0 },
        { "", false, 0.0 },
        { "   ", false, 0.0 },
        { "x", false, 0.0 },
        { ".", false, 0.0 },
        { "1 2", false, 0.0 },
    };
    for (const auto& c : cases)
    {
        bool ok = !c.ok;
        EXPECT_EQ(String(c.text).ToDouble(&ok), c.expected) << "'" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
    }

    bool ok = true;
    EXPECT_EQ(String().ToDouble(&ok), 0.0);
    EXPECT_FALSE(ok);
    // The literal is split so that the 7 does not join the \0 as an octal escape. The text is 1.5,
    // a zero byte and a 7, and the bytes after the number make it fail.
    EXPECT_EQ(String(std::string("1.5\0" "7", 5)).ToDouble(&ok), 0.0);
    EXPECT_FALSE(ok);

    EXPECT_FLOAT_EQ(String("0,25").ToFloat(&ok), 0.25f);
    EXPECT_TRUE(ok);
}

TEST_F(StringDecimalSeparator, ToDoubleReadsSystemSeparator)
{
    String::SetSystemDecimalSeparator('\'');
    bool ok = false;
    EXPECT_EQ(String("1'5").ToDouble(&ok), 1.5);
    EXPECT_TRUE(ok);
    // The comma and the point stay readable while another separator is set.
    EXPECT_EQ(String("1,5").ToDouble(&ok), 1.5);
    EXPECT_EQ(String("1.5").ToDouble(&ok), 1.5);
}

TEST_F(StringDecimalSeparator, NumbersRoundTrip)
{
    for (char separator : { '.', ',' })
    {
        String::SetSystemDecimalSeparator(separator);
        for (double value : { 0.0, -1.5, 3.14159, 1e-7, 12345678.875 })
        {
            bool ok = false;
            // 17 significant digits are enough to tell any two doubles apart, so the text carries
            // the whole value.
            EXPECT_DOUBLE_EQ(String::Number(value, 17, 'g').ToDouble(&ok), value) << separator;
            EXPECT_TRUE(ok);
        }
        // Radix 16 works for negative values because Number writes a sign; the two's complement
        // form that Arg gives would be out of range for ToInt.
        for (int value : { 0, -1, 255, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
            for (int radix : { 2, 10, 16, 36 })
                EXPECT_EQ(String::Number(value, radix).ToInt(nullptr, radix), value) << value << " radix " << radix;
    }
}
