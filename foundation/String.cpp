/*
 * Implements a byte string whose copies can share one reference-counted std::string buffer. A null
 * buffer and an empty one are distinct states, and the constructors and slicing methods differ in
 * which of them they return. Methods that change the text put a new or shared buffer in place of
 * the old one, so other holders keep their text; Detach instead hands out writable bytes after
 * making the buffer its own. A buffer may contain zero bytes, but equality, ordering, hashing and
 * case mapping stop at the first one, while slicing, Replace, Split and Join work on the full
 * view. Case folding touches ASCII letters only, so multi-byte UTF-8 sequences stay intact.
 */
#include "foundation/String.h"

#include "foundation/WildcardMatch.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>

namespace qel
{

namespace
{
using Bytes = std::shared_ptr<std::string>;

Bytes MakeBytes(const char* data, std::size_t length)
{
    return std::make_shared<std::string>(data, length);
}

Bytes MakeBytes(std::string_view text)
{
    return std::make_shared<std::string>(text);
}

// White space: 9-13 and 32, plus the no-break space as the UTF-8 pair C2 A0. A lone byte 160 is
// not white space: in UTF-8 text it is the second byte of characters such as "à" (C3 A0).
bool IsAsciiWhiteSpace(unsigned char c) noexcept
{
    return c == ' ' || (c >= 9 && c <= 13);
}

// Gives the number of bytes to skip at i, or 0 when no white space starts there. The caller
// ensures i < text.size(); the second byte is bounds-checked here.
std::size_t WhiteSpaceLengthAt(std::string_view text, std::size_t i) noexcept
{
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsAsciiWhiteSpace(c))
        return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0)
        return 2;
    return 0;
}

// The mirror of WhiteSpaceLengthAt for walking backwards: it looks at the bytes that end just
// before end, which must be at least 1. It knows nothing of where the caller's range begins, so
// the caller checks that itself.
std::size_t WhiteSpaceLengthBefore(std::string_view text, std::size_t end) noexcept
{
    if (IsAsciiWhiteSpace(static_cast<unsigned char>(text[end - 1])))
        return 1;
    if (end >= 2 && static_cast<unsigned char>(text[end - 2]) == 0xC2
        && static_cast<unsigned char>(text[end - 1]) == 0xA0)
        return 2;
    return 0;
}

// Latin-1 digits, other numbers and letters; the order of CompareNatural puts these after the
// other bytes.
bool IsNaturalAlphanumeric(unsigned char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 170
           || c == 178 || c == 179 || c == 181 || c == 185 || c == 186 || (c >= 188 && c <= 190)
           || (c >= 192 && c <= 214) || (c >= 216 && c <= 246) || c >= 248;
}

bool IsDigit(unsigned char c) noexcept
{
    return c >= '0' && c <= '9';
}

