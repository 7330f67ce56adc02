#pragma once

#include "app/ui/InputWindowUI.h"
#include "vfs/Path.h"

namespace qel
{

/** Asks for a file name in a folder: characters that file names cannot hold are dropped as they
    are typed, an empty name cannot be saved, the button reads "Override" when the file exists,
    and mSaveSignal carries the full path. What to do with an existing file is the receiver's
    decision. Owns itself like CustomAlertBox. Message thread only. */
class FileSaverUI : public InputWindowUI
{
public:
    /** The characters a typed name loses. */
    static constexpr const char* forbiddenCharacters = "<>:\"/\\|?*";

    FileSaverUI(EngineProxy& proxy, const Path& folder, const String& name, const String& extension,
                bool proposeFreeName, const String& title);

    void textEditorTextChanged(juce::TextEditor& editor) override;
    void save(const juce::String& name) override;

    [[nodiscard]] juce::File FileFor(const juce::String& name) const;

    SignalN<dummy_mutex, juce::String> mSaveSignal;

private:
    juce::File folder;
    juce::String extension;
};

} // namespace qel
