#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace juce
{
class String;
}

namespace qel
{

/** The engine's text value: a cheap handle on one immutable, shared byte buffer.

    Copies share the buffer (a pointer copy and an atomic increment); a buffer reachable from more
    than one String is never written, so every operation that changes a String installs a new buffer.

    The text is bytes without an encoding of its own; text taken from JUCE is UTF-8. Positions,
    lengths and widths count bytes.

    A default-constructed String (or one made from a null C string) is null: it holds no buffer and
    reads as the empty text everywhere. A String may also hold an empty buffer. Both are empty and
    compare equal; the operations say which of the two they return.

    The comparisons, IndexOf with a pattern, ReplaceChar, ToLower, ToUpper and the wildcard tests see
    the text only up to its first byte 0; the length-based operations (Left, Mid, Right, Truncate,
    Remove, Split, +=) count every byte.

    Thread safety: any thread for distinct String variables, including copies of one buffer held on
    several threads. One String variable must not be assigned on one thread while another reads it.
*/
class String
{
public:
    //==============================================================================================
    // Construction and assignment. Any thread, may allocate.

    /** A null String. */
    String() noexcept = default;

    /** Null for a null pointer; otherwise a new buffer with the bytes before the terminating 0. */
    String(const char* text);

    /** Null for a null pointer; an empty buffer when the first byte is 0 whatever the length;
        otherwise length bytes, cut at the first byte 0 when stopAtZero is set. */
    String(const char* bytes, std::size_t length, bool stopAtZero);

    /** Takes ownership of a heap string as the buffer. A null pointer gives a null String. */
    explicit String(std::unique_ptr<std::string> adopted) noexcept;

    /** A new buffer with the UTF-8 bytes of the JUCE string (an empty one gives an empty buffer). */
    String(const juce::String& text);

    /** A new buffer with all bytes of the standard string (an empty one gives an empty buffer). */
    String(const std::string& text);
    String(std::string&& text);

    /** A new buffer with all bytes of the view; a view with a null data pointer gives a null String. */
    explicit String(std::string_view text);

    String(const String&) noexcept = default;
    String(String&&) noexcept = default;
    String& operator=(const String&) noexcept = default;
    String& operator=(String&&) noexcept = default;
    String& operator=(const char* text);
    String& operator=(const juce::String& text);
    String& operator=(const std::string& text);

    ~String() = default;

    /** A String with an empty buffer, for use by reference (default arguments, failed look-ups).
        Built before any other static object of the engine runs; read-only afterwards. */
    static const String Empty;

    //==============================================================================================
    // Access. Any thread, no allocation unless stated.

    /** Length in bytes, counting every byte (embedded zeros included); 0 for null. */
    [[nodiscard]] std::size_t GetLength() const noexcept { return buffer ? buffer->size() : 0; }

    /** True for a null String and for an empty buffer. */
    [[nodiscard]] bool IsEmpty() const noexcept { return GetLength() == 0; }

    /** True only for a String without a buffer. */
    [[nodiscard]] bool IsNull() const noexcept { return buffer == nullptr; }

    /** The zero-terminated bytes; never null ("" for a null String). Valid while this String
        variable keeps its buffer. */
    [[nodiscard]] const char* CStr() const noexcept { return buffer ? buffer->c_str() : ""; }

    /** All bytes, embedded zeros included. Same lifetime as CStr(). */
    [[nodiscard]] std::string_view View() const noexcept
    {
        return buffer ? std::string_view(*buffer) : std::string_view();
    }

    /** The byte at index, or 0 at or beyond the end. */
    [[nodiscard]] char operator[](std::size_t index) const noexcept
    {
        return index < GetLength() ? (*buffer)[index] : '\0';
    }

    /** A copy of all bytes. May allocate. */
    [[nodiscard]] std::string ToStdString() const { return buffer ? *buffer : std::string(); }

    /** The text as a JUCE string, read as UTF-8. May allocate. */
    [[nodiscard]] juce::String ToJuce() const;

    /** True when both Strings share one buffer (or both are null). */
    [[nodiscard]] bool SharesBufferWith(const String& other) const noexcept { return buffer == other.buffer; }

