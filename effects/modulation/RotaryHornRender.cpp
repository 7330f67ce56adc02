/*
 * Adds the rotating horn's sound to the output channels and feeds a six-line feedback reverb from
 * the same horn delay line. RenderRotaryHornTaps glides each tap from its previous delay and gain
 * to the current ones, while DesignRotaryBoxReverb works out the settings that RunRotaryBoxReverb
 * applies one frame at a time. Both renderers add to what the channels hold and only read the horn
 * line, so its samples must be written beforehand.
 */
#include "effects/modulation/Rotary.h"

#include "dsp/OnePole.h"

#include <algorithm>
#include <cmath>

namespace qel
{

void RenderRotaryHornTaps(const RotaryState::Dsp& dsp, float* const* channels, std::uint32_t n, std::uint32_t len,
                          std::uint32_t position, std::uint32_t first, float compensation) noexcept
{
    std::array<float, 64> t{};
    len = std::min<std::uint32_t>(len, t.size());
    // A ramp spans 64 frames: position 16 with j 0 gives 0.25, a quarter of the way from the
    // previous tap to the current one.
    for (std::uint32_t j = 0; j < len; ++j)
        t[j] = static_cast<float>(position + j) * (1.0f / 64.0f);
    const auto longest = static_cast<float>(dsp.hornLine.GetMaximumDelay());
    const RotaryLine& line = dsp.hornLine;
    for (std::uint32_t c = 0; c < n; ++c)
    {
        float* out = channels[c];
        for (std::size_t i = 0; i < dsp.tapCount; ++i)
        {
            const RotaryTap& from = dsp.previousTaps[c][i];
            const RotaryTap& to = dsp.taps[c][i];
            const float d0 = std::clamp(from.delay, 0.0f, longest), d1 = std::clamp(to.delay, 0.0f, longest);
            const float g0 = from.gain * compensation, g1 = to.gain * compensation;
            const float dd = d1 - d0, dg = g1 - g0;
            for (std::uint32_t j = 0; j < len; ++j)
            {
                const float d = d0 + dd * t[j];
                const auto whole = static_cast<std::uint32_t>(d);
                const float fraction = d - static_cast<float>(whole);
                // The unsigned subtraction may wrap below zero; At masks the index, so it still
                // lands on the right sample.
                const std::uint32_t at = first + j - whole;
                const float newer = line.At(at), older = line.At(at - 1);
                out[j] += (older + (1.0f - fraction) * (newer - older)) * (g0 + dg * t[j]);
            }
        }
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
        s.delays[j] = static_cast<std::uint32_t>(std::ceil(std::clamp(d, 0.0, 1e9)));
        // Gives each pass round the loop its share of a 60 dB fall in 0.04 s: at 48 kHz a
        // 480-sample delay yields 10^-0.75, about 0.18.
        s.decays[j] = static_cast<float>(std::pow(10.0, -3.0 * d * e));
    }
    s.damping = static_cast<float>(OnePoleCoefficient(10000.0 / rate));
    s.injectionDelay = RotaryInjectionDelay(model, microphoneRadius, rate);
    return s;
}

void RunRotaryBoxReverb(RotaryState::Dsp& dsp, const RotaryBoxReverbSetting& setting, float* const* channels,
                        std::uint32_t frame, std::uint32_t n, std::uint32_t newest) noexcept
{
    std::array<float, 6> g{};
    float sum = 0.0f;
    for (std::size_t j = 0; j < 6; ++j)
    {
        const float x = dsp.modeLines[j].ReadTruncated(static_cast<float>(setting.delays[j])) * setting.decays[j];
        float& y = dsp.modeDampers[j];
        y += (x - y) * (1.0f - setting.damping);
        g[j] = y;
        for (std::uint32_t c = 0; c < n; ++c)
            channels[c][frame] += 0.1f * y;
    }
    for (const float x : g)
        sum += x;
    // Reflecting by 2/6 of the sum is a Householder mix, which keeps the energy of the six lines,
    // so the loop loses level only through decays and dampers.
    const float reflection = -(1.0f / 3.0f) * sum;
    const float injection = dsp.hornLine.ReadLinearFrom(newest, setting.injectionDelay) * 0.40824828f;
    for (std::size_t j = 0; j < 6; ++j)
    {
        dsp.modeLines[j].Write(g[j] + reflection + injection);
        dsp.modeLines[j].Advance();
    }
}

} // namespace qel
