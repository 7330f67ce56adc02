#pragma once

#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class MultiEnvelopeViewContent;

/** The handle on one point of the envelope editor canvas: dragging moves the point in time and
    level (Shift fine, Command vertical lock, Alt horizontal lock, Shift + Command inverts absolute
    and relative edition), a double click types an exact level, a popup click opens the point's
    menu (remove, loop start, loop end) and Shift + popup click removes the point. Every edit goes
    through the canvas. Message thread only. */
class MultiEnvelopeViewHandle : public juce::Component,
                                public juce::SettableTooltipClient,
                                public juce::TextEditor::Listener
{
public:
    explicit MultiEnvelopeViewHandle(int pointIndex);
    ~MultiEnvelopeViewHandle() override;

    [[nodiscard]] int GetPointIndex() const noexcept { return pointIndex; }
    [[nodiscard]] juce::TextEditor* GetTextEditor() const noexcept { return textEditor.get(); }
    /** Where the point lies, in handle coordinates. */
    [[nodiscard]] juce::Point<float> GetPointPosition() const;

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    void inputAttemptWhenModal() override;

    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

private:
    [[nodiscard]] MultiEnvelopeViewContent* GetCanvas() const;
    void CloseEditor();

    const int pointIndex;
    juce::Path ellipse;
    juce::Path hitPath;
    std::optional<float> time0, next0, prevStart, level0, timePerPixel0;
    std::unique_ptr<juce::TextEditor> textEditor;
};

} // namespace qel