    /** Gives this String a private buffer at least index + 1 bytes long (new bytes are 0) and
        returns its bytes for a write at index. The pointer is valid until this String next changes. */
    char* Detach(std::size_t index);

    //==============================================================================================
    // Comparison. Any thread, no allocation.

    /** Same buffer, or equal texts up to the first byte 0 (null reads as empty). */
    [[nodiscard]] bool operator==(const String& other) const noexcept;
    /** False for a null pointer; otherwise the texts compared up to the first byte 0. */
    [[nodiscard]] bool operator==(const char* other) const noexcept;
    [[nodiscard]] bool operator!=(const String& other) const noexcept { return !(*this == other); }
    [[nodiscard]] bool operator!=(const char* other) const noexcept { return !(*this == other); }

    /** Byte order of the texts as unsigned bytes up to the first byte 0: <0, 0 or >0. */
    [[nodiscard]] int Compare(const String& other) const noexcept;

    /** The order of every String-keyed map and of the interned-name set. */
    [[nodiscard]] bool operator<(const String& other) const noexcept { return Compare(other) < 0; }
    [[nodiscard]] bool operator>(const String& other) const noexcept { return Compare(other) > 0; }
    [[nodiscard]] bool operator<=(const String& other) const noexcept { return Compare(other) <= 0; }
    [[nodiscard]] bool operator>=(const String& other) const noexcept { return Compare(other) >= 0; }

    /** Natural order: digit runs compare as numbers ("file2" < "file10"), a run with a leading zero
        compares digit by digit ("a01" < "a1"), skipped white space sorts first ("a b" < "ab").
        Returns -1, 0 or 1. */
    [[nodiscard]] int CompareNatural(const String& other, bool caseSensitive = true) const noexcept;

    //==============================================================================================
    // Concatenation. Any thread, may allocate; never writes into a shared buffer.

    /** Appending an empty String changes nothing; appending to an empty String shares the other's
        buffer; otherwise a new buffer with both texts. */
    String& operator+=(const String& other);
    String& operator+=(const char* other);
    String& operator+=(char byte);

    //==============================================================================================
    // Substrings (byte positions and counts). Any thread, may allocate.

    /** Null for null; otherwise the first min(n, length) bytes. */
    [[nodiscard]] String Left(std::size_t n) const;
    /** Null when null or position >= length; otherwise the bytes from position to the end. */
    [[nodiscard]] String Mid(std::size_t position) const;
    /** As Mid(position), at most count bytes. */
    [[nodiscard]] String Mid(std::size_t position, std::size_t count) const;
    /** Null for null; otherwise the last min(n, length) bytes. */
    [[nodiscard]] String Right(std::size_t n) const;

    /** Cuts this String to n bytes when it is longer. */
    void Truncate(std::size_t n);
    /** Removes everything from position; nothing when null or position >= length. */
    void Remove(std::size_t position);
    /** Removes count bytes from position (clamped to the end); nothing for a count of 0. */
    void Remove(std::size_t position, std::size_t count);

    /** The text after (or from, with includeByte) the last occurrence of byte; this String itself
        when the byte does not occur. */
    [[nodiscard]] String FromLastOccurrenceOf(char byte, bool includeByte) const;

    //==============================================================================================
    // Search. Any thread; no allocation except IndexOf with a pattern and ignored case.

    /** First occurrence of byte at or after from; none when from >= length. Case folding is ASCII. */
    [[nodiscard]] std::optional<std::size_t> IndexOf(char byte, std::size_t from = 0,
                                                     bool caseSensitive = true) const noexcept;
    /** First occurrence of pattern starting at or after from (an empty pattern is found at from);
        none when from >= length. A null pattern reads as empty. */
    [[nodiscard]] std::optional<std::size_t> IndexOf(const char* pattern, std::size_t from = 0,
                                                     bool caseSensitive = true) const;
    [[nodiscard]] std::optional<std::size_t> IndexOf(const String& pattern, std::size_t from = 0,
                                                     bool caseSensitive = true) const;

