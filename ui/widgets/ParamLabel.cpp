/*
 * Shows one parameter as text and writes typed text back to the element. Engine changes arrive in
 * the typed handlers, which ask the formatter, or without one the parameter's description, for the
 * text and pass it to Show. Edits run the other way, from textWasEdited through WriteTyped to the
 * element's deferred setters. For syncable floats the label also follows the sync switch, and
 * syncState and lastFloatValue together let it convert the shown value once per flip.
 */
#include "ui/widgets/ParamLabel.h"

#include "engine/element/Element.h"
#include "engine/element/ProcessingElement.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "ui/widgets/NoteValueScale.h"
#include "ui/widgets/ParamValueFormatter.h"

namespace qel
{

namespace param_label
{
// Parses text with the description of kind T and writes it deferred; false when not applied.
template <typename T>
bool WriteTyped(Element& element, unsigned id, const String& text)
{
    const auto* d = ParameterRegistry::GetInstance().Find<T>(id);
    // Value-initialised because one template serves numbers, bool and String alike.
    T value {};
    if (d == nullptr || ! d->TextToValue(&element, text, value))
        return false;
    // Out-of-range numbers are refused, not clamped: with limits 0 to 10, "12" returns false and
    // the caller restores the old text. Parameters without the Bounded flag skip this test.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, int>)
        if (d->HasFlag(ParameterFlags::Bounded) && (value < d->GetMin() || value > d->GetMax()))
            return false;

    if constexpr (std::is_same_v<T, float>)
        element.SetFloatParameterDeferred(id, value, true);
    else if constexpr (std::is_same_v<T, int>)
        element.SetIntParameterDeferred(id, value, true);
    else if constexpr (std::is_same_v<T, bool>)
        element.SetBoolParameterDeferred(id, value, true);
    else
        element.SetStringParameterDeferred(id, value, true);
    // True means the value was handed to the setter; whatever the element then does with it is not
    // reported here.
    return true;
}

// Gives an empty string when the registry has no description of this kind for the id.
template <typename T>
String DescriptionText(const Element* element, unsigned id, const T& value)
{
    const auto* d = ParameterRegistry::GetInstance().Find<T>(id);
    return d != nullptr ? d->ValueToText(element, value) : String();
}
} // namespace param_label

ParamLabel::ParamLabel(EngineProxy* proxy) : juce::Label("ParamLabel"), SimpleElementParameterView(proxy) {}

ParamLabel::ParamLabel(EngineProxy* proxy, const String& path, unsigned parameterIndex) : ParamLabel(proxy)
{
    // Runs after the delegated constructor, so the members that binding may touch already exist.
    SetParameter(path, parameterIndex);
}

ParamLabel::~ParamLabel()
{
    // Listeners go while the members are still alive, so no late change can reach a handler that
    // reads a destroyed formatter.
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ParamLabel::setValueFormatter(ParamValueFormatter* newFormatter)
{
    formatter.reset(newFormatter);
    if (GetElement() != nullptr)
        RefreshValue();
}

void ParamLabel::setTextWhenUnbound(const juce::String& text)
{
    textWhenUnbound = text;
    if (GetElement() == nullptr)
        setText(text, juce::dontSendNotification);
}

void ParamLabel::Show(const String& text)
{
    setText(text.ToJuce(), juce::dontSendNotification);
}

void ParamLabel::ElementChanged(const ElementChange& change)
{
    // The base class goes first because the binding read by GetElement below has to be the new
    // one.
    SimpleElementParameterView::ElementChanged(change);
    if (GetElement() != nullptr)
        RefreshValue();
    else
        setText(textWhenUnbound, juce::dontSendNotification);
}

void ParamLabel::SetParameter(const String& newPath, unsigned newIndex)
{
    const unsigned syncId = ProcessingElement::GetSyncToHostParameterId();
    // Must precede the base call, after which GetPath and GetParameterIndex describe the new
    // binding and the old switch listener could no longer be found.
    if (! GetPath().IsEmpty() && NoteValueScale::IsSyncableFloat(GetParameterIndex()))
        RemoveParameterListener(GetPath(), syncId);
    SimpleElementParameterView::SetParameter(newPath, newIndex);
    if (! NoteValueScale::IsSyncableFloat(newIndex))
        return;
    AddParameterListener(newPath, syncId);
    if (Element* element = GetElement())
    {
        ParameterChanged(newPath, *element, syncId);
        // With syncState still empty, a first switch report counts as a flip and shows a converted
        // lastFloatValue; refreshing afterwards puts the element's own value back.
        RefreshValue();
    }
}

void ParamLabel::FloatParameterChanged(const ParameterChange<float>& c)
{
    // Reads the switch afresh because a converted float may arrive before the switch's own notice.
    // That notice then counts as repeated and the value is not converted a second time.
    if (syncState.has_value())
        if (const Element* element = GetElement())
            syncState = element->GetBoolParameter(ProcessingElement::GetSyncToHostParameterId());
    lastFloatValue = c.value;
    Show(formatter != nullptr ? formatter->FloatToText(GetElement(), c.value)
                              : param_label::DescriptionText(GetElement(), c.id, c.value));
}

void ParamLabel::IntParameterChanged(const ParameterChange<int>& c)
{
    Show(formatter != nullptr ? formatter->IntToText(GetElement(), c.value)
                              : param_label::DescriptionText(GetElement(), c.id, c.value));
}

void ParamLabel::BoolParameterChanged(const ParameterChange<bool>& c)
{
    const unsigned syncId = ProcessingElement::GetSyncToHostParameterId();
    if (c.id == syncId && GetParameterId() != syncId)
    {
        // An empty syncState is never a repeat, so the first report goes through the conversion
        // below.
        const bool repeated = syncState.has_value() && *syncState == c.value;
        syncState = c.value;
        if (! repeated)
            if (const auto* d = ParameterRegistry::GetInstance().FindFloat(GetParameterId()))
            {
                // Display only: the engine's own change notice follows and is shown in turn.
                const float converted =
                    NoteValueScale::ConvertForSwitch(lastFloatValue, d->GetUnit(), NoteValueScale::EngineTempo(engineProxy),
                                                     c.value, d->GetMin(), d->GetMax());
                FloatParameterChanged({ c.path, GetParameterId(), converted, 0 });
            }
    }
    // Stops a switch report here, so that its on or off text does not replace the float's text.
    if (c.id != GetParameterId())
        return;
    Show(formatter != nullptr ? formatter->BoolToText(GetElement(), c.value)
                              : param_label::DescriptionText(GetElement(), c.id, c.value));
}

void ParamLabel::StringParameterChanged(const ParameterChange<String>& c)
{
    Show(formatter != nullptr ? formatter->StringToText(GetElement(), c.value)
                              : param_label::DescriptionText(GetElement(), c.id, c.value));
}

void ParamLabel::textWasEdited()
{
    juce::Label::textWasEdited();
    Element* element = GetElement();
    if (element == nullptr)
        return;

    const String text(getText());
    const unsigned id = GetParameterId();
    bool written = false;
    switch (GetValueType())
    {
        case kindFloat: written = param_label::WriteTyped<float>(*element, id, text); break;
        case kindInt: written = param_label::WriteTyped<int>(*element, id, text); break;
        case kindBool: written = param_label::WriteTyped<bool>(*element, id, text); break;
        case kindString: written = param_label::WriteTyped<String>(*element, id, text); break;
        default: break;
    }
    // Covers failed parsing, a missing description, an out-of-range number and an unhandled kind
    // alike: the typed text gives way to the current value.
    if (! written)
        RefreshValue();
}

} // namespace qel
