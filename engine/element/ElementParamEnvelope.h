#pragma once

#include <cstdint>
#include <memory>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"

namespace qel
{

class ParameterInfoBase;

/** The state of a modulation holder: the parameter's value as modulation starts from it.

    The change counter of the ElementState part is the holder's revision: the owner's change
    counter when the values were last taken from the parameter.
*/
class ElementParamEnvelopeState : public ElementState
{
public:
    using ElementState::ElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The parameter's raw value (an int converted to float; 1 or 0 for a bool). */
    float lastValue = 0.0f;

    /** The value's position in the parameter's range (normalised). */
    float smoothedValue = 0.0f;
};

/** The holder of the modulation routes aimed at one modulatable parameter.

    One exists for every float, int or bool parameter whose description is modulatable and not
    read-only. It is a child of the element that owns the parameter, named ">" followed by the
    parameter's name, and it keeps a template and a shared state that mirror the parameter's value.

    This class holds what the element model needs of a holder: identity, kind and the refresh of
    its states from the parameter. Block computation and routes build on it.

    Thread safety: as any element; UpdateFromParameter runs on the thread that writes the
    parameter, under that caller's lock.
*/
class ElementParamEnvelope : public Element
{
public:
    /** The parameter kind of the holder; None answers id 0 and the empty name. */
    enum class Kind : std::uint8_t
    {
        Float = 0,
        Int = 1,
        Bool = 2,
        None = 3,
    };

    /** A holder for the record's parameter, with both states filled from the owner's current
        value. Message thread, may allocate. */
    ElementParamEnvelope(ParameterInfoBase& parameter, Element& owner);

    [[nodiscard]] Kind GetKind() const noexcept { return kind; }
    [[nodiscard]] ParameterInfoBase& GetParameterInfo() const noexcept { return parameter; }

    [[nodiscard]] std::uint32_t GetParameterId() const;
    [[nodiscard]] const String& GetParameterName() const;

    /** Copies the parameter's current value (a pending value when one waits) into the state, raw
        and normalised, and the owner's change counter into the state's revision. Normalising: a
        float through the description's modulation mapper when it has a range (min <= max), else
        unchanged; an int as (v - min) / (max - min), 0 when min equals max; a bool as 1 or 0. No
        clamping. A String parameter leaves the state untouched. */
    void UpdateFromParameter(ElementParamEnvelopeState& state, const Element& owner) const;

    /** UpdateFromParameter on the template and the shared state. */
    void UpdateStatesFromParameter(const Element& owner);

    [[nodiscard]] ElementParamEnvelopeState& GetTemplateEnvelopeState() const;
    [[nodiscard]] ElementParamEnvelopeState& GetSharedEnvelopeState() const;

private:
    ParameterInfoBase& parameter; // owned by the owner's parameter list, which outlives the holder
    Kind kind;
};

/** Makes the holder of a modulatable float, int or bool record. The element's parameter binding
    calls only this, so richer holders replace it in one place. Message thread, may allocate. */
[[nodiscard]] std::unique_ptr<ElementParamEnvelope> CreateParamEnvelope(ParameterInfoBase& parameter, Element& owner);

} // namespace qel
