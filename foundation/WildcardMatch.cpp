#include "foundation/WildcardMatch.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qel
{
namespace
{
// Limits of one match. Runs of stars count as one star and failed sub-walks are remembered, so
// real patterns stay far below these; they stop hostile patterns from taking exponential time or
// recursing deeply. Reaching either limit gives "no match".
constexpr std::uint32_t maxSteps = 1u << 22;
constexpr int maxDepth = 256;

// With brace groups in the pattern, failed sub-walks are kept as one bit per (pattern position,
// text position); larger tables are not kept and the step limit alone bounds the work.
constexpr std::size_t maxMemoBits = std::size_t { 1 } << 24;

constexpr std::size_t noMatch = static_cast<std::size_t>(-1);

// A zero-based scratch table that lives on the stack while it is small.
template <typename T, std::size_t inlineCount>
class ScratchTable
{
public:
    T* Get(std::size_t count, T initial)
    {
        if (count <= inlineCount)
        {
            std::fill_n(local.data(), count, initial);
            return local.data();
        }
        heap.assign(count, initial);
        return heap.data();
    }

private:
    std::array<T, inlineCount> local;
    std::vector<T> heap;
};

class Matcher
{
public:
    Matcher(const char* p, const char* t) noexcept
        : pattern(p),
          text(t),
          patternLength(std::strlen(p)),
          textLength(std::strlen(t)),
          hasGroups(std::strchr(p, '{') != nullptr)
    {
    }

    bool Run()
    {
        const bool matched = Walk(0, 0);
        return matched && ! stopped;
    }

private:
    bool Spend(std::size_t n = 1) noexcept
    {
        if (stopped)
            return false;
        steps += static_cast<std::uint32_t>(n < maxSteps ? n : maxSteps);
        if (steps > maxSteps)
            stopped = true;
        return ! stopped;
    }

    // The walk of the pattern from p against the text from t, as an attempt that may fail without
    // ending the caller's walk.
    bool Enter(std::size_t p, std::size_t t)
    {
        std::uint64_t* failed = FailedWalks();
        const std::size_t bit = p * (textLength + 1) + t;
        if (failed != nullptr && (failed[bit / 64] >> (bit % 64) & 1u) != 0)
            return false;
        if (depth >= maxDepth)
        {
            stopped = true;
            return false;
        }
        ++depth;
        const bool matched = Walk(p, t);
        --depth;
        if (! matched && failed != nullptr)
            failed[bit / 64] |= std::uint64_t { 1 } << (bit % 64);
        return matched;
    }

    // Without groups every sub-walk starts after a star, and StarFailedFrom covers them.
    std::uint64_t* FailedWalks()
    {
        if (hasGroups && ! failedWalksMade)
        {
            failedWalksMade = true;
            const std::size_t bits = (patternLength + 1) * (textLength + 1);
            if (bits <= maxMemoBits)
                failedWalks = failedWalksTable.Get(bits / 64 + 1, 0);
        }
        return failedWalks;
    }

    // For the pattern position p after a run of stars: every walk from p starting at or after the
    // returned text position is known to fail (textLength + 1 when none is known yet).
    std::size_t& StarFailedFrom(std::size_t p)
    {
        if (starFailedFrom == nullptr)
            starFailedFrom = starFailedFromTable.Get(patternLength + 1, textLength + 1);
        return starFailedFrom[p];
    }

    // The position of the first byte c at or after from, or noMatch; the scan counts as work.
    std::size_t FindInPattern(std::size_t from, char c) noexcept
    {
        const char* found = std::strchr(pattern + from, c);
        const std::size_t at = found != nullptr ? static_cast<std::size_t>(found - pattern) : patternLength;
        if (! Spend(at - from) || found == nullptr)
            return noMatch;
        return at;
    }

    bool Walk(std::size_t p, std::size_t t)
    {
        for (;;)
        {
            if (! Spend())
                return false;

            const char c = pattern[p];
            const char ch = text[t];

            if (c == 0)
                return ch == 0;

            if (c == '*')
            {
                // A run of stars matches exactly what one star matches.
                const std::size_t run = std::strspn(pattern + p, "*");
                p += run;
                if (! Spend(run))
                    return false;
                if (pattern[p] == 0)
                    return true;
                if (ch == 0)
                    continue;
                if (MatchAfterStar(p, t))
                    return true;
                if (! hasGroups)
                {
                    // Without groups every piece between stars has a fixed length, so a later
                    // start of an earlier star cannot help either: the whole match has failed.
                    // (The rest after this star, which is not empty, cannot match at the end of
                    // the text.)
                    stopped = true;
                    return false;
                }
                if (stopped)
                    return false;
                t = textLength;
                continue;
            }

            if (c == '?')
            {
                if (ch == 0)
                    return false;
                ++p;
                ++t;
                continue;
            }

            if (ch == 0)
                return false;

            if (c == '\\')
            {
                if (pattern[p + 1] != ch)
                    return false;
                p += 2;
                ++t;
                continue;
            }

            if (c == ']' || c == '}')
                return false;

            if (c == '[')
            {
                p = MatchClass(p, ch);
                if (p == noMatch)
                    return false;
                ++t;
                continue;
            }

            if (c == '{')
            {
                const std::size_t close = FindInPattern(p + 1, '}');
                if (close == noMatch)
                    return false;
                const std::size_t after = close + 1;
                std::size_t start = p + 1;
                for (;;)
                {
                    std::size_t end = start;
                    while (pattern[end] != ',' && pattern[end] != '}')
                        ++end;
                    const std::size_t length = end - start;
                    if (! Spend(length + 1))
                        return false;
                    const bool continues =
                        length <= textLength - t && std::memcmp(text + t, pattern + start, length) == 0;
                    if (pattern[end] == '}')
                    {
                        // The last alternative is taken when present and never retried; when
                        // absent the group matches nothing.
                        p = after;
                        if (continues)
                            t += length;
                        break;
                    }
                    if (continues && Enter(after, t + length))
                        return true;
                    if (stopped)
                        return false;
                    start = end + 1;
                }
                continue;
            }

            if (c != ch)
                return false;
            ++p;
            ++t;
        }
    }

    // Tries the rest of the pattern from p (after a star) at every text position from t up to the
    // last byte. Positions already known to fail are not tried again, so each position is tried at
    // most once per star.
    bool MatchAfterStar(std::size_t p, std::size_t t)
    {
        std::size_t& failedFrom = StarFailedFrom(p);
        const std::size_t stop = failedFrom < textLength ? failedFrom : textLength;

        // When the rest starts with a literal byte only the positions holding that byte can start
        // a match; the others are skipped without a sub-walk.
        const char next = pattern[p];
        const bool literal = std::strchr("?[{\\]}", next) == nullptr;
        for (std::size_t j = t; j < stop; ++j)
        {
            if (literal)
            {
                const void* found = std::memchr(text + j, next, stop - j);
                const std::size_t to =
                    found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : stop;
                // memchr handles many bytes per step; charge one step per 16 bytes.
                if (! Spend((to - j) / 16) || found == nullptr)
                    break;
                j = to;
            }
            if (! Spend() || Enter(p, j))
                return ! stopped;
        }
        if (! stopped && t < failedFrom)
            failedFrom = t;
        return false;
    }

    // The class starting at the "[" at p against the byte ch; the pattern position after the
    // class, or noMatch.
    std::size_t MatchClass(std::size_t p, char ch) noexcept
    {
        if (pattern[p + 1] == 0)
            return noMatch;
        const bool negated = pattern[p + 1] == '!';
        for (std::size_t m = negated ? p + 1 : p;; ++m)
        {
            if (! Spend())
                return noMatch;
            const char b = pattern[m];
            if (b == 0)
                return noMatch;
            if (b == ']')
                return negated ? m + 1 : noMatch;

            // Ranges compare signed bytes; the "-" and the range end are tested again on their own.
            const bool inRange = pattern[m + 1] == '-' && pattern[m + 2] != 0
                                 && static_cast<signed char>(b) <= static_cast<signed char>(ch)
                                 && static_cast<signed char>(ch) <= static_cast<signed char>(pattern[m + 2]);
            if (inRange || b == ch)
            {
                if (negated)
                    return noMatch;
                const std::size_t close = FindInPattern(m, ']');
                return close == noMatch ? noMatch : close + 1;
            }
        }
    }

    const char* const pattern;
    const char* const text;
    const std::size_t patternLength;
    const std::size_t textLength;
    const bool hasGroups;
    std::uint32_t steps = 0;
    int depth = 0;
    bool stopped = false; // a limit was reached or the result is known to be "no match"


    bool failedWalksMade = false;
    std::uint64_t* failedWalks = nullptr;
    ScratchTable<std::uint64_t, 64> failedWalksTable;
    std::size_t* starFailedFrom = nullptr;
    ScratchTable<std::size_t, 64> starFailedFromTable;
};

} // namespace

bool WildcardMatch(const char* pattern, const char* text)
{
    if (text == nullptr)
        text = "";
    if (pattern == nullptr)
        return *text == 0;
    return Matcher(pattern, text).Run();
}

} // namespace qel
