#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

#include "vfs/Path.h"

namespace qel
{

/** The preset bar's view of the preset folders: the factory presets under the resources and the
    user presets in the documents folder, walked depth first in name order.

    Names and paths that come from the user are kept inside the user folder: a save target outside
    it, or one that would replace a file without the save dialog's override step, is refused.

    Any thread (file listing may block on I/O); the preset bar calls it on the message thread. */
class PresetNavigator
{
public:
    /** extensions: one or more extensions with their dots, separated by ";" (".kszpreset"). */
    PresetNavigator(Path factoryFolder, Path userFolder, String extensions);

    [[nodiscard]] const Path& GetFactoryFolder() const noexcept { return factory; }
    [[nodiscard]] const Path& GetUserFolder() const noexcept { return user; }

    /** Whether extension (with its dot, as Path::GetExtension gives it) is one of the ";"-separated
        extensions, compared exactly. */
    [[nodiscard]] static bool MatchesExtension(const String& extensions, const String& extension);

    /** The first preset of the folder: children in name order, a sub-folder searched where it
        stands. None when the folder holds none. */
    [[nodiscard]] std::optional<Path> FindFirstPreset(const Path& folder) const;

    /** The preset "Prev" (previous) or "Next" loads when the current preset is from (empty when
        none is loaded); none when there is nothing to load. */
    [[nodiscard]] std::optional<Path> Step(const Path& from, bool previous) const;

    /** The file the save dialog's text names (its folder, "/", the typed name and the extensions),
        with the extensions appended unless the text already ends in one (in any letter case).
        None when it would not be a file directly in the user folder. */
    [[nodiscard]] std::optional<Path> SaveTarget(const juce::String& text) const;

    /** The preset bar's label for the module's "PresetPath" property: "PRESET: " and the file name
        without extension, "PRESET: Default" when there is none. */
    [[nodiscard]] static juce::String LabelText(const String& presetPath);

    /** Whether saving to target may go ahead: always for a new file, for an existing one only
        after the dialog's override step. */
    [[nodiscard]] static bool MayWrite(const Path& target, bool overrideConfirmed);

private:
    [[nodiscard]] std::vector<Path> SortedChildren(const Path& folder) const;
    void CollectFiles(const Path& folder, std::vector<Path>& files, int depth) const;

    Path factory;
    Path user;
    String extensions;
};

} // namespace qel
