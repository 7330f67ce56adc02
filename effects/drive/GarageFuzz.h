#pragma once

#include "effects/drive/FuzzFamily.h"

namespace qel
{

/** "Analog Crunch": y = (u dry + tanh(k u) wet) out with u = x in and k = G / 2 times a trash
    factor of 1 to 10. */
class GarageFuzz : public FuzzFamilyEffect
{
public:
    explicit GarageFuzz(const String& instanceName = String());

    /** This member's own six parameter ids. */
    [[nodiscard]] static const FuzzFamilyIds& Ids();

protected:
    void ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept override;
    void Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
               std::uint32_t n) const noexcept override;
};

} // namespace qel
