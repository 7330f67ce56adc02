/*
 * Turns the spectral parameters into per-partial frequencies and one amplitude per partial, in
 * stages that Update reruns only when their dirty flag is set. The list of base frequencies comes
 * first, since its length bounds the later loops and the copies' frequencies and filter gains are
 * computed from it. The amplitudes multiply the five gain tables and come last. Frequencies are in
 * cycles per sample, so 0.5 is Nyquist.
 */
#include "engine/oscillators/synth/AdditiveSpectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace
{

/** ln 2 / 1200: the first-order factor of one cent. */
constexpr float additiveCentFactor = 0.00057762265f;

} // namespace

// The slope, even/odd, comb and shift gains depend on a partial's index, not its frequency, so
// they stay valid here.
void AdditiveSpectrum::MarkFrequencies() noexcept
{
    dirty[partialList] = dirty[voiceFrequencies] = dirty[filterGains] = dirty[amplitudes] = true;
}

void AdditiveSpectrum::MarkAll() noexcept
{
    std::fill(std::begin(dirty), std::end(dirty), true);
}

float AdditiveSpectrum::EffectiveDissonance() const noexcept
{
    const float d = dissonance;
    if (! quantizeDissonance)
        return d;
    // std::nearbyint under the default rounding mode rounds half to even; the floating-point
    // environment of the audio thread is left alone.
    const float q4 = std::nearbyint(4.0f * d) * 0.25f;
    const float q6 = std::nearbyint(6.0f * d) * (1.0f / 6.0f);
    // With d = 0.3 the candidates are 0.25 and 0.3333, and the nearer 0.3333 wins.
    return std::abs(d - q4) < std::abs(d - q6) ? q4 : q6;
}

float AdditiveSpectrum::PartialFrequency(int k) const noexcept
{
    const float f0 = fundamental;
    const auto index = static_cast<float>(k);
    // Dissonance 1 gives the harmonic series f0 * (k + 1); 0 puts every partial on f0.
    float f = dissonance > 0.0f ? (EffectiveDissonance() * index) * f0 + f0 : f0;
    if (stretch > 0.0f)
    {
        const auto b = static_cast<float>(static_cast<double>(stretch) * 0.001);
        f *= std::sqrt(1.0f + index * index * b);
    }
    // Added after the stretch, so each partial moves by the same number of Hz.
    if (freqShift > 0.0f)
        f += freqShift / sampleRate;
    return f;
}

float AdditiveSpectrum::VoiceFrequency(int j, float f) const noexcept
{
    if (copies == 3)
    {
        const auto m = static_cast<float>(j - 1);
        return f + f * (detune * m * additiveCentFactor) + beating * m / sampleRate;
    }
    if (copies == 2)
    {
        // m is -1 or 1. Halving the beating keeps neighbouring copies that many Hz apart, as with
        // three copies, while detune moves each outer copy by its full cents.
        const auto m = static_cast<float>(2 * j - 1);
        return f + f * (detune * m * additiveCentFactor) + 0.5f * m * beating / sampleRate;
    }
    return f;
}

float AdditiveSpectrum::FilterGain(int type, float f, float fc, float q, float order) noexcept
{
    const float x = f / fc;
    switch (type)
    {
        case 0:
            return 1.0f / std::sqrt(1.0f + std::pow(x, 2.0f * order));
        case 1:
        {
            const float y = std::pow(x, order * 0.5f);
            return y / std::sqrt(1.0f + y * y * y * y);
        }
        case 2:
        {
            const float y = std::pow(x, order);
            return y / std::sqrt(1.0f + y * y);
        }
        case 3:
        case 4:
        case 5:
        {
            // The root makes the low-pass fall as x to the power -order far above the cutoff,
            // since the exponents 2a and a / 2 combine to order. At x = 1 the denominator is z, so
            // all three types have gain q there.
            const float a = std::sqrt(std::max(order * 0.5f, 0.1f));
            const float y = std::pow(x, 2.0f * a);
            const float z = std::pow(q, -2.0f / a);
            const float denominator = 1.0f + y * (y - 2.0f + z);
            const float numerator = type == 3 ? 1.0f : (type == 4 ? y : y * y);
            return std::pow(numerator / denominator, a * 0.5f);
        }
        default:
            return 0.0f;
    }
}

