/*
 * Binds an XY pad to two parameters through one Axis object per direction. A drag runs from the
 * pad's onMove into Axis::SetNormalised, which writes the element; a reported change runs back
 * through onChange and ParameterMoved to one asynchronous update that reads both axes and
 * repaints. The mouse handlers, hearing the pad as a listener, bracket the writes with gesture
 * signals shared through gestureActive.
 */
#include "ui/widgets/ParamXY.h"

#include <algorithm>
#include <cmath>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

//==================================================================================================
// One axis.

ParamXY::Axis::Axis(EngineProxy& engine, const String& path, unsigned parameterIndex, std::function<void()> changed)
    : SimpleElementParameterView(&engine), onChange(std::move(changed))
{
    // onChange is already set here, so a change reported while binding finds its callback.
    SetParameter(path, parameterIndex);
}

ParamXY::Axis::~Axis()
{
    // Unhooked while this is still a complete Axis, before onChange is destroyed.
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ParamXY::Axis::SetNormalised(float proportion)
{
    Element* element = GetElement();
    // Stored before the null check, so an unbound pad keeps the point it was moved to.
    stored = proportion;
    if (element == nullptr)
        return;
    const unsigned id = GetParameterId();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    switch (GetValueType())
    {
        case kindBool:
            // The comparison spares a write when the value stays the same, as for the still axis
            // of a straight drag.
            if (const bool value = proportion > 0.5f; element->GetBoolParameter(id) != value)
                element->SetBoolParameterDeferred(id, value, true);
            break;
        case kindInt:
            if (const auto* d = registry.FindInt(id))
            {
                // Computed in double because the full int range would overflow an int subtraction.
                // The cast drops the fraction: 0 to 10 at 0.55 gives 5.5 and writes 5.
                const double v = d->GetMin() + (static_cast<double>(d->GetMax()) - d->GetMin()) * proportion;
                const int value = static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
                if (element->GetIntParameter(id) != value)
                    element->SetIntParameterDeferred(id, value, true);
            }
            break;
        case kindFloat:
            if (const auto* d = registry.FindFloat(id))
            {
                float value = proportion;
                d->MapValue(element, value);
                if (element->GetFloatParameter(id) != value)
                    element->SetFloatParameterDeferred(id, value, true);
            }
            break;
        default: break;
    }
}

float ParamXY::Axis::GetNormalised() const
{
    const Element* element = GetElement();
    float p = stored;
    if (element != nullptr)
    {
        const unsigned id = GetParameterId();
        const ParameterRegistry& registry = ParameterRegistry::GetInstance();
        // From here a bound axis without a description, or of another type, reads as 0 rather than
        // as the stored proportion.
        p = 0.0f;
        switch (GetValueType())
        {
            case kindBool: p = element->GetBoolParameter(id) ? 1.0f : 0.0f; break;
            case kindInt:
                if (const auto* d = registry.FindInt(id))
                    p = static_cast<float>((static_cast<double>(element->GetIntParameter(id)) - d->GetMin())
                                           / (static_cast<double>(d->GetMax()) - d->GetMin()));
                break;
            case kindFloat:
                if (const auto* d = registry.FindFloat(id))
                {
                    p = element->GetFloatParameter(id);
                    d->UnmapValue(element, p);
                }
                break;
            default: break;
        }
    }
    // A range of one value divides by zero: not a number stands at 0.
    return std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
}

void ParamXY::Axis::Reset()
{
    Element* element = GetElement();
    if (element == nullptr)
        return;
    const unsigned id = GetParameterId();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    switch (GetValueType())
    {
        case kindBool:
            if (const auto* d = registry.FindBool(id))
                element->SetBoolParameterDeferred(id, d->GetDefault(), true);
            break;
        case kindInt:
            if (const auto* d = registry.FindInt(id))
                element->SetIntParameterDeferred(id, d->GetDefault(), true);
            break;
        case kindFloat:
            if (const auto* d = registry.FindFloat(id))
                element->SetFloatParameterDeferred(id, d->GetDefault(), true);
            break;
        default: return;
    }
    stored = GetNormalised();
}

//==================================================================================================
// The pad.

ParamXY::ParamXY(EngineProxy& engine, const String& path, unsigned xParameterIndex, unsigned yParameterIndex)
    : proxy(engine),
      xValue(engine, path, xParameterIndex, [this] { ParameterMoved(); }),
      yValue(engine, path, yParameterIndex, [this] { ParameterMoved(); })
{
    // The pad is declared before the axes, so it exists already if a callback arrives while they
    // are being built.
    addAndMakeVisible(pad);
    pad.onMove = [this](const juce::Point<float>& at) {
        xValue.SetNormalised(at.x);
        yValue.SetNormalised(at.y);
    };
    // Listeners hear a press after the pad's own handling: its writes come before the gesture start.
    pad.addMouseListener(this, true);
    // Shows the parameters' present values once the message loop runs.
    triggerAsyncUpdate();
}

ParamXY::~ParamXY()
{
    pad.removeMouseListener(this);
    // JUCE expects no update to be pending when an AsyncUpdater is destroyed.
    cancelPendingUpdate();
}

void ParamXY::ParameterMoved()
{
    // While the handle is held it follows the finger, not the engine.
    if (! pad.isMouseButtonDown(false))
        triggerAsyncUpdate();
}

void ParamXY::handleAsyncUpdate()
{
    pad.position = { xValue.GetNormalised(), yValue.GetNormalised() };
    pad.repaint();
}

void ParamXY::mouseDown(const juce::MouseEvent& e)
{
    // A second button pressed during the hold must not start the gesture twice.
    if (! gestureActive)
    {
        for (Axis* axis : { &xValue, &yValue })
            if (Element* element = axis->GetElement())
                proxy.gestureStarted.Emit(*element, axis->GetParameterId());
        gestureActive = true;
    }
    if (e.mods.isAltDown() && e.mods.isLeftButtonDown())
    {
        xValue.Reset();
        yValue.Reset();
        // ParameterMoved ignores changes while the pad is held, so the handle is moved directly.
        handleAsyncUpdate();
    }
}

void ParamXY::mouseUp(const juce::MouseEvent&)
{
    if (! gestureActive)
        return;
    for (Axis* axis : { &xValue, &yValue })
        if (Element* element = axis->GetElement())
            proxy.gestureEnded.Emit(*element, axis->GetParameterId());
    gestureActive = false;
}

void ParamXY::resized()
{
    pad.setBounds(getLocalBounds());
}

} // namespace qel
