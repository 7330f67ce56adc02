#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "scriptui/SharedProperty.h"
#include "vfs/Path.h"
#include "vfs/PathFilter.h"

namespace qel::ScriptUI
{

class FileSelector;

/** The view of a script file selector: the chosen file under a root folder, with the file
    dialog of the script commands (ScriptCommandHooks::fileChooser) behind a click. A confirmed
    file becomes the selection (change kind 12) and, when it matches the file types, is also
    activated (kind 13). Previous/next step through the matching files below the root in
    depth-first order (sorted, folders first). The posted changes carry no path: the script
    thread reads the selection this view publishes.

    Colours are read from the widget's own ids: background 0x20006000, text 0x20006003,
    highlight 0x20006004. Message thread, except GetSelectedPath (any thread). */
class FileSelectorComponent : public juce::Component
{
public:
    FileSelectorComponent(FileSelector& model, const Path& root, const String& fileTypes);

    void SetRoot(const Path& root);
    [[nodiscard]] const Path& GetRoot() const noexcept { return root; }
    void SetFileTypes(const String& fileTypes);
    [[nodiscard]] const String& GetFileTypes() const noexcept { return fileTypes; }

    /** Selects path; with notify, reports it to the script as a selection. */
    void SelectPath(const Path& path, bool notify);
    [[nodiscard]] String GetSelectedPath() const noexcept { return selected.Get(); }

    /** The matching file before / after the selection; nothing when there is none. */
    void SelectPrevious();
    void SelectNext();

    /** Opens the file dialog at the selection (or the root). */
    void Browse();

    void SetRowHeight(int height);
    void SetItemFont(const juce::Font& font);
    void SetDisplayExtension(bool on);
    void SetSolid(bool on);

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    void Step(bool forward);
    void OnChosen(const String& chosen);

    FileSelector& widget;
    Path root;
    String fileTypes;
    std::unique_ptr<WildcardPathFilter> activationFilter;
    SharedProperty<String> selected;
    int rowHeight = 16;
    juce::Font itemFont { 12.0f };
    bool displayExtension = true;
    bool solid = false;
};

} // namespace qel::ScriptUI
