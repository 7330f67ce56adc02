#include "effects/modulation/Rotary.h"

#include "dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace qel
{

void RenderRotaryHornTaps(const RotaryState::Dsp& dsp, float* const* channels, std::uint32_t frame, std::uint32_t n,
                          std::uint32_t position, float compensation) noexcept
{
    constexpr float step = 1.0f / 64.0f;
    const float t = static_cast<float>(position) * step;
    for (std::uint32_t c = 0; c < n; ++c)
    {
        float sum = 0.0f;
        for (std::size_t i = 0; i < dsp.tapCount; ++i)
        {
            const RotaryTap& from = dsp.previousTaps[c][i];
            const RotaryTap& to = dsp.taps[c][i];
            const float delay = from.delay + (to.delay - from.delay) * t;
            const float start = from.gain * compensation;
            const float gain = start + (to.gain * compensation - start) * t;
            sum += dsp.hornLine.ReadLinear(delay) * gain;
        }
        channels[c][frame] += sum;
    }
}

RotaryBoxReverbSetting DesignRotaryBoxReverb(const RotaryCabinetModel& model, double rate,
                                             double microphoneRadius) noexcept
{
    RotaryBoxReverbSetting s;
    const double e = 1.0 / (rate * 0.04);
    for (std::size_t j = 0; j < 6; ++j)
    {
        const double d = RotaryModeDelay(model, kRotaryModeTriples[j], rate);
        s.delays[j] = static_cast<float>(d);
        s.decays[j] = static_cast<float>(std::pow(10.0, -3.0 * d * e));
    }
    s.damping = static_cast<float>(OnePoleCoefficient(10000.0 / rate));
    s.injectionDelay = RotaryInjectionDelay(model, microphoneRadius, rate);
    return s;
}

void RunRotaryBoxReverb(RotaryState::Dsp& dsp, const RotaryBoxReverbSetting& setting, float* const* channels,
                        std::uint32_t frame, std::uint32_t n) noexcept
{
    std::array<float, 6> g{};
    float sum = 0.0f;
    for (std::size_t j = 0; j < 6; ++j)
    {
        const float x = dsp.modeLines[j].ReadTruncated(setting.delays[j]) * setting.decays[j];
        float& y = dsp.modeDampers[j];
        y += (x - y) * (1.0f - setting.damping);
        g[j] = y;
        for (std::uint32_t c = 0; c < n; ++c)
            channels[c][frame] += 0.1f * y;
    }
    for (const float x : g)
        sum += x;
    const float reflection = -(1.0f / 3.0f) * sum;
    const float injection = dsp.hornLine.ReadLinear(setting.injectionDelay) * 0.40824828f;
    for (std::size_t j = 0; j < 6; ++j)
    {
        dsp.modeLines[j].Write(g[j] + reflection + injection);
        dsp.modeLines[j].Advance();
    }
}

} // namespace qel