char AsciiLower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Both pointers must have n readable bytes, so callers compare lengths first. Zero bytes are
// compared like the others and do not end the comparison.
bool EqualBytes(const char* a, const char* b, std::size_t n, bool caseSensitive) noexcept
{
    if (caseSensitive)
        return std::memcmp(a, b, n) == 0;
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// A digit run without a leading zero: the longer run is the larger number, else the first
// differing digit decides.
int CompareDigitRunsAsNumbers(const char* a, const char* b) noexcept
{
    // Remembers the first differing digit, which counts only if both runs end together. For "12"
    // and "9" the first step sets bias to -1, but then only the first run has a digit left and the
    // result is 1. For "12" and "13" both runs end and the bias of -1 is returned.
    int bias = 0;
    for (;; ++a, ++b)
    {
        const bool digitA = IsDigit(static_cast<unsigned char>(*a));
        const bool digitB = IsDigit(static_cast<unsigned char>(*b));
        if (!digitA && !digitB)
            return bias;
        if (!digitA)
            return -1;
        if (!digitB)
            return 1;
        if (bias == 0 && *a != *b)
            bias = *a < *b ? -1 : 1;
    }
}

// A digit run with a leading zero reads like a fraction: digit by digit, the shorter run first.
int CompareDigitRunsAsFractions(const char* a, const char* b) noexcept
{
    // No bias is needed, as the first difference decides at once: "05" against "1" gives -1 on the
    // first digit. "05" against "050" gives -1 because the first run ends earlier.
    for (;; ++a, ++b)
    {
        const bool digitA = IsDigit(static_cast<unsigned char>(*a));
        const bool digitB = IsDigit(static_cast<unsigned char>(*b));
        if (!digitA && !digitB)
            return 0;
        if (!digitA)
            return -1;
        if (!digitB)
            return 1;
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
}

// Patterns can come from scripts, and the backtracking below is exponential in the number of
// stars. The walk therefore has a budget of comparison steps and a nesting limit; a pattern that
// exhausts either does not match.
struct SimpleWildcardBudget
{
    static constexpr std::uint32_t maxSteps = 1u << 22;
    static constexpr int maxDepth = 256;
    // Shared by reference through the whole recursion, so the limit covers the total work of a
    // match and not that of one nesting level.
    std::uint32_t steps = 0;
};

// Literal bytes and "?" are consumed in the loop; only a "*" with more pattern after it recurses,
// so depth counts the stars currently being tried. Both strings must be zero-terminated.
bool SimpleWildcardMatch(const char* pattern, const char* text, bool ignoreCase, SimpleWildcardBudget& budget,
                         int depth) noexcept
{
    for (;;)
    {
        if (++budget.steps > SimpleWildcardBudget::maxSteps)
            return false;
        if (*pattern == '\0' && *text == '\0')
            return true;

        const bool same = ignoreCase ? AsciiLower(*pattern) == AsciiLower(*text) : *pattern == *text;
        if (*pattern != '\0' && same)
        {
            ++pattern;
            ++text;
            continue;
        }
        if (*pattern == '?' && *text != '\0')
        {
            ++pattern;
            ++text;
            continue;
        }
        if (*pattern != '*')
            return false;
        // A final star accepts whatever is left, including nothing, so "ab*" matches "ab".
        // Answering here also saves the recursion.
        if (pattern[1] == '\0')
            return true;
        if (depth >= SimpleWildcardBudget::maxDepth)
            return false;

        // The rest after "*" must match from some remaining byte; at the end of the text there is
        // none, so a "*" followed by more pattern needs at least one more byte.
        for (const char* start = text; *start != '\0'; ++start)
        {
            if (SimpleWildcardMatch(pattern + 1, start, ignoreCase, budget, depth + 1))
                return true;
            // Tells an exhausted budget from an ordinary mismatch. Without this check each outer
            // star would go on trying its remaining start positions after the limit was reached.
            if (budget.steps > SimpleWildcardBudget::maxSteps)
                return false;
        }
        return false;
    }
}

bool SimpleWildcardMatch(const char* pattern, const char* text, bool ignoreCase) noexcept
{
    SimpleWildcardBudget budget;
    return SimpleWildcardMatch(pattern, text, ignoreCase, budget, 0);
}

// The one-byte String of += and Arg; a byte 0 gives an empty buffer, as a C string would.
String OneByte(char byte)
{
    return String(&byte, 1, false);
}
} // namespace

//==================================================================================================

// Built before every other static object, so their constructors may already use it.
__attribute__((init_priority(101))) const String String::Empty { std::make_shared<std::string>() };

// A null pointer leaves the buffer null, while "" gives an empty buffer.
String::String(const char* text)
{
    if (text != nullptr)
        buffer = std::make_shared<std::string>(text);
}

// With stopAtZero the text ends at the first zero byte within length; without it all length bytes
// are kept. For the five bytes a, b, 0, c, d that means 2 or 5 bytes. A zero in first place gives
// an empty buffer in both cases.
String::String(const char* bytes, std::size_t length, bool stopAtZero)
{
    if (bytes == nullptr)
        return;
    // A zero length never reads a byte, so a pointer one past an array's end is safe.
    if (length == 0 || bytes[0] == '\0')
    {
        buffer = std::make_shared<std::string>();
        return;
    }
    buffer = MakeBytes(bytes, stopAtZero ? ::strnlen(bytes, length) : length);
}

// The buffer takes ownership of the string object, so its bytes are not copied. A null pointer
// gives a null buffer.
String::String(std::unique_ptr<std::string> adopted) noexcept : buffer(std::move(adopted)) {}

String::String(const juce::String& text)
    : buffer(MakeBytes(text.toRawUTF8(), text.getNumBytesAsUTF8()))
{
}

String::String(const std::string& text) : buffer(std::make_shared<std::string>(text)) {}

String::String(std::string&& text) : buffer(std::make_shared<std::string>(std::move(text))) {}

// A view without data gives a null String, but an empty view that points somewhere gives an empty
// buffer.
String::String(std::string_view text)
{
    if (text.data() != nullptr)
        buffer = MakeBytes(text);
}

// The temporary copies the text before the old buffer is released, so text may point into this
// String's own bytes.
String& String::operator=(const char* text)
{
    return *this = String(text);
}

String& String::operator=(const juce::String& text)
{
    return *this = String(text);
}

String& String::operator=(const std::string& text)
{
    return *this = String(text);
}

juce::String String::ToJuce() const
{
    // fromUTF8 takes an int and reads a negative size as "up to the terminator", so the length is
    // capped at INT_MAX before the cast.
    const auto length = std::min<std::size_t>(GetLength(), static_cast<std::size_t>(INT_MAX));
    return juce::String::fromUTF8(CStr(), static_cast<int>(length));
}

// Returns writable bytes that no other String sees, with index guaranteed to be in range. Missing
// bytes are filled with zeros: for "ab" and index 4 the buffer grows to 5 bytes, of which the last
// three are 0. The pointer is good only until the buffer is next replaced or resized.
char* String::Detach(std::size_t index)
{
    const std::size_t needed = std::max(GetLength(), index + 1);
    // A shared buffer is copied first, because writing to it would change the text of each String
    // that holds it.
    if (buffer == nullptr || buffer.use_count() > 1)
    {
        auto copy = std::make_shared<std::string>(View());
        buffer = std::move(copy);
    }
    if (buffer->size() < needed)
        buffer->resize(needed, '\0');
    return buffer->data();
}

//==================================================================================================

bool String::operator==(const String& other) const noexcept
{
    // Sharing a buffer settles the answer without reading it. Otherwise bytes after the first zero
    // take no part, a rule hash_value has to follow too.
    return buffer == other.buffer || std::strcmp(CStr(), other.CStr()) == 0;
}

bool String::operator==(const char* other) const noexcept
{
    // A null pointer equals no String, not even an empty one.
    return other != nullptr && std::strcmp(CStr(), other) == 0;
}

// strcmp orders bytes as unsigned, so byte C3 comes after "a" here, whereas CompareNatural puts it
// before.
int String::Compare(const String& other) const noexcept
{
    return buffer == other.buffer ? 0 : std::strcmp(CStr(), other.CStr());
}

// Walks both texts in step, comparing digit runs as a whole, so "x9" comes before "x10". White
// space only matters by its presence between other characters: leading and trailing ASCII white
// space is ignored, and the length of a gap makes no difference.
int String::CompareNatural(const String& other, bool caseSensitive) const noexcept
{
    if (buffer == other.buffer)
        return 0;

    const char* a = CStr();
    const char* b = other.CStr();
    bool firstStep = true;

    for (;;)
    {
        bool skippedA = false;
        bool skippedB = false;
        while (IsAsciiWhiteSpace(static_cast<unsigned char>(*a)))
        {
            ++a;
            skippedA = true;
        }
        while (IsAsciiWhiteSpace(static_cast<unsigned char>(*b)))
        {
            ++b;
            skippedB = true;
        }

        auto ca = static_cast<unsigned char>(*a);
        auto cb = static_cast<unsigned char>(*b);

        // A gap in only one text puts that text first, so "a b" comes before "ab". The first step
        // is exempt so that leading blanks do not count, and the checks for 0 do the same for
        // trailing ones.
        if (!firstStep && ca != 0 && cb != 0 && skippedA != skippedB)
            return skippedA ? -1 : 1;
        firstStep = false;

        if (IsDigit(ca) && IsDigit(cb))
        {
            // A zero at the start of either run selects the fraction rule, so "1.05" comes before
            // "1.5": the runs "05" and "5" differ at their first digit.
            const int result = (ca == '0' || cb == '0') ? CompareDigitRunsAsFractions(a, b)
                                                        : CompareDigitRunsAsNumbers(a, b);
            // A result of 0 means the runs are identical. The pointers have not moved, so the byte
            // steps below walk through the run, and comparing its shorter remainders gives 0
            // again.
            if (result != 0)
                return result;
        }

        if (ca == 0 && cb == 0)
            return 0;

        if (!caseSensitive)
        {
            ca = static_cast<unsigned char>(AsciiUpper(static_cast<char>(ca)));
            cb = static_cast<unsigned char>(AsciiUpper(static_cast<char>(cb)));
        }

        // The terminating 0 counts as non-alphanumeric, so "ab" comes before "abc". The class is
        // checked before the byte value, which puts "_" before "A" although its code is higher.
        if (ca != cb)
        {
            const bool alphaA = IsNaturalAlphanumeric(ca);
            const bool alphaB = IsNaturalAlphanumeric(cb);
            if (alphaA != alphaB)
                return alphaA ? 1 : -1;
            // Signed bytes: everything from 128 upwards sorts before ASCII.
            return static_cast<signed char>(ca) < static_cast<signed char>(cb) ? -1 : 1;
        }

        ++a;
        ++b;
    }
}

//==================================================================================================

String& String::operator+=(const String& other)
{
    // Adding an empty String changes nothing, so a null String stays null.
    if (other.IsEmpty())
        return *this;
    if (IsEmpty())
    {
        // Appending to an empty String shares the other buffer instead of copying it.
        buffer = other.buffer;
        return *this;
    }
    // The joined text is complete before the old buffer is released, so s += s works. Each append
    // copies the whole text; methods here that add many pieces, such as Replace and Join, collect
    // them in a std::string and wrap it once.
    auto joined = std::make_shared<std::string>();
    joined->reserve(GetLength() + other.GetLength());
    joined->append(*buffer).append(*other.buffer);
    buffer = std::move(joined);
    return *this;
}

String& String::operator+=(const char* other)
{
    return *this += String(other);
}

String& String::operator+=(char byte)
{
    return *this += OneByte(byte);
}

String operator+(const String& a, const String& b)
{
    // This copy may share a's buffer; += then gives result another one and leaves a as it was.
    String result(a);
    result += b;
    return result;
}

String operator+(const String& a, const char* b)
{
    return a + String(b);
}

String operator+(const char* a, const String& b)
{
    return String(a) + b;
}

String operator+(const String& a, char b)
{
    String result(a);
    result += b;
    return result;
}

//==================================================================================================

String String::Left(std::size_t n) const
{
    // Asking for the whole text or more returns this String itself, so a null one stays null.
    // Left(0) of a non-empty text gives an empty buffer.
    if (buffer == nullptr || n >= GetLength())
        return *this;
    return String(MakeBytes(buffer->data(), n));
}

String String::Mid(std::size_t position) const
{
    // A position at or past the end gives a null String, not an empty buffer.
    if (position >= GetLength())
        return {};
    if (position == 0)
        return *this;
    return String(MakeBytes(View().substr(position)));
}

String String::Mid(std::size_t position, std::size_t count) const
{
    if (position >= GetLength())
        return {};
    if (position == 0 && count >= GetLength())
        return *this;
    // substr shortens a count that runs past the end.
    return String(MakeBytes(View().substr(position, count)));
}

String String::Right(std::size_t n) const
{
    if (buffer == nullptr || n >= GetLength())
        return *this;
    return String(MakeBytes(View().substr(GetLength() - n)));
}

void String::Truncate(std::size_t n)
{
    // The test also rules out a null buffer, since n cannot be less than a length of 0. The bytes
    // go to a new buffer because the old one may be shared.
    if (n < GetLength())
        buffer = MakeBytes(buffer->data(), n);
}

void String::Remove(std::size_t position)
{
    Truncate(position);
}

void String::Remove(std::size_t position, std::size_t count)
{
    const std::size_t length = GetLength();
    if (position >= length || count == 0)
        return;
    // Written as a difference so a huge count cannot wrap position + count.
    if (count < length - position)
    {
        auto joined = std::make_shared<std::string>(View().substr(0, position));
        joined->append(View().substr(position + count));
        buffer = std::move(joined);
    }
    else
    {
        Truncate(position);
    }
}

// For "a/b/c" and '/' the result is "/c" or "c". Without any occurrence the whole String is
// returned, so a caller cannot read an empty result as "not found".
String String::FromLastOccurrenceOf(char byte, bool includeByte) const
{
    const auto index = View().rfind(byte);
    if (index == std::string_view::npos)
        return *this;
    return includeByte ? Mid(index) : Mid(index + 1);
}

//==================================================================================================

std::optional<std::size_t> String::IndexOf(char byte, std::size_t from, bool caseSensitive) const noexcept
{
    const auto text = View();
    for (std::size_t i = from; i < text.size(); ++i)
        if (caseSensitive ? text[i] == byte : AsciiLower(text[i]) == AsciiLower(byte))
            return i;
    return std::nullopt;
}

std::optional<std::size_t> String::IndexOf(const char* pattern, std::size_t from, bool caseSensitive) const
{
    // Sees the text up to its first byte 0 only.
    const std::string_view text(CStr());
    // The first test refuses an empty text even for an empty pattern. The second keeps the start
    // iterator within the shortened view, which can end before GetLength().
    if (from >= GetLength() || from > text.size())
        return std::nullopt;
    const std::string_view wanted(pattern != nullptr ? pattern : "");
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), wanted.begin(),
                                   wanted.end(), [caseSensitive](char a, char b) {
                                       return caseSensitive ? a == b : AsciiLower(a) == AsciiLower(b);
                                   });
    // An empty pattern is found at from itself, which may be the end of the view, so reaching the
    // end is a failure only when something was wanted.
    if (found == text.end() && !wanted.empty())
        return std::nullopt;
    return static_cast<std::size_t>(found - text.begin());
}

