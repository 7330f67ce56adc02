/*
 * Gives a numbered plugin slot read, write, conversion and text access to one engine element
 * parameter found by path. Binding looks up the element and its parameter through the engine proxy
 * and fills a shared state: element, parameter id, kind and typed description. The value methods
 * test the resolved flag first, since only then is the element pointer usable, and then branch on
 * the kind. While nothing is resolved, reads and writes go to a stored value instead. Losing the
 * element drops the resolution but keeps the path, so a later rebind can find a replacement.
 */
#include "plugin/framework/ExportedPluginParameter.h"

#include "engine/element/Element.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/Engine.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/framework/EngineProxy.h"

#include <cmath>

namespace qel
{

namespace
{

// These must equal the registry's kind values cast to int, because OnBind compares them directly
// and GetParameterInfo passes them on as the type.
constexpr int kindFloat = 0;
constexpr int kindInt = 1;
constexpr int kindBool = 2;
constexpr int kindNone = 5;

/** min + (max - min) * n in single precision as one fused multiply-add, truncated toward zero. */
int IntFromNormalized(int min, int max, float normalized) noexcept
{
    // The result is cut, not rounded: range 1 to 5 at 0.6 gives 3.4 and so 3, while -2 to 2 at 0.4
    // gives -0.4 and so 0. The top value is reached only when the sum gets to max.
    const float natural = std::fma(static_cast<float>(max - min), normalized, static_cast<float>(min));
    return static_cast<int>(std::trunc(natural));
}

/** (value - min) / (max - min); 0 for a range of one value. */
float NormalizedFromInt(float value, int min, int max) noexcept
{
    // The equality test prevents a division by zero. For range -2 to 2, value 1 gives 3 / 4 =
    // 0.75.
    return max == min ? 0.0f : (value - static_cast<float>(min)) / static_cast<float>(max - min);
}

} // namespace

// Holds the flag true for the length of a host write and clears it on every way out, early returns
// included. The destructor sets false rather than the earlier value, so an inner scope on the same
// flag would end the outer one too soon.
struct ExportedPluginParameter::HostWriteScope
{
    explicit HostWriteScope(bool& flag) noexcept : flag(flag) { flag = true; }
    ~HostWriteScope() { flag = false; }
    HostWriteScope(const HostWriteScope&) = delete;
    HostWriteScope& operator=(const HostWriteScope&) = delete;
    bool& flag;
};

ExportedPluginParameter::ExportedPluginParameter(EngineProxy* proxy, std::uint32_t index, const String& name)
    : engineProxy(proxy), displayName(name), defaultName(name), slotIndex(index)
{
}

ExportedPluginParameter::~ExportedPluginParameter() = default;

//==================================================================================================
// Binding.

void ExportedPluginParameter::BindParameter(const ParameterPath& path, const String& name)
{
    displayName = name;
    // Cleared before the lookup because OnBind returns early when something isn't found and leaves
    // these fields alone; the slot then counts as unresolved.
    resolved = false;
    description = nullptr;
    InternalBindParameter(path);
}

void ExportedPluginParameter::InternalBindParameter(const ParameterPath& path)
{
    // The path is kept even if the lookup fails, which lets Rebind try again once the element
    // exists.
    boundPath = path;
    OnBind(path);
}

void ExportedPluginParameter::UnBindParameter()
{
    // Saved before boundPath is reset below; afterwards the old path is gone from there.
    lastBoundPath = boundPath;
    // Has to run while element is still set, since it disconnects through that pointer.
    OnUnbind();
    description = nullptr;
    resolved = false;
    boundPath = ParameterPath();
    kind = kindNone;
    parameterId = 0;
    displayName = defaultName;

    // Emitted last, so receivers that query the slot see it fully unbound with its default name.
    // The proxy needs an owning plugin here, as GetPlugin dereferences it.
    if (engineProxy != nullptr)
        engineProxy->GetPlugin().ExportedParameterChangedSignal.Emit(slotIndex);
}

void ExportedPluginParameter::Rebind()
{
    if (! IsBound())
        return;

    // Disconnects from the old element before searching again. If the search fails, the slot stays
    // unresolved but bound, and kind and parameterId keep their earlier values.
    OnUnbind();
    Unresolve();
    OnBind(boundPath);
}

void ExportedPluginParameter::OnBind(const ParameterPath& path)
{
    Engine* engine = engineProxy != nullptr ? engineProxy->GetEngine() : nullptr;
    if (engine == nullptr)
        return;

    Element* found = engine->FindElement(path.elementPath);
    if (found == nullptr)
        return;

    const std::uint32_t id = found->GetParameterIdByName(path.parameterName.CStr());
    // Id 0 means the element has no parameter of that name.
    if (id == 0)
        return;

    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const int foundKind = static_cast<int>(registry.GetKind(id));
    switch (foundKind)
    {
        case kindFloat: description = registry.FindFloat(id); break;
        case kindInt: description = registry.FindInt(id); break;
        case kindBool: description = registry.FindBool(id); break;
        // Other kinds still resolve, but without a description: reads give 0, writes do nothing
        // and texts are empty.
        default: description = nullptr; break;
    }

    element = found;
    kind = foundKind;
    parameterId = id;
    resolved = true;
    // Without this connection the element pointer would dangle after the element's destruction.
    found->GetSignals().destroyed.Connect(this, &ExportedPluginParameter::OnElementDestroyed);
}

void ExportedPluginParameter::OnUnbind()
{
    if (element != nullptr)
        if (ElementSignals* signals = element->FindSignals())
            signals->destroyed.Disconnect(this, &ExportedPluginParameter::OnElementDestroyed);
    element = nullptr;
}

void ExportedPluginParameter::Unresolve() noexcept
{
    element = nullptr;
    description = nullptr;
    resolved = false;
}

void ExportedPluginParameter::OnElementDestroyed(Element* destroyed)
{
    // Ignores a notice from any element other than the current one. boundPath is untouched, so
    // Rebind can resolve the same path later.
    if (destroyed == element)
        Unresolve();
}

//==================================================================================================
// Values.

const ParameterDescription<float>* ExportedPluginParameter::FloatDescription() const noexcept
{
    // The kind is what tells which type description points to, so it guards the cast. After
    // Unresolve the kind may still match, but the cast of a null pointer gives null.
    return kind == kindFloat ? static_cast<const ParameterDescription<float>*>(description) : nullptr;
}

const ParameterDescription<int>* ExportedPluginParameter::IntDescription() const noexcept
{
    return kind == kindInt ? static_cast<const ParameterDescription<int>*>(description) : nullptr;
}

const ParameterDescription<bool>* ExportedPluginParameter::BoolDescription() const noexcept
{
    return kind == kindBool ? static_cast<const ParameterDescription<bool>*>(description) : nullptr;
}

String ExportedPluginParameter::GetName() const
{
    if (! resolved)
        return defaultName;

    // An empty display name falls back to the registry's label for the parameter.
    return displayName.IsEmpty() ? ParameterRegistry::GetInstance().GetLabel(parameterId) : displayName;
}

String ExportedPluginParameter::ToString() const
{
    if (! resolved)
        return String("%1").Arg(storedValue, 2);

    if (const auto* floats = FloatDescription())
        return floats->ValueToText(element, element->GetFloatParameter(parameterId));
    if (const auto* ints = IntDescription())
        return ints->ValueToText(element, element->GetIntParameter(parameterId));
    if (const auto* bools = BoolDescription())
        return bools->ValueToText(element, element->GetBoolParameter(parameterId));
    return {};
}

float ExportedPluginParameter::GetParameter() const
{
    // The stored value is returned as it was last set, with no range or mapping applied.
    if (! resolved)
        return storedValue;

    switch (kind)
    {
        case kindFloat: return element->GetFloatParameter(parameterId);
        case kindInt: return static_cast<float>(element->GetIntParameter(parameterId));
        case kindBool: return element->GetBoolParameter(parameterId) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

// Callers must have checked resolved, since element is dereferenced, and must pass the type that
// fits the kind, because T alone selects the accessor pair. The comparison is exact, so even a
// tiny float difference is written.
template <typename T>
void ExportedPluginParameter::WriteIfDifferent(T value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        if (element->GetFloatParameter(parameterId) != value)
            element->SetFloatParameterDeferred(parameterId, value, true);
    }
    else if constexpr (std::is_same_v<T, int>)
    {
        if (element->GetIntParameter(parameterId) != value)
            element->SetIntParameterDeferred(parameterId, value, true);
    }
    else
    {
        if (element->GetBoolParameter(parameterId) != value)
            element->SetBoolParameterDeferred(parameterId, value, true);
    }
}

void ExportedPluginParameter::SetParameter(float value)
{
    const HostWriteScope scope(hostWrite);
    if (! resolved)
    {
        storedValue = value;
        return;
    }

    switch (kind)
    {
        case kindFloat: WriteIfDifferent(value); break;
        // Truncates toward zero: 2.9 writes 2 and -2.9 writes -2. For the bool case below, exactly
        // 0.5 writes false.
        case kindInt: WriteIfDifferent(static_cast<int>(std::trunc(value))); break;
        case kindBool: WriteIfDifferent(value > 0.5f); break;
        default: break;
    }
}

float ExportedPluginParameter::GetNormalizedParameter() const
{
    if (! resolved)
        return storedValue;

    if (const auto* floats = FloatDescription())
    {
        float value = element->GetFloatParameter(parameterId);
        // UnmapValue converts in place, from the natural value to the normalized one.
        floats->UnmapValue(element, value);
        return value;
    }
    if (const auto* ints = IntDescription())
        return NormalizedFromInt(static_cast<float>(element->GetIntParameter(parameterId)), ints->GetMin(),
                                 ints->GetMax());
    if (kind == kindBool)
        return element->GetBoolParameter(parameterId) ? 1.0f : 0.0f;
    return 0.0f;
}

void ExportedPluginParameter::SetNormalizedParameter(float value)
{
    const HostWriteScope scope(hostWrite);
    if (! resolved)
    {
        storedValue = value;
        return;
    }

    if (const auto* floats = FloatDescription())
    {
        float natural = value;
        // Mapped before the comparison, because WriteIfDifferent compares with the element's
        // natural value.
        floats->MapValue(element, natural);
        WriteIfDifferent(natural);
    }
    else if (const auto* ints = IntDescription())
        WriteIfDifferent(IntFromNormalized(ints->GetMin(), ints->GetMax(), value));
    else if (kind == kindBool)
        WriteIfDifferent(value > 0.5f);
}

float ExportedPluginParameter::ParameterNormalizedToNatural(float value) const
{
    if (! resolved)
        return value;

    if (const auto* floats = FloatDescription())
    {
        floats->MapValue(element, value);
        return value;
    }
    if (const auto* ints = IntDescription())
        return static_cast<float>(IntFromNormalized(ints->GetMin(), ints->GetMax(), value));
    // Anything but exactly zero counts as on, so 0.3 gives 1.
    if (kind == kindBool)
        return value == 0.0f ? 0.0f : 1.0f;
    return 0.0f;
}

float ExportedPluginParameter::ParameterNaturalToNormalized(float value) const
{
    if (! resolved)
        return value;

    if (const auto* floats = FloatDescription())
    {
        floats->UnmapValue(element, value);
        return value;
    }
    if (const auto* ints = IntDescription())
        return NormalizedFromInt(std::trunc(value), ints->GetMin(), ints->GetMax());
    if (kind == kindBool)
        return value == 0.0f ? 0.0f : 1.0f;
    return 0.0f;
}

String ExportedPluginParameter::GetParameterValueToText(float value) const
{
    if (! resolved)
        return {};

    // Out-of-range values give an empty text, and so does NaN, which fails both comparisons.
    if (const auto* floats = FloatDescription())
        return floats->GetMin() <= value && value <= floats->GetMax() ? floats->ValueToText(element, value) : String();
    if (const auto* ints = IntDescription())
    {
        const float truncated = std::trunc(value);
        // Tested after truncation, so with range 0 to 4 both 4.9 and -0.5 are accepted, as 4 and
        // 0. Comparing as floats comes before the cast, which is undefined for values an int can't
        // hold.
        if (static_cast<float>(ints->GetMin()) <= truncated && truncated <= static_cast<float>(ints->GetMax()))
            return ints->ValueToText(element, static_cast<int>(truncated));
        return {};
    }
    if (const auto* bools = BoolDescription())
        return bools->ValueToText(element, value > 0.5f);
    return {};
}

float ExportedPluginParameter::GetParameterValueFromText(const String& text) const
{
    if (! resolved)
        return 0.0f;

    if (const auto* floats = FloatDescription())
    {
        // Starts at 0 so the result is defined even if the conversion leaves it unwritten; its
        // return value is ignored.
        float value = 0.0f;
        (void) floats->TextToValue(element, text, value);
        return value;
    }
    if (const auto* ints = IntDescription())
    {
        int value = 0;
        (void) ints->TextToValue(element, text, value);
        return static_cast<float>(value);
    }
    if (const auto* bools = BoolDescription())
    {
        bool value = false;
        (void) bools->TextToValue(element, text, value);
        return value ? 1.0f : 0.0f;
    }
    return 0.0f;
}

void ExportedPluginParameter::GetParameterInfo(Plugin::ParamInfo& info) const
{
    // The defaults hold for slots without a description. Texts are appended to valueTexts without
    // clearing it, so the caller should pass an empty list.
    info.type = kind;
    info.attribute = 0;
    info.minimum = 0.0f;
    info.maximum = 1.0f;
    info.defaultValue = 0.0f;

    if (const auto* floats = FloatDescription())
    {
        info.minimum = floats->GetMin();
        info.maximum = floats->GetMax();
        info.defaultValue = floats->GetDefault();
        info.attribute = floats->GetHostAttribute();
    }
    else if (const auto* ints = IntDescription())
    {
        info.minimum = static_cast<float>(ints->GetMin());
        info.maximum = static_cast<float>(ints->GetMax());
        info.defaultValue = static_cast<float>(ints->GetDefault());
        info.attribute = ints->GetHostAttribute();
        // Texts need a live element. They are added in ascending order, so entry i belongs to min
        // + i; a range of -1 to 1 adds three.
        if (element != nullptr)
            for (int value = ints->GetMin(); value <= ints->GetMax(); ++value)
            {
                info.valueTexts.push_back(ints->ValueToText(element, value));
                if (value == ints->GetMax()) // the loop must end at INT_MAX too
                    break;
            }
    }
    else if (const auto* bools = BoolDescription())
    {
        info.minimum = 0.0f;
        info.maximum = 1.0f;
        info.defaultValue = bools->GetDefault() ? 1.0f : 0.0f;
        if (element != nullptr)
        {
            // False goes first, so the index of each text equals the bool's numeric value.
            info.valueTexts.push_back(bools->ValueToText(element, false));
            info.valueTexts.push_back(bools->ValueToText(element, true));
        }
    }
    else
    {
        // Reached when unbound, when the element was lost, or for a kind without a description;
        // the type then reads as 0, the same as a float.
        info.type = 0;
    }
}

} // namespace qel
