/*
 * Converts a speed between Hz and a period in beats and turns rates into 32-bit phase increments.
 * Set converts the template's speed at the last noted tempo and hands it on through the element.
 * BlockRate then reads the speed in the unit the switch selects and gives the Hz that
 * SaturatedPhaseIncrement takes.
 */
#include "effects/modulation/SyncToHost.h"

#include "engine/element/Element.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
constexpr float beatsPerSecondPerBpm = 0.016666668f;
constexpr float syncGrid[] = {128.0f,     64.0f,      32.0f,  28.0f,       24.0f,        20.0f,     16.0f,
                              12.0f,      8.0f,       6.0f,   4.0f,        3.0f,         2.6666667f, 2.0f,
                              1.5f,       1.3333334f, 1.0f,   0.75f,       0.6666667f,   0.5f,      0.375f,
                              0.33333334f, 0.25f,     0.1875f, 0.16666667f, 0.125f,      0.09375f,  0.083333336f,
                              0.0625f};
} // namespace

float ConvertSyncSpeed(float speed, float tempo, bool toSync, float minimum, float maximum) noexcept
{
    // One formula serves both ways, since rate and period are reciprocal: at 120 BPM, 5 Hz is 0.4
    // beats, which snaps to 0.375, and 0.375 beats is 5.33 Hz.
    float beats = tempo * beatsPerSecondPerBpm / speed;
    if (toSync)
    {
        // Lets a period that rounding left just under a grid entry still reach it.
        beats += 0.0001f;
        for (const float entry : syncGrid)
            if (beats >= entry)
                return entry;
        return 0.041666668f;
    }
    if (! (beats >= minimum)) // NaN too
        return minimum;
    return beats > maximum ? maximum : beats;
}

float BlockRate(float speed, bool synced, float tempo) noexcept
{
    return synced ? tempo * beatsPerSecondPerBpm / speed : speed;
}

std::uint32_t SaturatedPhaseIncrement(float rate, float sampleRate) noexcept
{
    const double increment = static_cast<double>(rate) * 4294967296.0 / static_cast<double>(sampleRate);
    if (! (increment > 0.0))
        return 0;
    // Casting a double beyond the integer's range is undefined, hence the test first.
    return increment >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(increment);
}

void SyncToHost::Set(Element& element, bool value, std::uint32_t speedId, float templateSpeed, float minimum,
                     float maximum)
{
    if (on.load() == value)
        return;
    const float converted = ConvertSyncSpeed(templateSpeed, lastTempo.load(), value, minimum, maximum);
    on.store(value);
    // Every state takes the converted number through the parameter set: no state reads Hz as
    // beats or beats as Hz.
    element.SetFloatParameter(speedId, converted);
    element.NotifyParameterChanged(speedId);
}

} // namespace qel
