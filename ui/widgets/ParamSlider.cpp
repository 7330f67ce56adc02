/*
 * Binds a slider to one bool, int or float parameter and translates between the parameter's
 * natural value and the slider's position. ElementChanged chooses the range first, then the typed
 * handlers set the position without notification, so that showing a value does not write it back.
 * User moves go through valueChanged to the element, while the mouse handlers bracket them with
 * gesture signals. Floats have three position scales: normalised, normalised with zero shifted to
 * natural zero, and note-value index; syncState, zeroCentred and zeroOffset must match the applied
 * range. The spinner variant adds arrow-key steps and a hit area around its text.
 */
#include "ui/widgets/ParamSlider.h"

#include <algorithm>
#include <cmath>

#include "engine/element/Element.h"
#include "engine/element/ProcessingElement.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "ui/views/WidgetGestures.h"
#include "ui/widgets/NoteValueScale.h"
#include "ui/widgets/ParamValueFormatter.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel
{

namespace param_slider
{
// This lookup and the two below can yield null, so callers test the result before using it.
const ParameterDescription<float>* FloatDescription(unsigned id)
{
    return ParameterRegistry::GetInstance().FindFloat(id);
}
const ParameterDescription<int>* IntDescription(unsigned id)
{
    return ParameterRegistry::GetInstance().FindInt(id);
}
const ParameterDescription<bool>* BoolDescription(unsigned id)
{
    return ParameterRegistry::GetInstance().FindBool(id);
}

// Closes the panel when its modal state ends, if the slider still exists.
class PanelCallback : public juce::ModalComponentManager::Callback
{
public:
    PanelCallback(ParamSlider& s, std::function<void()> close) : slider(&s), onClose(std::move(close)) {}
    void modalStateFinished(int) override
    {
        // The modal manager holds this callback and may run it after the slider is gone; the
        // SafePointer has then become null and the close function is skipped.
        if (slider != nullptr)
            onClose();
    }

private:
    juce::Component::SafePointer<ParamSlider> slider;
    std::function<void()> onClose;
};
} // namespace param_slider

ParamSlider::ParamSlider(EngineProxy& proxy, SliderStyle style) : Slider(style, true), SimpleElementParameterView(&proxy)
{
    setName("ParamSlider");
    // Stays disabled until ElementChanged finds that the bound element really has the parameter.
    setEnabled(false);
}

ParamSlider::ParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex, SliderStyle style)
    : ParamSlider(proxy, style)
{
    SetParameter(path, parameterIndex);
}

