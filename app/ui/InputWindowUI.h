#pragma once

#include "app/ui/CustomAlertBox.h"
#include "foundation/String.h"

namespace qel
{

/** An alert panel with a one-line text editor and "Save", "Cancel" and "Clear" buttons; "Save"
    and Return hand the text to save. Owns itself like CustomAlertBox. Message thread only. */
class InputWindowUI : public CustomAlertBox, public juce::TextEditor::Listener
{
public:
    InputWindowUI(EngineProxy& proxy, const String& text, const String& title);
    ~InputWindowUI() override;

    void Display() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override {}
    void textEditorTextChanged(juce::TextEditor&) override {}

    virtual void save(const juce::String& text) = 0;

    [[nodiscard]] juce::TextEditor& GetEditor() noexcept { return editor; }
    [[nodiscard]] DrawnButton& GetSaveButton() noexcept { return *saveButton; }
    [[nodiscard]] DrawnButton& GetCancelButton() noexcept { return *cancelButton; }
    [[nodiscard]] DrawnButton& GetClearButton() noexcept { return *clearButton; }

protected:
    juce::TextEditor editor;
    std::shared_ptr<DrawnButton> saveButton;
    std::shared_ptr<DrawnButton> cancelButton;
    std::shared_ptr<DrawnButton> clearButton;
};

} // namespace qel
