/*
 * Edits an array of numbers drawn as vertical bars. Strokes, wheel, reset menu and text entry all
 * end in setValue, which constrains, stores, repaints and notifies. currentIndex and currentValue
 * carry the last bar and value from one drag event to the next, and also serve the hover display.
 * Drawing is left to QelLookAndFeel, which reads the state back through the public getters.
 */
#include "ui/widgets/MultiSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/views/MenuRunner.h"
#include "ui/widgets/EditorModifiers.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{
namespace
{

/** A text editor that asks touch devices for the numeric keypad. */
class NumericalEntry : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;
    VirtualKeyboardType getKeyboardType() override { return numericKeyboard; }
};

} // namespace

MultiSlider::MultiSlider() : juce::Component("MultiSlider") {}

MultiSlider::~MultiSlider()
{
    CloseEditor(false);
}

// Stored values are not touched; each is fitted to the new range only when setValue next writes
// it.
void MultiSlider::setRange(std::pair<double, double> range, bool isInteger, double reset)
{
    minimum = range.first;
    maximum = range.second;
    integer = isInteger;
    resetValue = reset;
    repaint();
}

void MultiSlider::setNumValues(unsigned n)
{
    if (n == values.size())
        return;
    // Added bars start at 0.0 and no change is reported for them.
    values.resize(n, 0.0);
    resized();
    repaint();
}

double MultiSlider::Constrain(double value) const noexcept
{
    // The bounds are sorted because the range may be given in reverse and std::clamp requires the
    // lower one first.
    double v = std::clamp(value, std::min(minimum, maximum), std::max(minimum, maximum));
    // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2.
    if (integer)
        v = std::floor(v + 0.5);
    return v;
}

void MultiSlider::setValue(unsigned index, double value, bool notify)
{
    if (index >= values.size() || ! std::isfinite(value))
        return;
    const double v = Constrain(value);
    // Compared after constraining, so dragging on beyond the end of the range sends no further
    // notifications.
    if (v == values[index])
        return;
    // Stored before notifying, so listeners that call getValue see the new number.
    values[index] = v;
    repaint();
    if (notify)
    {
        valueChanged(index);
        valueChangedSignal(this, index);
    }
}

// Pixels count down from the top: with the default mapping, a proportion of 0.25 at height 200
// gives y 150.
float MultiSlider::valueToY(double value) const
{
    return static_cast<float>(getHeight() - valueToProportion(value) * getHeight());
}

// With 8 bars over 400 pixels, x 125 gives 2.5 and so bar 2. The clamp comes before the cast, so a
// stroke leaving the component stays on the first or last bar: x -10 gives bar 0 and x 400 gives
// bar 7.
unsigned MultiSlider::BarAt(float x) const noexcept
{
    if (values.empty() || getWidth() == 0)
        return 0;
    const float n = static_cast<float>(values.size());
    const float i = std::floor(n * x / static_cast<float>(getWidth()));
    return static_cast<unsigned>(std::clamp(i, 0.0f, n - 1.0f));
}

void MultiSlider::mouseMove(const juce::MouseEvent& e)
{
    if (! isEnabled() || ! showPopupDisplay || values.empty())
        return;
    const unsigned i = BarAt(e.position.x);
    if (! currentIndex || *currentIndex != i)
    {
        currentIndex = i;
        currentValue = getValue(i);
        repaint();
    }
}

void MultiSlider::mouseExit(const juce::MouseEvent&)
{
    if (! isEnabled() || ! showPopupDisplay)
        return;
    currentIndex.reset();
    currentValue.reset();
    repaint();
}

void MultiSlider::mouseDown(const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;
    if (IsEditorPopupClick(e.mods))
        ShowResetMenu();
    else
        mouseDrag(e);
}

void MultiSlider::mouseDrag(const juce::MouseEvent& e)
{
    // An open text editor blocks strokes, so the bars do not change under the number being typed.
    if (! isEnabled() || editor != nullptr || IsEditorPopupClick(e.mods) || values.empty() || getHeight() <= 0)
        return;
    const unsigned i = BarAt(e.position.x);
    const unsigned p = currentIndex.value_or(i);
    if (e.mods.isCtrlDown() || e.mods.isCommandDown())
    {
        if (lastDragY && currentIndex && i == p && currentValue && getWidth() > 0)
        {
            // Moving up 20 pixels in a slider 200 pixels wide adds 0.01 of the range.
            const double d = (e.y - *lastDragY) * -0.1 / getWidth();
            const double proportion = std::clamp(valueToProportion(*currentValue) + d, 0.0, 1.0);
            // currentValue keeps the unrounded result while setValue rounds what it stores, so in
            // integer mode small movements add up until they reach the next whole number.
            currentValue = proportionToValue(proportion);
            setValue(i, *currentValue, true);
        }
        else
        {
            // With no bar current, or after moving to another bar, the event only loads that bar's
            // value as the new base and changes nothing.
            currentValue = getValue(i);
        }
        lastDragY = e.y;
    }
    else
    {
        const double v = proportionToValue(1.0 - static_cast<double>(e.position.y) / getHeight());
        // Subtracted in whichever order is not negative, since unsigned values would wrap.
        const unsigned distance = i >= p ? i - p : p - i;
        const int direction = i >= p ? 1 : -1;
        const double start = currentValue.value_or(v);
        // Fills bars the pointer jumped over: from bar 2 at 0.2 to bar 5 at 0.8 the step is 0.2,
        // so bars 2 to 5 get 0.2, 0.4, 0.6 and 0.8. The i != p test also prevents a division by
        // zero.
        const double step = currentValue && i != p ? (v - *currentValue) / distance : 0.0;
        for (unsigned k = 0; k <= distance; ++k)
        {
            const auto bar = static_cast<unsigned>(static_cast<int>(p) + static_cast<int>(k) * direction);
            setValue(bar, e.mods.isAltDown() ? resetValue : start + k * step, true);
        }
        currentValue = Constrain(v);
    }
    currentIndex = i;
}