ParamSlider::~ParamSlider()
{
    // The panel is shown inside the top-level component, not inside the slider, so it is taken
    // down explicitly while the slider is still whole. Listeners follow, before the base classes
    // they report to are destroyed.
    panel.reset();
    formatter.reset();
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ParamSlider::setValueFormatter(ParamValueFormatter* newFormatter)
{
    // Deletes the previous formatter; null falls back to the description for both showing and
    // parsing.
    formatter.reset(newFormatter);
    if (GetElement() != nullptr)
        RefreshValue();
}

//==================================================================================================
// Binding and ranges.

void ParamSlider::SetParameter(const String& newPath, unsigned newIndex)
{
    const unsigned syncId = ProcessingElement::GetSyncToHostParameterId();
    // The old path and index are needed to drop the switch listener, so this comes before the base
    // call replaces them.
    if (! GetPath().IsEmpty() && NoteValueScale::IsSyncableFloat(GetParameterIndex()))
        RemoveParameterListener(GetPath(), syncId);
    SimpleElementParameterView::SetParameter(newPath, newIndex);
    if (! NoteValueScale::IsSyncableFloat(newIndex))
        return;
    AddParameterListener(newPath, syncId);
    if (Element* element = GetElement())
    {
        ParameterChanged(newPath, *element, syncId);
        // The switch state decides between normalised and note-value range, so the value is shown
        // again once that state has been taken in.
        RefreshValue();
    }
}

void ParamSlider::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    Element* element = GetElement();
    const unsigned id = GetParameterId();
    // Stays false without an element, for a kind not handled below, or when the element has no
    // such parameter; the slider is then disabled and parked.
    bool bound = false;
    if (element != nullptr)
    {
        switch (GetValueType())
        {
            case kindBool:
                if (element->GetBoolParameterInfo(id) != nullptr)
                {
                    const auto* d = param_slider::BoolDescription(id);
                    // Writes are deferred unless the description asks for immediate ones; a bool
                    // without a description is deferred too.
                    deferredWrites = d == nullptr || ! d->HasFlag(ParameterFlags::Immediate);
                    zeroCentred = false;
                    // A bool becomes a two-position slider, 0 for off and 1 for on.
                    setRange(0.0, 1.0, 1.0);
                    bound = true;
                }
                break;
            case kindInt:
                if (element->GetIntParameterInfo(id) != nullptr)
                {
                    ApplyIntRange();
                    bound = true;
                }
                break;
            case kindFloat:
                if (element->GetFloatParameterInfo(id) != nullptr)
                {
                    ApplyFloatRange();
                    bound = true;
                }
                break;
            default: break;
        }
    }

    if (bound)
    {
        setEnabled(true);
        // Comes after the range is set, since a slider limits a new value to its current range.
        RefreshValue();
        return;
    }
    setEnabled(false);
    // Parks at zero if the range contains it, otherwise at the minimum: -5 to 5 gives 0, 1 to 8
    // gives 1, and -10 to -2 gives -10.
    const double v = getMinimum() > 0.0 || getMaximum() < 0.0 ? getMinimum() : 0.0;
    setValue(v, juce::dontSendNotification);
    RefreshValueDisplays();
}

void ParamSlider::ApplyIntRange()
{
    // Cleared first because the slider may have shown a zero-centred float before, and the early
    // returns below must not leave that offset active.
    zeroCentred = false;
    const auto* d = param_slider::IntDescription(GetParameterId());
    if (d == nullptr)
        return;
    deferredWrites = ! d->HasFlag(ParameterFlags::Immediate);
    // Crossed limits describe no range, so the previous one stays.
    if (d->GetMin() > d->GetMax())
        return;
    setRange(d->GetMin(), d->GetMax(), 1.0);
    const auto style = getSliderStyle();
    // Drag distance in pixels for the full range, 40 per step within 100 to 250: a span of 1 gives
    // 100, a span of 4 gives 160, and a span of 10 would give 400 but is held at 250.
    if (style == RotaryVerticalDrag || style == RotaryHorizontalDrag)
        setMouseDragSensitivity(std::clamp((d->GetMax() - d->GetMin()) * 40, 100, 250));
}

void ParamSlider::ApplyFloatRange()
{
    zeroCentred = false;
    const auto* d = param_slider::FloatDescription(GetParameterId());
    if (d == nullptr)
        return;
    deferredWrites = ! d->HasFlag(ParameterFlags::Immediate);
    if (isShowingNoteValues())
    {
        // Positions are indexes into the note values, so the last one is size - 1 and the interval
        // is one whole entry.
        setRange(0.0, NoteValueScale::size - 1, 1.0);
        return;
    }
    if (d->GetMin() > d->GetMax())
    {
        // Without proper limits, an unbounded parameter borrows its fallback limits; if those are
        // crossed as well, the earlier range stays.
        if (! d->HasFlag(ParameterFlags::Bounded) && d->GetFallbackMin() <= d->GetFallbackMax())
            setRange(d->GetFallbackMin(), d->GetFallbackMax(), 0.0);
        return;
    }
    if (d->GetMin() < 0.0f && 0.0f < d->GetMax())
    {
        zeroCentred = true;
        float zero = 0.0f;
        // UnmapValue works in place and turns natural zero into its normalised position. For a
        // linear -10 to 30 that is 0.25, so the range becomes -0.25 to 0.75 and slider value 0
        // stands for natural 0.
        d->UnmapValue(GetElement(), zero);
        zeroOffset = zero;
        setRange(-zeroOffset, 1.0 - zeroOffset, 0.0);
    }
    else
    {
        setRange(0.0, 1.0, 0.0);
    }
}

