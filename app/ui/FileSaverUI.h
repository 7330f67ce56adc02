#pragma once

#include "app/ui/InputWindowUI.h"
#include "vfs/Path.h"

namespace qel
{

/** Asks for a file name in a folder: characters that file names cannot hold are left out as they
    are typed, and a line beside the buttons says which ("A file name cannot hold "/""); an empty
    name cannot be saved, the button reads "Override" when the file exists, and mSaveSignal carries
    the full path. What to do with an existing file is the receiver's decision. Owns itself like
    CustomAlertBox. Message thread only. */
class FileSaverUI : public InputWindowUI
{
public:
    /** The characters a typed name loses. */
    static constexpr const char* forbiddenCharacters = "<>:\"/\\|?*";

    FileSaverUI(EngineProxy& proxy, const Path& folder, const String& name, const String& extension,
                bool proposeFreeName, const String& title);

    void textEditorTextChanged(juce::TextEditor& editor) override;
    void save(const juce::String& name) override;
    /** The dialog's layout, then the notice on the buttons' row, left of "Save". */
    void resized() override;

    [[nodiscard]] juce::File FileFor(const juce::String& name) const;
    /** The line that says which typed characters were left out; hidden until one was. */
    [[nodiscard]] juce::Label& GetNotice() noexcept { return notice; }
    /** The notice's text for the characters left out: each in double quotes, the last after "or". */
    [[nodiscard]] static juce::String NoticeFor(const juce::String& leftOut);

    SignalN<dummy_mutex, juce::String> mSaveSignal;

private:
    juce::File folder;
    juce::String extension;
    juce::Label notice;
    juce::String leftOut; // each forbidden character typed since the dialog opened, once
};

} // namespace qel
