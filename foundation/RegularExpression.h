#pragma once

#include "foundation/String.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** A PCRE regular expression that finds every match in a subject.

    Match records, for each match in turn, the whole match and then its capture groups up to the
    last one that took part, as one flat list of byte offsets into the subject. For example
    "(\d+)-(\d+)" on "Out 3-4" records (4, 7), (4, 5), (6, 7).

    The pattern is compiled anew by every Match; at most nine groups per match are recorded.

    Thread safety: one thread at a time; may allocate, so not for the audio thread.
*/
class RegularExpression
{
public:
    /** Byte offsets of one whole match or one capture group, end exclusive; both -1 for a group
        that took no part in its match. */
    struct ExpressionIndex
    {
        std::int32_t start = -1;
        std::int32_t end = -1;
    };

    /** Negative results of Match. */
    static constexpr std::int32_t patternDoesNotCompile = -100;
    static constexpr std::int32_t tooManyGroups = -101;
    static constexpr std::int32_t noMatch = -102;
    static constexpr std::int32_t searchFailed = -103;

    explicit RegularExpression(const String& pattern);
    ~RegularExpression();

    RegularExpression(const RegularExpression&) = default;
    RegularExpression& operator=(const RegularExpression&) = default;

    /** Finds every match of the pattern in the subject's bytes and records their entries.
        Returns the number of entries, or one of the negative codes above; after a negative code
        no entries are recorded. A search that exceeds PCRE's match or recursion limit (for example
        a backtracking pattern on a long subject) gives searchFailed. */
    std::int32_t Match(const String& subject);

    /** The subject's bytes of entry index of the last Match, with start and end set from the
        entry. An entry of a group that took no part, or an index outside the recorded entries,
        gives an empty String and -1, -1. */
    [[nodiscard]] String Capture(std::int32_t index, std::int32_t& start, std::int32_t& end) const;

    /** Number of entries recorded by the last Match (0 before the first and after a failure). */
    [[nodiscard]] std::int32_t GetCount() const noexcept { return count; }

    [[nodiscard]] const String& GetPattern() const noexcept { return pattern; }

private:
    std::int32_t count = 0;
    std::vector<ExpressionIndex> matches;
    String pattern;
    String subject;
};

} // namespace qel