float ParamSlider::SliderToNatural(double sliderValue) const
{
    // Undoes the zero shift before mapping, the reverse order of NaturalToSlider. With an offset
    // of 0.25, slider value 0 becomes 0.25, which MapValue turns into natural 0. Not meant for
    // note-value positions, which callers handle separately.
    float v = static_cast<float>(sliderValue) + (zeroCentred ? zeroOffset : 0.0f);
    if (const auto* d = param_slider::FloatDescription(GetParameterId()))
        d->MapValue(GetElement(), v);
    return v;
}

double ParamSlider::NaturalToSlider(float natural) const
{
    float v = natural;
    if (const auto* d = param_slider::FloatDescription(GetParameterId()))
        d->UnmapValue(GetElement(), v);
    // The offset exists in normalised units, so it can be subtracted only after UnmapValue.
    // Without a description the number passes through unmapped.
    return static_cast<double>(v - (zeroCentred ? zeroOffset : 0.0f));
}

//==================================================================================================
// Values from the element. Changes arriving while the user holds the slider are not shown.

void ParamSlider::FloatParameterChanged(const ParameterChange<float>& change)
{
    // The false argument looks at this component alone, not its children. The id test drops
    // reports for other parameters.
    if (isMouseButtonDown(false) || change.id != GetParameterId())
        return;
    lastFloatValue = change.value;
    if (syncState.has_value())
        if (const Element* element = GetElement())
        {
            // A float change can overtake the notice of the switch flip. Taking the state from the
            // element here puts the right range in place before the value is set, and makes the
            // later notice count as repeated.
            const bool on = element->GetBoolParameter(ProcessingElement::GetSyncToHostParameterId());
            if (on != *syncState)
            {
                syncState = on;
                ApplyFloatRange();
            }
        }
    // While note values are shown the incoming number is in beats, so it is looked up as an index
    // instead of being unmapped.
    if (isShowingNoteValues())
        setValue(NoteValueScale::IndexOfBeats(change.value), juce::dontSendNotification);
    else
        setValue(NaturalToSlider(change.value), juce::dontSendNotification);
    RefreshValueDisplays();
}

void ParamSlider::IntParameterChanged(const ParameterChange<int>& change)
{
    if (isMouseButtonDown(false) || change.id != GetParameterId())
        return;
    setValue(change.value, juce::dontSendNotification);
    RefreshValueDisplays();
}

void ParamSlider::BoolParameterChanged(const ParameterChange<bool>& change)
{
    const unsigned syncId = ProcessingElement::GetSyncToHostParameterId();
    // A slider bound to the switch itself skips this block and treats the change as an ordinary
    // bool.
    if (change.id == syncId && GetParameterId() != syncId)
    {
        const bool repeated = syncState.has_value() && *syncState == change.value;
        // Stored before the range is rebuilt below. FloatParameterChanged then sees no difference
        // from the element's state and does not rebuild it again.
        syncState = change.value;
        if (! repeated)
            if (const auto* d = param_slider::FloatDescription(GetParameterId()))
            {
                // Display only: the engine converts the stored value itself and notifies.
                const float converted = NoteValueScale::ConvertForSwitch(
                    lastFloatValue, d->GetUnit(), NoteValueScale::EngineTempo(engineProxy), change.value, d->GetMin(),
                    d->GetMax());
                // The range has to change before the converted value is shown: in a normalised 0
                // to 1 range, a note index above 1 would be cut to 1.
                ApplyFloatRange();
                FloatParameterChanged({ change.path, GetParameterId(), converted, 0 });
            }
    }
    // Ends the handling of a switch report, which would otherwise move a float slider to 0 or 1.
    if (isMouseButtonDown(false) || change.id != GetParameterId())
        return;
    setValue(change.value ? 1.0 : 0.0, juce::dontSendNotification);
    RefreshValueDisplays();
}

