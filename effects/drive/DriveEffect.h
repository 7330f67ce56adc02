#pragma once

#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

namespace qel
{

template <typename T> class ParameterInfo;

/** The frame of the drive effects: the element-level "Oversampling" exponent (stored as set,
    used as 0..4 stages), the generic "Param%1" ids mapped to the effect's own in its order.

    Threads: the oversampling setter stores from any thread; ProcessAudio reads it once per call. */
class DriveEffect : public BasicProcessingElement
{
public:
    void SetOversampling(int value) noexcept;
    [[nodiscard]] int GetOversampling() const noexcept { return oversampling.Load(); }
    /** The stored value as a stage count, 0..4. */
    [[nodiscard]] int GetOversamplingStages() const noexcept;

    /** "Param%1" with %1 = i maps to the i-th id given to SetGenericIds; other ids pass. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    DriveEffect(const char* typeName, const String& instanceName);

    /** The generic ids' targets in the effect's order. Constructor. */
    void SetGenericIds(std::initializer_list<std::uint32_t> ids);

    /** The "Oversampling" record bound to this element, for the effect's int list. */
    std::unique_ptr<ParameterInfo<int>> MakeOversamplingInfo(std::uint32_t oversamplingId);

    /** For version -1 documents only: each old attribute present in xml, set unchanged on its id. */
    void ReadLegacyFloats(const tinyxml2::XMLElement& xml, int version,
                          std::span<const std::pair<const char*, std::uint32_t>> legacy);

    /** Zeroes each of the first count channels that holds a NaN or an infinity; false when any
        did, so the caller restarts the filter memories it reached. Audio thread. */
    static bool DropNonFiniteChannels(float* const* channels, std::uint32_t count, std::uint32_t numFrames) noexcept;

private:
    RelaxedValue<int> oversampling{0};
    std::array<std::uint32_t, 16> genericIds{};
    std::uint32_t genericCount = 0;
};

/** A drive effect whose float parameters are fields of its State: Set stores the value and raises
    the state's dirty flag, so the values derived from it are taken at the next call; Get reads it. */
template <typename State>
class DriveEffectOf : public DriveEffect
{
public:
    template <RelaxedValue<float> State::*Field> void Set(State& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
    }
    template <RelaxedValue<float> State::*Field> [[nodiscard]] float Get(const State& state) const noexcept
    {
        return (state.*Field).Load();
    }

protected:
    using DriveEffect::DriveEffect;
};

} // namespace qel
