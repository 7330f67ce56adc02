/*
 * Connects a toggle button to a parameter of float, int or bool kind. Changes from the element
 * pass through ShowValue, which sets the toggle silently; a click takes the opposite path and
 * writes the value that belongs to the new toggle state. The mouse handlers wrap that write in a
 * gesture, and divert menu clicks before they can reach the button.
 */
#include "ui/widgets/ParamButton.h"

#include "engine/element/Element.h"
#include "engine/parameters/ParameterDescription.h"
#include "ui/views/WidgetGestures.h"

namespace qel
{

ParamButton::ParamButton(EngineProxy* proxy, const String& path, unsigned parameterIndex)
    : Button({}, {}), SimpleElementParameterView(proxy)
{
    // The toggle has therefore already flipped when clicked() runs, and clicked() only has to read
    // it.
    setClickingTogglesState(true);
    setName("ParamButton");
    setEnabled(false);
    SetParameter(path, parameterIndex);
}

ParamButton::~ParamButton()
{
    // Closed first, as the panel was opened on this button. The listeners go while the overrides
    // of this class can still be called.
    learnPanel.Close();
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ParamButton::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    if (GetElement() == nullptr)
    {
        setEnabled(false);
        return;
    }
    setEnabled(true);
    if (const ParameterDescriptionBase* d = LearnPanelHolder::FindDescription(GetValueType(), GetParameterId()))
    {
        // A tooltip that is already set is kept.
        if (getTooltip().isEmpty())
            setTooltip(d->GetDisplayName().ToJuce());
        deferredWrites = LearnPanelHolder::WritesDeferred(GetValueType(), GetParameterId());
    }
    RefreshValue();
}

template <typename T>
void ParamButton::ShowValue(const ParameterChange<T>& change, const OffOn<T>& values)
{
    // While the button is held, an incoming change must not move the toggle that the release is
    // about to flip.
    if (isMouseButtonDown() || change.id != GetParameterId())
        return;
    // Any value other than the on value shows as off: with int values 2 and 5, both 2 and 3 leave
    // the toggle off. Without dontSendNotification the change would come back as a click and be
    // written again.
    setToggleState(change.value == values.on, juce::dontSendNotification);
}

void ParamButton::BoolParameterChanged(const ParameterChange<bool>& change)
{
    ShowValue(change, boolValues);
}

void ParamButton::IntParameterChanged(const ParameterChange<int>& change)
{
    ShowValue(change, intValues);
}

void ParamButton::FloatParameterChanged(const ParameterChange<float>& change)
{
    ShowValue(change, floatValues);
}

void ParamButton::clicked()
{
    Element* element = GetElement();
    if (element == nullptr)
        return;
    const bool on = getToggleState();
    const unsigned id = GetParameterId();
    switch (GetValueType())
    {
        case kindFloat:
            element->SetFloatParameterDeferred(id, on ? floatValues.on : floatValues.off, deferredWrites);
            break;
        case kindInt: element->SetIntParameterDeferred(id, on ? intValues.on : intValues.off, deferredWrites); break;
        case kindBool: element->SetBoolParameterDeferred(id, on ? boolValues.on : boolValues.off, deferredWrites); break;
        default: break;
    }
}

void ParamButton::mouseDown(const juce::MouseEvent& e)
{
    const WidgetGesture gesture = ClassifyPress(e.mods);
    if (gesture == WidgetGesture::ContextMenu || gesture == WidgetGesture::ModulationMenu)
    {
        // Never reaches the button: a secondary click does not toggle.
        if (GetElement() != nullptr && ! GetPath().IsEmpty()
            && LearnPanelHolder::IsLearnable(GetValueType(), GetParameterId()))
            learnPanel.Open(*this, *engineProxy, GetPath(), GetParameterId(),
                            gesture == WidgetGesture::ModulationMenu);
        return;
    }
    // The start is sent before the base class sees the press, and the flag keeps a second press
    // from starting another gesture.
    if (Element* element = GetElement(); element != nullptr && ! gestureActive)
    {
        gestureActive = true;
        engineProxy->gestureStarted.Emit(*element, GetParameterId());
    }
    Button::mouseDown(e);
}

void ParamButton::mouseUp(const juce::MouseEvent& e)
{
    Button::mouseUp(e); // the click, and so the write, happens here
    // The end is sent even when the release produced no click, so a started gesture is not left
    // open. After a menu click the flag is false and nothing is sent.
    if (Element* element = GetElement(); element != nullptr && gestureActive)
    {
        gestureActive = false;
        engineProxy->gestureEnded.Emit(*element, GetParameterId());
    }
}

void ParamButton::paintOverChildren(juce::Graphics& g)
{
    if (! isEnabled() && dimWhenDisabled)
        g.fillAll(juce::Colour(0xff808080).withAlpha(0.5f));
}

} // namespace qel