//==================================================================================================
// Writing and texts.

void ParamSlider::valueChanged()
{
    // The base class is told even when no element is bound and nothing can be written.
    Slider::valueChanged();
    Element* element = GetElement();
    if (element == nullptr)
        return;
    const unsigned id = GetParameterId();
    switch (GetValueType())
    {
        case kindBool: element->SetBoolParameterDeferred(id, getValue() != 0.0, deferredWrites); break;
        // The cast loses nothing in the int range set above, whose interval of 1 keeps positions
        // whole.
        case kindInt: element->SetIntParameterDeferred(id, static_cast<int>(getValue()), deferredWrites); break;
        case kindFloat:
            // The position is an index here, so the value written is that entry's length in beats;
            // the normalised mapping would misread it.
            if (isShowingNoteValues())
                element->SetFloatParameterDeferred(id, NoteValueScale::Beats(static_cast<int>(getValue())),
                                                   deferredWrites);
            else
                element->SetFloatParameterDeferred(id, SliderToNatural(getValue()), deferredWrites);
            break;
        default: break;
    }
}

// Receives a slider position, not a natural value, so floats are converted before a formatter or
// description sees them. An unbound slider has no text.
juce::String ParamSlider::getTextFromValue(double value)
{
    const Element* element = GetElement();
    if (element == nullptr)
        return {};
    const unsigned id = GetParameterId();
    switch (GetValueType())
    {
        case kindBool:
            if (formatter != nullptr)
                return formatter->BoolToText(element, value != 0.0).ToJuce();
            if (const auto* d = param_slider::BoolDescription(id))
                return d->ValueToText(element, value != 0.0).ToJuce();
            return {};
        case kindInt:
            if (formatter != nullptr)
                return formatter->IntToText(element, static_cast<int>(value)).ToJuce();
            if (const auto* d = param_slider::IntDescription(id))
                return d->ValueToText(element, static_cast<int>(value)).ToJuce();
            return {};
        case kindFloat:
        {
            // Tested ahead of the formatter, so note names win over a custom float text.
            if (isShowingNoteValues())
                return juce::String(NoteValueScale::Name(static_cast<int>(value)));
            const float natural = SliderToNatural(value);
            if (formatter != nullptr)
                return formatter->FloatToText(element, natural).ToJuce();
            if (const auto* d = param_slider::FloatDescription(id))
                return d->ValueToText(element, natural).ToJuce();
            return {};
        }
        default: return {};
    }
}

// Returns a slider position for typed text, the counterpart of getTextFromValue. A set formatter
// parses alone, with no second try through the description.
double ParamSlider::getValueFromText(const juce::String& juceText)
{
    const Element* element = GetElement();
    if (element == nullptr)
        return 0.0;
    const String text(juceText);
    const unsigned id = GetParameterId();
    // Text that cannot be used yields the present position, which leaves the slider where it is.
    double result = getValue();
    switch (GetValueType())
    {
        case kindBool:
        {
            bool v = false;
            const auto* d = param_slider::BoolDescription(id);
            const bool ok = formatter != nullptr ? formatter->TextToBool(element, text, v)
                                                 : d != nullptr && d->TextToValue(element, text, v);
            if (ok)
                result = v ? 1.0 : 0.0;
            break;
        }
        case kindInt:
        {
            int v = 0;
            const auto* d = param_slider::IntDescription(id);
            const bool ok = formatter != nullptr ? formatter->TextToInt(element, text, v)
                                                 : d != nullptr && d->TextToValue(element, text, v);
            // Applies the description's limits to a formatter's result too, so a formatter need
            // not know them. An int limited to 1 to 8 refuses "9" and keeps its position.
            const bool outside = d != nullptr && d->HasFlag(ParameterFlags::Bounded)
                                 && (v < d->GetMin() || v > d->GetMax());
            if (ok && ! outside)
                result = v;
            break;
        }
        case kindFloat:
        {
            float v = 0.0f;
            const auto* d = param_slider::FloatDescription(id);
            const bool ok = formatter != nullptr ? formatter->TextToFloat(element, text, v)
                                                 : d != nullptr && d->TextToValue(element, text, v);
            const bool outside = d != nullptr && d->HasFlag(ParameterFlags::Bounded)
                                 && (v < d->GetMin() || v > d->GetMax());
            if (ok && isShowingNoteValues())
                result = v; // the typed number is the note-value index itself
            else if (ok && ! outside)
                result = NaturalToSlider(v);
            break;
        }
        default: break;
    }
    return result;
}

