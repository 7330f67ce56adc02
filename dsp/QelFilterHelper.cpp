#include "dsp/QelFilterHelper.h"

#include "dsp/BasicDesigns.h"
#include "dsp/Crossover.h"
#include "dsp/DesignFrequency.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

const std::array<float, 801>& FilterKnobCurve() noexcept
{
    static const std::array<float, 801> curve = [] {
        std::array<float, 801> c {};
        for (int k = 0; k < 400; ++k)
        {
            const float t = float(k) / 400.0f;
            c[std::size_t(k)] = 0.005f + 0.995f * t * t;
        }
        for (int k = 400; k < 800; ++k)
        {
            const float t = float(k - 400) / 400.0f;
            c[std::size_t(k)] = 0.3f * t * t * t * t;
        }
        c[800] = 0.3f;
        return c;
    }();
    return curve;
}

float FilterKnobCurveAt(float position) noexcept
{
    // Not-a-number is the centre (std::clamp would pass it on to the index).
    const float x = std::isnan(position) ? 0.0f : std::clamp(position, -1.0f, 1.0f);
    const float v = FilterKnobCurve()[std::size_t(400 + int(x * 400.0f))];
    // Positions just below the centre land on index 400 (0): the low-pass is then fully open.
    return x < 0.0f && v <= 0.0f ? 1.0f : v;
}

QelFilterHelper::QelFilterHelper(int channels) noexcept
{
    lowpass.channels = highpass.channels = std::clamp(channels, 1, kMaxChannels);
    (void)FilterKnobCurve();
}

namespace
{

/** Designs a side: its omega, the cookbook design's denominator and the state-variable taps of
    the cookbook response. The resonance narrows the high-pass side twice as fast (24 against
    12). */
void DesignKnobSide(QelFilterHelper::Side& side, float resonanceScale, bool highpass) noexcept
{
    if (side.sampleRate == 0.0f)
        return;
    // The knob's 22,050 Hz scale reaches past half of 44.1 kHz and lower rates.
    const double normalised = ClampDesignFrequency(static_cast<double>(side.cutoff) / side.sampleRate);
    side.omega = static_cast<float>(normalised) * 2.0f * std::numbers::pi_v<float>;
    const float width = 1.0f + resonanceScale * side.resonance; // 2 Q
    const float alpha = std::sin(side.omega) / width;
    const float l = 1.0f / (1.0f + alpha);
    side.a1 = -2.0f * std::cos(side.omega) * l;
    side.a2 = (1.0f - alpha) * l;
    const double q = 0.5 * static_cast<double>(width);
    side.taps = SvfTaps(highpass ? MakeHighpassSvf(normalised, q) : MakeLowpassSvf(normalised, q));
}

} // namespace

void QelFilterHelper::DesignHighpass(Side& side) noexcept
{
    DesignKnobSide(side, 24.0f, true);
}

void QelFilterHelper::DesignLowpass(Side& side) noexcept
{
    DesignKnobSide(side, 12.0f, false);
}

void QelFilterHelper::SetPosition(float requested) noexcept
{
    const float x = std::isnan(requested) ? 0.0f : requested; // not-a-number turns the filter off
    const float v = FilterKnobCurveAt(x);
    const float c = v < 0.001f ? 0.001f : std::min(v, 0.999f);
    // A side entered, or its design moved an octave or more, starts from rest.
    const auto move = [c](Side& side, bool entered, void (*design)(Side&)) {
        const float designed = side.omega;
        side.cutoff = c * 22050.0f;
        design(side);
        constexpr float turn = 2.0f * std::numbers::pi_v<float>;
        if (entered || ! DesignWithinAnOctave(designed / turn, side.omega / turn))
            side.ClearState();
    };
    if (x > 0.0f)
        move(highpass, position <= 0.0f, &DesignHighpass);
    else if (x < 0.0f)
        move(lowpass, position >= 0.0f, &DesignLowpass);
    position = x;
}

void QelFilterHelper::SetSampleRate(float rate) noexcept
{
    lowpass.sampleRate = highpass.sampleRate = rate;
    if (highpass.cutoff != 0.0f)
        DesignHighpass(highpass);
    if (lowpass.cutoff != 0.0f)
        DesignLowpass(lowpass);
}

void QelFilterHelper::SetResonance(float lowResonance, float highResonance) noexcept
{
    lowpass.resonance = lowResonance;
    highpass.resonance = highResonance;
}

void QelFilterHelper::Reset() noexcept
{
    lowpass.ClearState();
    highpass.ClearState();
}

} // namespace qel
