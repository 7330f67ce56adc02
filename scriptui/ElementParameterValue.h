#pragma once

#include <functional>

#include "ui/views/ElementView.h"

namespace qel::ScriptUI
{

/** Follows one parameter (float, int or bool) of the element at a path as a float, and writes it
    from a normalised position (deferred). An id that names no parameter binds nothing: positions
    are only cached. Message thread. */
class ElementParameterValue : public SimpleElementParameterView
{
public:
    ElementParameterValue(EngineProxy& proxy, const String& path, unsigned parameterId,
                          std::function<void(float)> onChange);
    ~ElementParameterValue() override;

    /** The last value seen (or the last position given while unbound). */
    [[nodiscard]] float GetCachedValue() const noexcept { return cachedValue; }

    /** The parameter's position in 0..1 (its natural value for floats; a fraction of the range for
        ints; 0 or 1 for bools); 0 while unbound. */
    [[nodiscard]] float GetNormalisedValue() const;

    /** Writes the value of position p in 0..1, only when it differs from the current one. */
    void SetNormalisedValue(float p);

protected:
    void ElementChanged(const ElementChange& change) override;
    void FloatParameterChanged(const ParameterChange<float>& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;
    void BoolParameterChanged(const ParameterChange<bool>& change) override;

private:
    void Take(float value);

    std::function<void(float)> onChange;
    float cachedValue = 0.0f;
};

} // namespace qel::ScriptUI