std::optional<std::size_t> String::IndexOf(const String& pattern, std::size_t from, bool caseSensitive) const
{
    return IndexOf(pattern.CStr(), from, caseSensitive);
}

std::optional<std::size_t> String::LastIndexOf(char byte, std::optional<std::size_t> at,
                                               bool caseSensitive) const noexcept
{
    const auto text = View();
    if (text.empty())
        return std::nullopt;
    // The search starts at this byte and includes it. A start past the end finds nothing; it is
    // not moved back to the last byte.
    const std::size_t start = at.value_or(text.size() - 1);
    if (start >= text.size())
        return std::nullopt;
    // The index is lowered inside the test, so an unsigned i can reach 0 without wrapping: a start
    // of 2 visits 2, 1 and 0.
    for (std::size_t i = start + 1; i-- > 0;)
        if (caseSensitive ? text[i] == byte : AsciiLower(text[i]) == AsciiLower(byte))
            return i;
    return std::nullopt;
}

bool String::StartsWith(const char* prefix, bool caseSensitive) const noexcept
{
    if (prefix == nullptr)
        return true;
    const std::size_t n = std::strlen(prefix);
    // The length test comes first, so EqualBytes never reads past this text. An empty prefix
    // matches, as a null one does.
    return n <= GetLength() && EqualBytes(CStr(), prefix, n, caseSensitive);
}

