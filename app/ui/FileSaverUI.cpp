#include "app/ui/FileSaverUI.h"

namespace qel
{

FileSaverUI::FileSaverUI(EngineProxy& engineProxy, const Path& folderPath, const String& name, const String& fileExtension,
                         bool proposeFreeName, const String& title)
    : InputWindowUI(engineProxy, name, title),
      folder(folderPath.GetNativePath().GetString().ToJuce()),
      extension(fileExtension.ToJuce())
{
    if (proposeFreeName)
        editor.setText(folder.getNonexistentChildFile(name.ToJuce(), extension, true).getFileNameWithoutExtension(), true);
    resized();
}

juce::File FileSaverUI::FileFor(const juce::String& name) const
{
    return juce::File(folder.getFullPathName() + "/" + name + extension);
}

void FileSaverUI::textEditorTextChanged(juce::TextEditor&)
{
    const juce::String text = editor.getText().removeCharacters(forbiddenCharacters);
    if (text != editor.getText())
        editor.setText(text, false);

    if (text.isEmpty())
    {
        saveButton->setEnabled(false);
        return;
    }
    saveButton->setEnabled(true);
    saveButton->SetText(FileFor(text).existsAsFile() ? "Override" : "Save");
    saveButton->repaint();
}

void FileSaverUI::save(const juce::String& name)
{
    // Return reaches here with whatever the editor holds; a file named only by its extension is
    // never what the user asked for.
    if (name.removeCharacters(forbiddenCharacters).trim().isEmpty())
        return;
    mSaveSignal.Emit(FileFor(name).getFullPathName());
}

} // namespace qel