void AdditiveSpectrum::UpdatePartialList() noexcept
{
    const int before = partialCount;
    partialCount = 0;
    const int limit = std::min(maxHarmonics, maxPartials);
    for (int k = 0; k < limit; ++k)
    {
        const float f = PartialFrequency(k);
        if (! (f < 0.5f)) // a fundamental not yet known (no sample rate) counts as above Nyquist
            break;
        base[k] = f;
        ++partialCount;
    }
    // New partials need every later stage.
    if (partialCount > before)
        MarkAll();
    // Cleared after MarkAll, which sets this flag too; otherwise the list would be rebuilt on
    // every Update.
    dirty[partialList] = false;
}

void AdditiveSpectrum::UpdateShiftGains() noexcept
{
    std::fill(std::begin(shiftGain), std::end(shiftGain), 0.0f);
    const float r = std::exp2(harmShift * (1.0f / 12.0f));
    for (int n = 1; n <= maxPartials; ++n)
    {
        // Harmonic n lands at table position r * n - 1. Seven semitones up, r is about 1.498, so
        // harmonic 1 sits at 0.498 and gives 0.502 to entry 0 and 0.498 to entry 1. Downward
        // shifts crowd several harmonics onto one entry, hence the sums.
        const float p = r * static_cast<float>(n) - 1.0f;
        const float below = std::floor(p);
        // The weight goes to the two entries either side of position p; none past the table.
        if (below < 0.0f || below + 1.0f > static_cast<float>(maxPartials - 1))
            continue;
        const auto i = static_cast<int>(below);
        const float t = p - below;
        shiftGain[i] += 1.0f - t;
        shiftGain[i + 1] += t;
    }
}

void AdditiveSpectrum::Update() noexcept
{
    if (dirty[partialList])
        UpdatePartialList();
    const int count = partialCount;
    const int numCopies = std::clamp(copies, 0, maxCopies);

    if (dirty[voiceFrequencies])
    {
        for (int j = 0; j < numCopies; ++j)
            for (int k = 0; k < count; ++k)
                voice[j][k] = VoiceFrequency(j, base[k]);
        dirty[voiceFrequencies] = false;
    }
    if (dirty[slopeGains])
    {
        for (int k = 0; k < count; ++k)
            slopeGain[k] = slope == 1.0f ? 1.0f
                                         : static_cast<float>(std::pow(static_cast<double>(k + 1),
                                                                       static_cast<double>(slope - 1.0f)));
        dirty[slopeGains] = false;
    }
    if (dirty[evenOddGains])
    {
        // Even k is an odd harmonic. An evenOdd of 0.25 leaves those at 1 and lowers the even
        // harmonics to 0.75; negative values do the reverse.
        for (int k = 0; k < count; ++k)
            evenOddGain[k] = (k + 1) % 2 == 1 ? std::min(1.0f + evenOdd, 1.0f) : std::min(1.0f - evenOdd, 1.0f);
        dirty[evenOddGains] = false;
    }
    if (dirty[combGains])
    {
        const float w = combFreq * (std::numbers::pi_v<float> * 0.5f);
        const float d = combDepth;
        for (int k = 0; k < count; ++k)
        {
            const float x = static_cast<float>(k + 1) * w;
            // With combFreq 1, depth 1 keeps harmonics 2 and 4 and removes 1 and 3; depth -1 swaps
            // them through the sine.
            combGain[k] = d < 0.0f ? std::abs((1.0f + d) - d * std::sin(x)) : std::abs((1.0f - d) + d * std::cos(x));
        }
        dirty[combGains] = false;
    }
    if (dirty[shiftGains])
    {
        UpdateShiftGains();
        dirty[shiftGains] = false;
    }
    if (dirty[filterGains])
    {
        const float fc = cutoff / sampleRate;
        for (int k = 0; k < count; ++k)
            filterGain[k] = FilterGain(filterType, base[k], fc, q, filterOrder);
        dirty[filterGains] = false;
    }
    // The gain stages above don't set this flag, so whatever marks one of them must mark the
    // amplitudes as well.
    if (dirty[amplitudes])
    {
        for (int k = 0; k < count; ++k)
            amplitude[k] = ((slopeGain[k] * evenOddGain[k]) * (shiftGain[k] * combGain[k])) * filterGain[k];
        // Overrides every gain, the filter's included, so the lowest partial stays at full level.
        if (safeBass && count > 0)
            amplitude[0] = 1.0f;
        dirty[amplitudes] = false;
    }
}

} // namespace qel
