#pragma once

#include "foundation/String.h"
#include "vfs/Path.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qel
{

/** Decides which entries of a folder listing a browser shows and steps through: files, folders,
    hidden entries (names starting with "."). A path that does not exist never passes.
    Immutable after construction; any thread (each Accept asks the path's volume). */
class PathFilter
{
public:
    PathFilter(bool acceptFiles, bool acceptFolders, bool acceptHidden)
        : acceptFiles(acceptFiles), acceptFolders(acceptFolders), acceptHidden(acceptHidden) {}
    virtual ~PathFilter() = default;

    [[nodiscard]] virtual bool Accept(const Path& path) const;
    /** The label shown for an entry; this filter shows it unchanged. */
    [[nodiscard]] virtual juce::String GetDisplayName(const juce::String& label, bool onOtherVolume) const;

protected:
    bool acceptFiles : 1;
    bool acceptFolders : 1;
    bool acceptHidden : 1;
};

/** A path filter that passes only files matching one of a ';'-separated list of patterns
    ("*.wav; *.aif"), compared without regard to ASCII case; folders are never matched. */
class WildcardPathFilter final : public PathFilter
{
public:
    WildcardPathFilter(const String& patternList, bool acceptFiles, bool acceptFolders, bool acceptHidden);

    [[nodiscard]] bool Accept(const Path& path) const override;
    [[nodiscard]] const std::vector<String>& GetPatterns() const noexcept { return patterns; }

private:
    std::vector<String> patterns; // lower case, in the order given
};

} // namespace qel
