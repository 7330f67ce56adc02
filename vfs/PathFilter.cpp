/*
 * Passes or rejects one entry at a time by existence, kind and leading dot, asking the path's
 * volume anew on each call. The wildcard filter runs the base check first, then matches a file's
 * name against patterns split up once in its constructor. Folders need only the base check.
 */
#include "vfs/PathFilter.h"

namespace qel
{

bool PathFilter::Accept(const Path& path) const
{
    const auto info = path.GetInfo();
    if (!info.exists)
        return false;
    if (info.isDirectory)
    {
        if (!acceptFolders)
            return false;
        // A trailing '/' leaves an empty name, which is never hidden.
        return acceptHidden || !path.GetString().FromLastOccurrenceOf('/', false).StartsWith(".");
    }
    if (!acceptFiles)
        return false;
    return acceptHidden || !path.GetFileName().StartsWith(".");
}

juce::String PathFilter::GetDisplayName(const juce::String& label, bool) const
{
    return label;
}

WildcardPathFilter::WildcardPathFilter(const String& patternList, bool files, bool folders, bool hidden)
    : PathFilter(files, folders, hidden)
{
    for (const auto& piece : patternList.ToLower().Split(';'))
    {
        const auto pattern = piece.Simplified();
        // Empty pieces are dropped, so "*.wav;;" keeps one pattern; a list without patterns lets
        // no file pass.
        if (!pattern.IsEmpty())
            patterns.push_back(pattern);
    }
}

bool WildcardPathFilter::Accept(const Path& path) const
{
    if (!PathFilter::Accept(path))
        return false;
    if (path.GetInfo().isDirectory)
        return true;
    const auto name = path.GetFileName();
    for (auto pattern = patterns.rbegin(); pattern != patterns.rend(); ++pattern)
        if (name.MatchesSimpleWildcard(pattern->CStr(), true))
            return true;
    return false;
}

} // namespace qel
