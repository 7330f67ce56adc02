// Placeholder substitution, numbers to text and text to numbers for qel::String.

#include "foundation/String.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace qel
{

namespace
{
// Converts between text and numbers and fills numbered placeholders. Integers go through one
// unsigned magnitude formatter and one digit parser, with thin wrappers that handle sign and
// width, while floating-point values go through the C library under a private "C" locale. The
// decimal mark is process-wide state held in one atomic: formatting writes it into the output, and
// parsing accepts it beside "." and ",". The numeric placeholder overloads first turn their value
// into text, and all overloads end in the one that takes a String.
constexpr char radixDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

//==================================================================================================
// Decimal separator

// A separator must not be mistaken for part of a number, so only ASCII punctuation other than the
// signs is taken.
bool IsUsableSeparator(char c) noexcept
{
    const auto u = static_cast<unsigned char>(c);
    const bool punctuation = (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60)
                             || (u >= 0x7B && u <= 0x7E);
    return punctuation && c != '+' && c != '-';
}

// The user's LC_NUMERIC (from the environment), read through a locale object of its own so the
// process locale stays "C".
char ReadUserDecimalSeparator() noexcept
{
    locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr))
        return '.';
    // The returned pointer belongs to the locale object, so the byte is copied out before
    // freelocale. An empty radix string starts with byte 0, which is not usable, and so gives ".".
    const char* radix = ::nl_langinfo_l(RADIXCHAR, user);
    // A multi-byte separator has no ASCII form; its first byte is not punctuation.
    const char separator = (radix != nullptr && IsUsableSeparator(radix[0])) ? radix[0] : '.';
    ::freelocale(user);
    return separator;
}

// 0 until first read.
std::atomic<char> decimalSeparator { 0 };

// The C library formats and reads numbers through this locale, whatever the process locale is.
locale_t ClassicLocale() noexcept
{
    // Built once on first use and kept for the life of the process, because callers on several
    // threads share the handle.
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

//==================================================================================================
// Integers to text

String FormatMagnitude(unsigned long long magnitude, bool negative, int radix, unsigned minWidth)
{
    if (radix < 2 || radix > 36)
        radix = 10;

    // Radix 2 is the longest case, one digit per bit, so no magnitude can overrun the array.
    char digits[sizeof(magnitude) * CHAR_BIT];
    std::size_t count = 0;
    const auto base = static_cast<unsigned long long>(radix);
    // Digits come out lowest first and are copied in reverse below. The test sits at the end so
    // that 0 still yields one digit.
    do
    {
        digits[count++] = radixDigits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);

    // minWidth counts digits only, not the sign: -5 with minWidth 3 gives two zeros and "-005". A
    // number already wider is left whole.
    const std::size_t zeros = minWidth > count ? minWidth - count : 0;
    std::string text;
    text.reserve((negative ? 1 : 0) + zeros + count);
    if (negative)
        text.push_back('-');
    text.append(zeros, '0');
    while (count > 0)
        text.push_back(digits[--count]);
    return String(std::move(text));
}

template <typename Signed>
String FormatSigned(Signed value, int radix, unsigned minWidth)
{
    // The magnitude is taken in unsigned arithmetic, so the smallest value needs no special case.
    const auto bits = static_cast<unsigned long long>(value);
    // For -5, bits is 2^64 - 5, and subtracting that from 0 wraps back to 5.
    return FormatMagnitude(value < 0 ? 0ull - bits : bits, value < 0, radix, minWidth);
}

//==================================================================================================
// Text to integers

int DigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    // Larger than any radix, so the single test "digit >= radix" rejects both foreign bytes and
    // digits too high for the radix.
    return std::numeric_limits<int>::max();
}

// Callers must test ok before using the other fields; negative can already be set when a parse
// fails.
struct ParsedInteger
{
    bool ok = false;
    bool negative = false;
    unsigned long long magnitude = 0;
};

// Sign, digits of the radix and nothing else, on text already trimmed. The magnitude may not
// exceed positiveLimit, or negativeLimit after a "-".
ParsedInteger ParseInteger(std::string_view text, int radix, bool allowMinus, unsigned long long positiveLimit,
                           unsigned long long negativeLimit) noexcept
{
    ParsedInteger result;
    if (text.empty() || radix < 2 || radix > 36)
        return result;

    std::size_t i = 0;
    if (text[0] == '+' || (allowMinus && text[0] == '-'))
    {
        result.negative = text[0] == '-';
        ++i;
    }
    // At least one digit must follow the optional sign, so "+" or "-" alone fails here.
    if (i >= text.size() || DigitValue(text[i]) >= radix)
        return result;

    const unsigned long long limit = result.negative ? negativeLimit : positiveLimit;
    const auto base = static_cast<unsigned long long>(radix);
    unsigned long long value = 0;
    for (; i < text.size(); ++i)
    {
        const int digit = DigitValue(text[i]);
        if (digit >= radix)
            break;
        const auto d = static_cast<unsigned long long>(digit);
        // Tests for overflow before multiplying, so value never wraps. With limit 2147483647 and
        // value 214748364, a next digit 7 gives (2147483640) / 10 = 214748364 and passes, while 8
        // gives 214748363 and fails. The subtraction needs a limit no smaller than the largest
        // digit, 35.
        if (value > (limit - d) / base)
            return result;
        value = value * base + d;
    }

    // The text is trimmed, so anything after the digits is not white space.
    if (i != text.size())
        return result;

    result.ok = true;
    result.magnitude = value;
    return result;
}

