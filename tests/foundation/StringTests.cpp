/*
 * Checks the shared, copy-on-write String and the InternedString names built from it. Two themes
 * run through the tests: a null string reads like an empty one but stays distinguishable, and
 * operations that change nothing hand back the same buffer instead of a copy. Equality, order and
 * hashing look at the text up to the first zero byte, while length and conversion to std::string
 * cover all bytes. Tests with several threads copy and release shared data at the same time to
 * exercise the sharing.
 */
#include "foundation/InternedString.h"
#include "foundation/String.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>
#include <thread>
#include <unordered_set>
#include <vector>

using qel::String;

namespace
{
// Converts to std::string because its comparison covers all bytes, whereas String's own equality
// stops at the first zero byte and could hide a difference behind it.
std::vector<std::string> Texts(const std::vector<String>& list)
{
    std::vector<std::string> texts;
    for (const auto& s : list)
        texts.push_back(s.ToStdString());
    return texts;
}
} // namespace

//==================================================================================================
// Null and empty

TEST(String, NullAndEmptyBufferReadAlikeButStayDistinct)
{
    const String null;
    const String empty("");
    // A null pointer gives a null string, while the empty literal above gives a real buffer of
    // length 0.
    const String fromNullPointer(static_cast<const char*>(nullptr));

    EXPECT_TRUE(null.IsNull());
    EXPECT_TRUE(fromNullPointer.IsNull());
    EXPECT_FALSE(empty.IsNull());
    EXPECT_FALSE(String::Empty.IsNull());
    EXPECT_TRUE(String::Empty.IsEmpty());

    // Even a null string has to hand out a valid C string, so callers need no check of their own.
    EXPECT_STREQ(null.CStr(), "");
    EXPECT_EQ(null, empty);
    EXPECT_EQ(null, "");
    // A null string equals the empty text but not a null pointer.
    EXPECT_FALSE(null == static_cast<const char*>(nullptr));
    EXPECT_LT(null, String("a"));
    EXPECT_LT(empty, String("a"));

    // Null in gives null out and empty in gives empty out, so a caller can still tell the two
    // apart after a chain of calls.
    EXPECT_TRUE(null.Trimmed().IsNull());
    EXPECT_TRUE(empty.Trimmed().SharesBufferWith(empty));
    EXPECT_TRUE(null.Left(3).IsNull());
    EXPECT_FALSE(empty.Left(3).IsNull());
    EXPECT_TRUE(empty.Left(3).IsEmpty());
}

TEST(String, ConstructionFromBytes)
{
    // The array has no terminator after the c, so the constructor must keep to the count it is
    // given.
    const char bytes[] = { 'a', 'b', '\0', 'c' };
    EXPECT_TRUE(String(nullptr, 3, false).IsNull());
    EXPECT_EQ(String(bytes, 4, false).GetLength(), 4u);
    // The last argument says whether to stop at the first zero byte: with true "ab" remains, with
    // false all four bytes count.
    EXPECT_EQ(String(bytes, 4, true).GetLength(), 2u);
    EXPECT_EQ(String(bytes, 1, false), "a");

    // A zero in the first position gives an empty string even though the flag is false, unlike the
    // zero in the middle above. The result is still not null.
    const String startsWithZero(bytes + 2, 2, false);
    EXPECT_FALSE(startsWithZero.IsNull());
    EXPECT_EQ(startsWithZero.GetLength(), 0u);

    // A zero length never touches the byte it points at.
    const String none(bytes + sizeof(bytes), 0, false);
    EXPECT_FALSE(none.IsNull());
    EXPECT_TRUE(none.IsEmpty());
}

