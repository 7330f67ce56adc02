#pragma once

#include "effects/support/RelaxedValue.h"

namespace qel
{

/** The parameter accessors of an effect's float state fields, bound by member pointer
    (&Effect::SetState<&State::field>, &Effect::GetState<&State::field>): a relaxed store and load.
    Any thread. */
template <typename State>
class StateFields
{
public:
    template <RelaxedValue<float> State::*Field>
    void SetState(State& state, float value)
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> State::*Field>
    float GetState(const State& state) const
    {
        return (state.*Field).Load();
    }
};

/** As StateFields for an effect whose tail some fields set: SetState<&State::field, true> also has
    the effect's tail asked for again (Effect::ResetTail). */
template <typename Effect, typename State>
class TailStateFields
{
public:
    template <RelaxedValue<float> State::*Field, bool Tail>
    void SetState(State& state, float value)
    {
        (state.*Field).Store(value);
        if constexpr (Tail)
            static_cast<Effect*>(this)->ResetTail();
    }
    template <RelaxedValue<float> State::*Field>
    float GetState(const State& state) const
    {
        return (state.*Field).Load();
    }
};

} // namespace qel
