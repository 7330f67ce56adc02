#include "effects/drive/StraightFuzz.h"

#include "engine/parameters/ElementTypeRegistration.h"
#include "foundation/Decibels.h"

#include <cmath>

QEL_REGISTER_ELEMENT(StraightFuzz, &qel::ElementTypeRegistration::CreateNamed<qel::StraightFuzz>)

namespace qel
{

namespace
{
[[maybe_unused]] const FuzzFamilyIds& straightFuzzIdsRegisteredAtStart = StraightFuzz::Ids();
} // namespace

const FuzzFamilyIds& StraightFuzz::Ids()
{
    static const FuzzFamilyIds ids = RegisterFuzzFamilyParameters();
    return ids;
}

StraightFuzz::StraightFuzz(const String& instanceName) : FuzzFamilyEffect("StraightFuzz", instanceName, Ids(), -3.0f)
{
}

void StraightFuzz::ApplyTrashLaw(FuzzFamilyState& state, float t) const noexcept
{
    state.trashValue = DecibelsToGain(-48.0f * t);
    state.makeupGain = DecibelsToGain(35.0f * t);
}

void StraightFuzz::Shape(const FuzzFamilyState& state, float* const* x, std::uint32_t count,
                         std::uint32_t n) const noexcept
{
    if (count == 0)
        return;
    const float gain = state.driveGain * state.inputGain;
    const float threshold = state.trashValue;
    const float makeup = state.makeupGain;
    const float dry = state.dryGain;
    const float wet = state.wetGain;
    const float out = state.outputGain;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        float peak = std::fabs(x[0][i] * gain);
        for (std::uint32_t c = 1; c < count; ++c)
            peak = std::fmax(peak, std::fabs(gain * x[c][i]));
        const bool clip = peak > threshold;
        for (std::uint32_t c = 0; c < count; ++c)
        {
            const float sample = x[c][i];
            float v = sample * gain;
            // A clipped frame takes each channel to the threshold by its own sign; a silent
            // channel stays silent rather than jumping to minus the threshold.
            if (clip)
                v = v > 0.0f ? threshold : (v < 0.0f ? -threshold : v);
            x[c][i] = (wet * (v * makeup) + dry * sample) * out;
        }
    }
}

} // namespace qel
