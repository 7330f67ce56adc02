#pragma once

#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"

namespace qel
{

/** An effect whose float parameters are RelaxedValue<float> fields of its State: Set and Get are
    the setter and getter each field binds. With TailFollows, every value stored has the tail
    asked for again. */
template <class State, bool TailFollows> class StateFloatElement : public BasicProcessingElement
{
public:
    template <RelaxedValue<float> State::*Field> void Set(State& state, float value) noexcept
    {
        (state.*Field).Store(value);
        if constexpr (TailFollows)
            ResetTail();
    }
    template <RelaxedValue<float> State::*Field> [[nodiscard]] float Get(const State& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    StateFloatElement(const String& typeName, const String& instanceName)
        : BasicProcessingElement(typeName, instanceName)
    {
    }
};

} // namespace qel