void MultiSlider::mouseUp(const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    currentIndex.reset();
    currentValue.reset();
    if (showPopupDisplay)
        repaint();
    mouseUpSignal();
}

void MultiSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel is ignored while a button is held, so it cannot interfere with a stroke. Events
    // not used here go to the base class, which passes them to the parent, so an enclosing
    // viewport can still scroll.
    if (isEnabled() && minimum <= maximum && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        && wheel.deltaY != 0.0f && ! values.empty())
    {
        const unsigned i = BarAt(e.position.x);
        // On a range of 0 to 10, a deltaY of 0.5 moves 5 to 5.75, which integer mode stores as 6.
        const double proportion = std::clamp(valueToProportion(getValue(i)) + 0.15 * wheel.deltaY, 0.0, 1.0);
        setValue(i, proportionToValue(proportion), true);
        return;
    }
    juce::Component::mouseWheelMove(e, wheel);
}

void MultiSlider::ShowResetMenu()
{
    juce::PopupMenu menu;
    menu.addItem(1, "Reset all values");
    // The slider may be deleted while the menu is open, so it is checked before any member is
    // used.
    juce::Component::SafePointer<MultiSlider> safe(this);
    if (RunMenu(menu, *this) == 1 && safe != nullptr)
        for (unsigned i = 0; i < values.size(); ++i)
            setValue(i, resetValue, true);
}

void MultiSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (! isEnabled() || values.empty())
        return;
    const unsigned i = BarAt(e.mouseDownPosition.x);
    currentIndex = i;
    CloseEditor(false);
    editor = std::make_unique<NumericalEntry>("EditTextBox");
    // Kept apart from currentIndex, which hovering can change while the number is being typed.
    editorIndex = i;
    editor->addListener(this);
    editor->setMultiLine(false, true);
    editor->setSelectAllWhenFocused(true);
    auto* parent = juce::Component::getCurrentlyModalComponent();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    parent->addAndMakeVisible(*editor);
    editor->setText(juce::String(static_cast<float>(getValue(i)), 2), true);
    const int barWidth = getWidth() / static_cast<int>(values.size());
    const int width = std::max(40, barWidth);
    const int height = juce::roundToInt(editor->getFont().getHeight());
    // The middle of the bar: bar 2 of 8 over 400 pixels gives 100 + 25 = 125.
    const juce::Point<int> centre(static_cast<int>(static_cast<double>(i) * getWidth() / values.size()) + barWidth / 2,
                                  getHeight() / 2);
    const auto at = parent->getLocalPoint(this, centre);
    editor->setBounds(at.x - width / 2, at.y - height / 2, width, height);
    editor->grabKeyboardFocus();
}

void MultiSlider::CloseEditor(bool apply)
{
    if (editor == nullptr)
        return;
    // The member is emptied first, so a nested call, for example from a listener that setValue
    // notifies, finds no editor and returns. The shared_ptr below is there because callAsync needs
    // a copyable function.
    auto closing = std::move(editor);
    closing->removeListener(this);
    if (apply)
        setValue(editorIndex, closing->getText().getFloatValue(), true);
    currentIndex.reset();
    // Deleted after the listener call that closed it has returned.
    juce::MessageManager::callAsync([doomed = std::shared_ptr<juce::TextEditor>(std::move(closing))] {});
}

void MultiSlider::textEditorReturnKeyPressed(juce::TextEditor&)
{
    CloseEditor(true);
}

void MultiSlider::textEditorFocusLost(juce::TextEditor&)
{
    // Unlike Escape, clicking elsewhere applies the typed number.
    CloseEditor(true);
}

void MultiSlider::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    CloseEditor(false);
}

void MultiSlider::inputAttemptWhenModal()
{
    CloseEditor(false);
}

void MultiSlider::paint(juce::Graphics& g)
{
    if (auto* look = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
    {
        look->drawMultiSlider(g, *this, getWidth(), getHeight());
        return;
    }
    // Under a look that is not the engine's, the engine's drawing all the same.
    const juce::SharedResourcePointer<QelLookAndFeel> engineLook;
    engineLook->drawMultiSlider(g, *this, getWidth(), getHeight());
}

} // namespace qel
