/*
 * Keeps a toggle button and a Boolean parameter in step: parameter changes set the toggle state
 * silently, and clicks send the new state to the element.
 */
#include "scriptui/ParamOnOffButton.h"

#include "engine/element/Element.h"

namespace qel::ScriptUI
{

ParamOnOffButton::ParamOnOffButton(EngineProxy& proxy, const String& path, unsigned parameterId)
    : qel::Button(juce::String(), juce::String()), SimpleElementParameterView(&proxy)
{
    setClickingTogglesState(true);
    // Disabled before SetParameter, so that an ElementChanged that enables the button is not
    // undone afterwards.
    setEnabled(false);
    SetParameter(path, parameterId);
}

ParamOnOffButton::~ParamOnOffButton()
{
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ParamOnOffButton::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    setEnabled(GetElement() != nullptr && GetValueType() == kindBool);
    if (GetElement() != nullptr)
        RefreshValue();
}

void ParamOnOffButton::BoolParameterChanged(const ParameterChange<bool>& change)
{
    // Without a notification clicked() does not run, so a value coming from the parameter is not
    // written back to it.
    setToggleState(change.value, juce::dontSendNotification);
}

void ParamOnOffButton::clicked()
{
    // The button has already flipped its state when this runs, so getToggleState() is the new
    // value.
    if (Element* element = GetElement(); element != nullptr && GetValueType() == kindBool)
        element->SetBoolParameterDeferred(GetParameterId(), getToggleState(), true);
}

} // namespace qel::ScriptUI
