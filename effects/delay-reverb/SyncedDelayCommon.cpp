/*
 * Gives delay elements common helpers to register parameters, turn time values into seconds and
 * load legacy attributes. The time helpers keep no state, so the caller supplies the sync flag and
 * a tempo that must be above zero.
 */
#include "effects/delay-reverb/SyncedDelayCommon.h"

#include "effects/support/RelaxedValue.h"
#include "engine/element/Element.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>

namespace qel
{

std::uint32_t RegisterDelayFloat(const char* name, const char* display, float min, float max, ParameterUnit unit,
                                 float value)
{
    ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State,
                                  value);
    d.SetDisplayName(display);
    return ParameterRegistry::GetInstance().RegisterFloat(d);
}

float SyncedDelaySeconds(float value, bool synced, float tempo, float maxSeconds) noexcept
{
    if (! synced)
        return ClampForUse(value, 0.0f, maxSeconds);
    // At tempo 120, 4 beats give about 2 s; 128 beats would give 64 s and are cut to maxSeconds.
    return std::min(ClampForUse(value, 0.0f, 128.0f) * kSyncedDelayBeatsToSeconds / tempo, maxSeconds);
}

double SyncedDelaySecondsForTail(float value, bool synced, float tempo, float maxSeconds) noexcept
{
    // Only the synced result can exceed maxSeconds; plain seconds are still clamped to it.
    return synced ? static_cast<double>(ClampForUse(value, 0.0f, 128.0f)) * kSyncedDelayBeatsToSeconds / tempo
                  : static_cast<double>(ClampForUse(value, 0.0f, maxSeconds));
}

std::optional<float> LegacyDelayNumber(const tinyxml2::XMLElement& xml, const char* name)
{
    const auto value = XmlGetOptionalFloat(&xml, name);
    return value && std::isfinite(*value) ? value : std::nullopt;
}

void ReadLegacyMixAndFilter(Element& element, const tinyxml2::XMLElement& xml, std::uint32_t mixId,
                            std::uint32_t cutoffId)
{
    const auto wet = LegacyDelayNumber(xml, "WetMix");
    // Both 35 and 0.35 end as 0.35. A missing WetMix writes 1, a missing Filter writes nothing.
    element.SetFloatParameter(mixId, wet ? (*wet > 1.0f ? *wet * 0.01f : *wet) : 1.0f);
    if (const auto filter = LegacyDelayNumber(xml, "Filter"))
        element.SetFloatParameter(cutoffId, *filter);
}

} // namespace qel
