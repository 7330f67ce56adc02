/*
 * Keeps a row of numbers and turns pointer positions into changes to them. A press or drag goes
 * through EditAt to setValue, which limits, stores, repaints and notifies; painting maps the
 * stored values back to pixel heights. The limits given to setRange serve both directions, so
 * drawing and editing agree on where a value lies.
 */
#include "scriptui/TableEditor.h"

#include <algorithm>
#include <cmath>

#include "scriptui/ScriptUILnF.h"

namespace qel::ScriptUI
{

TableEditor::TableEditor()
{
    setOpaque(false);
}

void TableEditor::setNumValues(int count)
{
    count = std::max(0, count);
    if (count == getNumValues())
        return;
    values.resize(static_cast<size_t>(count), reset);
    repaint();
}

void TableEditor::setRange(double minimum, double maximum, bool integerMode, double resetValue)
{
    rangeMin = minimum;
    rangeMax = maximum;
    integer = integerMode;
    reset = resetValue;
    repaint();
}

void TableEditor::setValue(int index, bool notify, double value)
{
    if (index < 0 || index >= getNumValues())
        return;
    // Clamp so that a NaN lands on the maximum, as the widgets' own clamps do.
    if (value < rangeMin)
        value = rangeMin;
    else if (! (value <= rangeMax))
        value = rangeMax;
    if (integer)
        value = std::round(value);
    double& stored = values[static_cast<size_t>(index)];
    // An unchanged value ends here, so a drag that stays at one level of a bar does not notify
    // again.
    if (stored == value)
        return;
    stored = value;
    repaint();
    // Called last, since a listener may read the whole editor back and must find the new value in
    // it.
    if (notify && onValueChanged)
        onValueChanged(index, value);
}

double TableEditor::getValue(int index) const noexcept
{
    return index >= 0 && index < getNumValues() ? values[static_cast<size_t>(index)] : 0.0;
}

void TableEditor::resetAllValues()
{
    for (int i = 0; i < getNumValues(); ++i)
        setValue(i, true, reset);
}

double TableEditor::valueToProportion(double value) const noexcept
{
    return rangeMax == rangeMin ? 0.0 : (value - rangeMin) / (rangeMax - rangeMin);
}

float TableEditor::valueToY(double value) const noexcept
{
    // Pixel y grows downwards, hence the 1 minus: at height 45 a proportion of 0.8 gives y 9, and
    // the bar fills the 36 pixels below.
    return static_cast<float>(getHeight() * (1.0 - valueToProportion(value)));
}

void TableEditor::setPopupDisplayEnabled(bool enabled)
{
    popupDisplay = enabled;
    repaint();
}

void TableEditor::paint(juce::Graphics& g)
{
    if (auto* lnf = dynamic_cast<ScriptUILnF*>(&getLookAndFeel()))
    {
        lnf->drawMultiSlider(g, *this, getWidth(), getHeight());
        return;
    }
    g.fillAll(findColour(0x20015000));
    g.setColour(findColour(0x20015001));
    const int n = getNumValues();
    for (int i = 0; i < n; ++i)
    {
        const float bw = static_cast<float>(getWidth()) / static_cast<float>(n);
        const float top = valueToY(getValue(i));
        g.fillRect(bw * static_cast<float>(i), top, bw, static_cast<float>(getHeight()) - top);
    }
}

void TableEditor::EditAt(juce::Point<float> position)
{
    const int n = getNumValues();
    if (n == 0 || getWidth() <= 0 || getHeight() <= 0)
        return;
    // With 10 bars over 230 pixels, x 100 gives 4.35 and so bar 4. The clamp serves drags that
    // leave the component: x 230 would give 10 and is held at bar 9.
    const int index = std::clamp(static_cast<int>(position.x * static_cast<float>(n) / static_cast<float>(getWidth())),
                                 0, n - 1);
    const double proportion = 1.0 - std::clamp(static_cast<double>(position.y) / getHeight(), 0.0, 1.0);
    editIndex = index;
    // At y 9 of 45 the proportion is 0.8; in a range of 0 to 127 that is 101.6, stored as 102 in
    // integer mode.
    setValue(index, true, rangeMin + proportion * (rangeMax - rangeMin));
    // Read back to get the clamped and rounded number, not the raw pointer value.
    editValue = getValue(index);
    repaint();
}

void TableEditor::mouseDown(const juce::MouseEvent& e)
{
    if (isEnabled())
        EditAt(e.position);
}

void TableEditor::mouseDrag(const juce::MouseEvent& e)
{
    if (isEnabled())
        EditAt(e.position);
}

void TableEditor::mouseUp(const juce::MouseEvent&)
{
    editIndex.reset();
    editValue.reset();
    repaint();
}

} // namespace qel::ScriptUI
