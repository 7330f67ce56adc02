#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/SignalN.h"

namespace qel
{

/** An array of numbers shown as equal vertical bars sharing one range. Drawing across the bars
    sets several values in one stroke (skipped bars interpolated), Ctrl/Command drags one bar
    finely, Alt resets the bars under the stroke, the wheel steps a bar by 0.15 of the range, a
    double click types an exact value and the popup menu resets every bar. Not bound to a
    parameter: edits are reported through valueChanged and valueChangedSignal.

    Thread safety: message thread only. */
class MultiSlider : public juce::Component, public juce::TextEditor::Listener, public juce::SettableTooltipClient
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x20015000,
        barColourId = 0x20015001,
        popupBackgroundColourId = 0x20015002,
        popupTextColourId = 0x20015003,
    };

    MultiSlider();
    ~MultiSlider() override;

    /** (this, index) after every notified change of one value. */
    SignalN<dummy_mutex, MultiSlider*, unsigned> valueChangedSignal;
    /** At every mouse-up while enabled. */
    SignalN<dummy_mutex> mouseUpSignal;

    void setRange(std::pair<double, double> range, bool integer, double resetValue);
    [[nodiscard]] std::pair<double, double> getRange() const noexcept { return { minimum, maximum }; }
    void setNumValues(unsigned n);
    [[nodiscard]] unsigned getNumValues() const noexcept { return static_cast<unsigned>(values.size()); }
    [[nodiscard]] double getValue(unsigned index) const noexcept { return index < values.size() ? values[index] : 0.0; }
    void setValue(unsigned index, double value, bool notify);

    virtual double proportionToValue(double proportion) const { return minimum + (maximum - minimum) * proportion; }
    virtual double valueToProportion(double value) const
    {
        return minimum == maximum ? 0.0 : (value - minimum) / (maximum - minimum);
    }
    [[nodiscard]] float valueToY(double value) const;

    // What the look-and-feel reads while drawing.
    [[nodiscard]] bool isInteger() const noexcept { return integer; }
    /** The bar being edited or hovered, with its value. */
    [[nodiscard]] std::optional<unsigned> getCurrentIndex() const noexcept { return currentIndex; }
    [[nodiscard]] std::optional<double> getCurrentValue() const noexcept { return currentValue; }

    [[nodiscard]] juce::TextEditor* GetTextEditor() const noexcept { return editor.get(); }

    bool showPopupDisplay = false;
    int highlightedIndex = -1;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override {}
    void inputAttemptWhenModal() override;

    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;

protected:
    /** Called before valueChangedSignal; empty here. */
    virtual void valueChanged(unsigned index) { (void) index; }

private:
    [[nodiscard]] unsigned BarAt(float x) const noexcept;
    [[nodiscard]] double Constrain(double value) const noexcept;
    void ShowResetMenu();
    void CloseEditor(bool apply);

    double minimum = 0.0;
    double maximum = 1.0;
    double resetValue = 0.0;
    bool integer = false;
    std::vector<double> values;
    std::optional<unsigned> currentIndex;
    std::optional<double> currentValue;
    std::optional<int> lastDragY;
    std::unique_ptr<juce::TextEditor> editor;
    unsigned editorIndex = 0;
};

} // namespace qel
