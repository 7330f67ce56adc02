#pragma once

#include "effects/drive/FuzzFamily.h"

namespace qel
{

/** "Overdrive": the rational soft clipper v / (1 + |v|) with v = u G T, T the "Trash" gain of 0 to
    30 dB, y = (s wet + u dry) out; at "Trash" 0 the stage is linear (a clean boost). Wet trim -6 dB. */
class SmoothOverdrive : public FuzzFamilyEffect
{
public:
    explicit SmoothOverdrive(const String& instanceName = String());

    /** This member's own six parameter ids. */
    [[nodiscard]] static const FuzzFamilyIds& Ids();

protected:
    void ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept override;
    void Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
               std::uint32_t n) const noexcept override;
};

} // namespace qel
