#include "dsp/QelFilterHelper.h"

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

/** Sets a side's omega and denominator and returns the numerator's scale, (1 + cos w) for the
    high-pass or (1 - cos w) for the low-pass over (1 + alpha). The resonance narrows the high-pass
    side twice as fast (24 against 12). */
float KnobSideNumerator(QelFilterHelper::Side& side, float resonanceScale, bool highpass) noexcept
{
    // The knob's 22,050 Hz scale reaches past half of 44.1 kHz and lower rates.
    side.omega = static_cast<float>(ClampDesignFrequency(static_cast<double>(side.cutoff) / side.sampleRate)) * 2.0f
        * std::numbers::pi_v<float>;
    const float cs = std::cos(side.omega);
    const float alpha = std::sin(side.omega) / (1.0f + resonanceScale * side.resonance);
    const float l = 1.0f / (1.0f + alpha);
    side.a1 = -2.0f * cs * l;
    side.a2 = (1.0f - alpha) * l;
    return (highpass ? 1.0f + cs : 1.0f - cs) * l;
}

} // namespace

void QelFilterHelper::DesignHighpass(Side& side) noexcept
{
    if (side.sampleRate == 0.0f)
        return;
    const float n = KnobSideNumerator(side, 24.0f, true);
    side.b0 = side.b2 = n * 0.5f;
    side.b1 = -n;
}

void QelFilterHelper::DesignLowpass(Side& side) noexcept
{
    if (side.sampleRate == 0.0f)
        return;
    side.b1 = KnobSideNumerator(side, 12.0f, false);
    side.b0 = side.b2 = side.b1 * 0.5f;
}

void QelFilterHelper::SetPosition(float requested) noexcept
{
    const float x = std::isnan(requested) ? 0.0f : requested; // not-a-number turns the filter off
    const float v = FilterKnobCurveAt(x);
    const float c = v < 0.001f ? 0.001f : std::min(v, 0.999f);
    if (x > 0.0f)
    {
        if (position <= 0.0f)
            highpass.ClearState();
        highpass.cutoff = c * 22050.0f;
        DesignHighpass(highpass);
    }
    else if (x < 0.0f)
    {
        if (position >= 0.0f)
            lowpass.ClearState();
        lowpass.cutoff = c * 22050.0f;
        DesignLowpass(lowpass);
    }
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
