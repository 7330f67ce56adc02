#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::ScriptUI
{

/** The editor of a script table: an array of values drawn as vertical bars that the user draws
    over with the pointer. Values are clamped to the range and rounded in integer mode; drawing
    goes through ScriptUILnF::drawMultiSlider when the look-and-feel in force is the script one.

    Thread safety: message thread. */
class TableEditor : public juce::Component
{
public:
    TableEditor();

    /** Resizes the array (new bars take the reset value); nothing when unchanged. */
    void setNumValues(int count);
    [[nodiscard]] int getNumValues() const noexcept { return static_cast<int>(values.size()); }

    /** Range, integer mode and the value "reset" gives every bar. */
    void setRange(double minimum, double maximum, bool integerMode, double resetValue);
    [[nodiscard]] double getMinimum() const noexcept { return rangeMin; }
    [[nodiscard]] double getMaximum() const noexcept { return rangeMax; }
    [[nodiscard]] bool isIntegerMode() const noexcept { return integer; }

    /** Ignores an index out of range; clamps (and rounds in integer mode). With notify, a changed
        value calls onValueChanged with the index. */
    void setValue(int index, bool notify, double value);
    /** The value at index, 0 out of range. */
    [[nodiscard]] double getValue(int index) const noexcept;
    /** Every bar back to the reset value, each change notified. */
    void resetAllValues();

    /** (value - min) / (max - min), 0 when the range is empty. */
    [[nodiscard]] double valueToProportion(double value) const noexcept;
    /** height x (1 - proportion). */
    [[nodiscard]] float valueToY(double value) const noexcept;

    void setPopupDisplayEnabled(bool enabled);
    [[nodiscard]] bool isPopupDisplayEnabled() const noexcept { return popupDisplay; }
    /** The bar under edit and its value, while the user edits (for the value popup). */
    [[nodiscard]] std::optional<int> getCurrentIndex() const noexcept { return editIndex; }
    [[nodiscard]] std::optional<double> getCurrentValue() const noexcept { return editValue; }

    /** Called after the user changed the bar at an index (message thread). */
    std::function<void(int index, double value)> onValueChanged;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

private:
    void EditAt(juce::Point<float> position);

    std::vector<double> values;
    double rangeMin = 0.0;
    double rangeMax = 1.0;
    double reset = 0.0;
    bool integer = false;
    bool popupDisplay = false;
    std::optional<int> editIndex;
    std::optional<double> editValue;
};

} // namespace qel::ScriptUI
