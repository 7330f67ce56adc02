#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "ui/widgets/Button.h"

namespace qel::ScriptUI
{

class PushButton;

/** The view of a script push button: a click goes to the script (change kind 1); Flash shows the
    button down for 100 ms; a drag may take the widget's file out of the page. Message thread. */
class JucePushButton : public qel::Button, private juce::Timer
{
public:
    static constexpr int kFlashMilliseconds = 100;

    JucePushButton(const juce::String& caption, PushButton& model);

    /** Down now, back to the state the pointer gives after 100 ms. */
    void Flash();

    void SetDragPath(const String& path) { dragPath = path; }
    [[nodiscard]] const String& GetDragPath() const noexcept { return dragPath; }

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;

    /** The file a drag of path offers: a relative path is looked up beside the script; native
        files as they are (not movable), files of the script's own container as private copies
        (movable); none for missing files and other volumes. */
    [[nodiscard]] static juce::File FileToDrag(const PushButton& widget, const String& path, bool& canMove);

private:
    void clicked() override;
    void timerCallback() override;

    PushButton& widget;
    String dragPath;
    bool dragStarted = false;
};

} // namespace qel::ScriptUI
