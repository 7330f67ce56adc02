#include "scriptui/ElementParameterValue.h"

#include <algorithm>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::ScriptUI
{

ElementParameterValue::ElementParameterValue(EngineProxy& proxy, const String& path, unsigned parameterId,
                                             std::function<void(float)> changed)
    : SimpleElementParameterView(&proxy), onChange(std::move(changed))
{
    SetParameter(path, parameterId);
}

ElementParameterValue::~ElementParameterValue()
{
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ElementParameterValue::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    if (GetElement() != nullptr && GetParameterId() != 0)
        RefreshValue();
}

void ElementParameterValue::Take(float value)
{
    cachedValue = value;
    if (onChange)
        onChange(value);
}

void ElementParameterValue::FloatParameterChanged(const ParameterChange<float>& change)
{
    Take(change.value);
}

void ElementParameterValue::IntParameterChanged(const ParameterChange<int>& change)
{
    Take(static_cast<float>(change.value));
}

void ElementParameterValue::BoolParameterChanged(const ParameterChange<bool>& change)
{
    Take(change.value ? 1.0f : 0.0f);
}

float ElementParameterValue::GetNormalisedValue() const
{
    Element* element = GetElement();
    if (element == nullptr || GetParameterId() == 0)
        return 0.0f;
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    switch (GetValueType())
    {
        case kindBool: return element->GetBoolParameter(GetParameterId()) ? 1.0f : 0.0f;
        case kindInt:
            if (const auto* d = registry.FindInt(GetParameterId()); d != nullptr && d->GetMax() > d->GetMin())
                return static_cast<float>(element->GetIntParameter(GetParameterId()) - d->GetMin())
                       / static_cast<float>(d->GetMax() - d->GetMin());
            return 0.0f;
        case kindFloat:
            if (const auto* d = registry.FindFloat(GetParameterId()))
            {
                float value = element->GetFloatParameter(GetParameterId());
                d->UnmapValue(element, value);
                return value;
            }
            return 0.0f;
        default: return 0.0f;
    }
}

void ElementParameterValue::SetNormalisedValue(float p)
{
    Element* element = GetElement();
    if (element == nullptr || GetParameterId() == 0)
    {
        cachedValue = p;
        return;
    }
    const unsigned id = GetParameterId();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    float v = p;
    switch (GetValueType())
    {
        case kindBool:
        {
            const bool b = p > 0.5f;
            if (element->GetBoolParameter(id) != b)
                element->SetBoolParameterDeferred(id, b, true);
            return;
        }
        case kindInt:
        {
            const auto* d = registry.FindInt(id);
            if (d == nullptr)
                return;
            const double n = d->GetMin() + (static_cast<double>(d->GetMax()) - d->GetMin()) * p;
            const int value = static_cast<int>(std::clamp(n, -2147483648.0, 2147483647.0));
            if (element->GetIntParameter(id) != value)
                element->SetIntParameterDeferred(id, value, true);
            return;
        }
        case kindFloat:
        {
            const auto* d = registry.FindFloat(id);
            if (d == nullptr)
                return;
            d->MapValue(element, v);
            if (element->GetFloatParameter(id) == v)
                return;
            break;
        }
        default: return;
    }
    element->SetFloatParameterDeferred(id, v, true);
}

} // namespace qel::ScriptUI