//==================================================================================================
// Gestures.

void ParamSlider::BeginGesture()
{
    // The flag makes repeated calls harmless: a run of wheel moves emits one start. It is set
    // before the signal, so a handler that calls back in cannot start a second gesture.
    if (Element* element = GetElement(); element != nullptr && ! gestureActive)
    {
        gestureActive = true;
        engineProxy->gestureStarted.Emit(*element, GetParameterId());
    }
}

void ParamSlider::EndGesture()
{
    // Ends only what BeginGesture started, so mouseUp and mouseExit may call this without knowing
    // whether a gesture is open.
    if (Element* element = GetElement(); element != nullptr && gestureActive)
    {
        gestureActive = false;
        engineProxy->gestureEnded.Emit(*element, GetParameterId());
    }
}

void ParamSlider::ResetToDefault()
{
    // A wheel gesture may still be open when the reset comes. The reset then joins it and leaves
    // its end to the mouse handlers, keeping start and end signals paired.
    const bool ownGesture = ! gestureActive;
    if (ownGesture)
        BeginGesture();
    const unsigned id = GetParameterId();
    // Starting from the current position means a missing description leaves the value alone.
    double value = getValue();
    switch (GetValueType())
    {
        case kindBool:
            if (const auto* d = param_slider::BoolDescription(id))
                value = d->GetDefault() ? 1.0 : 0.0;
            break;
        case kindInt:
            if (const auto* d = param_slider::IntDescription(id))
                value = d->GetDefault();
            break;
        case kindFloat:
            if (isShowingNoteValues())
                value = NoteValueScale::wholeNote;
            else if (const auto* d = param_slider::FloatDescription(id))
                value = NaturalToSlider(defaultOverride.value_or(d->GetDefault()));
            break;
        default: break;
    }
    // Unlike the display paths, this one notifies, because valueChanged has to write the default
    // to the element.
    setValue(value, juce::sendNotificationAsync);
    if (ownGesture)
        EndGesture();
}

void ParamSlider::mouseDown(const juce::MouseEvent& e)
{
    switch (ClassifyPress(e.mods))
    {
        // Returns without calling the base class, so no drag starts from a reset press.
        case WidgetGesture::Reset: ResetToDefault(); return;
        case WidgetGesture::ModulationMenu:
            // If either panel is enabled the press is used up here, even when the matching one is
            // off and nothing opens. With both off it falls through to normal slider handling, but
            // without a gesture.
            if (modulationPanelEnabled || controlPanelEnabled)
            {
                if (modulationPanelEnabled)
                    OpenPanel(true);
                return;
            }
            break;
        case WidgetGesture::ContextMenu:
            if (modulationPanelEnabled || controlPanelEnabled)
            {
                if (controlPanelEnabled)
                    OpenPanel(false);
                return;
            }
            break;
        case WidgetGesture::Plain: BeginGesture(); break;
    }
    Slider::mouseDown(e);
}

void ParamSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (! SuspendsDrag(e.mods))
        Slider::mouseDrag(e);
}