TEST(String, ConversionsKeepUtf8Bytes)
{
    const juce::String toolkit = juce::String::fromUTF8("caf\xC3\xA9");
    const String fromToolkit(toolkit);
    // Length counts bytes, not characters: the accented letter takes two, so four characters give
    // 5.
    EXPECT_EQ(fromToolkit.GetLength(), 5u);
    EXPECT_EQ(fromToolkit, "caf\xC3\xA9");
    EXPECT_EQ(fromToolkit.ToJuce(), toolkit);
    // An empty JUCE string arrives as empty, not as null.
    EXPECT_FALSE(String(juce::String()).IsNull());

    const std::string withZero("x\0y", 3);
    EXPECT_EQ(String(withZero).GetLength(), 3u);
    EXPECT_EQ(String(withZero).ToStdString(), withZero);

    auto heap = std::make_unique<std::string>("adopted");
    const std::string* raw = heap.get();
    const String adopted(std::move(heap));
    // The same address shows that the string object itself was taken over and not copied. Reading
    // through raw after the move works because adopted keeps that object alive.
    EXPECT_EQ(adopted.CStr(), raw->c_str());
}

//==================================================================================================
// Sharing and immutability

TEST(String, CopiesShareAndChangesNeverReachOtherCopies)
{
    const String original("shared text");
    String copy = original;
    EXPECT_TRUE(copy.SharesBufferWith(original));

    // Both changes must first give copy a buffer of its own, or they would show up in original.
    copy += "!";
    copy.Truncate(3);
    EXPECT_EQ(original, "shared text");
    EXPECT_EQ(copy, "sha");

    String writable = original;
    // Detach gives a private buffer in which index 20 may be written, so the length becomes 21.
    // The old text ends at index 10, and the gap after it is filled with zeros, as the check of
    // index 11 shows.
    char* bytes = writable.Detach(20);
    bytes[20] = 'z';
    EXPECT_EQ(writable.GetLength(), 21u);
    EXPECT_EQ(writable[11], '\0');
    EXPECT_EQ(writable[20], 'z');
    EXPECT_EQ(original, "shared text");

    String a("a");
    String b("b");
    String sum = a;
    // Until this line sum shares the buffer of a, so the append has to leave a as it was.
    sum += b;
    EXPECT_EQ(a, "a");
    EXPECT_EQ(sum, "ab");
}

TEST(String, AppendingEmptyOrToEmptyShares)
{
    const String text("abc");
    String target;
    // Appending to a null string can simply take over the other buffer.
    target += text;
    EXPECT_TRUE(target.SharesBufferWith(text));

    String unchanged = text;
    // Appending nothing must not cause a private copy either.
    unchanged += String();
    unchanged += "";
    EXPECT_TRUE(unchanged.SharesBufferWith(text));

    String self("ab");
    // Source and target are one buffer here, so growing it must not lose the bytes still to be
    // copied.
    self += self;
    EXPECT_EQ(self, "abab");
    EXPECT_EQ("x" + String("y") + "z", "xyz");
    EXPECT_EQ(String("x") + 'y', "xy");
}

TEST(String, CopiesOfOneBufferOnManyThreads)
{
    const String shared("a text shared by every thread");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 10000; ++i)
            {
                // Each round takes and drops a reference to the one shared buffer while other
                // threads do the same, so the sharing count is under constant pressure.
                String copy = shared;
                copy += "!";
                ASSERT_EQ(copy.GetLength(), shared.GetLength() + 1);
            }
        });
    // The threads refer to shared by reference, so they must be joined before it goes out of
    // scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, "a text shared by every thread");
}

//==================================================================================================
// Comparison

