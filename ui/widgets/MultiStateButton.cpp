/*
 * Keeps a list of texts with a current index and ties that index to an int parameter. Clicks and
 * parameter changes both end in setState, which updates the button text and repaints. The bound
 * button rebuilds its states whenever its element changes, since the range and the value texts
 * come from there. After that, minimum + state is the rule in both directions: incoming values are
 * shifted down to a state, and clicks are shifted up and written to the element.
 */
#include "ui/widgets/MultiStateButton.h"

#include <algorithm>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

MultiStateButton::MultiStateButton() : juce::Button({}) {}

bool MultiStateButton::addState(const juce::String& text)
{
    if (states.size() >= maxStates)
        return false;
    states.push_back(text);
    // Only the text has to follow here: while the list is empty currentState is 0, so the first
    // state is already the current one.
    if (states.size() == 1)
        setButtonText(text);
    repaint();
    return true;
}

void MultiStateButton::clearStates()
{
    states.clear();
    currentState = 0;
    repaint();
}

void MultiStateButton::setState(unsigned index)
{
    if (states.empty())
        currentState = 0;
    else
    {
        // The modulo keeps states[currentState] in range for whatever index comes in: with 3
        // states, index 7 selects state 1.
        currentState = index % static_cast<unsigned>(states.size());
        setButtonText(states[currentState]);
    }
    repaint();
}

void MultiStateButton::setImage(const juce::Image& strip)
{
    image = strip;
    repaint();
}

void MultiStateButton::clicked(const juce::ModifierKeys&)
{
    if (states.empty())
        return;
    setState((currentState + 1) % static_cast<unsigned>(states.size()));
}

void MultiStateButton::paintButton(juce::Graphics& g, bool isHighlighted, bool isDown)
{
    if (states.empty())
        return;
    if (image.isValid())
    {
        // Integer division ignores leftover rows: a strip 100 pixels high with 3 states has frames
        // of 33, and state 2 starts at row 66. A strip with fewer rows than states gives frame 0,
        // and then nothing is drawn, not even the text.
        const int frame = image.getHeight() / static_cast<int>(states.size());
        if (frame > 0)
            g.drawImage(image, 0, 0, getWidth(), getHeight(), 0, static_cast<int>(currentState) * frame, image.getWidth(), frame);
        return;
    }
    auto& lf = getLookAndFeel();
    lf.drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), isHighlighted, isDown);
    juce::Font font(14.0f);
    if (auto* engineLook = dynamic_cast<QelLookAndFeel*>(&lf))
        font = engineLook->getDefaultFont();
    g.setFont(font.withHeight(static_cast<float>(juce::roundToInt(font.getHeight() * 0.6f))));
    g.setColour(findColour(juce::TextButton::textColourOffId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    // For an 80 by 24 button and a font height of 14, yIndent is 4, cornerSize 12, fontHeight 8
    // and leftIndent min(8, 2 + 6) = 8, which leaves 64 by 16 for the text.
    const int yIndent = std::min(4, juce::roundToInt(getHeight() * 0.3f));
    const int cornerSize = std::min(getWidth(), getHeight()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / 2);
    g.drawFittedText(getButtonText(), leftIndent, yIndent, getWidth() - 2 * leftIndent, getHeight() - 2 * yIndent,
                     juce::Justification::centred, 2);
}

ParamMultiStateButton::ParamMultiStateButton(EngineProxy* proxy, const String& path, unsigned parameterIndex)
    : SimpleElementParameterView(proxy)
{
    setName("ParamMultiStateButton");
    // Comes before SetParameter because ElementChanged enables the button; in the other order this
    // line could undo that.
    setEnabled(false);
    SetParameter(path, parameterIndex);
}

void ParamMultiStateButton::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    Element* element = GetElement();
    if (element == nullptr)
    {
        setEnabled(false);
        return;
    }
    setEnabled(true);
    setVisible(true);
    if (GetValueType() == kindInt)
    {
        if (const auto* d = ParameterRegistry::GetInstance().FindInt(GetParameterId()))
        {
            if (getTooltip().isEmpty())
                setTooltip(d->GetDisplayName().ToJuce());
            // The old states go first, so that a rebind never mixes the texts of two parameters. A
            // range of -2 to 2 then gives 5 states, with state 0 standing for -2.
            clearStates();
            minimum = d->GetMin();
            if (d->GetMax() >= d->GetMin())
            {
                // Counted in 64 bits: the full int range has more values than an int holds.
                const auto count = std::min<long long>(static_cast<long long>(d->GetMax()) - d->GetMin() + 1,
                                                       static_cast<long long>(maxStates));
                for (long long k = 0; k < count; ++k)
                    addState(d->ValueToText(element, static_cast<int>(minimum + k)).ToJuce());
            }
        }
    }
    else if (GetValueType() == kindBool)
    {
        if (const auto* d = ParameterRegistry::GetInstance().FindBool(GetParameterId()); d != nullptr && getTooltip().isEmpty())
            setTooltip(d->GetDisplayName().ToJuce());
    }
    // Last, because turning a value into a state needs the new minimum and the new state list.
    RefreshValue();
}

void ParamMultiStateButton::IntParameterChanged(const ParameterChange<int>& change)
{
    if (isMouseButtonDown())
        return;
    // Widened before subtracting, since a large value minus a negative minimum can exceed an int.
    // With minimum -2, value 1 selects state 3; a value below the minimum leaves the state as it
    // is.
    const long long state = static_cast<long long>(change.value) - minimum;
    if (state >= 0)
        setState(static_cast<unsigned>(std::min<long long>(state, static_cast<long long>(maxStates))));
}

void ParamMultiStateButton::clicked(const juce::ModifierKeys& modifiers)
{
    // The base class advances first, so getState() below already returns the new state.
    MultiStateButton::clicked(modifiers);
    if (Element* element = GetElement(); element != nullptr && GetValueType() == kindInt)
        element->SetIntParameterDeferred(GetParameterId(), minimum + static_cast<int>(getState()), true);
}

} // namespace qel
