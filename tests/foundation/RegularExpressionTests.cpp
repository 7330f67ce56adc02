/*
 * Runs patterns over subjects and compares the result code and the flat list of byte ranges that a
 * match leaves in the object. The matches follow one another in that list, each giving its whole
 * range and then its groups, and Capture reads an entry back by index. A table covers layouts and
 * failure codes, while separate cases cover captured text, absent entries and reuse of one object.
 */
#include "foundation/RegularExpression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Entries = std::vector<std::pair<std::int32_t, std::int32_t>>;

struct RegexCase
{
    const char* pattern;
    // A std::string rather than a C string, so that a subject can contain a zero byte.
    std::string subject;
    std::int32_t result;
    Entries entries;
};

// The ranges come from Capture's out-parameters; the returned text is not needed here.
Entries EntriesOf(const qel::RegularExpression& re)
{
    Entries entries;
    for (std::int32_t i = 0; i < re.GetCount(); ++i)
    {
        std::int32_t start = 0, end = 0;
        (void) re.Capture(i, start, end);
        entries.emplace_back(start, end);
    }
    return entries;
}

// In the "(a)|(b)" row the match at "a" adds two entries, as the unset group after the last set
// one is left out. The match at "b" adds three, since the unset group 1 stands before a set one
// and is kept as -1, -1; together that makes 5.
const RegexCase regexCases[] = {
    { R"((\d+)-(\d+))", "Out 3-4", 3, { { 4, 7 }, { 4, 5 }, { 6, 7 } } },
    { "a*", "baa", 3, { { 0, 0 }, { 1, 3 }, { 3, 3 } } },
    { "(a)|(b)", "ab", 5, { { 0, 1 }, { 0, 1 }, { 1, 2 }, { -1, -1 }, { 1, 2 } } },
    { "", "ab", 3, { { 0, 0 }, { 1, 1 }, { 2, 2 } } },
    { R"(\d)", "a1b22", 3, { { 1, 2 }, { 3, 4 }, { 4, 5 } } },
    { "x*", "", 1, { { 0, 0 } } },
    { "b", std::string("a\0b", 3), 1, { { 2, 3 } } }, // the subject is searched by its length
    // A later match with more groups than fit is searched past without being recorded.
    { "b|(a)(a)(a)(a)(a)(a)(a)(a)(a)(a)", "baaaaaaaaaab", 2, { { 0, 1 }, { 11, 12 } } },
    { "(", "x", qel::RegularExpression::patternDoesNotCompile, {} },
    { "a)", "a", qel::RegularExpression::patternDoesNotCompile, {} },
    { "x", "abc", qel::RegularExpression::noMatch, {} },
    { "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", qel::RegularExpression::tooManyGroups, {} },
    // Deep backtracking stops at PCRE's recursion limit instead of overflowing the stack.
    { "(a|b)*c", std::string(200000, 'a'), qel::RegularExpression::searchFailed, {} },
};

class RegexTable : public ::testing::TestWithParam<RegexCase>
{
};

TEST_P(RegexTable, RecordsEveryMatch)
{
    const auto& c = GetParam();
    qel::RegularExpression re(c.pattern);
    EXPECT_EQ(re.Match(qel::String(c.subject)), c.result) << "pattern " << c.pattern;
    EXPECT_EQ(EntriesOf(re), c.entries) << "pattern " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Cases, RegexTable, ::testing::ValuesIn(regexCases));

TEST(RegularExpression, CaptureGivesTheSubjectBytesOfAnEntry)
{
    qel::RegularExpression re(R"((\d+)-(\d+))");
    ASSERT_EQ(re.Match("Out 13-4"), 3);

    std::int32_t start = 0, end = 0;
    EXPECT_EQ(re.Capture(0, start, end), "13-4");
    EXPECT_EQ(re.Capture(1, start, end), "13");
    EXPECT_EQ(start, 4);
    EXPECT_EQ(end, 6);
    EXPECT_EQ(re.Capture(2, start, end), "4");
}

TEST(RegularExpression, CaptureOfAnAbsentGroupOrOutOfRangeIndexIsEmpty)
{
    qel::RegularExpression re("(a)|(b)");
    ASSERT_EQ(re.Match("b"), 3);

    // Index 1 exists but belongs to the unset group, 3 is the first past the end, and all must
    // answer alike.
    for (const std::int32_t index : { 1, 3, 100, -1 })
    {
        std::int32_t start = 0, end = 0;
        EXPECT_TRUE(re.Capture(index, start, end).IsEmpty()) << index;
        EXPECT_EQ(start, -1) << index;
        EXPECT_EQ(end, -1) << index;
    }
}

TEST(RegularExpression, FailedMatchLeavesNoEntries)
{
    qel::RegularExpression re("a");
    // Fills the list first, so that entries surviving the failed match would show.
    ASSERT_EQ(re.Match("aaa"), 3);
    EXPECT_EQ(re.Match("bbb"), qel::RegularExpression::noMatch);
    EXPECT_EQ(re.GetCount(), 0);

    std::int32_t start = 0, end = 0;
    EXPECT_TRUE(re.Capture(0, start, end).IsEmpty());
    EXPECT_EQ(start, -1);
}

TEST(RegularExpression, MatchKeepsItsOwnSubjectAndCanBeRepeated)
{
    qel::RegularExpression re(R"(\d+)");
    qel::String subject("a 12 b 345");
    ASSERT_EQ(re.Match(subject), 2);
    // Entry 1 covers bytes 7 to 10, which lie beyond the end of the new seven-byte text.
    subject = "changed";

    std::int32_t start = 0, end = 0;
    EXPECT_EQ(re.Capture(1, start, end), "345");
    EXPECT_EQ(re.Match("7"), 1);
    EXPECT_EQ(re.Capture(0, start, end), "7");
}

} // namespace
