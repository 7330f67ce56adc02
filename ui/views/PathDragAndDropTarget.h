#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "vfs/Path.h"

namespace qel
{

/** A mix-in for components that take dropped paths: files dragged in from outside the
    application and internal drags whose description names engine paths both arrive as one list
    of Path with the position in the component's coordinates.

    Path drag description: lines separated by '\n', each "qel::Path", one separator character
    and the path text. A description that does not start with "qel::Path" is not a path drag.

    Thread safety: message thread, like all drag and drop. */
class PathDragAndDropTarget : public juce::FileDragAndDropTarget, public juce::DragAndDropTarget
{
public:
    ~PathDragAndDropTarget() override = default;

    /** The description of an internal drag of these paths. */
    [[nodiscard]] static juce::String MakeDescription(const std::vector<Path>& paths);
    /** True when the description belongs to the path scheme. */
    [[nodiscard]] static bool IsPathDescription(const juce::var& description);
    /** The paths of a path description, in order (an empty path for a line too short to hold one). */
    [[nodiscard]] static std::vector<Path> PathsOfDescription(const juce::var& description);
    /** The toolkit's file names as paths ('\' becomes '/'). */
    [[nodiscard]] static std::vector<Path> PathsOfFiles(const juce::StringArray& files);

    [[nodiscard]] virtual bool IsInterestedInPaths(const std::vector<Path>&) const { return true; }
    virtual void PathDragEnter(const std::vector<Path>&, int /*x*/, int /*y*/) {}
    virtual void PathDragMove(const std::vector<Path>&, int /*x*/, int /*y*/) {}
    virtual void PathDragExit(const std::vector<Path>&) {}
    virtual void PathDropped(const std::vector<Path>& paths, int x, int y) = 0;
    [[nodiscard]] virtual bool ShouldDrawPathDragImage() const { return true; }

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;
    bool shouldDrawDragImageWhenOver() override { return ShouldDrawPathDragImage(); }
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;

    /** "qel::Path": the first nine characters of every line of a path description. */
    static constexpr const char* descriptionTag = "qel::Path";
};

} // namespace qel
