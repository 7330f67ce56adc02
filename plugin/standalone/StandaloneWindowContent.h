#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** What the standalone window shows: the plugin's editor, when there is one, above a one-line
    status strip that tells whether a plugin and a sound card are there.

    Thread safety: message thread.
*/
class StandaloneWindowContent : public juce::Component
{
public:
    static constexpr int statusHeight = 24;
    static constexpr int widthWithoutEditor = 520;
    static constexpr int heightWithoutEditor = 160;

    StandaloneWindowContent();
    ~StandaloneWindowContent() override;

    /** Installs the editor (owned) and sizes this content to fit it and the status strip. */
    void SetEditor(std::unique_ptr<juce::Component> newEditor);

    /** Removes and deletes the editor, keeping this content's size. */
    void RemoveEditor();

    [[nodiscard]] juce::Component* GetEditor() const noexcept { return editor.get(); }

    /** The first line says what is wrong or running; the editor-less view shows it large. */
    void SetStatus(const juce::String& text);
    [[nodiscard]] juce::String GetStatus() const { return status.getText(); }

    void resized() override;
    void paint(juce::Graphics& g) override;

private:
    std::unique_ptr<juce::Component> editor;
    juce::Label status;
};

} // namespace qel
