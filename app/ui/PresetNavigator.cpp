/*
 * Finds the preset before or after a given one and decides where a preset may be saved. Step picks
 * the factory or user tree, has CollectFiles flatten it into one sorted list, finds the current
 * file there and walks to the nearest file with a preset extension. The folders are read again on
 * each call, so changes on disk show at once. SaveTarget checks a name and MayWrite the file
 * already there.
 */
#include "app/ui/PresetNavigator.h"

#include <algorithm>

namespace qel
{

namespace
{
// Preset folders are shallow; a deeper tree is a link loop or not a preset folder.
constexpr int maxFolderDepth = 16;

// An empty part counts as not contained; otherwise an unset folder would claim every path.
bool Contains(const String& text, const String& part)
{
    return ! part.IsEmpty() && text.IndexOf(part).has_value();
}
} // namespace

PresetNavigator::PresetNavigator(Path factoryFolder, Path userFolder, String extensionList)
    : factory(std::move(factoryFolder)), user(std::move(userFolder)), extensions(std::move(extensionList))
{
}

bool PresetNavigator::MatchesExtension(const String& extensionList, const String& extension)
{
    // Refused first, so a file without an extension can't match an empty entry in the list.
    if (extension.IsEmpty())
        return false;
    for (const String& part : extensionList.Split(';'))
        if (part == extension)
            return true;
    return false;
}

std::vector<Path> PresetNavigator::SortedChildren(const Path& folder) const
{
    std::vector<Path> children;
    if (folder.IsEmpty())
        return children;
    folder.GetChildren(children);
    std::sort(children.begin(), children.end(), [](const Path& a, const Path& b) {
        // Natural order compares digits as numbers: "Pad 2" comes before "Pad 10".
        return a.GetFileName().CompareNatural(b.GetFileName(), false) < 0;
    });
    return children;
}

std::optional<Path> PresetNavigator::FindFirstPreset(const Path& folder) const
{
    std::vector<Path> files;
    CollectFiles(folder, files, 0);
    for (const Path& file : files)
        if (MatchesExtension(extensions, file.GetExtension()))
            return file;
    return std::nullopt;
}

// Depth first: a subfolder's files stand where the folder's name sorts among its siblings. Files
// of other types are collected too; callers filter by extension.
void PresetNavigator::CollectFiles(const Path& folder, std::vector<Path>& files, int depth) const
{
    // The root is depth 0, so folders down to depth 16 are read.
    if (depth > maxFolderDepth)
        return;
    for (const Path& child : SortedChildren(folder))
    {
        const Path::Info info = child.GetInfo();
        if (info.isDirectory)
            CollectFiles(child, files, depth + 1);
        else if (info.isFile)
            files.push_back(child);
    }
}

std::optional<Path> PresetNavigator::Step(const Path& from, bool previous) const
{
    Path root;
    Path current = from;
    if (Contains(from.GetString(), factory.GetString()))
        root = factory;
    else if (Contains(from.GetString(), user.GetString()))
        root = user;
    else if (! from.IsEmpty())
    {
        // A preset from elsewhere: carry on from the first factory preset, forwards.
        const auto first = FindFirstPreset(factory);
        if (! first)
            return std::nullopt;
        root = factory;
        current = *first;
        // With factory presets A, B and C, a preset from elsewhere leads to B in either direction,
        // as the walk starts at A and goes forwards.
        previous = false;
    }
    else
    {
        if (previous)
            return std::nullopt;
        return FindFirstPreset(factory);
    }

    std::vector<Path> files;
    CollectFiles(root, files, 0);
    // Searched among all files, so the start needn't have a preset extension. A file no longer on
    // disk ends the step without a result.
    const auto at = std::find(files.begin(), files.end(), current);
    if (at == files.end())
        return std::nullopt;
    if (previous)
    {
        // Steps back before reading, so the current file is never returned; at the first file the
        // search ends without wrapping round.
        for (auto it = at; it != files.begin();)
        {
            --it;
            if (MatchesExtension(extensions, it->GetExtension()))
                return *it;
        }
        return std::nullopt;
    }
    for (auto it = at + 1; it != files.end(); ++it)
        if (MatchesExtension(extensions, it->GetExtension()))
            return *it;
    return std::nullopt;
}

std::optional<Path> PresetNavigator::SaveTarget(const juce::String& text) const
{
    if (text.isEmpty() || user.IsEmpty())
        return std::nullopt;
    juce::String full = text;
    if (! juce::File::createFileWithoutCheckingPath(full).hasFileExtension(extensions.ToJuce()))
        full += extensions.ToJuce();

    // The text is taken as a whole path, not a bare name: its parent must equal the user folder
    // below.
    const Path target(String(full.toStdString()));
    const String name = target.GetFileName();
    // Directly in the user folder, and a name the user could have typed: no folder part, no
    // climbing, no hidden or empty name in front of the extension.
    if (target.GetParent() != user || name.IsEmpty() || name.StartsWith(".") ||
        target.GetFileNameWithoutExtension().Trimmed().IsEmpty() || name.IndexOf(':').has_value())
        return std::nullopt;
    return target;
}

juce::String PresetNavigator::LabelText(const String& presetPath)
{
    if (presetPath.IsEmpty())
        return "PRESET: Default";
    return "PRESET: " + Path(presetPath).GetFileNameWithoutExtension().ToJuce();
}

bool PresetNavigator::MayWrite(const Path& target, bool overrideConfirmed)
{
    const Path::Info info = target.GetInfo();
    if (info.isDirectory)
        return false;
    // A new file needs no consent; an existing one needs the user's confirmation, which can't help
    // against a folder of that name.
    return ! info.exists || overrideConfirmed;
}

} // namespace qel
