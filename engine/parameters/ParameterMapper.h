#pragma once

#include <cstdint>

namespace qel
{

class Element;

/** Converts between a parameter's normalised position (nominally 0..1) and its natural value
    (seconds, hertz, linear gain, beats ...).

    A mapper is immutable once built and keeps no per-call state, so one instance is shared, by
    shared pointer, by every holder of the description it belongs to and used from every thread
    at once. Mappers check nothing: positions outside 0..1 and degenerate ranges give whatever the
    formula gives (each mapper says what).

    The element argument is the element that owns the parameter, or none; only the synced mappers
    read it (its "SyncToHost" switch, see ElementQueries.h).

    Thread safety of every operation: any thread, audio thread included; no allocation, no lock.
*/
class ParameterMapper
{
public:
    ParameterMapper(float minimum, float maximum) noexcept : min(minimum), max(maximum) {}
    virtual ~ParameterMapper() = default;

    ParameterMapper(const ParameterMapper&) = delete;
    ParameterMapper& operator=(const ParameterMapper&) = delete;

    /** Position in, natural value out, in place. */
    virtual void Map(const Element* element, float& value) const noexcept = 0;

    /** Map for count values in place; count 0 does nothing. Gives exactly what Map gives for
        each value. The default calls Map once per value. */
    virtual void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept;

    /** Natural value in, position out, in place. */
    virtual void Unmap(const Element* element, float& value) const noexcept = 0;

    /** True when Map's result depends on the element as well as on the value (the synced
        mappers). Otherwise the same value always maps to the same result, and a caller may keep
        a result for a repeated value instead of mapping it again. */
    [[nodiscard]] virtual bool ReadsElement() const noexcept { return false; }

    [[nodiscard]] float GetMin() const noexcept { return min; }
    [[nodiscard]] float GetMax() const noexcept { return max; }

    /** Map and Unmap leave every value as it is (DummyMapper): a caller may skip them. */
    [[nodiscard]] bool IsIdentity() const noexcept { return identity; }

protected:
    const float min;
    const float max;
    bool identity = false;
};

/** Leaves values as they are: the parameter is modulated and shown in its natural units
    (oscillator pitch, a route's ratio, a gain multiplied directly). The range is kept but never
    read. */
class DummyMapper final : public ParameterMapper
{
public:
    DummyMapper(float minimum, float maximum) noexcept : ParameterMapper(minimum, maximum) { identity = true; }

    void Map(const Element*, float&) const noexcept override {}
    void MapBlock(const Element*, float*, std::uint32_t) const noexcept override {}
    void Unmap(const Element*, float&) const noexcept override {}
};

} // namespace qel
