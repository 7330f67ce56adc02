/*
 * Turns pointer input on a button into script events and file drags. A click is posted to the
 * widget, while the first drag movement after a press asks FileToDrag for a file and starts an
 * external drag with it. Flash and timerCallback together show the button pressed for a moment
 * without a click.
 */
#include "scriptui/JucePushButton.h"

#include <vector>

#include "script/ScriptProcessor.h"
#include "scriptui/DragOutCopy.h"
#include "scriptui/PushButton.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/WidgetManager.h"
#include "vfs/Volume.h"

namespace qel::ScriptUI
{

JucePushButton::JucePushButton(const juce::String& caption, PushButton& model)
    : qel::Button(caption, juce::String()), widget(model)
{
    SetStyle(Text);
    SetText(String(caption));
}

void JucePushButton::Flash()
{
    setState(buttonDown);
    startTimer(kFlashMilliseconds);
}

void JucePushButton::timerCallback()
{
    // A JUCE timer repeats until it is stopped, and one flash needs a single callback.
    stopTimer();
    // The pointer counts only while the button can react to it; a disabled, hidden or modally
    // blocked button returns to normal.
    const bool live = isEnabled() && isShowing() && ! isCurrentlyBlockedByAnotherModalComponent();
    const bool over = live && isMouseOver(true);
    setState(over && isMouseButtonDown(true) ? buttonDown : over ? buttonOver : buttonNormal);
}

void JucePushButton::clicked()
{
    ScriptUIContent::PostFromView(*this, widget, 0);
}

void JucePushButton::mouseDown(const juce::MouseEvent& event)
{
    dragStarted = false;
    qel::Button::mouseDown(event);
}

void JucePushButton::mouseDrag(const juce::MouseEvent& event)
{
    qel::Button::mouseDrag(event);
    if (dragStarted || dragPath.IsEmpty())
        return;
    // Set before the lookup, so that a path without a file is not looked up again on every further
    // movement of the same press.
    dragStarted = true;
    bool canMove = false;
    const juce::File file = FileToDrag(widget, dragPath, canMove);
    if (file != juce::File())
        (void) juce::DragAndDropContainer::performExternalDragDropOfFiles({ file.getFullPathName() }, canMove);
}

juce::File JucePushButton::FileToDrag(const PushButton& widget, const String& dragPath, bool& canMove)
{
    // Stays false on every path but the last: moving a native file would take the original away,
    // whereas a copy may be moved.
    canMove = false;
    WidgetManager* owner = widget.GetOwner();
    if (owner == nullptr)
        return {};
    ScriptProcessor& processor = owner->GetProcessor();
    Path path(dragPath);
    if (! path.IsAbsolute())
    {
        path = Path(ScriptResources(processor).ResolveScriptPath(dragPath));
        path.Normalize(true);
    }
    Volume* volume = path.GetVolume();
    if (volume == nullptr || ! path.GetInfo().exists)
        return {};
    if (volume->GetKind() == Volume::Kind::NativeRoot)
        return juce::File(path.GetNativePath().GetString().ToJuce());
    // Files of other volumes are offered only from the script's own container, as private copies.
    if (volume != processor.GetScriptPath().GetVolume())
        return {};
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return {};
    juce::MemoryBlock bytes;
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        // Only the bytes actually read are appended, so a short read is fine; zero or less ends
        // the loop.
        const auto got = stream->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (got <= 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // The stream refers to bytes without copying them, so bytes has to outlive it.
    juce::MemoryInputStream source(bytes, false);
    canMove = true;
    return CopyForDragOut(source, path.GetFileName().ToJuce());
}

} // namespace qel::ScriptUI
