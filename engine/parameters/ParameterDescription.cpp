#include "engine/parameters/ParameterDescription.h"

#include "engine/parameters/AdditiveParameterModulation.h"
#include "engine/parameters/ElementQueries.h"
#include "engine/parameters/LinearParameterMapper.h"

namespace qel
{

//==================================================================================================
ParameterDescriptionBase::ParameterDescriptionBase(const String& parameterName, std::uint16_t flagWord)
    : name(parameterName), displayName(parameterName), flags(flagWord)
{
}

std::uint16_t ParameterDescriptionBase::MakeFlags(ParameterKind kind, ParameterAccess access,
                                                  ParameterScope scope) noexcept
{
    std::uint16_t word = static_cast<std::uint16_t>(kind) | ParameterFlags::Saved | ParameterFlags::Bounded;
    if (access == ParameterAccess::ReadOnly)
        word |= ParameterFlags::ReadOnly;
    word |= scope == ParameterScope::Element ? ParameterFlags::ElementLevel : ParameterFlags::Modulatable;
    return word;
}

//==================================================================================================
template <typename T>
ParameterDescriptionCommon<T>::ParameterDescriptionCommon(const String& parameterName, T value, ParameterKind kind,
                                                          ParameterAccess access, ParameterScope scope)
    : ParameterDescriptionBase(parameterName, MakeFlags(kind, access, scope)), defaultValue(std::move(value))
{
}

template <typename T>
String ParameterDescriptionCommon<T>::ValueToText(const Element* element, T value) const
{
    element = ResolveElementProxy(element);
    if (valueToText)
        return valueToText(element, value);
    return ConvertValueToText(element, value);
}

template <typename T>
bool ParameterDescriptionCommon<T>::TextToValue(const Element* element, const String& text, T& value) const
{
    element = ResolveElementProxy(element);

    // A callback's failure must not leave a half-written value behind either.
    if (textToValue)
    {
        T result = value;
        if (!textToValue(element, text, result))
            return false;
        value = std::move(result);
        return true;
    }
    return ConvertTextToValue(element, text, value);
}

template <typename T>
String ParameterDescriptionCommon<T>::ConvertValueToText(const Element*, T value) const
{
    if constexpr (std::is_same_v<T, bool>)
        return String(value ? "true" : "false");
    else if constexpr (std::is_same_v<T, String>)
        return value;
    else
        return String::Number(value);
}

template <typename T>
bool ParameterDescriptionCommon<T>::ConvertTextToValue(const Element*, const String& text, T& value) const
{
    if constexpr (std::is_same_v<T, String>)
    {
        value = text;
        return true;
    }
    else
    {
        const String trimmed = text.Trimmed();
        bool ok = false;
        T result {};
        if constexpr (std::is_same_v<T, bool>)
        {
            // The value text writes "true" and "false"; numbers are read too, any but 0 meaning true.
            const String lower = trimmed.ToLower();
            if (lower == "true" || lower == "false")
            {
                result = lower == "true";
                ok = true;
            }
            else
            {
                result = trimmed.ToUInt(&ok, 10) != 0;
            }
        }
        else if constexpr (std::is_same_v<T, int>)
        {
            result = trimmed.ToInt(&ok, 10);
        }
        else
        {
            result = trimmed.ToFloat(&ok);
        }

        if (ok)
            value = result;
        return ok;
    }
}

template class ParameterDescriptionCommon<float>;
template class ParameterDescriptionCommon<int>;
template class ParameterDescriptionCommon<bool>;
template class ParameterDescriptionCommon<String>;

//==================================================================================================
ParameterDescription<float>::ParameterDescription(const String& parameterName, float minimum, float maximum,
                                                  ParameterUnit parameterUnit, std::int32_t attribute,
                                                  MapperPointer mapper, ParameterAccess access, ParameterScope scope,
                                                  float defaultValue, std::int32_t rate)
    : ParameterDescriptionCommon<float>(parameterName, defaultValue, ParameterKind::Float, access, scope),
      min(minimum),
      max(maximum),
      unit(parameterUnit),
      hostAttribute(attribute),
      controlRate(rate)
{
    if (mapper == nullptr)
    {
        if (IsSyncUnit(parameterUnit))
            mapper = std::make_shared<SyncLinearParameterMapper>(minimum, maximum);
        else
            mapper = std::make_shared<LinearParameterMapper>(minimum, maximum);
    }

    modulationMapper = mapper;
    controlMapper = mapper;
    macroMapper = std::move(mapper);
    modulationType = std::make_shared<AdditiveParameterModulation>();
}

void ParameterDescription<float>::SetModulationMapper(MapperPointer mapper) noexcept
{
    if (mapper != nullptr)
        modulationMapper = std::move(mapper);
}

void ParameterDescription<float>::SetControlMapper(MapperPointer mapper) noexcept
{
    if (mapper != nullptr)
        controlMapper = std::move(mapper);
}

void ParameterDescription<float>::SetMacroMapper(MapperPointer mapper) noexcept
{
    if (mapper != nullptr)
        macroMapper = std::move(mapper);
}

void ParameterDescription<float>::SetModulationType(ModulationTypePointer type) noexcept
{
    if (type != nullptr)
        modulationType = std::move(type);
}

bool ParameterDescription<float>::IsSynced(const Element* element) const noexcept
{
    return IsSyncUnit(unit) && IsSyncedToHost(element);
}

//==================================================================================================
ParameterDescription<int>::ParameterDescription(const String& parameterName, int defaultValue, int minimum,
                                                int maximum, ParameterUnit parameterUnit, std::int32_t attribute,
                                                ParameterAccess access, ParameterScope scope)
    : ParameterDescriptionCommon<int>(parameterName, defaultValue, ParameterKind::Int, access, scope),
      min(minimum),
      max(maximum),
      unit(parameterUnit),
      hostAttribute(attribute),
      modulationType(std::make_shared<AdditiveParameterModulation>())
{
}

ParameterDescription<int>::ParameterDescription(const String& parameterName, int defaultValue,
                                                ParameterUnit parameterUnit, std::int32_t attribute,
                                                ParameterAccess access, ParameterScope scope)
    : ParameterDescription(parameterName, defaultValue, 1, 0, parameterUnit, attribute, access, scope)
{
}

void ParameterDescription<int>::SetModulationType(ModulationTypePointer type) noexcept
{
    if (type != nullptr)
        modulationType = std::move(type);
}

//==================================================================================================
ParameterDescription<bool>::ParameterDescription(const String& parameterName, bool defaultValue,
                                                 ParameterAccess access, ParameterScope scope)
    : ParameterDescriptionCommon<bool>(parameterName, defaultValue, ParameterKind::Bool, access, scope),
      modulationType(std::make_shared<AdditiveParameterModulation>())
{
}

void ParameterDescription<bool>::SetModulationType(ModulationTypePointer type) noexcept
{
    if (type != nullptr)
        modulationType = std::move(type);
}

//==================================================================================================
ParameterDescription<String>::ParameterDescription(const String& parameterName, const String& defaultValue,
                                                   ParameterAccess access, ParameterScope scope,
                                                   std::int32_t attribute)
    : ParameterDescriptionCommon<String>(parameterName, defaultValue, ParameterKind::String, access, scope),
      hostAttribute(attribute)
{
}

} // namespace qel