void SetFlag(bool* ok, bool value) noexcept
{
    if (ok != nullptr)
        *ok = value;
}
} // namespace

//==================================================================================================

char String::SystemDecimalSeparator() noexcept
{
    // 0 can mark "not read yet" because neither the locale reader nor the setter ever yields it.
    char separator = decimalSeparator.load(std::memory_order_acquire);
    if (separator != 0)
        return separator;
    char expected = 0;
    separator = ReadUserDecimalSeparator();
    // Only the first store wins. If another thread, or an override, got in first, the exchange
    // fails and loads the stored byte into expected, so every caller returns the same mark.
    if (!decimalSeparator.compare_exchange_strong(expected, separator, std::memory_order_acq_rel))
        separator = expected;
    return separator;
}

void String::SetSystemDecimalSeparator(char separator) noexcept
{
    decimalSeparator.store(IsUsableSeparator(separator) ? separator : '.', std::memory_order_release);
}

namespace
{
// The separator is read at start-up; it does not follow a later change of the user's locale.
[[maybe_unused]] const char startupDecimalSeparator = String::SystemDecimalSeparator();
} // namespace

//==================================================================================================

String String::Number(int value, int radix, unsigned minWidth)
{
    return FormatSigned(value, radix, minWidth);
}

String String::Number(long value, int radix, unsigned minWidth)
{
    return FormatSigned(value, radix, minWidth);
}

String String::Number(long long value, int radix, unsigned minWidth)
{
    return FormatSigned(value, radix, minWidth);
}

String String::Number(unsigned value, int radix, unsigned minWidth)
{
    return FormatMagnitude(value, false, radix, minWidth);
}

String String::Number(unsigned long value, int radix, unsigned minWidth)
{
    return FormatMagnitude(value, false, radix, minWidth);
}

String String::Number(unsigned long long value, int radix, unsigned minWidth)
{
    return FormatMagnitude(value, false, radix, minWidth);
}

String String::Number(double value, int precision, char conversion)
{
    switch (conversion)
    {
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': break;
        default: conversion = 'f'; break;
    }

    char format[8];
    // Builds the format at run time: precision 2 with "f" gives "%.2f". The cap at 99 keeps the
    // longest one, such as "%.99f", within the eight bytes.
    if (precision >= 0)
        std::snprintf(format, sizeof(format), "%%.%d%c", std::min(precision, 99), conversion);
    else
        std::snprintf(format, sizeof(format), "%%%c", conversion);

    char text[1024];
    // uselocale changes the calling thread only, and the previous locale is put back right after
    // the one call that needs it.
    const locale_t previous = ::uselocale(ClassicLocale());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = std::snprintf(text, sizeof(text), format, value);
#pragma GCC diagnostic pop
    ::uselocale(previous);
    if (written < 0)
        return String(std::make_shared<std::string>());

    const char separator = SystemDecimalSeparator();
    // The "C" locale writes "." and no digit grouping, so at most one byte changes: 1.5 becomes
    // "1,5" when the separator is ",".
    for (char* c = text; *c != '\0'; ++c)
        if ((*c == '.' && separator != '.') || (*c == ',' && separator != ','))
            *c = separator;
    return String(text);
}

String String::Number(float value, int precision, char conversion)
{
    // Widening is exact, so a high precision shows the float's own rounding: 0.1f with ten
    // decimals prints 0.1000000015.
    return Number(static_cast<double>(value), precision, conversion);
}

//==================================================================================================

String String::Arg(const String& value) const
{
    if (IsEmpty())
        return value;

    const auto text = View();
    std::size_t marker = std::string_view::npos;
    // One past "9", so that "%9" still qualifies.
    char lowest = '9' + 1;
    // Stops one byte early because a marker needs a digit after the "%"; a trailing "%" is plain
    // text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        // The strict comparison keeps the first of equal markers. In "%2 %1 %1" the first call
        // fills the middle marker, the second call the last, and the third "%2".
        if (text[i] == '%' && text[i + 1] >= '0' && text[i + 1] < lowest)
        {
            marker = i;
            lowest = text[i + 1];
        }
    }

    if (marker == std::string_view::npos)
        return *this + value;

    std::string result;
    // The marker found takes two bytes, so the subtraction cannot wrap.
    result.reserve(text.size() - 2 + value.GetLength());
    result.append(text.substr(0, marker)).append(value.View()).append(text.substr(marker + 2));
    // The inserted value becomes ordinary text, so the next call scans it too: "%1 %2" given "%0"
    // and then "x" ends as "x %2".
    return String(std::move(result));
}

