#pragma once

#include "engine/parameters/ParameterUnit.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

class Element;

/** The single-precision number just below 60: beats at a tempo to seconds. */
inline constexpr float kSyncedDelayBeatsToSeconds = 59.999996f;

/** Registers one read-write, state-scoped float of a delay and names it for display. */
[[nodiscard]] std::uint32_t RegisterDelayFloat(const char* name, const char* display, float min, float max,
                                               ParameterUnit unit, float value);

/** The delay in seconds of a DelayTime value: seconds, or beats at the tempo while synced; at
    most maxSeconds either way. */
[[nodiscard]] float SyncedDelaySeconds(float value, bool synced, float tempo, float maxSeconds) noexcept;

/** The same in double precision without the cap, as the tails reckon it. */
[[nodiscard]] double SyncedDelaySecondsForTail(float value, bool synced, float tempo, float maxSeconds) noexcept;

/** A finite number attribute of a version -1 document, nothing otherwise. */
[[nodiscard]] std::optional<float> LegacyDelayNumber(const tinyxml2::XMLElement& xml, const char* name);

/** Version -1 "WetMix" (a percentage above 1, 1 without it) and "Filter" into the two ids. */
void ReadLegacyMixAndFilter(Element& element, const tinyxml2::XMLElement& xml, std::uint32_t mixId,
                            std::uint32_t cutoffId);

/** The id a generic parameter index (base + k) stands for, nothing past the map. */
template <std::size_t N>
[[nodiscard]] std::optional<std::uint32_t> MapGenericDelayParameter(std::uint32_t parameterId, std::uint32_t base,
                                                                    const std::array<std::uint32_t, N>& map) noexcept
{
    if (parameterId >= base && parameterId < base + map.size())
        return map[parameterId - base];
    return std::nullopt;
}

} // namespace qel
