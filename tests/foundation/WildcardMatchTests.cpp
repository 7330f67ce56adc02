/*
 * Pins down the pattern language of WildcardMatch through a table of pattern, text and expected
 * result, then checks null arguments and costly patterns separately. The table drives one
 * parameterised test, so each row passes or fails on its own. The last two tests separate patterns
 * that must still be answered correctly from those past the matcher's limits, where the answer is
 * "no match".
 */
#include "foundation/WildcardMatch.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct WildcardCase
{
    const char* pattern;
    const char* text;
    bool matches;
};

// Some rows show rules that differ from common shell globbing. The opening bracket, a range's
// hyphen and a leading "!" count as class members too, so "[a-c]x" matches "[x" and "[!a-c]x"
// rejects "!x". A brace group may be left out while text remains, so "file{1,2}.txt" matches
// "file.txt", but "x{a,b}" does not match "x". Inside braces "*" and "?" are literal, and an
// unclosed class or group never matches.
const WildcardCase wildcardCases[] = {
    // Literals, "?" and "*"
    { "abc", "abc", true },
    { "abc", "abC", false },
    { "abc", "ab", false },
    { "ab", "abc", false },
    { "", "", true },
    { "", "a", false },
    { "*.wav", "a.wav", true },
    { "*.wav", ".wav", true },
    { "*.wav", "a.wave", false },
    { "a*", "a", true },
    { "*", "", true },
    { "**", "", true },
    { "a**b", "ab", true },
    { "a**b", "axyb", true },
    { "*a*b*", "xxaxxbxx", true },
    { "*a*b*", "xxbxxaxx", false },
    { "?", "", false },
    { "?", "x", true },
    { "a?c", "abc", true },
    { "a?c", "ac", false },
    { "*?", "", false },

    // Backslash escapes
    { "\\*", "*", true },
    { "\\*", "a", false },
    { "\\*", "", false },
    { "a\\?", "a?", true },
    { "a\\?", "ab", false },
    { "a\\", "a", false },
    { "a\\", "a\\", false },
    { "\\\\", "\\", true },

    // Classes and ranges
    { "[abc]x", "bx", true },
    { "[abc]x", "dx", false },
    { "[a-c]x", "bx", true },
    { "[a-c]x", "-x", true },
    { "[a-c]x", "[x", true },
    { "[a-c]x", "dx", false },
    { "[a-c]", "", false },
    { "[!a-c]x", "bx", false },
    { "[!a-c]x", "!x", false },
    { "[!a-c]x", "dx", true },
    { "[!a-c]x", "-x", false },
    { "[abc", "a", false },
    { "[abc", "[", false },
    { "[", "[", false },
    { "[!", "!", false },
    { "[]", "]", false },
    { "[!]", "x", true },
    { "[a-]x", "-x", true },
    { "[c-a]x", "bx", false },
    { "[c-a]x", "cx", true },
    { "[a-c]*", "b.wav", true },
    { "\xff", "\xff", true },
    { "[\x80-a]", "\xff", true }, // ranges compare signed bytes: 0x80 < 0xff < 'a'
    { "[a-\xff]", "b", false },

    // Stray closing brackets and braces
    { "a]", "a]", false },
    { "]", "]", false },
    { "a}", "a}", false },
    { "\\]", "]", true },
    { "\\}", "}", true },

    // Brace alternatives
    { "file{1,2}.txt", "file1.txt", true },
    { "file{1,2}.txt", "file2.txt", true },
    { "file{1,2}.txt", "file.txt", true },
    { "file{1,2}.txt", "file3.txt", false },
    { "{a,}b", "ab", true },
    { "{a,}b", "b", true },
    { "x{a,b}", "x", false },
    { "x{a,}", "x", false },
    { "{ab,a}c", "ac", true },
    { "{a,ab}c", "abc", true },
    { "{x,a}ab", "ab", false }, // the last alternative, once present, is never given up
    { "{ab,a}bc", "abc", true },
    { "{,a}b", "b", true },
    { "{,a}b", "ab", true },
    { "{a}", "a", true },
    { "{a}", "b", false },
    { "{a}b", "b", true },
    { "{*,?}", "*", true },
    { "{*,?}", "x", false },
    { "{a,b", "a", false },
    { "{a,{b}", "{b", true },
    { "{a,b}}", "a}", false },
    { "*{x,y}", "abcy", true },
};