bool String::StartsWith(const String& prefix, bool caseSensitive) const noexcept
{
    return StartsWith(prefix.CStr(), caseSensitive);
}

bool String::EndsWith(const char* suffix, bool caseSensitive) const noexcept
{
    if (suffix == nullptr)
        return true;
    const std::size_t n = std::strlen(suffix);
    // The suffix is lined up with the full length, so in a text with a zero byte inside it is the
    // bytes after that zero that are compared.
    return n <= GetLength() && EqualBytes(CStr() + GetLength() - n, suffix, n, caseSensitive);
}

bool String::EndsWith(const String& suffix, bool caseSensitive) const noexcept
{
    return EndsWith(suffix.CStr(), caseSensitive);
}

bool String::HasWildcards() const noexcept
{
    return std::strpbrk(CStr(), "*?[]{}") != nullptr;
}

bool String::MatchesWildcard(const String& pattern) const
{
    return WildcardMatch(pattern.CStr(), CStr());
}

bool String::MatchesSimpleWildcard(const char* pattern, bool ignoreCase) const noexcept
{
    // A null pattern acts as "", which matches only a text with no bytes before its terminator.
    // Brackets and braces are ordinary bytes here, though HasWildcards reports them.
    return SimpleWildcardMatch(pattern != nullptr ? pattern : "", CStr(), ignoreCase);
}

