#pragma once

#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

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

private:
    RelaxedValue<int> oversampling{0};
    std::array<std::uint32_t, 16> genericIds{};
    std::uint32_t genericCount = 0;
};

} // namespace qel
