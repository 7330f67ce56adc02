/*
 * Turns the number text of SVG attributes into bounded values, and writes a transform back as
 * text. Plain first has Tame shorten overlong digit runs, then reads one float; Length and
 * Transform build on Plain, while List only cuts text into pieces with their units still attached.
 * Write prints a matrix in the order Transform reads it, so a transform can go out as text and
 * come back. Nothing is kept between calls.
 */
#include "ui/widgets/SvgNumbers.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace qel
{

namespace svg_numbers
{
// A sign counts as a start, so "10-5" splits into "10" and "-5". A leading '.' is not counted
// here; NextNumber takes it in a step of its own.
bool StartsNumber(juce::juce_wchar c)
{
    return juce::CharacterFunctions::isDigit(c) || c == '-' || c == '+';
}

// One number of a list, with the letters of its unit; empty (and text unmoved past the
// separators) when there is none.
juce::String NextNumber(juce::String::CharPointerType& text)
{
    auto s = text;
    while (s.isWhitespace() || *s == ',')
        ++s;
    const auto start = s;
    if (StartsNumber(*s))
        ++s;
    while (s.isDigit())
        ++s;
    if (*s == '.')
    {
        ++s;
        while (s.isDigit())
            ++s;
    }
    // An 'e' belongs to the number only when a digit or sign follows. In "1e-3px" it starts the
    // exponent, but in "2em" it is left for the unit letters below.
    if ((*s == 'e' || *s == 'E') && StartsNumber(s[1]))
    {
        s += 2;
        while (s.isDigit())
            ++s;
    }
    while (s.isLetter())
        ++s;
    text = s;
    return s == start ? juce::String() : juce::String(start, s);
}

juce::String Number(float value)
{
    // Nine significant digits are enough to get the same float back when the text is read. The
    // longest result, such as "-1.17549435e-38", fits the buffer easily.
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", std::isfinite(value) ? static_cast<double>(value) : 0.0);
    return text;
}
} // namespace svg_numbers

juce::String SvgNumbers::Tame(const juce::String& text)
{
    using juce::CharacterFunctions;
    // Most text has no run of digits long enough to matter: it is returned as it is.
    int run = 0;
    bool anyLong = false;
    for (auto c = text.getCharPointer(); ! c.isEmpty() && ! anyLong; ++c)
    {
        // Four is the longest exponent left alone further down, so text without a run of five
        // digits could not be changed by the slow pass.
        run = CharacterFunctions::isDigit(*c) ? run + 1 : 0;
        anyLong = run > 4;
    }
    if (! anyLong)
        return text;

    // Built as bytes: the toolkit's string grows to the exact size at every append, and an
    // attribute of a megabyte of entity text would be copied once per character.
    std::string tamed;
    tamed.reserve(text.getNumBytesAsUTF8());
    const auto append = [&tamed](juce::String::CharPointerType from, juce::String::CharPointerType to) {
        tamed.append(from.getAddress(), static_cast<std::size_t>(to.getAddress() - from.getAddress()));
    };
    juce::juce_wchar before = 0;
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const juce::juce_wchar now = *c;
        if (now == '#')
        {
            // An id ("url(#id)") or a hex colour, which no number reader reads.
            const auto start = c;
            while (! c.isEmpty() && ! c.isWhitespace() && *c != ';' && *c != ',' && *c != ')')
                ++c;
            append(start, c);
            before = '#';
            continue;
        }
        // Digits after a '.' are copied one by one and never cut, since they add precision, not
        // size. An 'e' is an exponent only straight after a number, so the one in "red" is plain
        // text.
        const bool afterNumber = CharacterFunctions::isDigit(before) || before == '.';
        const bool exponent = (now == 'e' || now == 'E') && afterNumber;
        const bool digits = CharacterFunctions::isDigit(now) && ! afterNumber;
        if (! exponent && ! digits)
        {
            const auto start = c;
            append(start, ++c);
            before = now;
            continue;
        }
        if (exponent)
        {
            const auto start = c;
            ++c;
            if (*c == '+' || *c == '-')
                ++c;
            append(start, c);
        }
        // The run of digits, its leading zeros not counted (the readers skip them).
        const auto start = c;
        while (*c == '0')
            ++c;
        int length = 0;
        for (; c.isDigit(); ++c)
            ++length;
        // A longer run becomes all nines, so it stays large instead of overflowing: "12345678901"
        // gives "999999999", and "1e00012345" gives "1e9999".
        const int most = exponent ? 4 : 9;
        if (length > most)
            tamed.append(static_cast<std::size_t>(most), '9');
        else
            append(start, c);
        // Stands for the run just copied, so that a following 'e' is still seen as an exponent.
        before = '0';
    }
    return juce::String::fromUTF8(tamed.data(), static_cast<int>(tamed.size()));
}

float SvgNumbers::Plain(const juce::String& text)
{
    // The range is tested on the double, because converting one beyond float's range is undefined.
    // "1e99" is a finite double but gives 0 here.
    const double value = Tame(text).getDoubleValue();
    return std::isfinite(value) && std::abs(value) <= FLT_MAX ? static_cast<float>(value) : 0.0f;
}