class WildcardTable : public ::testing::TestWithParam<WildcardCase>
{
};

TEST_P(WildcardTable, MatchesAsDocumented)
{
    const auto& c = GetParam();
    // The pattern and text go into the message because the generated test name holds only the
    // row's index.
    EXPECT_EQ(qel::WildcardMatch(c.pattern, c.text), c.matches)
        << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

// Without this line the parameterised test has no cases to run. Indices follow the table order, so
// a row added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, WildcardTable, ::testing::ValuesIn(wildcardCases));

TEST(WildcardMatch, NullPatternMatchesOnlyTheEmptyText)
{
    // A null pointer behaves like an empty string on either side, so "*" matches a null text while
    // "?", which needs one character, does not.
    EXPECT_TRUE(qel::WildcardMatch(nullptr, ""));
    EXPECT_FALSE(qel::WildcardMatch(nullptr, "a"));
    EXPECT_TRUE(qel::WildcardMatch(nullptr, nullptr));
    EXPECT_TRUE(qel::WildcardMatch("*", nullptr));
    EXPECT_FALSE(qel::WildcardMatch("?", nullptr));
}

std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Patterns that make a naive backtracking matcher take exponential time. They finish at once and
// keep their true results.
TEST(WildcardMatch, ManyStarsAndGroupsFinish)
{
    const std::string as = Repeat("a", 200);

    // The text holds no "b", so a naive matcher would try every way of spreading 40 literals over
    // 200 characters before giving up. The temporary strings live until the end of the full
    // expression, so the c_str() pointers stay valid during the call.
    EXPECT_FALSE(qel::WildcardMatch((Repeat("*a", 40) + "*b").c_str(), as.c_str()));
    EXPECT_TRUE(qel::WildcardMatch((Repeat("*a", 40) + "*").c_str(), as.c_str()));
    EXPECT_TRUE(qel::WildcardMatch((Repeat("*a", 40) + "*b").c_str(), (as + "b").c_str()));
    // A run of stars means the same as one, so its length must cost neither deep recursion nor the
    // correct result.
    EXPECT_TRUE(qel::WildcardMatch((Repeat("*", 10000) + "b").c_str(), (as + "b").c_str()));

    const std::string groups = Repeat("{a,}", 60);
    // Each group can take an "a" or be left out, which gives up to 2^60 combinations for a matcher
    // that doesn't remember failed positions. The texts are equal in both calls, and only the
    // final literal decides the result.
    EXPECT_FALSE(qel::WildcardMatch((groups + "c").c_str(), (Repeat("a", 60) + "b").c_str()));
    EXPECT_TRUE(qel::WildcardMatch((groups + "b").c_str(), (Repeat("a", 60) + "b").c_str()));
}

// Beyond the work and nesting limits the result is a defined "no match", reached quickly and
// without a stack overflow.
TEST(WildcardMatch, PatternsBeyondTheLimitsDoNotMatch)
{
    const std::string as = Repeat("a", 1000);
    // The text has 1000 letters and the pattern needs 600, so by the rules alone this would match.
    // The false comes from the limit, and raising the limit can change this result.
    EXPECT_FALSE(qel::WildcardMatch((Repeat("*a", 600) + "*").c_str(), as.c_str()));
    // This and the two cases below end in a literal that the text lacks, so false is also their
    // true result. What they test is that the answer comes quickly and without exhausting the
    // stack.
    EXPECT_FALSE(qel::WildcardMatch((Repeat("{a,}", 5000) + "b").c_str(), as.c_str()));
    EXPECT_FALSE(qel::WildcardMatch((Repeat("*a*b", 100) + "*c").c_str(), Repeat("ab", 20000).c_str()));
    EXPECT_FALSE(qel::WildcardMatch((Repeat("*?", 100) + "x").c_str(), Repeat("a", 3000).c_str()));
}

} // namespace