//==================================================================================================

namespace
{
// Maps the bytes before the first 0 through map; shares the buffer when no byte changes.
template <typename Map>
String MapBytes(const String& source, Map map)
{
    const std::size_t visible = std::strlen(source.CStr());
    const auto text = source.View();
    std::size_t first = 0;
    while (first < visible && map(text[first]) == text[first])
        ++first;
    if (first == visible)
        return source;

    // The whole view is copied, so bytes after the first zero survive unmapped. Mapping can resume
    // at first because the bytes before it map to themselves.
    auto copy = std::make_unique<std::string>(text);
    for (std::size_t i = first; i < visible; ++i)
        (*copy)[i] = map((*copy)[i]);
    return String(std::move(copy));
}
} // namespace

String String::ToLower() const
{
    return MapBytes(*this, AsciiLower);
}

String String::ToUpper() const
{
    return MapBytes(*this, AsciiUpper);
}

String String::ReplaceChar(char from, char to) const
{
    // A null String becomes an empty buffer here, whereas ToLower and ToUpper return it as null.
    if (buffer == nullptr)
        return String(std::make_shared<std::string>());
    // The bytes before the first 0 never include 0, so a from of 0 changes nothing.
    return MapBytes(*this, [from, to](char c) { return c == from ? to : c; });
}