// Absolute units are scaled at 96 to the inch, so "25.4mm" gives 96, and "50%" of a whole of 200
// gives 100. Units not named here, such as "px", leave the number unchanged.
double SvgNumbers::Length(const juce::String& text, double whole)
{
    double n = Plain(text);
    const int length = text.length();
    if (length > 2)
    {
        const juce::juce_wchar a = text[length - 2];
        const juce::juce_wchar b = text[length - 1];
        if (a == 'i' && b == 'n')
            n *= 96.0;
        else if (a == 'm' && b == 'm')
            n *= 96.0 / 25.4;
        else if (a == 'c' && b == 'm')
            n *= 96.0 / 2.54;
        else if (a == 'p' && b == 'c')
            n *= 15.0;
        else if (b == '%')
            n *= 0.01 * whole;
    }
    return n;
}

std::vector<juce::String> SvgNumbers::List(const juce::String& text, std::size_t most)
{
    std::vector<juce::String> numbers;
    // Every piece returned moves the pointer on, so the loop ends at the text's end, at a
    // character no piece can start with, or at the limit.
    for (auto s = text.getCharPointer(); numbers.size() < most;)
    {
        juce::String number = svg_numbers::NextNumber(s);
        if (number.isEmpty())
            break;
        numbers.push_back(std::move(number));
    }
    return numbers;
}

juce::AffineTransform SvgNumbers::Transform(const juce::String& text)
{
    using Pointer = juce::String::CharPointerType;
    const auto find = [](Pointer from, juce::juce_wchar c) { return juce::CharacterFunctions::find(from, c); };
    const auto startsWith = [](Pointer at, const char* name) {
        return juce::CharacterFunctions::compareIgnoreCaseUpTo(at, juce::CharPointer_ASCII(name),
                                                               static_cast<int>(std::strlen(name)))
            == 0;
    };
    juce::AffineTransform result;
    // Each function: its name where the text starts, its numbers between the next '(' and the ')'
    // after it; the next function starts after the first ')'. The '(' found is kept while it lies
    // ahead, so that text of many ')' before one '(' is read once.
    Pointer open = text.getCharPointer();
    Pointer close = open;
    bool looked = false;
    for (Pointer at = text.getCharPointer(); ! at.isEmpty();)
    {
        if (! looked || open.getAddress() < at.getAddress())
        {
            open = find(at, '(');
            // With no '(' left, open rests at the text's end, and searching from open + 1 would
            // read past the terminator. That position is never behind the current one, so the
            // search is not repeated.
            close = open.isEmpty() ? open : find(open + 1, ')');
            looked = true;
        }
        juce::StringArray tokens;
        if (! open.isEmpty())
            tokens.addTokens(juce::String(open + 1, close), ", ", "");
        // "10, 20" splits into "10", an empty string and "20"; left in, the empty one would be
        // read as the second number.
        tokens.removeEmptyStrings(true);
        float n[6];
        // Numbers that are not given come back as empty strings and read as 0, so "translate(5)"
        // moves by 5 and 0, and "rotate(90)" turns about the origin.
        for (int i = 0; i < 6; ++i)
            n[i] = Plain(tokens[i]);
        juce::AffineTransform step;
        // The text lists the matrix by columns, the constructor takes it by rows: "matrix(1 0 0 1
        // 5 7)" is a move by 5 and 7. A name that matches none of these leaves step as the
        // identity.
        if (startsWith(at, "matrix"))
            step = juce::AffineTransform(n[0], n[2], n[4], n[1], n[3], n[5]);
        else if (startsWith(at, "translate"))
            step = juce::AffineTransform::translation(n[0], n[1]);
        else if (startsWith(at, "scale"))
            step = juce::AffineTransform::scale(n[0], n[tokens.size() > 1 ? 1 : 0]);
        else if (startsWith(at, "rotate"))
            step = juce::AffineTransform::rotation(juce::degreesToRadians(n[0]), n[1], n[2]);
        else if (startsWith(at, "skewX"))
            step = juce::AffineTransform::shear(std::tan(juce::degreesToRadians(n[0])), 0.0f);
        else if (startsWith(at, "skewY"))
            step = juce::AffineTransform::shear(0.0f, std::tan(juce::degreesToRadians(n[0])));
        // The function written last acts on a point first. With "translate(10 0) scale(2)", x = 3
        // is scaled to 6, then moved to 16; the other order would give 26.
        result = step.followedBy(result);
        const Pointer end = find(at, ')');
        if (end.isEmpty())
            break;
        at = (end + 1).findEndOfWhitespace();
    }
    return result;
}

// Column order, matching the "matrix" case in Transform.
juce::String SvgNumbers::Write(const juce::AffineTransform& t)
{
    using svg_numbers::Number;
    return "matrix(" + Number(t.mat00) + " " + Number(t.mat10) + " " + Number(t.mat01) + " " + Number(t.mat11) + " "
         + Number(t.mat02) + " " + Number(t.mat12) + ")";
}

int SvgNumbers::Placement(const juce::String& text)
{
    if (text.isEmpty())
        return 0;
    if (text.equalsIgnoreCase("none"))
        return juce::RectanglePlacement::stretchToFit;
    // Case is ignored because the vertical part is written with a capital, as in "xMinYMax slice",
    // which gives left, bottom and fill. An axis that is not named is centred.
    const auto has = [&](const char* part) { return text.containsIgnoreCase(part); };
    return (has("slice") ? juce::RectanglePlacement::fillDestination : 0)
         | (has("xMin") ? juce::RectanglePlacement::xLeft : has("xMax") ? juce::RectanglePlacement::xRight : juce::RectanglePlacement::xMid)
         | (has("yMin") ? juce::RectanglePlacement::yTop : has("yMax") ? juce::RectanglePlacement::yBottom : juce::RectanglePlacement::yMid);
}

} // namespace qel
