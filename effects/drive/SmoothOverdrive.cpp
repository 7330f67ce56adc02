#include "effects/drive/SmoothOverdrive.h"

#include "engine/parameters/ElementTypeRegistration.h"
#include "foundation/Decibels.h"

QEL_REGISTER_ELEMENT(SmoothOverdrive, &qel::ElementTypeRegistration::CreateNamed<qel::SmoothOverdrive>)

namespace qel
{

namespace
{
[[maybe_unused]] const FuzzFamilyIds& smoothOverdriveIdsRegisteredAtStart = SmoothOverdrive::Ids();
} // namespace

const FuzzFamilyIds& SmoothOverdrive::Ids()
{
    static const FuzzFamilyIds ids = RegisterFuzzFamilyParameters();
    return ids;
}

SmoothOverdrive::SmoothOverdrive(const String& instanceName)
    : FuzzFamilyEffect("SmoothOverdrive", instanceName, Ids(), -6.0f)
{
}

void SmoothOverdrive::ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept
{
    state.trashValue = DecibelsToGain(30.0f * t);
}

void SmoothOverdrive::Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
                            std::uint32_t n) const noexcept
{
    const float in = state.inputGain;
    const float dry = state.dryGain;
    const float wet = state.wetGain;
    const float out = state.outputGain;
    const float trashGain = state.trashValue;
    if (trashGain == 1.0f)
    {
        const float gain = in * out;
        const float blend = wet * state.driveGain + dry;
        for (std::uint32_t c = 0; c < count; ++c)
            for (std::uint32_t i = 0; i < n; ++i)
                x[c][i] = (x[c][i] * gain) * blend;
        return;
    }
    const float drive = state.driveGain * trashGain;
    for (std::uint32_t c = 0; c < count; ++c)
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const float u = x[c][i] * in;
            const float v = u * drive;
            const float s = v > 0.0f ? 1.0f - 1.0f / (v + 1.0f) : 1.0f / (1.0f - v) - 1.0f;
            x[c][i] = (wet * s + dry * u) * out;
        }
}

} // namespace qel