String String::Arg(const char* value) const
{
    return Arg(String(value));
}

String String::Arg(char value) const
{
    // A single char has no terminating 0, so its length is passed explicitly.
    return Arg(String(&value, 1, false));
}

String String::Arg(int value, int radix, unsigned minWidth) const
{
    // The cast keeps the width of the argument type, so -1 in radix 16 shows as FFFFFFFF here.
    // Other radixes keep the minus sign.
    return Arg(radix == 16 ? Number(static_cast<unsigned>(value), radix, minWidth) : Number(value, radix, minWidth));
}

String String::Arg(unsigned value, int radix, unsigned minWidth) const
{
    return Arg(Number(value, radix, minWidth));
}

String String::Arg(long value, int radix, unsigned minWidth) const
{
    return Arg(radix == 16 ? Number(static_cast<unsigned long>(value), radix, minWidth)
                           : Number(value, radix, minWidth));
}

String String::Arg(unsigned long value, int radix, unsigned minWidth) const
{
    return Arg(Number(value, radix, minWidth));
}

String String::Arg(long long value, int radix, unsigned minWidth) const
{
    // At this width -1 in radix 16 gives sixteen F digits.
    return Arg(radix == 16 ? Number(static_cast<unsigned long long>(value), radix, minWidth)
                           : Number(value, radix, minWidth));
}

String String::Arg(unsigned long long value, int radix, unsigned minWidth) const
{
    return Arg(Number(value, radix, minWidth));
}

String String::Arg(double value, int precision, char conversion) const
{
    return Arg(Number(value, precision, conversion));
}

String String::Arg(float value, int precision, char conversion) const
{
    return Arg(Number(value, precision, conversion));
}

//==================================================================================================

int String::ToInt(bool* ok, int radix) const noexcept
{
    SetFlag(ok, false);
    // The negative limit is one higher so that -2147483648 parses.
    const auto parsed = ParseInteger(TrimmedView(View()), radix, true, 2147483647ull, 2147483648ull);
    if (!parsed.ok)
        return 0;
    SetFlag(ok, true);
    // Two's-complement wrap of the negated magnitude; well defined for unsigned to signed.
    const auto bits = static_cast<unsigned>(parsed.negative ? 0ull - parsed.magnitude : parsed.magnitude);
    return static_cast<int>(bits);
}

unsigned String::ToUInt(bool* ok, int radix) const noexcept
{
    SetFlag(ok, false);
    // The negative limit is never used, since a "-" is not taken as a sign; even "-0" fails.
    const auto parsed = ParseInteger(TrimmedView(View()), radix, false, 4294967295ull, 0);
    if (!parsed.ok)
        return 0;
    SetFlag(ok, true);
    return static_cast<unsigned>(parsed.magnitude);
}

std::int64_t String::ToInt64(bool* ok, int radix) const noexcept
{
    SetFlag(ok, false);
    constexpr auto maxMagnitude = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // The sum is unsigned, so 2^63 is representable and the smallest 64-bit value parses.
    const auto parsed = ParseInteger(TrimmedView(View()), radix, true, maxMagnitude, maxMagnitude + 1);
    if (!parsed.ok)
        return 0;
    SetFlag(ok, true);
    return static_cast<std::int64_t>(parsed.negative ? 0ull - parsed.magnitude : parsed.magnitude);
}

double String::ToDouble(bool* ok) const
{
    SetFlag(ok, false);

    // "." and "," (and the user's separator) all read as the decimal mark.
    std::string text(TrimmedView(View()));
    // Needed because the end check below would accept empty text: strtod_l would stop at the
    // start, which is also the end.
    if (text.empty())
        return 0.0;
    const char separator = SystemDecimalSeparator();
    for (char& c : text)
        if (c == '.' || c == ',' || c == separator)
            c = '.';

    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, ClassicLocale());
    // Requires the whole text to be consumed. "1,000.5" has become "1.000.5", where parsing stops
    // at the second mark, and an embedded byte 0 also stops it early.
    if (end != text.c_str() + text.size())
        return 0.0;
    SetFlag(ok, true);
    return value;
}

float String::ToFloat(bool* ok) const
{
    return static_cast<float>(ToDouble(ok));
}

} // namespace qel
