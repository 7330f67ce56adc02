/*
 * Holds the part of the phasers that does not depend on the state type, so the PhaserElement
 * template can call it from any instantiation. It registers the five floats, maps generic ids,
 * reads old attributes and limits feedback and sweep edges. The tail estimate uses the same limits
 * as the sound, so both follow the values in effect.
 */
#include "effects/modulation/PhaserElement.h"

#include "dsp/DesignFrequency.h"
#include "effects/modulation/ModulationEffectParameters.h"

#include <cmath>
#include <string>
#include <utility>

namespace qel::phaser_common
{

// GetIds() keeps the result in a static of each PhaserElement<State>, so this runs once per state
// type.
PhaserParameterIds RegisterParameters()
{
    using modulation_parameters::RegisterFloat;
    PhaserParameterIds ids{};
    ids.speed = RegisterFloat("Speed", nullptr, 0.0f, speedMax, ParameterUnit::SyncHertz, 0.8f);
    ids.minFreq = RegisterFloat("MinFreq", "Min Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 400.0f);
    ids.maxFreq = RegisterFloat("MaxFreq", "Max Freq", 100.0f, 20000.0f, ParameterUnit::Hertz, 800.0f);
    ids.feedback = RegisterFloat("Feedback", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.7f);
    ids.depth = RegisterFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.8f);
    return ids;
}

float FeedbackInUse(float feedback) noexcept
{
    // NaN fails the comparison and becomes 0; 1.0 becomes 0.95.
    return feedback > 0.0f ? std::min(feedback, 0.95f) : 0.0f;
}

float EdgeOverNyquist(float hz, float rate) noexcept
{
    return static_cast<float>(2.0 * ClampDesignFrequency(static_cast<double>(hz) / rate));
}

std::uint32_t TailSamples(float minFreq, float maxFreq, float feedback, double rate) noexcept
{
    // Written as a negation so that a NaN rate also returns 0.
    if (! (rate > 0.0))
        return 0;
    // The chain delays low frequencies by 6 / w samples a pass (w the lower edge over half the
    // rate) plus the loop's one; each pass scales the ringing by the feedback.
    const double w = std::min(EdgeOverNyquist(minFreq, static_cast<float>(rate)),
                              EdgeOverNyquist(maxFreq, static_cast<float>(rate)));
    const double gain = FeedbackInUse(feedback);
    // Passes until the gain has fallen by a factor of a million: 0.7 needs about 38.7. The 0.95
    // limit keeps the logarithm away from 0, and zero feedback counts as one pass.
    const double passes = gain > 0.0 ? -6.0 / std::log10(gain) : 1.0;
    // With a lower edge of 400 Hz at 48000 Hz, w is 0.0167, so a pass takes 361 samples and 38.7
    // passes about 13980, within the limits of 4800 and 480000.
    const double samples = std::clamp((6.0 / w + 1.0) * passes, 0.1 * rate, 10.0 * rate);
    return static_cast<std::uint32_t>(samples);
}

bool MapGenericId(const PhaserParameterIds& ids, std::uint32_t parameterId, std::uint32_t& mapped) noexcept
{
    // Depth comes before feedback here, the reverse of the struct's order.
    const std::uint32_t generic[] = {ids.speed, ids.minFreq, ids.maxFreq, ids.depth, ids.feedback};
    return modulation_parameters::MapGenericId(parameterId, generic, mapped);
}

void ReadLegacyFloats(Element& effect, const tinyxml2::XMLElement& xml, const char* prefix,
                      const PhaserParameterIds& ids)
{
    const std::string p(prefix);
    // These strings must outlive the call below, as legacy only points into them. "FeedBack" keeps
    // its capital B because XML attribute names are case-sensitive.
    const std::string names[] = {p + "Speed", p + "MinFreq", p + "MaxFreq", p + "Depth", p + "FeedBack"};
    const std::pair<const char*, std::uint32_t> legacy[] = {{names[0].c_str(), ids.speed},
                                                            {names[1].c_str(), ids.minFreq},
                                                            {names[2].c_str(), ids.maxFreq},
                                                            {names[3].c_str(), ids.depth},
                                                            {names[4].c_str(), ids.feedback}};
    modulation_parameters::ReadLegacyFloats(effect, xml, legacy);
}

} // namespace qel::phaser_common