    /** Last occurrence of byte at or before at (default: the last byte); none for an empty String
        or when at >= length. */
    [[nodiscard]] std::optional<std::size_t> LastIndexOf(char byte, std::optional<std::size_t> at = std::nullopt,
                                                         bool caseSensitive = true) const noexcept;

    /** True for an empty or null prefix; false when the prefix is longer than the text. */
    [[nodiscard]] bool StartsWith(const char* prefix, bool caseSensitive = true) const noexcept;
    [[nodiscard]] bool StartsWith(const String& prefix, bool caseSensitive = true) const noexcept;
    /** True for an empty or null suffix; false when the suffix is longer than the text. */
    [[nodiscard]] bool EndsWith(const char* suffix, bool caseSensitive = true) const noexcept;
    [[nodiscard]] bool EndsWith(const String& suffix, bool caseSensitive = true) const noexcept;

    /** True when the text holds any of "*", "?", "[", "]", "{", "}". */
    [[nodiscard]] bool HasWildcards() const noexcept;

    /** This text matched against a wildcard pattern (see WildcardMatch). */
    [[nodiscard]] bool MatchesWildcard(const String& pattern) const;

    /** "?" matches one byte, "*" any run; a "*" followed by more pattern needs at least one more
        byte of text, so "a*?" and "a**" do not match "a". A null pattern reads as empty. */
    [[nodiscard]] bool MatchesSimpleWildcard(const char* pattern, bool ignoreCase = false) const noexcept;

    //==============================================================================================
    // Transformations: each returns a new String (sharing this buffer where nothing changes).
    // Any thread, may allocate.

    /** ASCII A-Z to a-z. Null for null. */
    [[nodiscard]] String ToLower() const;
    /** ASCII a-z to A-Z. Null for null. */
    [[nodiscard]] String ToUpper() const;
    /** Every byte equal to from becomes to; an empty buffer for null. */
    [[nodiscard]] String ReplaceChar(char from, char to) const;
    /** Left-to-right, non-overlapping replacement of find by with. */
    [[nodiscard]] String Replace(const String& find, const String& with, bool ignoreCase = false) const;
    /** White space removed from both ends. White space is bytes 9-13, 32 and the UTF-8 no-break
        space C2 A0. */
    [[nodiscard]] String Trimmed() const;
    /** Trimmed, with each inner run of white space turned into one blank. */
    [[nodiscard]] String Simplified() const;

    /** Clears list, then fills it with the pieces between separators (empty pieces kept). A String
        without a separator gives one element: itself. */
    void Split(char separator, std::vector<String>& list) const;
    [[nodiscard]] std::vector<String> Split(char separator) const;

    /** The list's elements with this String between each two; null for an empty list. */
    [[nodiscard]] String Join(const std::vector<String>& list) const;

    //==============================================================================================
    // Placeholder substitution. Any thread, may allocate.
    //
    // Each call replaces the lowest-numbered marker "%0".."%9" left in the text (the first one of
    // that number); without a marker the argument is appended. A marker is one digit long.

    [[nodiscard]] String Arg(const String& value) const;
    [[nodiscard]] String Arg(const char* value) const;
    [[nodiscard]] String Arg(char value) const;
    /** Radix 16 shows negative values as their two's-complement digits. */
    [[nodiscard]] String Arg(int value, int radix = 10, unsigned minWidth = 0) const;
    [[nodiscard]] String Arg(unsigned value, int radix = 10, unsigned minWidth = 0) const;
    [[nodiscard]] String Arg(long value, int radix = 10, unsigned minWidth = 0) const;
    [[nodiscard]] String Arg(unsigned long value, int radix = 10, unsigned minWidth = 0) const;
    [[nodiscard]] String Arg(long long value, int radix = 10, unsigned minWidth = 0) const;
    [[nodiscard]] String Arg(unsigned long long value, int radix = 10, unsigned minWidth = 0) const;
    /** precision < 0: none given; conversion 0: none given (see Number). */
    [[nodiscard]] String Arg(double value, int precision = -1, char conversion = 0) const;
    [[nodiscard]] String Arg(float value, int precision = -1, char conversion = 0) const;

