/*
 * Turns the toolkit's two sets of drag callbacks, for outside files and for internal drags, into
 * the same few path hooks that a subclass overrides. Outside files pass through PathsOfFiles,
 * internal drags through PathsOfDescription, which reads back what MakeDescription wrote. The list
 * is rebuilt in every callback and nothing is kept between them, so hooks that need the paths
 * later must copy them.
 */
#include "ui/views/PathDragAndDropTarget.h"

namespace qel
{

juce::String PathDragAndDropTarget::MakeDescription(const std::vector<Path>& paths)
{
    juce::StringArray lines;
    for (const auto& path : paths)
        lines.add(juce::String(descriptionTag) + ":" + path.GetString().ToJuce());
    return lines.joinIntoString("\n");
}

bool PathDragAndDropTarget::IsPathDescription(const juce::var& description)
{
    // Tests the start of the whole text, so only the first line has to carry the tag.
    return String(description.toString()).StartsWith(descriptionTag);
}

std::vector<Path> PathDragAndDropTarget::PathsOfDescription(const juce::var& description)
{
    // Nine characters of tag plus one separator: "qel::Path:/a/b.wav" yields "/a/b.wav". This must
    // change together with descriptionTag.
    constexpr std::size_t prefixLength = 10; // the tag and its separator
    std::vector<Path> paths;
    // A line of ten characters or fewer still adds an empty path, so the positions in the list
    // match the lines.
    for (const auto& line : String(description.toString()).Split('\n'))
        paths.emplace_back(line.GetLength() > prefixLength ? Path(line.Mid(prefixLength)) : Path());
    return paths;
}

std::vector<Path> PathDragAndDropTarget::PathsOfFiles(const juce::StringArray& files)
{
    std::vector<Path> paths;
    paths.reserve(static_cast<std::size_t>(files.size()));
    for (const auto& file : files)
        paths.emplace_back(String(file));
    return paths;
}

bool PathDragAndDropTarget::isInterestedInFileDrag(const juce::StringArray& files)
{
    return IsInterestedInPaths(PathsOfFiles(files));
}

void PathDragAndDropTarget::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    PathDragEnter(PathsOfFiles(files), x, y);
}

void PathDragAndDropTarget::fileDragMove(const juce::StringArray& files, int x, int y)
{
    PathDragMove(PathsOfFiles(files), x, y);
}

void PathDragAndDropTarget::fileDragExit(const juce::StringArray& files)
{
    PathDragExit(PathsOfFiles(files));
}

void PathDragAndDropTarget::filesDropped(const juce::StringArray& files, int x, int y)
{
    PathDropped(PathsOfFiles(files), x, y);
}

bool PathDragAndDropTarget::isInterestedInDragSource(const SourceDetails& details)
{
    // The tag is tested first, so drags of other kinds are turned down without being parsed or
    // reaching the subclass.
    return IsPathDescription(details.description) && IsInterestedInPaths(PathsOfDescription(details.description));
}

void PathDragAndDropTarget::itemDropped(const SourceDetails& details)
{
    // The toolkit delivers a drop only to a target that accepted the drag in
    // isInterestedInDragSource, where the tag was tested.
    PathDropped(PathsOfDescription(details.description), details.localPosition.x, details.localPosition.y);
}

void PathDragAndDropTarget::itemDragEnter(const SourceDetails& details)
{
    if (IsPathDescription(details.description))
        PathDragEnter(PathsOfDescription(details.description), details.localPosition.x, details.localPosition.y);
}

void PathDragAndDropTarget::itemDragExit(const SourceDetails& details)
{
    if (IsPathDescription(details.description))
        PathDragExit(PathsOfDescription(details.description));
}

void PathDragAndDropTarget::itemDragMove(const SourceDetails& details)
{
    if (IsPathDescription(details.description))
        PathDragMove(PathsOfDescription(details.description), details.localPosition.x, details.localPosition.y);
}

} // namespace qel
