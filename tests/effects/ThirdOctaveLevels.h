#pragma once
// Third-octave levels of an effect's impulse response, for comparing its voicing across rates.

#include "EffectTestKit.h"

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace qel::effect_test
{

/** Levels (dB) of channel 0's answer to a small impulse (0.01, so input stages stay linear) on
    every channel, averaged over third-octave bands from 200 Hz to 8 kHz; silence of settleSeconds
    first (a fade-in). The rig renders a quarter of a second. */
inline std::vector<double> ImpulseThirdOctaveLevels(std::shared_ptr<BasicProcessingElement> effect, float rate,
                                                    float settleSeconds = 0.0f)
{
    EffectRig rig(std::move(effect), rate, 2);
    if (settleSeconds > 0.0f)
        rig.Feed(std::vector<float>(static_cast<std::size_t>(rate * settleSeconds), 0.0f));
    std::vector<float> impulse(static_cast<std::size_t>(rate / 4), 0.0f);
    impulse[0] = 0.01f;
    const auto out = rig.RenderAll(impulse);
    std::vector<double> bands;
    for (double centre = 200.0; centre <= 8000.0; centre *= std::pow(2.0, 1.0 / 3.0))
    {
        double energy = 0.0;
        int count = 0;
        for (double f = centre * std::pow(2.0, -1.0 / 6.0); f < centre * std::pow(2.0, 1.0 / 6.0); f += centre / 40.0)
        {
            energy += std::norm(ResponseAt(out[0], f, rate));
            ++count;
        }
        bands.push_back(10.0 * std::log10(energy / count));
    }
    return bands;
}

} // namespace qel::effect_test
