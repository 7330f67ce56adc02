#pragma once

#include "effects/drive/FuzzFamily.h"

namespace qel
{

/** "Fuzz": a hard clip at a threshold "Trash" lowers from 0 to -48 dB while a makeup gain rises
    from 0 to 35 dB; once any channel of a frame exceeds the threshold every channel of it goes to
    plus or minus the threshold by its own sign (a zero stays zero). The dry path takes the sample
    before the input gain. Wet trim -3 dB. */
class StraightFuzz : public FuzzFamilyEffect
{
public:
    explicit StraightFuzz(const String& instanceName = String());

    /** This member's own six parameter ids. */
    [[nodiscard]] static const FuzzFamilyIds& Ids();

protected:
    void ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept override;
    void Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
               std::uint32_t n) const noexcept override;
};

} // namespace qel
