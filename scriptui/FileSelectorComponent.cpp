/*
 * Shows a file selector's current path in one row and turns dialog answers and previous/next steps
 * into a new selection. Both routes end in SelectPath, which publishes the path and then posts a
 * change for the script side. While nothing is selected, the root stands in for the selection in
 * painting, stepping and the dialog's starting point. One wildcard filter decides where stepping
 * may stop and which dialog choices also activate.
 */
#include "scriptui/FileSelectorComponent.h"

#include "script/ScriptCommandHooks.h"
#include "scriptui/FileSelector.h"
#include "scriptui/ScriptUIContent.h"
#include "vfs/PathWalk.h"

namespace qel::ScriptUI
{

FileSelectorComponent::FileSelectorComponent(FileSelector& model, const Path& rootPath, const String& types)
    : widget(model), root(rootPath)
{
    SetFileTypes(types);
}

// Keeps the selection, so the shown name changes only while nothing is selected.
void FileSelectorComponent::SetRoot(const Path& rootPath)
{
    root = rootPath;
    repaint();
}

// The constructor also comes through here, so the filter exists before Step or OnChosen uses it.
void FileSelectorComponent::SetFileTypes(const String& types)
{
    fileTypes = types;
    activationFilter = std::make_unique<WildcardPathFilter>(types, true, false, false);
}

void FileSelectorComponent::SelectPath(const Path& path, bool notify)
{
    // Stored before the post: the script thread could otherwise handle the change while the
    // previous path is still published.
    selected.Set(path.GetString());
    repaint();
    if (notify)
        (void) ScriptUIContent::PostFromView(*this, widget, FileSelector::kPathSelected, 0);
}

void FileSelectorComponent::SelectPrevious()
{
    Step(false);
}

void FileSelectorComponent::SelectNext()
{
    Step(true);
}

// Walks from the selection to the first entry the filter accepts; if there is none, the selection
// stays and nothing is posted. With types "*.wav", a.wav selected and b.txt, c.wav next in order,
// b.txt only moves the walk on and c.wav is selected.
void FileSelectorComponent::Step(bool forward)
{
    const String current = GetSelectedPath();
    Path at(current.IsEmpty() ? root.GetString() : current);
    // Bounds the time spent in a huge tree: one step looks at no more than 100000 entries.
    for (int guard = 0; guard < 100000; ++guard)
    {
        Path candidate;
        const bool found = forward ? PathWalk::FindNext(at, candidate, root, true, true)
                                   : PathWalk::FindPrevious(at, candidate, root, true, true);
        if (! found || candidate.GetString() == at.GetString())
            return;
        if (activationFilter->Accept(candidate))
        {
            SelectPath(candidate, true);
            return;
        }
        at = candidate;
    }
}

void FileSelectorComponent::Browse()
{
    const auto chooser = ScriptCommandHooks::Get().fileChooser;
    if (chooser == nullptr)
        return;
    const String current = GetSelectedPath();
    // The view may be deleted while the dialog is open; this pointer then reads null and the
    // answer is dropped.
    juce::Component::SafePointer<FileSelectorComponent> self(this);
    chooser->Browse(ScriptFileChooser::Mode::open, String(getName()), Path(current.IsEmpty() ? root.GetString() : current),
                    fileTypes, [self](const String& chosen) {
                        // The dialog may answer on any thread: the view takes it on the message thread.
                        juce::MessageManager::callAsync([self, chosen] {
                            if (self != nullptr)
                                self->OnChosen(chosen);
                        });
                    });
}

void FileSelectorComponent::OnChosen(const String& chosen)
{
    if (chosen.IsEmpty())
        return;
    const Path path(chosen);
    SelectPath(path, true);
    if (activationFilter->Accept(path))
        (void) ScriptUIContent::PostFromView(*this, widget, FileSelector::kPathActivated, 0);
}

void FileSelectorComponent::SetRowHeight(int height)
{
    rowHeight = height;
    repaint();
}

void FileSelectorComponent::SetItemFont(const juce::Font& font)
{
    itemFont = font;
    repaint();
}

void FileSelectorComponent::SetDisplayExtension(bool on)
{
    displayExtension = on;
    repaint();
}

void FileSelectorComponent::SetSolid(bool on)
{
    solid = on;
    repaint();
}

// The end of a drag and a popup-menu click do not open the dialog.
void FileSelectorComponent::mouseUp(const juce::MouseEvent& e)
{
    if (e.mouseWasClicked() && ! e.mods.isPopupMenu())
        Browse();
}

void FileSelectorComponent::paint(juce::Graphics& g)
{
    const juce::Colour background = findColour(FileSelector::kBackgroundColourId, true);
    if (solid)
        g.setColour(background);
    else
        g.setGradientFill(juce::ColourGradient(background.brighter(0.2f), 0.0f, 0.0f, background.darker(0.2f), 0.0f,
                                               static_cast<float>(getHeight()), false));
    g.fillAll();
    // The row never exceeds the view: in a height of 95, a row height of 120 gives 95.
    const juce::Rectangle<int> row(0, 0, getWidth(), std::min(rowHeight, getHeight()));
    g.setColour(findColour(FileSelector::kHighlightColourId, true));
    g.drawRect(row);
    const String current = GetSelectedPath();
    const Path path(current.IsEmpty() ? root.GetString() : current);
    const String name = displayExtension ? path.GetFileName() : path.GetFileNameWithoutExtension();
    g.setColour(findColour(FileSelector::kTextColourId, true));
    g.setFont(itemFont);
    g.drawFittedText(name.ToJuce(), row.reduced(4, 0), juce::Justification::centredLeft, 1);
}

} // namespace qel::ScriptUI
