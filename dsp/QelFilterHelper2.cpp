/*
 * Runs one bipolar knob filter over blocks of audio, cutting a block wherever a fade ends. The
 * setters only mark the design dirty; Process then glides the running sections to the new design
 * or, when the filter type changes, goes through fade out, redesign and fade in. Fade progress and
 * the dirty mark persist between calls, so a fade may span several short blocks. Prepare has to
 * come first, since channel count and rate start at 0.
 */
#include "dsp/QelFilterHelper2.h"

#include "dsp/BasicDesigns.h"
#include "dsp/QelFilterHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qel
{
namespace
{

/** -1 low-pass, 0 none, 1 high-pass. */
int KnobFilterType(float position) noexcept
{
    // Within 0.001 of the centre there is no filter, so 0.0005 gives 0; not-a-number fails both
    // tests and gives 0 too.
    return position > 0.001f ? 1 : position < -0.001f ? -1 : 0;
}

} // namespace

QelFilterHelper2::QelFilterHelper2() noexcept
{
    (void)FilterKnobCurve();
}

void QelFilterHelper2::SetMode(int mode) noexcept
{
    mappingMode = mode;
    dirty = true;
}

void QelFilterHelper2::SetFrequency(float value) noexcept
{
    position = value;
    dirty = true;
}

void QelFilterHelper2::SetQ(float value) noexcept
{
    resonance = value;
    dirty = true;
}

void QelFilterHelper2::Prepare(std::uint32_t channels, float rate) noexcept
{
    channelCount = std::min(channels, kMaxChannels);
    sampleRate = rate;
    dirty = true;
    skipFade = true;
    // Makes the next Redesign set the coefficients outright instead of gliding from those of the
    // earlier signal.
    designed = false;
    fadeState = 0;
    fadeRemaining = 0;
    for (std::uint32_t i = 0; i < channelCount; ++i)
        sections[i].Reset();
}

namespace
{

/** The knob's filter: its type (-1 low-pass, 0 none, 1 high-pass), cut-off in Hz and quality. */
struct KnobDesign
{
    int type = 0;
    double frequency = 0.0;
    double q = 0.0;
};

KnobDesign DesignKnob(int mode, float c, float r, float rate) noexcept
{
    const int type = KnobFilterType(c);
    if (type == 0 || rate <= 0.0f)
        return {};
    if (mode == 1 || mode == 2)
    {
        float v = 0.0f;
        if (mode == 1)
            v = c >= 0.0f ? 0.005f + 0.995f * c * c : 0.3f * std::pow(c + 1.0f, 4.0f);
        else
            v = FilterKnobCurveAt(c);
        // The clamp holds the cut-off within 22.05 to 22027.95 Hz. In mode 2 a knob at 0.002
        // truncates to curve index 400, whose value 0 would otherwise mean 0 Hz.
        return { type, double(std::clamp(v, 0.001f, 0.999f)) * 22050.0, 1.0 + 24.0 * r };
    }
    // Each half sweeps upwards from its left end: 0.5 and -0.5 both give an exponent of about
    // 5.05, hence about 664 Hz.
    return { type, 20.0 * std::exp2(10.106563 * (c >= 0.0f ? c : c + 1.0f)), 0.717 + 11.283 * r };
}

} // namespace

BiquadCoeffs QelFilterHelper2::Design(int mode, float c, float r, float rate) noexcept
{
    const KnobDesign d = DesignKnob(mode, c, r, rate);
    if (d.type == 0)
        return {};
    return d.type > 0 ? MakeHighpassCoeffs(d.frequency / rate, d.q) : MakeLowpassCoeffs(d.frequency / rate, d.q);
}

SvfCoeffs QelFilterHelper2::DesignSvf(int mode, float c, float r, float rate) noexcept
{
    const KnobDesign d = DesignKnob(mode, c, r, rate);
    if (d.type == 0)
        return {};
    return d.type > 0 ? MakeHighpassSvf(d.frequency / rate, d.q) : MakeLowpassSvf(d.frequency / rate, d.q);
}

void QelFilterHelper2::Redesign(bool glide) noexcept
{
    if (channelCount == 0 || sampleRate == 0.0f || !dirty)
        return;
    const SvfCoeffs c = DesignSvf(mappingMode, position, resonance, sampleRate);
    // A time constant of 2 ms; the glide lands at the end of a block within 0.001 of the design.
    const float factor = 1.0f - std::exp(-500.0f / sampleRate);
    for (std::uint32_t i = 0; i < channelCount; ++i)
        if (glide && designed)
            sections[i].SetCoefficientsSmoothed(c, factor, 0.001);
        else
            sections[i].SetCoefficients(c);
    designed = true;
    appliedPosition = position;
    dirty = false;
}

void QelFilterHelper2::Fade(float* const* buffers, std::uint32_t m, bool toDry) noexcept
{
    float dry[kFadeLength];
    const int done = kFadeLength - fadeRemaining;
    for (std::uint32_t c = 0; c < channelCount; ++c)
    {
        float* x = buffers[c];
        // The copy comes first because the section overwrites its input. dry has room for
        // kFadeLength samples; Process keeps m within fadeRemaining, which is never larger.
        std::memcpy(dry, x, m * sizeof(float));
        sections[c].Process(x, m);
        for (std::uint32_t j = 0; j < m; ++j)
        {
            const float t = float(done + int(j)) / float(kFadeLength);
            x[j] = toDry ? x[j] + t * (dry[j] - x[j]) : dry[j] + t * (x[j] - dry[j]);
        }
    }
}

void QelFilterHelper2::Process(float* const* buffers, std::uint32_t frames) noexcept
{
    std::array<float*, kMaxChannels> at {};
    std::uint32_t offset = 0;
    while (offset < frames)
    {
        auto m = frames - offset;
        // Changes made during a fade wait here until it ends, except that the redesign between its
        // two halves already takes the latest values.
        if (dirty && fadeState == 0)
        {
            if (!skipFade && KnobFilterType(appliedPosition) != KnobFilterType(position))
            {
                fadeState = 1;
                fadeRemaining = kFadeLength;
            }
            else
                Redesign(true);
        }
        for (std::uint32_t c = 0; c < channelCount; ++c)
            at[c] = buffers[c] + offset;
        if (fadeState != 0)
        {
            m = std::min(m, std::uint32_t(fadeRemaining));
            Fade(at.data(), m, fadeState == 1);
            fadeRemaining -= int(m);
            if (fadeRemaining == 0 && fadeState == 1)
            {
                // The fade in starts with a filtered share of 0, so the memories can be cleared
                // and the design swapped without a jump in the output.
                for (auto& section : sections)
                    section.Reset();
                dirty = true;
                Redesign(false);
                fadeState = 2;
                fadeRemaining = kFadeLength;
            }
            else if (fadeRemaining == 0)
                fadeState = 0;
        }
        else
            for (std::uint32_t c = 0; c < channelCount; ++c)
                sections[c].Process(at[c], m);
        // Cleared after the first stretch processed, so later type changes do fade.
        skipFade = false;
        offset += m;
    }
}

} // namespace qel
