#include "foundation/RegularExpression.h"

#include <pcre.h>

#include <climits>
#include <memory>

namespace qel
{
namespace
{
// 30 ints hold the whole match and nine groups: PCRE keeps the last third as its workspace.
constexpr int offsetVectorSize = 30;

// PCRE recurses on the machine stack, a few hundred bytes per level; without a limit a
// backtracking pattern on a long subject overflows the stack. 2000 levels stay under about 1 MB.
constexpr unsigned long recursionLimit = 2000;

struct PcreFree
{
    void operator()(pcre* compiled) const noexcept { pcre_free(compiled); }
};
} // namespace

RegularExpression::RegularExpression(const String& p) : pattern(p) {}

RegularExpression::~RegularExpression() = default;

std::int32_t RegularExpression::Match(const String& s)
{
    if (&s != &subject)
        subject = s;
    matches.clear();
    count = 0;

    const char* error = nullptr;
    int errorOffset = 0;
    const std::unique_ptr<pcre, PcreFree> compiled(pcre_compile(pattern.CStr(), 0, &error, &errorOffset, nullptr));
    if (compiled == nullptr)
        return patternDoesNotCompile;

    // PCRE takes the subject length as an int.
    if (subject.GetLength() > static_cast<std::size_t>(INT_MAX))
        return searchFailed;
    const char* bytes = subject.CStr(); // every byte, embedded zeros included
    const int length = static_cast<int>(subject.GetLength());

    pcre_extra limits {};
    limits.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    limits.match_limit_recursion = recursionLimit;

    int offsets[offsetVectorSize] = {};
    std::int32_t recorded = 0;

    const auto record = [&](int pairs) {
        for (int i = 0; i < pairs; ++i)
            matches.push_back({ offsets[2 * i], offsets[2 * i + 1] });
        recorded += pairs;
    };

    int result = pcre_exec(compiled.get(), &limits, bytes, length, 0, 0, offsets, offsetVectorSize);
    if (result == PCRE_ERROR_NOMATCH)
        return noMatch;
    if (result < 0)
        return searchFailed;
    if (result == 0)
        return tooManyGroups;
    record(result);

    int matchStart = offsets[0];
    int matchEnd = offsets[1];
    for (;;)
    {
        int searchFrom = matchEnd;
        int options = 0;
        if (matchStart == matchEnd)
        {
            // After an empty match, first look for a non-empty one at the same place.
            if (matchEnd == length)
                break;
            options = PCRE_ANCHORED | PCRE_NOTEMPTY;
        }

        result = pcre_exec(compiled.get(), &limits, bytes, length, searchFrom, options, offsets, offsetVectorSize);
        if (result == PCRE_ERROR_NOMATCH)
        {
            if (options == 0)
                break;
            // None there: go on one byte further.
            matchStart = searchFrom;
            matchEnd = searchFrom + 1;
            continue;
        }
        if (result < 0)
        {
            matches.clear();
            return searchFailed;
        }
        if (result > 0)
            record(result);
        matchStart = offsets[0];
        matchEnd = offsets[1];
    }

    count = recorded;
    return count;
}

String RegularExpression::Capture(std::int32_t index, std::int32_t& start, std::int32_t& end) const
{
    start = -1;
    end = -1;
    if (index < 0 || index >= count || static_cast<std::size_t>(index) >= matches.size())
        return {};
    start = matches[static_cast<std::size_t>(index)].start;
    end = matches[static_cast<std::size_t>(index)].end;
    if (start < 0 || end < start)
        return {};
    return subject.Mid(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace qel
