/*
 * Holds helpers for rotary effects: three build a parameter description, give it a display name
 * and register it, returning the registry's id. InstallRotaryFir loads a stored impulse response
 * into a filter, resampling it when the rates differ.
 */
#include "effects/modulation/RotaryElement.h"

#include "dsp/FIRFilter.h"
#include "dsp/ResampleSignal.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace qel
{

namespace rotary_parameters
{

std::uint32_t RegisterFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit,
                            float defaultValue, std::int32_t option, std::shared_ptr<const ParameterMapper> mapper)
{
    ParameterDescription<float> d(name, min, max, unit, option, std::move(mapper), ParameterAccess::ReadWrite,
                                  ParameterScope::State, defaultValue, 32);
    d.SetDisplayName(displayName);
    // Compared as a string_view because == on two char pointers would compare addresses.
    if (std::string_view(name) == "MicDistance")
        d.SetValueToTextFunction([](const Element*, float v) { return String("%1 m").Arg(static_cast<double>(v), 2, 'f'); });
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

std::uint32_t RegisterInt(const char* name, const char* displayName, int min, int max, int defaultValue,
                          std::span<const char* const> texts)
{
    ParameterDescription<int> d(name, defaultValue, min, max, ParameterUnit::Generic);
    d.SetDisplayName(displayName);
    // The lambda copies the span, not the texts, so the array behind it must outlive the
    // registered parameter. Texts are indexed by the value itself, not by its offset from min.
    if (!texts.empty())
        d.SetValueToTextFunction([texts](const Element*, int value) {
            return value >= 0 && static_cast<std::size_t>(value) < texts.size()
                       ? String(texts[static_cast<std::size_t>(value)])
                       : String("");
        });
    return ParameterRegistry::GetInstance().RegisterInt(d);
}

std::uint32_t RegisterBool(const char* name, const char* displayName, bool defaultValue)
{
    ParameterDescription<bool> d(name, defaultValue);
    d.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterBool(d);
}

} // namespace rotary_parameters

void InstallRotaryFir(FIRFilter& filter, const float* response, std::uint32_t count, std::uint32_t from,
                      std::uint32_t to, bool keepDcGain)
{
    if (from == to)
    {
        filter.SetCoefficients(response, static_cast<int>(count));
        return;
    }
    std::vector<float> resampled;
    ResampleSignal(from, to, count, response, resampled);
    // Rounds the scaled length up and drops whatever the resampler adds beyond it: 100 taps from
    // 44100 to 48000 Hz give 109. The product is taken in 64 bits so that it cannot wrap.
    const auto taps = std::min<std::size_t>(resampled.size(), (static_cast<std::uint64_t>(count) * to + from - 1) / from);
    if (keepDcGain)
    {
        // More taps at a higher rate would raise the sum of the response; 44100 to 48000 Hz scales
        // each by 0.91875 to offset this.
        const float scale = static_cast<float>(from) / static_cast<float>(to);
        for (auto& h : resampled)
            h *= scale;
    }
    // An empty result leaves the filter's coefficients as they were.
    if (taps > 0)
        filter.SetCoefficients(resampled.data(), static_cast<int>(taps));
}

} // namespace qel