// Scans once from left to right, and inserted text is not searched again: replacing "aa" by "b" in
// "aaa" gives "ba". An empty find is refused above all because it would match without moving i.
String String::Replace(const String& find, const String& with, bool ignoreCase) const
{
    if (IsEmpty() || find.IsEmpty())
        return *this;

    const auto text = View();
    const auto needle = find.View();
    std::string result;
    bool replaced = false;
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text.size() - i >= needle.size() && EqualBytes(text.data() + i, needle.data(), needle.size(), !ignoreCase))
        {
            result.append(with.View());
            i += needle.size();
            replaced = true;
        }
        else
        {
            result.push_back(text[i]);
            ++i;
        }
    }
    // Without a match the shared buffer is returned and the collected copy is dropped.
    return replaced ? String(std::move(result)) : *this;
}

// Returns a part of the caller's bytes, so the view lasts only as long as they do. Text made up of
// white space gives an empty view.
std::string_view String::TrimmedView(std::string_view text) noexcept
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end)
    {
        const std::size_t n = WhiteSpaceLengthAt(text, begin);
        if (n == 0)
            break;
        begin += n;
    }
    while (end > begin)
    {
        const std::size_t n = WhiteSpaceLengthBefore(text, end);
        // Keeps end from passing begin, since WhiteSpaceLengthBefore may look at a byte in front
        // of the range.
        if (n == 0 || end - n < begin)
            break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

String String::Trimmed() const
{
    if (IsEmpty())
        return *this;
    const auto trimmed = TrimmedView(View());
    // An unchanged length means nothing was trimmed, so the buffer can be shared.
    if (trimmed.size() == GetLength())
        return *this;
    return String(MakeBytes(trimmed));
}

String String::Simplified() const
{
    if (IsEmpty())
        return *this;

    const auto text = View();
    std::string result;
    result.reserve(text.size());
    bool pendingBlank = false;
    for (std::size_t i = 0; i < text.size();)
    {
        if (const std::size_t n = WhiteSpaceLengthAt(text, i); n > 0)
        {
            // A blank is only noted here and written when the next other byte arrives. That drops
            // leading and trailing white space and turns each inner run into one space: "  a  b "
            // gives "a b".
            pendingBlank = !result.empty();
            i += n;
            continue;
        }
        if (pendingBlank)
            result.push_back(' ');
        pendingBlank = false;
        result.push_back(text[i]);
        ++i;
    }
    return String(std::move(result));
}

// Gives one piece more than there are separators, so "a,,b" has an empty middle piece. This String
// must not be an element of list, because clear destroys the elements before the text is read.
void String::Split(char separator, std::vector<String>& list) const
{
    list.clear();
    const auto text = View();
    std::size_t position = text.find(separator);
    if (position == std::string_view::npos)
    {
        // The only piece is the String itself, sharing its buffer; an empty text therefore gives
        // one piece, not none.
        list.push_back(*this);
        return;
    }
    list.push_back(Left(position));
    for (;;)
    {
        const std::size_t start = position + 1;
        position = text.find(separator, start);
        // position no longer holds the last separator at this point, which is why the final piece
        // is located with rfind.
        if (position == std::string_view::npos)
            break;
        list.push_back(String(MakeBytes(text.substr(start, position - start))));
    }
    // Mid gives a null String for a trailing separator; the piece is empty either way.
    list.push_back(Mid(text.rfind(separator) + 1));
}

std::vector<String> String::Split(char separator) const
{
    std::vector<String> list;
    Split(separator, list);
    return list;
}

// This String is the separator: "," with the pieces "a", "" and "b" gives "a,,b". An empty list
// gives a null String.
String String::Join(const std::vector<String>& list) const
{
    if (list.empty())
        return {};
    std::string result;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if (i > 0)
            result.append(View());
        result.append(list[i].View());
    }
    return String(std::move(result));
}

//==================================================================================================

std::ostream& operator<<(std::ostream& stream, const String& text)
{
    // write puts out the bytes as they are, including any zeros, and takes no account of the
    // stream's width or fill.
    const auto bytes = text.View();
    return stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t hash_value(const String& text) noexcept
{
    // Hashes only up to the first zero byte, as operator== compares, so equal Strings have equal
    // hashes. Hashing the full view would break that for texts that differ only after a zero.
    return std::hash<std::string_view>()(std::string_view(text.CStr()));
}

} // namespace qel