TEST(String, EqualityAndOrderSeeTextUpToFirstZero)
{
    EXPECT_EQ(String(std::string("ab\0x", 4)), String("ab"));
    // Strings that compare equal must hash alike, or hashed containers would keep both. The bytes
    // after the zero therefore may not enter the hash.
    EXPECT_EQ(std::hash<String>()(String(std::string("ab\0x", 4))), std::hash<String>()(String("ab")));
    EXPECT_NE(String("ab"), String("aB"));

    // Unsigned bytes: UTF-8 sorts after ASCII.
    EXPECT_LT(String("z"), String("\xC3\xA9"));
    EXPECT_LT(String("ab"), String("abc"));
    EXPECT_LT(String("B"), String("a"));

    // Given out of order on purpose: the map must sort the empty key first and "b" last.
    std::map<String, int> byName { { "b", 2 }, { "a", 1 }, { "", 0 } };
    EXPECT_EQ(byName.begin()->second, 0);
    EXPECT_EQ(byName.rbegin()->second, 2);
}

TEST(String, CompareNatural)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool caseSensitive;
        int expected;
    };
    // Digit runs compare by value, so file2 comes before file10. When the values tie, the run with
    // more leading zeros goes first, as with a01 and a1. Leading spaces are skipped, but a space
    // inside the text sorts before a letter.
    const Case cases[] = {
        { "file2", "file10", true, -1 },
        { "file10", "file10", true, 0 },
        { "a01", "a1", true, -1 },
        { "a001", "a01", true, -1 },
        { "a b", "ab", true, -1 },
        { "ab", "a b", true, 1 },
        { "  ab", "ab", true, 0 },
        { "abc", "ABC", false, 0 },
        { "abc", "ABC", true, 1 },
        { "x9y", "x10y", true, -1 },
        { "v1.10", "v1.9", true, 1 },
        { "a", "ab", true, -1 },
        { "a_", "aa", true, -1 },
        { "a\xC3", "a!", true, 1 },    // Latin-1 letter byte after punctuation
        { "a\x80", "a!", true, -1 },   // other high bytes before ASCII
        { "", "", true, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(String(c.a).CompareNatural(String(c.b), c.caseSensitive), c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must exactly negate the result. Sorting depends on this, and it
        // also pins the results to -1, 0 and 1.
        EXPECT_EQ(String(c.b).CompareNatural(String(c.a), c.caseSensitive), -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(String().CompareNatural(String("")), 0);
}

//==================================================================================================
// Substrings

TEST(String, Substrings)
{
    const String text("hello");
    EXPECT_EQ(text.Left(2), "he");
    // Left and Right cut a count that is too large down to the length, so asking for 99 gives the
    // whole text.
    EXPECT_EQ(text.Left(99), "hello");
    EXPECT_EQ(text.Right(3), "llo");
    EXPECT_EQ(text.Right(99), "hello");
    EXPECT_EQ(text.Mid(1), "ello");
    EXPECT_EQ(text.Mid(1, 2), "el");
    // The largest count must not be added to the position unchecked: 3 plus that value wraps round
    // to 2, an end before the start.
    EXPECT_EQ(text.Mid(3, std::size_t(-1)), "lo");
    // A start at or past the end gives null. That holds for an empty text at position 0 too, where
    // Left would give an empty string.
    EXPECT_TRUE(text.Mid(5).IsNull());
    EXPECT_TRUE(text.Mid(std::size_t(-1), 3).IsNull());
    EXPECT_TRUE(String("").Mid(0).IsNull());
    EXPECT_TRUE(String().Right(2).IsNull());

    const String withZero(std::string("a\0b", 3));
    // Right counts back from the full length of 3, not from the zero byte in the middle.
    EXPECT_EQ(withZero.Right(1), "b");
}

TEST(String, TruncateAndRemove)
{
    struct Case
    {
        std::size_t position;
        std::size_t count;
        const char* expected;
    };
    // The count is cut to what is left, so 3 with 99 gives "hel". A position at or past the end
    // changes nothing. For 1 with the largest count an unchecked sum would wrap round to 0.
    const Case cases[] = {
        { 1, 2, "hlo" },  { 0, 5, "" },           { 3, 99, "hel" }, { 2, 0, "hello" },
        { 5, 1, "hello" }, { 1, std::size_t(-1), "h" }, { std::size_t(-1), std::size_t(-1), "hello" },
    };
    for (const auto& c : cases)
    {
        String text("hello");
        text.Remove(c.position, c.count);
        EXPECT_EQ(text, c.expected) << c.position << "," << c.count;
    }

    String text("hello");
    // Without a count, everything from the position on goes.
    text.Remove(2);
    EXPECT_EQ(text, "he");
    // Truncate can shorten a text but does not lengthen it.
    text.Truncate(10);
    EXPECT_EQ(text, "he");
    text.Truncate(0);
    EXPECT_TRUE(text.IsEmpty());

    String null;
    null.Remove(0, 3);
    null.Truncate(0);
    EXPECT_TRUE(null.IsNull());
}

TEST(String, FromLastOccurrenceOf)
{
    EXPECT_EQ(String("a/b").FromLastOccurrenceOf('/', false), "b");
    // With true the separator stays at the front of the result.
    EXPECT_EQ(String("x/a/b").FromLastOccurrenceOf('/', true), "/b");
    // Nothing after the separator gives null, while a text with no separator at all comes back
    // whole with its buffer shared.
    EXPECT_TRUE(String("a/").FromLastOccurrenceOf('/', false).IsNull());
    const String noSlash("ab");
    EXPECT_TRUE(noSlash.FromLastOccurrenceOf('/', false).SharesBufferWith(noSlash));
    EXPECT_TRUE(String().FromLastOccurrenceOf('/', false).IsNull());
}

//==================================================================================================
// Search

TEST(String, IndexOf)
{
    const String text("Hello World");
    EXPECT_EQ(text.IndexOf('o'), 4u);
    // The second argument is the first index to look at, and the result still counts from the
    // start of the text.
    EXPECT_EQ(text.IndexOf('o', 5), 7u);
    EXPECT_EQ(text.IndexOf('w'), std::nullopt);
    EXPECT_EQ(text.IndexOf('w', 0, false), 6u);
    EXPECT_EQ(text.IndexOf('o', 99), std::nullopt);

    EXPECT_EQ(text.IndexOf("World"), 6u);
    EXPECT_EQ(text.IndexOf("world"), std::nullopt);
    EXPECT_EQ(text.IndexOf("WORLD", 0, false), 6u);
    EXPECT_EQ(text.IndexOf("l", 4), 9u);
    // Empty text is found at the start position itself, as long as that lies inside the text.
    // Position 11 is the length, so the search there finds nothing.
    EXPECT_EQ(text.IndexOf("", 3), 3u);
    EXPECT_EQ(text.IndexOf(static_cast<const char*>(nullptr), 2), 2u);
    EXPECT_EQ(text.IndexOf("", 11), std::nullopt);
    // A start this large would wrap round to 0 once the length of the search text is added, so it
    // has to be refused first.
    EXPECT_EQ(text.IndexOf("d", std::size_t(-1)), std::nullopt);
    EXPECT_EQ(text.IndexOf(String("lo W")), 3u);
    EXPECT_EQ(String().IndexOf("a"), std::nullopt);
}

TEST(String, LastIndexOf)
{
    const String text("a/b/C");
    EXPECT_EQ(text.LastIndexOf('/'), 3u);
    // The second argument is the last index that may match, so from 2 the slash at 3 is passed
    // over and the one at 1 is found.
    EXPECT_EQ(text.LastIndexOf('/', 2), 1u);
    EXPECT_EQ(text.LastIndexOf('/', 0), std::nullopt);
    EXPECT_EQ(text.LastIndexOf('a', 0), 0u);
    // A start past the last character finds nothing; it is not moved back into the text.
    EXPECT_EQ(text.LastIndexOf('/', 5), std::nullopt);
    EXPECT_EQ(text.LastIndexOf('c'), std::nullopt);
    // The empty optional asks for a search from the end, which lets the call go on to name the
    // case flag.
    EXPECT_EQ(text.LastIndexOf('c', std::nullopt, false), 4u);
    EXPECT_EQ(String().LastIndexOf('a'), std::nullopt);
}

TEST(String, StartsWithAndEndsWith)
{
    const String text("Sample.wav");
    EXPECT_TRUE(text.StartsWith("Sam"));
    EXPECT_FALSE(text.StartsWith("sam"));
    EXPECT_TRUE(text.StartsWith("sAM", false));
    EXPECT_TRUE(text.StartsWith(""));
    // A null pointer counts as an empty prefix, which every text starts with.
    EXPECT_TRUE(text.StartsWith(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(text.StartsWith("Sample.wav!"));
    EXPECT_TRUE(text.EndsWith(".wav"));
    EXPECT_TRUE(text.EndsWith(String(".WAV"), false));
    EXPECT_FALSE(text.EndsWith(".WAV"));
    // The ending is longer than the text, so the lengths must be compared first: 2 minus 4 in an
    // unsigned type is a huge offset.
    EXPECT_FALSE(String("av").EndsWith(".wav"));
    EXPECT_TRUE(String().EndsWith(""));
    EXPECT_FALSE(String().StartsWith("a"));
}

//==================================================================================================
// Wildcards

TEST(String, MatchesSimpleWildcard)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        // True means that case is ignored, the reverse of the flag in the search and compare
        // calls.
        bool ignoreCase;
        bool expected;
    };
    // A star may stand for nothing, so "ab" matches "a*b", while a question mark needs exactly one
    // character. That is why "a" matches "a*" but not "a*?"; the table also expects "a**" to fail
    // on it. Pattern left over at the end, as in "a*bc" against "ab", is a mismatch.
    const Case cases[] = {
        { "axxb", "a*b", false, true },   { "ab", "a*b", false, true },    { "a", "a?", false, false },
        { "a", "a*", false, true },       { "a", "a*?", false, false },    { "a", "a**", false, false },
        { "abc", "a?c", false, true },    { "abc", "*", false, true },     { "", "*", false, true },
        { "", "", false, true },          { "a", "", false, false },       { "ABC", "a*c", true, true },
        { "ABC", "a*c", false, false },   { "xaybzc", "*a*b*c", false, true }, { "ab", "a*bc", false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).MatchesSimpleWildcard(c.pattern, c.ignoreCase), c.expected)
            << "'" << c.text << "' ~ '" << c.pattern << "'";
    // A null pattern is accepted and matches the null string.
    EXPECT_TRUE(String().MatchesSimpleWildcard(nullptr));
}

TEST(String, SimpleWildcardWorkIsBounded)
{
    // Many stars against a long text that almost matches would backtrack for ages without a bound.
    const String text(std::string(200, 'a').c_str());
    // The text has no b, so the last character of the pattern can never match and a plain search
    // would try each way of sharing out the letters.
    const std::string pattern = std::string(40, '*') + "a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_FALSE(text.MatchesSimpleWildcard(pattern.c_str()));
    // The limit on the work must not turn a real match into a failure, even behind the same run of
    // stars.
    EXPECT_TRUE(text.MatchesSimpleWildcard((std::string(40, '*') + "a").c_str()));
}

TEST(String, WildcardTests)
{
    // One bracket is enough to count as a wildcard; it needs no partner.
    EXPECT_TRUE(String("a{b").HasWildcards());
    EXPECT_TRUE(String("x]").HasWildcards());
    EXPECT_FALSE(String("plain.txt").HasWildcards());
    EXPECT_FALSE(String().HasWildcards());

    EXPECT_TRUE(String("piano.wav").MatchesWildcard("*.wav"));
    EXPECT_FALSE(String("piano.aif").MatchesWildcard("*.wav"));
    EXPECT_TRUE(String().MatchesWildcard(String()));
}

//==================================================================================================
// Transformations

TEST(String, CaseMappingIsAsciiOnly)
{
    // The accented capital is the byte pair C3 89 and must pass through untouched, since changing
    // single bytes of it would give a different or broken character.
    EXPECT_EQ(String("Mixed 1 \xC3\x89").ToLower(), "mixed 1 \xC3\x89");
    EXPECT_EQ(String("Mixed").ToUpper(), "MIXED");
    EXPECT_TRUE(String().ToLower().IsNull());
    EXPECT_FALSE(String("").ToUpper().IsNull());

    const String lower("already");
    // Text that is already in the wanted case comes back with its buffer shared.
    EXPECT_TRUE(lower.ToLower().SharesBufferWith(lower));
}

TEST(String, ReplaceChar)
{
    const String path("a\\b\\c");
    EXPECT_EQ(path.ReplaceChar('\\', '/'), "a/b/c");
    EXPECT_EQ(path, "a\\b\\c");
    // Here a null string turns into a non-null one, unlike with most of the other transformations.
    EXPECT_FALSE(String().ReplaceChar('a', 'b').IsNull());
    // A from of 0 finds nothing: the terminator is not part of the text.
    EXPECT_EQ(String("abc").ReplaceChar('\0', 'x'), "abc");
    EXPECT_EQ(String("abc").ReplaceChar('\0', 'x').GetLength(), 3u);
}

TEST(String, Replace)
{
    struct Case
    {
        const char* text;
        const char* find;
        const char* with;
        bool ignoreCase;
        const char* expected;
    };
    // The search runs from left to right and goes on after each match, so "aaa" with "aa" replaced
    // by "b" gives "ba". A null replacement counts as empty and removes the matches.
    const Case cases[] = {
        { "aaa", "aa", "b", false, "ba" },    { "a.b.c", ".", "::", false, "a::b::c" },
        { "AbAB", "ab", "x", true, "xx" },    { "AbAB", "ab", "x", false, "AbAB" },
        { "abc", "abcd", "x", false, "abc" }, { "abc", "b", "", false, "ac" },
        { "abc", "b", nullptr, false, "ac" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.text).Replace(c.find, c.with, c.ignoreCase), c.expected) << c.text;

    const String text("keep");
    // An empty search text would match everywhere, so it is treated as nothing to do.
    EXPECT_TRUE(text.Replace("", "x").SharesBufferWith(text));
    EXPECT_TRUE(text.Replace(String(), "x").SharesBufferWith(text));
    EXPECT_TRUE(String().Replace("a", "b").IsNull());
    EXPECT_FALSE(String("").Replace("a", "b").IsNull());
}

TEST(String, TrimmedAndSimplified)
{
    struct Case
    {
        const char* text;
        const char* trimmed;
        const char* simplified;
    };
    // Trimmed touches the two ends alone, while Simplified also turns each inner run of white
    // space into one space. In the row with two no-break spaces and a plain one, five bytes shrink
    // to one.
    const Case cases[] = {
        { "  x  ", "x", "x" },
        { "  a \t b  ", "a \t b", "a b" },
        { " \t\n", "", "" },
        { "\r\nline\v\f", "line", "line" },
        // The no-break space counts only as the UTF-8 pair C2 A0.
        { "\xC2\xA0x\xC2\xA0", "x", "x" },
        { "a\xC2\xA0\xC2\xA0 b", "a\xC2\xA0\xC2\xA0 b", "a b" },
        // "à" ends in A0: it must survive at either end and inside.
        { "\xC3\xA0", "\xC3\xA0", "\xC3\xA0" },
        { " voil\xC3\xA0 ", "voil\xC3\xA0", "voil\xC3\xA0" },
        { "\xC3\xA0 \xC3\xA0", "\xC3\xA0 \xC3\xA0", "\xC3\xA0 \xC3\xA0" },
        // A lone Latin-1 160 is not white space.
        { "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(String(c.text).Trimmed(), c.trimmed) << "'" << c.text << "'";
        EXPECT_EQ(String(c.text).Simplified(), c.simplified) << "'" << c.text << "'";
    }

    const String clean("a b");
    EXPECT_TRUE(clean.Trimmed().SharesBufferWith(clean));
    // A text of nothing but white space becomes empty, not null.
    EXPECT_FALSE(String(" ").Trimmed().IsNull());
    EXPECT_TRUE(String().Simplified().IsNull());
}

TEST(String, Split)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> pieces;
    };
    // There is one piece more than there are separators, and empty pieces are kept: a lone comma
    // gives two, and the empty text gives one.
    const Case cases[] = {
        { "", { "" } },
        { "abc", { "abc" } },
        { "a,,b", { "a", "", "b" } },
        { "a,", { "a", "" } },
        { ",a", { "", "a" } },
        { ",", { "", "" } },
        { "one,two,three", { "one", "two", "three" } },
    };
    // Starts with an old entry and is reused for each row, so a Split that appended instead of
    // replacing would fail.
    std::vector<String> list { "stale" };
    for (const auto& c : cases)
    {
        String(c.text).Split(',', list);
        EXPECT_EQ(Texts(list), c.pieces) << "'" << c.text << "'";
    }

    const String whole("no separator");
    ASSERT_EQ(whole.Split(',').size(), 1u);
    EXPECT_TRUE(whole.Split(',')[0].SharesBufferWith(whole));
    EXPECT_EQ(String().Split(',').size(), 1u);
    // The first piece is three bytes with a zero inside, so splitting has to go by the real length
    // and must not stop at the zero.
    EXPECT_EQ(Texts(String(std::string("a\0b,c", 5)).Split(',')), (std::vector<std::string> { std::string("a\0b", 3), "c" }));
}

TEST(String, Join)
{
    EXPECT_EQ(String(", ").Join({ "a", "b", "c" }), "a, b, c");
    EXPECT_EQ(String("/").Join({ "only" }), "only");
    // The string that Join is called on is the separator, and a null one simply joins the pieces.
    EXPECT_EQ(String().Join({ "a", "b" }), "ab");
    // Empty pieces still get their separator between them.
    EXPECT_EQ(String("-").Join({ "", "" }), "-");
    EXPECT_TRUE(String("/").Join({}).IsNull());
}

//==================================================================================================
// Interned names

TEST(InternedString, EqualTextsShareOneEntry)
{
    const qel::InternedString a("Gain");
    const qel::InternedString b(String("Gain"));
    const qel::InternedString c("gain");
    EXPECT_EQ(a, b);
    // Equal addresses show that both names refer to one stored text, not to two equal copies.
    EXPECT_EQ(&a.get(), &b.get());
    EXPECT_NE(a, c);
    EXPECT_EQ(a.get(), "Gain");

    // Texts equal up to their first byte 0 are one name.
    const qel::InternedString withZero(String(std::string("Gain\0x", 6)));
    EXPECT_EQ(withZero, a);

    std::unordered_set<qel::InternedString> names { a, b, c };
    // Three go in and two remain, because a and b are the same key while the lower-case name
    // differs.
    EXPECT_EQ(names.size(), 2u);
}

TEST(InternedString, InterningAndReleasingFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i)
            {
                // All threads cycle through the same 17 texts, and names end with each round, so
                // entries may be dropped by one thread while another asks for them.
                const qel::InternedString name(String::Number(i % 17));
                const qel::InternedString same(String::Number(i % 17));
                // Comparing addresses means something here because both names are still alive.
                ASSERT_EQ(&name.get(), &same.get());
                // The text has no marker, so Arg appends the number: thread 2 uses "thread2", a
                // name that no other thread here asks for.
                const qel::InternedString own(String("thread").Arg(t));
                ASSERT_EQ(own.get(), String("thread").Arg(t));
            }
        });
    for (auto& thread : threads)
        thread.join();
}
