#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class Plugin;

/** The root component of every plugin editor: what a plugin's CreateMainPluginWindow returns and
    what a host shows.

    Every live plugin window is in a process-wide list. A window may own a tooltip window (tips
    after 700 ms). Its timer checks that its plugin is still alive and disables the window for good
    once it is gone; the base never starts the timer, a derived editor that wants the check does.
    A drag of an engine file that leaves the application becomes a drag of a native file: a file
    of the native file system is offered where it is, a file inside a container volume is copied to
    the temporary folder first and offered only when the copy is complete.

    Thread safety: message thread only, like every component.
*/
class MainPluginWindowBase : public juce::Component, public juce::DragAndDropContainer, public juce::Timer
{
public:
    /** The prefix of drag descriptions that name an engine file; one separator character follows
        it, then the path. */
    static constexpr const char* dragPrefix = "qel::Path";

    /** The plugin is not owned; with tooltip true the window owns a tooltip window. */
    MainPluginWindowBase(Plugin* plugin, bool tooltip);
    ~MainPluginWindowBase() override;

    /** Live plugin windows in the process. */
    [[nodiscard]] static int GetNumInstances() noexcept;

    [[nodiscard]] Plugin* GetPlugin() const noexcept { return plugin; }
    [[nodiscard]] juce::TooltipWindow* GetTooltipWindow() const noexcept { return tooltipWindow.get(); }

    /** Draws nothing; derived editors paint. */
    void paint(juce::Graphics&) override {}

    /** The liveness check: disables the window when its plugin is no longer alive. */
    void timerCallback() override;

    /** Turns a drag of an engine file leaving the application into a native file drag. */
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails& sourceDetails,
                                              juce::StringArray& files, bool& canMoveFiles) override;

    /** The native file to offer for a drag description, or an empty string when the description
        names no engine file or no complete copy could be made; canMove tells whether the file is a
        temporary copy the receiver may move. */
    [[nodiscard]] static juce::String GetDraggedFile(const juce::String& description, bool& canMove);

private:
    Plugin* plugin;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
};

} // namespace qel