    //==============================================================================================
    // Numbers to text. Any thread, may allocate.

    /** Digits "0-9A-Z" in radix 2..36 (another radix means 10), zero-filled to minWidth digits;
        a negative value gets "-" in front of the zeros ("-005"). */
    [[nodiscard]] static String Number(int value, int radix = 10, unsigned minWidth = 0);
    [[nodiscard]] static String Number(unsigned value, int radix = 10, unsigned minWidth = 0);
    [[nodiscard]] static String Number(long value, int radix = 10, unsigned minWidth = 0);
    [[nodiscard]] static String Number(unsigned long value, int radix = 10, unsigned minWidth = 0);
    [[nodiscard]] static String Number(long long value, int radix = 10, unsigned minWidth = 0);
    [[nodiscard]] static String Number(unsigned long long value, int radix = 10, unsigned minWidth = 0);

    /** printf-style with the conversion "e", "E", "f", "F", "g" or "G" (anything else, and 0,
        means "f"); precision capped at 99, negative means the default of six digits. The decimal
        mark is SystemDecimalSeparator(). Output is cut at 1023 bytes. */
    [[nodiscard]] static String Number(double value, int precision = -1, char conversion = 0);
    [[nodiscard]] static String Number(float value, int precision = -1, char conversion = 0);

    //==============================================================================================
    // Text to numbers. Any thread. Each sets *ok (when given) to false first and to true only on
    // success; a failed parse returns 0. White space around the number is allowed.

    /** Signed 32-bit in radix 2..36 (letters either case); one "+" or "-". Another radix fails. */
    [[nodiscard]] int ToInt(bool* ok = nullptr, int radix = 10) const noexcept;
    /** Unsigned 32-bit; only "+" is accepted as sign. */
    [[nodiscard]] unsigned ToUInt(bool* ok = nullptr, int radix = 10) const noexcept;
    /** Signed 64-bit over its full range. */
    [[nodiscard]] std::int64_t ToInt64(bool* ok = nullptr, int radix = 10) const noexcept;
    /** Either "." or "," (or the system separator) is read as the decimal mark; the whole text
        must be the number, so "1,000.5" fails. */
    [[nodiscard]] double ToDouble(bool* ok = nullptr) const;
    /** ToDouble narrowed to float. */
    [[nodiscard]] float ToFloat(bool* ok = nullptr) const;

    /** The decimal mark of the user's numeric locale as one ASCII byte ("." when it has none). Read
        once on first use, without changing the process locale. Any thread. */
    [[nodiscard]] static char SystemDecimalSeparator() noexcept;

    /** Overrides the decimal mark. Call once at start-up before other threads use Strings, or from
        tests; a byte that is not printable ASCII punctuation other than "+" and "-" selects ".". */
    static void SetSystemDecimalSeparator(char separator) noexcept;

private:
    explicit String(std::shared_ptr<std::string> shared) noexcept : buffer(std::move(shared)) {}

    // The text without the white space at either end (see Trimmed).
    static std::string_view TrimmedView(std::string_view text) noexcept;

    // Written only while this handle is its only owner or right after it was made.
    std::shared_ptr<std::string> buffer;
};

//==================================================================================================
// Free operators. Any thread, may allocate.

[[nodiscard]] String operator+(const String& a, const String& b);
[[nodiscard]] String operator+(const String& a, const char* b);
[[nodiscard]] String operator+(const char* a, const String& b);
[[nodiscard]] String operator+(const String& a, char b);

[[nodiscard]] inline bool operator==(const char* a, const String& b) noexcept { return b == a; }
[[nodiscard]] inline bool operator!=(const char* a, const String& b) noexcept { return !(b == a); }

/** Writes the bytes (for test output and logging). */
std::ostream& operator<<(std::ostream& stream, const String& text);

/** Hash consistent with ==: the bytes up to the first byte 0. */
[[nodiscard]] std::size_t hash_value(const String& text) noexcept;

} // namespace qel

template <>
struct std::hash<qel::String>
{
    std::size_t operator()(const qel::String& text) const noexcept { return qel::hash_value(text); }
};
