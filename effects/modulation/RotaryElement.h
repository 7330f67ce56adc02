#pragma once

#include "engine/element/BasicProcessingElement.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterUnit.h"

#include <cstdint>
#include <memory>
#include <span>

namespace qel
{

class FIRFilter;

/** What both rotary cabinets share as elements: every parameter held in a relaxed value of the
    state, bound by the Set and Get templates; per voice, each voice copy borrows lines and
    filters its shared state made for it at prepare (State::ReserveVoiceCopies); a tail of one
    second. */
template <class State> class RotaryElement : public BasicProcessingElement
{
public:
    template <auto Field, typename T> void Set(State& state, T value) noexcept { (state.*Field).Store(value); }
    template <auto Field> [[nodiscard]] auto Get(const State& state) const noexcept { return (state.*Field).Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override
    {
        return static_cast<std::uint32_t>(GetSampleRate());
    }
protected:
    RotaryElement(const String& typeName, const String& instanceName) : BasicProcessingElement(typeName, instanceName)
    {
        SetDisplayType("Rotary");
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    }

    void OnVoiceCopiesChanged() override { static_cast<State*>(GetSharedState())->ReserveVoiceCopies(); }
};

/** Parameter registration of the rotaries: state-scope floats (a "MicDistance" shows "%1 m" with
    two decimals), ints whose value texts are a list (the empty text past it), bools. */
namespace rotary_parameters
{
std::uint32_t RegisterFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                            float defaultValue, std::int32_t option = 0,
                            std::shared_ptr<const ParameterMapper> mapper = nullptr);
std::uint32_t RegisterInt(const char* name, const char* displayName, int min, int max, int defaultValue,
                          std::span<const char* const> texts = {});
std::uint32_t RegisterBool(const char* name, const char* displayName, bool defaultValue);
} // namespace rotary_parameters

/** Installs a stored FIR response at the rate: as stored when from equals to, else resampled from
    the stored rate (prepare code); keepDcGain scales the resampled taps by from / to so that the
    response's DC gain stays, otherwise it grows with the rate as the stored sets' does. */
void InstallRotaryFir(FIRFilter& filter, const float* response, std::uint32_t count, std::uint32_t from,
                      std::uint32_t to, bool keepDcGain);

} // namespace qel
