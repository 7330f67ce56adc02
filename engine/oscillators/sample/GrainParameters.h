#pragma once

// Parameter descriptions and state bindings of the granular and multi-grain oscillators: for
// their two sources only.

#include <memory>
#include <utility>

#include "engine/element/Element.h"
#include "engine/element/ParameterInfo.h"
#include "engine/oscillators/sample/GrainShared.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"

namespace qel::grain
{

/** A per-voice float, saved as an attribute; mapper may be null (linear). */
inline ParameterDescription<float> FloatParameter(const char* name, const char* displayName, float min, float max,
                                                  float defaultValue, ParameterUnit unit,
                                                  std::shared_ptr<const ParameterMapper> mapper = nullptr,
                                                  std::int32_t hostAttribute = 0)
{
    ParameterDescription<float> d(name, min, max, unit, hostAttribute, std::move(mapper), ParameterAccess::ReadWrite,
                                  ParameterScope::State, defaultValue, 32);
    d.SetDisplayName(displayName);
    return d;
}

/** A mapper whose middle position gives value. */
inline std::shared_ptr<const ParameterMapper> CurveThrough(float min, float max, float value)
{
    return std::make_shared<CurveMapper>(min, max, 0.5f, value);
}

inline std::shared_ptr<const ParameterMapper> Logarithmic(float min, float max, float offset)
{
    return std::make_shared<LogMapper>(min, max, offset);
}

/** A per-voice int with display hint 4 and, when texts is set, its value texts. */
inline ParameterDescription<int> IntParameter(const char* name, const char* displayName, int defaultValue, int min,
                                              int max, const char* (*texts)(int) = nullptr, std::int32_t hint = 4)
{
    ParameterDescription<int> d(name, defaultValue, min, max, ParameterUnit::Generic, hint, ParameterAccess::ReadWrite,
                                ParameterScope::State);
    d.SetDisplayName(displayName);
    if (texts != nullptr)
        d.SetValueToTextFunction(
            [texts](const Element*, int value)
            {
                const char* const text = texts(value);
                return text != nullptr ? String(text) : String();
            });
    return d;
}

/** A record bound to field of the state type S; after each write of a state, apply(owner, state)
    runs (the owner reaches the voice's engine from there). */
template <typename S, typename T, typename Owner, typename Apply>
std::unique_ptr<ParameterInfo<T>> BindStateField(const ParameterDescription<T>* description, T S::*field,
                                                 Owner& owner, Apply apply)
{
    typename ParameterInfo<T>::Setter setter =
        [field, &owner, apply](ElementState* state, const ParameterInfoBase::IndexArguments&,
                               typename ParameterInfo<T>::Argument value)
    {
        if (state == nullptr)
            return;
        S& s = *static_cast<S*>(state);
        s.*field = value;
        apply(owner, s);
    };
    typename ParameterInfo<T>::Getter getter = [field](const ElementState* state,
                                                       const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? static_cast<const S*>(state)->*field : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter));
}

} // namespace qel::grain
