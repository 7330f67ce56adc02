#include "effects/drive/GarageFuzz.h"

#include "engine/parameters/ElementTypeRegistration.h"

#include <cmath>

QEL_REGISTER_ELEMENT(GarageFuzz, &qel::ElementTypeRegistration::CreateNamed<qel::GarageFuzz>)

namespace qel
{

namespace
{
[[maybe_unused]] const FuzzFamilyIds& garageFuzzIdsRegisteredAtStart = GarageFuzz::Ids();
} // namespace

const FuzzFamilyIds& GarageFuzz::Ids()
{
    static const FuzzFamilyIds ids = RegisterFuzzFamilyParameters();
    return ids;
}

GarageFuzz::GarageFuzz(const String& instanceName) : FuzzFamilyEffect("GarageFuzz", instanceName, Ids(), 0.0f)
{
}

void GarageFuzz::ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept
{
    state.trashValue = 1.0f + 9.0f * t;
}

void GarageFuzz::Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
                       std::uint32_t n) const noexcept
{
    const float k = (state.driveGain * 0.5f) * state.trashValue;
    const float in = state.inputGain;
    const float dry = state.dryGain;
    const float wet = state.wetGain;
    const float out = state.outputGain;
    for (std::uint32_t c = 0; c < count; ++c)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const float u = x[c][i] * in;
            x[c][i] = (u * dry + std::tanh(k * u) * wet) * out;
        }
}

} // namespace qel