void ParamSlider::mouseUp(const juce::MouseEvent& e)
{
    // Comes before the modifier test, since the keys may have changed since the press and the
    // gesture must end regardless.
    EndGesture();
    if (! SuspendsDrag(e.mods))
        Slider::mouseUp(e);
}

void ParamSlider::mouseDoubleClick(const juce::MouseEvent& e)
{
    // Where a double click opens the text editor, resetting as well would change the value about
    // to be edited.
    if (! isEditOnDoubleClick())
        ResetToDefault();
    Slider::mouseDoubleClick(e);
}

void ParamSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The wheel has no release event, so the gesture opened here stays open across moves until the
    // pointer leaves or a button is released. With a button down, the press handling is in charge.
    if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        BeginGesture();
    Slider::mouseWheelMove(e, wheel);
}

// A drag may carry the pointer outside the slider; the button test keeps that gesture open until
// mouseUp.
void ParamSlider::mouseExit(const juce::MouseEvent& e)
{
    // A wheel gesture ends when the mouse leaves.
    if (! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        EndGesture();
    Slider::mouseExit(e);
}

//==================================================================================================
// MIDI-learn panel.

bool ParamSlider::IsLearnable() const
{
    const unsigned id = GetParameterId();
    const ParameterDescriptionBase* d = nullptr;
    switch (GetValueType())
    {
        case kindFloat: d = param_slider::FloatDescription(id); break;
        case kindInt: d = param_slider::IntDescription(id); break;
        case kindBool: d = param_slider::BoolDescription(id); break;
        default: break;
    }
    // Unhandled kinds and missing descriptions leave d null and count as not learnable.
    return d != nullptr && d->HasFlag(ParameterFlags::Modulatable);
}

void ParamSlider::OpenPanel(bool modulation)
{
    // A panel that is still open blocks a second one; the pointer becomes null again when the
    // modal state ends.
    if (GetElement() == nullptr || panel != nullptr || GetPath().IsEmpty() || ! IsLearnable())
        return;

    // The two flags are opposites, so the panel gets either its modulation part or its control
    // part.
    panel = std::make_unique<SimpleEditionSettingsPanel>(*engineProxy, GetPath(), GetParameterId(), modulation,
                                                         ! modulation, hostAutomationInPanel);
    juce::Component* top = getTopLevelComponent();
    top->addAndMakeVisible(*panel);
    panel->setAlwaysOnTop(true);
    panel->centreWithSize(panel->getWidth(), panel->getHeight());
    juce::Component::SafePointer<ParamSlider> self(this);
    // Ending the modal state runs the callback, which resets the unique_ptr and so deletes the
    // panel. The final false tells JUCE not to delete it as well.
    panel->enterModalState(true, new param_slider::PanelCallback(*this, [self] {
                               if (self != nullptr)
                                   self->panel.reset();
                           }),
                           false);
    panel->toFront(false);
}

//==================================================================================================
// Spinner label.

ParamSpinnerLabel::ParamSpinnerLabel(EngineProxy& proxy, const String& path, unsigned parameterIndex)
    : ParamSlider(proxy, RotaryVerticalDrag)
{
    setValueLabelMode();
    // Called from this constructor and not through the binding one of ParamSlider, so that virtual
    // calls made during binding reach this class's overrides.
    SetParameter(path, parameterIndex);
}

void ParamSpinnerLabel::setTextWhenUnbound(const juce::String& text)
{
    // Kept even when it cannot be shown yet; ElementChanged applies it once the element is gone.
    textWhenUnbound = text;
    if (GetElement() == nullptr && getValueLabel() != nullptr)
        getValueLabel()->setText(text, juce::dontSendNotification);
}

void ParamSpinnerLabel::ElementChanged(const ElementChange& change)
{
    // The base class refreshes the display, which is empty text when unbound, so the replacement
    // text has to be set after it.
    ParamSlider::ElementChanged(change);
    if (GetElement() == nullptr && getValueLabel() != nullptr)
        getValueLabel()->setText(textWhenUnbound, juce::dontSendNotification);
}

void ParamSpinnerLabel::mouseDown(const juce::MouseEvent& e)
{
    ParamSlider::mouseDown(e);
    setWantsKeyboardFocus(true);
    // Focus is what lets the arrow keys reach keyPressed after a click.
    grabKeyboardFocus();
}

namespace param_slider
{
// One key step of a spinner: swallowed without change when it would leave the range.
template <typename T>
void StepSpinner(EngineProxy& proxy, Element& element, unsigned id, const ParameterDescription<T>& d, T current,
                 bool up)
{
    // Computed in natural units. With a maximum of 10, a step of 4 and a current value of 8, up
    // gives 12 and is dropped, not clamped to 10; down gives 4.
    const T result = current + (up ? d.GetStep() : -d.GetStep());
    if (result < d.GetMin() || result > d.GetMax())
        return;
    // Each step is a complete gesture of its own, signalled directly and leaving gestureActive
    // untouched.
    proxy.gestureStarted.Emit(element, id);
    if constexpr (std::is_same_v<T, int>)
        element.SetIntParameterDeferred(id, result, ! d.HasFlag(ParameterFlags::Immediate));
    else
        element.SetFloatParameterDeferred(id, result, ! d.HasFlag(ParameterFlags::Immediate));
    proxy.gestureEnded.Emit(element, id);
}
} // namespace param_slider

bool ParamSpinnerLabel::keyPressed(const juce::KeyPress& key)
{
    Element* element = GetElement();
    const int kind = GetValueType();
    // Returning false passes the key on to other handlers; true, as after a step refused at the
    // limit, uses it up.
    if (element == nullptr || (kind != kindInt && kind != kindFloat))
        return false;
    const bool up = key == juce::KeyPress::upKey;
    if (! up && key != juce::KeyPress::downKey)
        return false;

    const unsigned id = GetParameterId();
    if (kind == kindInt)
    {
        const auto* d = param_slider::IntDescription(id);
        if (d == nullptr)
            return false;
        param_slider::StepSpinner(*engineProxy, *element, id, *d, GetIntValue(), up);
        return true;
    }
    const auto* d = param_slider::FloatDescription(id);
    if (d == nullptr)
        return false;
    // Steps from the parameter's natural value. The similarly named getValue would give the slider
    // position, which is normalised for most floats.
    param_slider::StepSpinner(*engineProxy, *element, id, *d, GetValue(), up);
    return true;
}

bool ParamSpinnerLabel::hitTest(int x, int y)
{
    juce::Label* label = getValueLabel();
    if (! hitTestOnlyOnText || label == nullptr)
        return Slider::hitTest(x, y);

    const juce::Font font = label->getFont();
    const int t = font.getStringWidth(label->getText());
    const int w = getWidth();
    // Text at least as wide as the component leaves no empty area to exclude.
    if (t >= w)
        return true;
    const auto border = label->getBorderSize();
    const auto justification = label->getJustificationType();
    // Left edge of centred text: width 100, left border 5 and text width 40 give 5 + (100 - 10 -
    // 40) / 2 = 30. Left-justified text would start at 5, right-justified at 55.
    int tx = border.getLeft() + (w - 2 * border.getLeft() - t) / 2;
    if (justification.testFlags(juce::Justification::left))
        tx = border.getLeft();
    else if (justification.testFlags(juce::Justification::right))
        tx = w - border.getLeft() - t;
    int ty = 0;
    if (justification.testFlags(juce::Justification::top))
        ty = border.getTop();
    else if (justification.testFlags(juce::Justification::bottom))
        ty = -border.getTop();
    // Allows 10 pixels around the text, so the centred example accepts x from 20 to 79. Vertically
    // the zone is as tall as the component, so with ty at 0 the horizontal test alone decides.
    return x >= tx - 10 && x < tx + t + 10 && y >= ty - 10 && y < ty + getHeight() + 10;
}

} // namespace qel
