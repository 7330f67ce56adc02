/*
 * Turns what is typed into the dialog's editor into a full path in one fixed folder. Each text
 * change goes through textEditorTextChanged, which strips forbidden characters, grows the notice
 * and sets the save button's state and label. The base class calls save from its button or the
 * Return key, and save emits the path that FileFor builds, the same path that was tested for the
 * label.
 */
#include "app/ui/FileSaverUI.h"

#include "app/ui/MyLookAndFeel.h"

namespace qel
{

FileSaverUI::FileSaverUI(EngineProxy& engineProxy, const Path& folderPath, const String& name, const String& fileExtension,
                         bool proposeFreeName, const String& title)
    : InputWindowUI(engineProxy, name, title),
      folder(folderPath.GetNativePath().GetString().ToJuce()),
      extension(fileExtension.ToJuce())
{
    // With "Pad" already in the folder the proposal is "Pad (2)". The extension is cut off again
    // because FileFor appends it.
    if (proposeFreeName)
        editor.setText(folder.getNonexistentChildFile(name.ToJuce(), extension, true).getFileNameWithoutExtension(), true);
    notice.setFont(MyLookAndFeel::AppFont("Helvetica Neue", "Light", 16.0f));
    notice.setColour(juce::Label::textColourId, juce::Colours::white);
    notice.setJustificationType(juce::Justification::centredLeft);
    notice.setInterceptsMouseClicks(false, false);
    addChildComponent(notice);
    // The base constructor laid out without the notice, as its call could not reach this class's
    // override.
    resized();
}

juce::String FileSaverUI::NoticeFor(const juce::String& characters)
{
    juce::String list;
    for (int i = 0; i < characters.length(); ++i)
    {
        // Three characters read "<", ">" or ":", while two have just the "or" between them.
        if (i > 0)
            list << (i == characters.length() - 1 ? " or " : ", ");
        list << "\"" << juce::String::charToString(characters[i]) << "\"";
    }
    return "A file name cannot hold " + list;
}

void FileSaverUI::resized()
{
    InputWindowUI::resized();
    if (saveButton == nullptr)
        return;
    const auto field = editor.getBounds();
    const auto save = saveButton->getBounds();
    // Ends 8 short of the save button. On an iPad view 1024 wide the field starts at 66 and the
    // button at 734, so the notice is 660 wide.
    notice.setBounds(field.getX(), save.getY(), std::max(0, save.getX() - 8 - field.getX()), save.getHeight());
}

juce::File FileSaverUI::FileFor(const juce::String& name) const
{
    return juce::File(folder.getFullPathName() + "/" + name + extension);
}

void FileSaverUI::textEditorTextChanged(juce::TextEditor&)
{
    const juce::String typed = editor.getText();
    const juce::String text = typed.removeCharacters(forbiddenCharacters);
    if (text != typed)
    {
        // The user is told what was left out, rather than seeing a typed character vanish.
        const juce::String dropped = typed.retainCharacters(forbiddenCharacters);
        for (int i = 0; i < dropped.length(); ++i)
            if (! leftOut.containsChar(dropped[i]))
                leftOut += juce::String::charToString(dropped[i]);
        notice.setText(NoticeFor(leftOut), juce::dontSendNotification);
        notice.setVisible(true);
        // Set without notification, so the handler does not run again for its own correction. The
        // code below goes on with the cleaned text.
        editor.setText(text, false);
    }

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
