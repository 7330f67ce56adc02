/*
 * Renders one or two plucked strings as feedback delay lines, chunk by chunk, in the caller's
 * channels. A note needs AttachMemory, then SetFrequency, then Begin, since the period depends on
 * the rate and the delays on the period; Release only steers the decay time. RenderStrings adds a
 * pulse and noise to the excitation in the channels, filters it, feeds it to the strings and
 * writes their output over it. Groups of four frames go to RenderPluckGroups when the delays
 * allow, the remaining frames to a loop here, and both continue the same string state.
 */
#include "engine/oscillators/synth/PluckString.h"

#include "engine/oscillators/synth/PluckStringGroups.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace qel
{

namespace
{

constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;

/** The excitation of strings that have none. */
constexpr float silence[PluckStringModel::maxChunk] {};

/** condition ? a : b, by masking bits. */
inline float SelectBits(bool condition, float a, float b) noexcept
{
    // True gives 0 - 1, all bits set, which keeps a; false gives 0, which keeps b.
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

} // namespace

// Rounds up to a power of two so that positions wrap with a mask instead of a division: a need of
// 3000 samples gives 4096.
std::uint32_t PluckStringModel::LineLength(float rate) noexcept
{
    const auto needed = static_cast<std::uint32_t>(std::ceil(rate * longestPeriodSeconds));
    std::uint32_t length = 1;
    while (length < needed)
        length <<= 1;
    return length;
}

// Two string lines and two pick lines, in the order AttachMemory lays them out. The block handed
// to AttachMemory must hold this many floats for the same rate.
std::size_t PluckStringModel::MemoryFloats(float rate) noexcept
{
    return 2 * static_cast<std::size_t>(LineLength(rate)) + 2 * static_cast<std::size_t>(pickLineLength);
}

// One below the sample count LineLength starts from, so a period capped here is always shorter
// than the line.
float PluckStringModel::LongestPeriod(float rate) noexcept
{
    return std::ceil(rate * longestPeriodSeconds) - 1.0f;
}

// Splits the caller's block into the four lines and clears it. Only pointers are kept and nothing
// here frees them, so the block must stay alive until another one, or null, is attached. Null
// detaches, after which RenderStrings leaves the strings alone.
void PluckStringModel::AttachMemory(float* memory, float rate) noexcept
{
    sampleRate = rate;
    if (memory == nullptr)
    {
        strings[0].line = strings[1].line = nullptr;
        pickLines[0] = pickLines[1] = nullptr;
        lineMask = 0;
        return;
    }
    const std::uint32_t length = LineLength(rate);
    std::fill(memory, memory + MemoryFloats(rate), 0.0f);
    strings[0].line = memory;
    strings[1].line = memory + length;
    pickLines[0] = memory + 2 * static_cast<std::size_t>(length);
    pickLines[1] = pickLines[0] + pickLineLength;
    lineMask = length - 1;
    // The pick lines were just cleared, so their runs of zeros start at the full length. That lets
    // the comb count as silent from the first chunk.
    pickZeroRun[0] = pickZeroRun[1] = pickLineLength;
}

// Sets the period in samples: 480 Hz at 48000 gives 100. Zero, negative and NaN frequencies fail
// the test and get the longest period. The delays do not move until UpdateDelays runs.
void PluckStringModel::SetFrequency(float hz) noexcept
{
    const float longest = LongestPeriod(sampleRate);
    period = hz > 0.0f ? std::min(longest, sampleRate / hz) : longest;
}

void PluckStringModel::UpdateDelays(bool immediate) noexcept
{
    const int length = immediate ? 0 : glideSamples;
    // The detune is in cents and the coarse tune in semitones of 100 cents. Raising string 2 by
    // 1200 cents halves its period.
    const float second = period * std::exp2(-(detune + 100.0f * static_cast<float>(stringCoarseTune)) / 1200.0f);
    // The two-tap average delays by half a sample and the three-tap filter by one. That delay is
    // part of the loop, so it is taken off the line's delay to keep the pitch.
    const float filterDelay = decayType == 1 ? 0.5f : decayType == 2 ? 1.0f : 0.0f;
    for (int s = 0; s < 2; ++s)
    {
        const float q = s == 0 ? period : second;
        const float w = q > 0.0f ? twoPi / q : 0.0f;
        const float d = AllpassPhaseDelay(-inharmonicity, w) + filterDelay;
        // Leaves the fraction between 0.5 and 1.5 rather than 0 and 1, where the tuning allpass
        // coefficient (1 - d) / (1 + d) stays between -0.2 and 1/3. A delay of 100.3 splits into
        // 99 and 1.3, one of 100.7 into 100 and 0.7.
        const float whole = std::trunc(q - d - 1.0f + 0.5f);
        strings[s].integerDelay.SetTarget(length, whole);
        strings[s].fraction.SetTarget(length, (q - d) - whole);
    }
}

// Starts a note from the current period and settings, so SetFrequency must have run. The filter
// states are cleared, but the contents of the string and pick lines and the pick zero runs carry
// over from the note before.
void PluckStringModel::Begin(float levelDb) noexcept
{
    released = false;
    // Rounds to the nearest sample: position 0.25 of a period of 101 is 25.25, giving 25.
    pickDelay = static_cast<std::int32_t>(std::floor(pickPosition * period + 0.5f));
    // The fundamental in cycles per sample, held below half the sample rate.
    const float f0 = std::min(period > 0.0f ? 1.0f / period : 0.5f, 0.499f);
    // Puts the high-pass a quarter of the way up to the fundamental, so it follows the note.
    const float highpass = static_cast<float>(OnePoleCoefficient(0.25 / static_cast<double>(period)));
    const float lowpass = static_cast<float>(OnePoleCoefficient(static_cast<double>(excitationCutoff / sampleRate)));
    for (int c = 0; c < 2; ++c)
    {
        // The level reaches the shelf as a linear gain: -20 dB becomes 0.1, next to the fixed gain
        // of 1.
        toneFilters[c].SetCoefficients(DesignFirstOrderShelf(f0, 1.0, std::pow(10.0, levelDb / 20.0)));
        toneFilters[c].Reset();
        excitationHighpass[c].Clear();
        excitationHighpass[c].SetCoefficient(highpass);
        excitationLowpass[c].Clear();
        excitationLowpass[c].SetCoefficient(lowpass);
    }
    // The period is capped below the line length, so this is a valid index as long as the
    // frequency was set after the memory was attached at this rate.
    writeIndex = static_cast<std::int32_t>(period);
    excitationCounter = 0;
    // A 10 Hz corner for the DC blockers; at 48000 the pole is about 0.9987.
    const float dcPole = std::exp(-twoPi * 10.0f / sampleRate);
    for (PluckWaveguide& string : strings)
    {
        string.loopState = 0.0f;
        string.twoTap = string.threeTap1 = string.threeTap2 = 0.0f;
        string.tuning.Reset();
        string.dispersion.Reset();
        string.dcCoefficient = dcPole;
        string.dcState = 0.0f;
    }
    bridge1 = bridge2 = 0.0f;
    // The first seed is drawn in a statement of its own because C++ does not fix the order in
    // which arguments are evaluated. Two draws inside one call could swap the seeds between
    // compilers.
    const std::uint64_t firstSeed = random.NextU64();
    stretchLanes.Seed(firstSeed, random.NextU64());
    // Jumps to the new delays with a ramp of length 0, so the note does not glide in from the
    // pitch of the last one.
    UpdateDelays(true);
    decayTime.Init(decay);
}

// The flag has to be set before RetargetDecay, which reads it to choose between the release and
// the decay time.
void PluckStringModel::Release() noexcept
{
    released = true;
    RetargetDecay();
}

// Ramps over a tenth of a second, 4800 samples at 48000, so the loop gain does not step. Unless
// Release has run since Begin, the ramp heads for the decay time.
void PluckStringModel::RetargetDecay() noexcept
{
    decayTime.SetTarget(static_cast<int>(static_cast<unsigned>(sampleRate * 0.1f)), released ? release : decay);
}

// Produces one excitation sample: a raised-cosine pulse, 0 at its start and synthVolume halfway
// through, plus noise that takes only the values +noiseVolume and -noiseVolume. Unless sustained,
// the noise stops once the counter reaches the period. excitationLength must be up to date, which
// RenderStrings sees to before calling.
float PluckStringModel::NextExcitation() noexcept
{
    float v = 0.0f;
    const auto c = static_cast<float>(excitationCounter);
    if (excitationLength > c)
    {
        v = synthVolume * (0.5f - 0.5f * std::cos(twoPi * c / excitationLength));
        ++excitationCounter;
    }
    if (noiseVolume > 0.0f && (sustained || excitationCounter < static_cast<std::uint32_t>(period)))
    {
        ++excitationCounter;
        v += (random.NextU32() >> 31) != 0 ? noiseVolume : -noiseVolume;
    }
    return v;
}

// Works in place: the channels carry the excitation in and the strings out. With no excitation
// channels, channel 0 still serves as the buffer for the internal excitation, so it must exist. m
// must not exceed maxChunk, the length of the silence buffer.
void PluckStringModel::RenderStrings(float* const* channels, std::uint32_t m, std::uint32_t excitationChannels,
                                     std::uint32_t outputChannels) noexcept
{
    // Without lines to run, a caller that passed excitation keeps it unchanged in its channels;
    // one that passed none gets silence.
    if (! HasMemory())
    {
        if (excitationChannels == 0)
            for (std::uint32_t c = 0; c < std::min(outputChannels, 2u); ++c)
                VecClear(m, channels[c]);
        return;
    }

    // Per-chunk values.
    const float tau = period / sampleRate;
    // (A ramp at rest is exactly at its end: no calls into it then.)
    const float decaySeconds = decayTime.IsRamping() ? decayTime.GetValue() : decayTime.GetEnd();
    if (decayTime.IsRamping())
        decayTime.Advance(static_cast<int>(m));
    PluckChunkValues& cache = chunkValues;
    // The powers and logarithms below are worked out again only when one of their inputs differs.
    // Any setting added to these formulas must join both this comparison and the stored copies, or
    // the strings keep using old values.
    if (! cache.lossValid || tau != cache.tau || decaySeconds != cache.decaySeconds || brightness != cache.brightness ||
        hfBridgeLoss != cache.hfBridgeLoss || decayFreqHigh != cache.decayFreqHigh || sampleRate != cache.sampleRate ||
        decayType != cache.decayType)
    {
        cache.lossValid = true;
        cache.tau = tau;
        cache.decaySeconds = decaySeconds;
        cache.brightness = brightness;
        cache.hfBridgeLoss = hfBridgeLoss;
        cache.decayFreqHigh = decayFreqHigh;
        cache.sampleRate = sampleRate;
        cache.decayType = decayType;
        // The gain per trip round the loop that gives a 60 dB fall over decaySeconds. With tau =
        // 100 / 48000 and a decay of 2 s, g is about 0.9928, and 960 trips bring it to 0.001.
        cache.g = std::pow(10.0f, -3.0f * tau / decaySeconds);
        // Loss in dB per trip at high frequencies, growing with the length of the trip. Brightness
        // 0.9, a tau of 100 / 48000 and no bridge loss give 1.25 dB, so h is about 0.866.
        const float loss = 6000.0f * (1.0f - brightness) * tau + hfBridgeLoss;
        cache.h = std::pow(10.0f, -loss / 20.0f);
        const float f = std::min(decayFreqHigh / sampleRate, 0.499f);
        cache.loop = FirstOrderCoeffs{};
        if (decayType == 0)
        {
            const auto a = static_cast<float>(PoleFromDecay(-loss, f));
            // The input gain 1 - a gives the one-pole filter a gain of 1 at DC, leaving the decay
            // of low frequencies to g.
            cache.loop = {1.0f - a, 0.0f, -a};
        }
        else if (decayType == 3)
        {
            cache.loop = DesignFirstOrderShelf(f, 1.0, cache.h);
        }
        // How strongly string 1 drives string 2 in coupling mode 4. The faster the decay, the
        // stronger the drive: g = 0.9928 gives about 0.0066.
        cache.ks = -std::log(cache.g) / std::log(3.0f);
    }
    const float g = cache.g;
    const float h = cache.h;
    const float ks = cache.ks;
    for (PluckWaveguide& string : strings)
    {
        string.loopCoeffs = cache.loop;
        string.dispersion.SetCoefficient(-inharmonicity);
    }
    if (! cache.excitationValid || period != cache.period || sampleRate != cache.excitationRate ||
        excitationBrightness != cache.excitationBrightness)
    {
        cache.excitationValid = true;
        cache.period = period;
        cache.excitationRate = sampleRate;
        cache.excitationBrightness = excitationBrightness;
        const float longest = std::min(period, 0.01f * sampleRate);
        // Moves geometrically from the longest pulse at brightness 0 to 0.1 ms at brightness 1. At
        // 48000 with a period of 100, that runs from 100 samples through about 22 at 0.5 down to
        // 4.8.
        cache.excitationLength = longest * std::pow(0.0001f * sampleRate / longest, excitationBrightness);
    }
    excitationLength = cache.excitationLength;

    // Excitation, then its conditioning.
    const std::uint32_t e = std::clamp(excitationChannels, 1u, 2u);
    if (! cache.shapeValid || shape != cache.shape)
    {
        cache.shapeValid = true;
        cache.shape = shape;
        // Shape 0 gives power 1, which leaves the excitation linear, and 0.5 gives power 4.
        cache.shapePower = std::exp2(4.0f * shape);
    }
    const float shapePower = cache.shapePower;
    // Once the pulse and the noise burst are over, every value of the chunk is 0 (shaped: -0,
    // which adds nothing); the counter no longer moves.
    const bool pulseOver = ! (excitationLength > static_cast<float>(excitationCounter));
    // These two tests negate the conditions inside NextExcitation and have to change along with
    // them. Otherwise a chunk could be skipped while the excitation still sounds.
    const bool noiseOver = ! (noiseVolume > 0.0f && (sustained || excitationCounter < static_cast<std::uint32_t>(period)));
    // No excitation from the caller, the pulse and the burst over and the conditioning at rest:
    // its output is silence, and the strings run on their own.
    bool silentInput = false;
    if (excitationChannels == 0)
    {
        // Looking at channel 0 alone is enough, because without caller excitation it is the only
        // one conditioned. The states are compared with exact 0, which works because the
        // conditioning loop sets tiny states to 0 under silence.
        silentInput = pulseOver && noiseOver && shapePower > 0.0f && excitationLowpass[0].GetState() == 0.0f &&
                      excitationHighpass[0].GetState() == 0.0f && toneFilters[0].GetState() == 0.0f &&
                      (! pickFilterEnabled || pickZeroRun[0] >= pickLineLength);
        if (! silentInput)
            VecClear(m, channels[0]);
    }
    if (silentInput)
    {
        // Moves the comb's write position as far as the skipped pass would have moved it.
        if (pickFilterEnabled)
            pickIndex[0] = (pickIndex[0] + static_cast<std::int32_t>(m)) & static_cast<std::int32_t>(pickLineLength - 1);
    }
    else if (pulseOver && noiseOver && (shape == 0.0f || shapePower > 0.0f))
    {
        // Adding +0 still turns a -0 from the caller into +0, as the full loop would. Shaped
        // silence is -0, and adding that changes no sample, so that case does no work.
        if (shape == 0.0f)
            for (std::uint32_t c = 0; c < e; ++c)
                VecAddScalar(m, channels[c], 0.0f);
    }
    else
    {
        for (std::uint32_t j = 0; j < m; ++j)
        {
            float v = NextExcitation();
            // The power acts on the magnitude and the sign is put back, since a negative base with
            // a fractional power gives NaN.
            if (shape != 0.0f)
                v = std::copysign(std::pow(std::abs(v), shapePower), v > 0.0f ? 1.0f : -1.0f);
            for (std::uint32_t c = 0; c < e; ++c)
                channels[c][j] += v;
        }
    }
    for (std::uint32_t c = 0; c < (silentInput ? 0 : e); ++c)
    {
        // The low-pass, the high-pass, the pick comb and the tone shelf in one pass, their states
        // in locals: the four recurrences then overlap instead of running one after the other.
        float* const x = channels[c];
        const float lowK = 1.0f - excitationLowpass[c].GetCoefficient();
        float low = excitationLowpass[c].GetState();
        const float highK = 1.0f - excitationHighpass[c].GetCoefficient();
        float high = excitationHighpass[c].GetState();
        const FirstOrderCoeffs tone = toneFilters[c].GetCoefficients();
        float toneState = toneFilters[c].GetState();
        // Silence into filters at rest gives silence out (the values left in x): once the
        // excitation has died away, nothing here needs to run. With denormals flushed, the
        // decaying states stall at tiny values instead of reaching 0: under silence, states
        // below 1e-15 (300 dB under the excitation's full scale) are taken as 0.
        // (All bits but the signs together: no branch per value.)
        std::uint32_t bits = 0;
        for (std::uint32_t j = 0; j < m; ++j)
            bits |= std::bit_cast<std::uint32_t>(x[j]) & 0x7fffffffu;
        const bool silent = bits == 0;
        if (silent && std::abs(low) < 1e-15f && std::abs(high) < 1e-15f && std::abs(toneState) < 1e-15f)
        {
            low = high = toneState = 0.0f;
            excitationLowpass[c].SetState(0.0f);
            excitationHighpass[c].SetState(0.0f);
            toneFilters[c].SetState(0.0f);
        }
        // The comb reads the value written `reach` frames before: once that many zeros have gone
        // in, silence in gives silence out. The older values are cleared, so that no later note
        // with a longer delay finds them.
        const std::uint32_t reach = ((static_cast<std::uint32_t>(pickDelay) - 1) & (pickLineLength - 1)) + 1;
        if (silent && low == 0.0f && high == 0.0f && toneState == 0.0f && pickFilterEnabled &&
            pickZeroRun[c] < pickLineLength && pickZeroRun[c] >= reach)
        {
            std::fill(pickLines[c], pickLines[c] + pickLineLength, 0.0f);
            pickZeroRun[c] = pickLineLength;
        }
        if (silent && low == 0.0f && high == 0.0f && toneState == 0.0f &&
            (! pickFilterEnabled || pickZeroRun[c] >= pickLineLength))
        {
            if (pickFilterEnabled)
                pickIndex[c] = (pickIndex[c] + static_cast<std::int32_t>(m)) & static_cast<std::int32_t>(pickLineLength - 1);
            continue;
        }
        // Compiled twice, with and without the comb, so the setting is not tested on each sample.
        const auto pass = [&](auto pick)
        {
            float* const line = pickLines[c];
            std::int32_t i = pickIndex[c];
            const float depth = pickDepth;
            const std::int32_t delay = pickDelay;
            std::uint32_t zeroRun = pickZeroRun[c];
            for (std::uint32_t j = 0; j < m; ++j)
            {
                low += (x[j] - low) * lowK;
                const float lowOut = low;
                high += (lowOut - high) * highK;
                // The high-pass is the low-passed signal minus its own slower low-pass.
                float v = lowOut - high;
                if constexpr (decltype(pick)::value)
                {
                    const float in = v;
                    // The read must come before the write below, or a delay of 0 would find the
                    // current sample.
                    v = in - depth * line[static_cast<std::uint32_t>(i - delay) & (pickLineLength - 1)];
                    line[i] = in;
                    i = (i + 1) & static_cast<std::int32_t>(pickLineLength - 1);
                    // The run is capped at the line length, the value the silence tests look for,
                    // and a single non-zero sample restarts it.
                    zeroRun = in == 0.0f ? std::min(zeroRun + 1, pickLineLength) : 0;
                }
                const float y = tone.b0 * v + toneState;
                toneState = tone.b1 * v - tone.a1 * y;
                x[j] = y;
            }
            pickIndex[c] = i;
            // Without the comb nothing was written to the line, so its run of zeros still holds.
            if constexpr (decltype(pick)::value)
                pickZeroRun[c] = zeroRun;
        };
        if (pickFilterEnabled)
            pass(std::true_type{});
        else
            pass(std::false_type{});
        excitationLowpass[c].SetState(low);
        excitationHighpass[c].SetState(high);
        toneFilters[c].SetState(toneState);
    }

    // Strings.
    const float theta = couplingMode == 6 ? twoPi * coupling * period / sampleRate : twoPi * coupling;
    if (! cache.thetaValid || theta != cache.theta)
    {
        cache.thetaValid = true;
        cache.theta = theta;
        cache.cosTheta = std::cos(theta);
        cache.sinTheta = std::sin(theta);
    }
    const float cosTheta = cache.cosTheta;
    const float sinTheta = cache.sinTheta;
    // Any number of strings other than 1 or 2 renders none, and the excitation then passes through
    // at the end.
    const int count = numStrings == 1 || numStrings == 2 ? numStrings : 0;
    const float c = coupling;
    // Read positions and the tuning allpass: once per chunk while the delays rest, per frame
    // while they glide.
    const bool harmonicTap = harmonicRatio >= 1.01f;
    struct Taps
    {
        std::int32_t k = 0;
        float t = 0.0f;
        std::int32_t tap = 0;
        float allpass = 0.0f;
        bool steady = false;
    };
    // Splits the line delay into a whole part k and a remainder t for reading between two samples.
    // At rest the delay is the whole number UpdateDelays set, so t is 0 and interpolation matters
    // only in a glide. The second tap is k / harmonicRatio to the nearest sample: k = 99 and ratio
    // 2 give 50.
    const auto TapsAt = [&](float n, float d, bool steady)
    {
        Taps taps;
        taps.k = static_cast<std::int32_t>(n);
        taps.t = n - static_cast<float>(taps.k);
        taps.tap =
            harmonicTap ? static_cast<std::int32_t>(std::floor(static_cast<float>(taps.k) / harmonicRatio + 0.5f)) : 0;
        taps.allpass = (1.0f - d) / (1.0f + d);
        taps.steady = steady;
        return taps;
    };
    Taps stringTaps[2];
    for (int s = 0; s < count; ++s)
    {
        PluckWaveguide& string = strings[s];
        // Both ramps must be at rest. Otherwise the tap stays marked as not steady, which rules
        // out the group stage and the paired path and makes the frame loop work it out per frame.
        if (! string.integerDelay.IsRamping() && ! string.fraction.IsRamping())
        {
            stringTaps[s] = TapsAt(string.integerDelay.GetEnd(), string.fraction.GetEnd(), true);
            string.tuning.SetCoefficient(stringTaps[s].allpass);
        }
    }

    // A share StretchProb of the frames is stretched.
    const std::int32_t stretchLimit = PluckStretchLanes::Limit(stretchProb);
    // Selects the two-tap or three-tap filter; every other decay type shares the recursive form
    // and differs only in its coefficients.
    const int filter = decayType == 1 ? 1 : decayType == 2 ? 2 : 0;
    float* const out0 = channels[0];
    float* const out1 = outputChannels > 1 ? channels[1] : nullptr;
    // These inputs can be the very buffers the outputs go to, so each frame has to read its
    // excitation before it writes. With a single excitation channel both strings read the same
    // one.
    const float* const in1 = silentInput ? silence : channels[0];
    const float* const in2 = silentInput ? silence : e > 1 ? channels[1] : channels[0];

    // Whole groups of four frames at once while every read of a group lies before it: the taps
    // rest at least a group back (periods down to about 12 kHz at 48 kHz). The frame loop below
    // renders the rest from frame `first` on.
    std::uint32_t first = 0;
    constexpr auto groupSize = static_cast<std::int32_t>(PluckGroupStage::groupSize);
    bool groupsFit = ! framesOnly && count > 0 && m >= PluckGroupStage::groupSize;
    // With k = 4 the last frame of a group reads position w + 3 - 4, written just before the
    // group. With k = 3 it would read w, which the group itself is still to write.
    for (int s = 0; s < count; ++s)
        groupsFit = groupsFit && stringTaps[s].steady && stringTaps[s].k >= groupSize &&
                    (! harmonicTap || stringTaps[s].tap >= groupSize);
    if (groupsFit)
    {
        PluckGroupJob job;
        // With one string, string 2's lanes repeat string 1.
        for (int s = 0; s < 2; ++s)
        {
            // With one string both lanes read the same line and start from the same state, and the
            // copy back below takes lane 0 only.
            const int from = count == 2 ? s : 0;
            const PluckWaveguide& string = strings[from];
            groupWeights.Update(s, filter, cache.loop.b0, cache.loop.b1, cache.loop.a1, h, string.tuning.a,
                                -inharmonicity, string.dcCoefficient);
            PluckGroupString& lanes = job.strings[s];
            lanes.line = string.line;
            lanes.k = stringTaps[from].k;
            lanes.t = stringTaps[from].t;
            lanes.tap = stringTaps[from].tap;
            lanes.tuningA = string.tuning.a;
            lanes.loopState = string.loopState;
            lanes.twoTap = string.twoTap;
            lanes.threeTap1 = string.threeTap1;
            lanes.threeTap2 = string.threeTap2;
            lanes.tuningS = string.tuning.s;
            lanes.dispersionS = string.dispersion.s;
            lanes.dcState = string.dcState;
        }
        job.count = count;
        job.filter = filter;
        job.mode = couplingMode;
        job.stretching = stretch;
        job.stretch = &stretchLanes;
        job.stretchLimit = stretchLimit;
        job.harmonicTap = harmonicTap;
        job.damp = harmonicDamp;
        job.g = g;
        job.ks = ks;
        job.c = coupling;
        job.cosTheta = cosTheta;
        job.sinTheta = sinTheta;
        job.loopB1 = cache.loop.b1;
        job.loopA1 = cache.loop.a1;
        job.dispersionA = -inharmonicity;
        job.mask = lineMask;
        job.w = writeIndex;
        job.bridge1 = bridge1;
        job.bridge2 = bridge2;
        job.out0 = out0;
        job.out1 = out1;
        job.in1 = in1;
        job.in2 = in2;
        job.silentInput = silentInput;
        job.first = 0;
        // With m = 130 this is 32 groups; first then becomes 128 and the frame loop renders the
        // last two frames.
        job.groups = m / PluckGroupStage::groupSize;
        RenderPluckGroups(groupWeights, job);
        // Everything a string changes goes back before the frame loop copies its locals. A field
        // missed here would make the remaining frames start from the state before the groups.
        for (int s = 0; s < count; ++s)
        {
            PluckWaveguide& string = strings[s];
            const PluckGroupString& lanes = job.strings[s];
            string.loopState = lanes.loopState;
            string.twoTap = lanes.twoTap;
            string.threeTap1 = lanes.threeTap1;
            string.threeTap2 = lanes.threeTap2;
            string.tuning.s = lanes.tuningS;
            string.dispersion.s = lanes.dispersionS;
            string.dcState = lanes.dcState;
        }
        writeIndex = job.w;
        bridge1 = job.bridge1;
        bridge2 = job.bridge2;
        first = job.groups * PluckGroupStage::groupSize;
        // All state is stored at this point, so nothing further down is needed when the groups
        // covered the chunk.
        if (first == m)
            return;
    }

    // The loop's state in locals for the chunk: the output channels cannot alias them, so they
    // stay in registers.
    struct StringLocal
    {
        float* line;
        FirstOrderCoeffs loopCoeffs;
        float loopState;
        float twoTap;
        float threeTap1;
        float threeTap2;
        float dcCoefficient;
        float dcState;
        PluckAllpass tuning;
        PluckAllpass dispersion;
    };
    StringLocal locals[2];
    // Both strings are copied whatever the count, because both are written back at the end.
    for (int s = 0; s < 2; ++s)
    {
        const PluckWaveguide& string = strings[s];
        locals[s] = {string.line,      string.loopCoeffs,    string.loopState, string.twoTap, string.threeTap1,
                     string.threeTap2, string.dcCoefficient, string.dcState,   string.tuning, string.dispersion};
    }
    std::int32_t w = writeIndex;
    float b1 = bridge1;
    float b2 = bridge2;
    const int mode = couplingMode;
    const bool stretching = stretch;
    const float damp = harmonicDamp;
    const std::uint32_t mask = lineMask;

    // The frame loop for a string count and a loop filter known at compile time: the strings'
    // states stay in registers and the per-frame branches left test settings of the chunk.
    // Two strings whose taps rest run side by side, one in each of the first two lanes of a
    // vector: the same operations per string as the loop below, so the same values.
    const bool pairSteady = count == 2 && stringTaps[0].steady && stringTaps[1].steady;
    using Float4 = float __attribute__((vector_size(16)));
    using Int4 = std::int32_t __attribute__((vector_size(16)));
    const auto run = [&]<int Count, int Filter>()
    {
        StringLocal l[2] = {locals[0], locals[1]};
        // The upper two lanes are padding: they hold zeros and are not read back.
        const Float4 fraction = {stringTaps[0].t, stringTaps[1].t, 0.0f, 0.0f};
        const Float4 loopB0 = {l[0].loopCoeffs.b0, l[1].loopCoeffs.b0, 0.0f, 0.0f};
        const Float4 loopB1 = {l[0].loopCoeffs.b1, l[1].loopCoeffs.b1, 0.0f, 0.0f};
        const Float4 loopA1 = {l[0].loopCoeffs.a1, l[1].loopCoeffs.a1, 0.0f, 0.0f};
        const Float4 tuningA = {l[0].tuning.a, l[1].tuning.a, 0.0f, 0.0f};
        const Float4 dispersionA = {l[0].dispersion.a, l[1].dispersion.a, 0.0f, 0.0f};
        Float4 loopState = {l[0].loopState, l[1].loopState, 0.0f, 0.0f};
        Float4 twoTap = {l[0].twoTap, l[1].twoTap, 0.0f, 0.0f};
        Float4 threeTap1 = {l[0].threeTap1, l[1].threeTap1, 0.0f, 0.0f};
        Float4 threeTap2 = {l[0].threeTap2, l[1].threeTap2, 0.0f, 0.0f};
        Float4 tuningS = {l[0].tuning.s, l[1].tuning.s, 0.0f, 0.0f};
        Float4 dispersionS = {l[0].dispersion.s, l[1].dispersion.s, 0.0f, 0.0f};
        const Float4 dcGain = {1.0f - l[0].dcCoefficient, 1.0f - l[1].dcCoefficient, 0.0f, 0.0f};
        Float4 dcState = {l[0].dcState, l[1].dcState, 0.0f, 0.0f};
        // Works on a copy that is stored back after the loop, so the random sequence goes on
        // across chunks.
        PluckStretchLanes stretchChoices = stretchLanes;
        for (std::uint32_t j = first; j < m; ++j)
        {
            float o[2] = {0.0f, 0.0f};
            bool bypass[2] = {false, false};
            if (stretching)
                stretchChoices.NextFrame(stretchLimit, bypass[0], bypass[1]);
            if (Count == 2 && pairSteady)
            {
                const float* const line0 = l[0].line;
                const float* const line1 = l[1].line;
                const std::int32_t k0 = stringTaps[0].k;
                const std::int32_t k1 = stringTaps[1].k;
                // Unsigned masking wraps reads that fall before the start of the line: w = 2 and k
                // = 5 give -3, which a mask of 4095 turns into 4093.
                const Float4 a0 = {line0[static_cast<std::uint32_t>(w - k0) & mask],
                                   line1[static_cast<std::uint32_t>(w - k1) & mask], 0.0f, 0.0f};
                const Float4 a1 = {line0[static_cast<std::uint32_t>(w - k0 - 1) & mask],
                                   line1[static_cast<std::uint32_t>(w - k1 - 1) & mask], 0.0f, 0.0f};
                Float4 x = a0 + (a1 - a0) * fraction;
                if (harmonicTap)
                {
                    const Float4 tap = {line0[static_cast<std::uint32_t>(w - stringTaps[0].tap) & mask],
                                        line1[static_cast<std::uint32_t>(w - stringTaps[1].tap) & mask], 0.0f, 0.0f};
                    // Dividing by damp + 1 keeps the gain at 1 for slow signals. With damp 1 and
                    // ratio 2 the tap lies half a period back, which cancels the odd harmonics and
                    // keeps the even ones.
                    x = (x + damp * tap) / (damp + 1.0f);
                }
                Float4 y;
                if constexpr (Filter == 1)
                {
                    y = 0.5f * (x + twoTap);
                    twoTap = x;
                }
                else if constexpr (Filter == 2)
                {
                    // The weights add up to 1 at DC, and at half the sample rate they give (1 + h)
                    // / 2 - (1 - h) / 2 = h. The loss at the top is therefore h itself.
                    y = 0.5f * (1.0f + h) * threeTap1 + 0.25f * (1.0f - h) * (x + threeTap2);
                    threeTap2 = threeTap1;
                    threeTap1 = x;
                }
                else
                {
                    y = loopB0 * x + loopState;
                    loopState = loopB1 * x - loopA1 * y;
                }
                y *= g;
                if (stretching)
                {
                    // Negating true gives -1, all bits set, the form of the vector comparison in
                    // the select below. The filter state has already moved on, so a bypassed frame
                    // does not stall it.
                    const Int4 bypassed = {-static_cast<std::int32_t>(bypass[0]), -static_cast<std::int32_t>(bypass[1]),
                                           0, 0};
                    y = bypassed != 0 ? x * g : y;
                }
                const Float4 tuned = tuningA * y + tuningS;
                tuningS = y - tuningA * tuned;
                const Float4 dispersed = dispersionA * tuned + dispersionS;
                dispersionS = tuned - dispersionA * dispersed;
                o[0] = dispersed[0];
                o[1] = dispersed[1];
            }
            else
            for (int s = 0; s < Count; ++s)
            {
                // Runs a single string, or a pair of which at least one is gliding.
                StringLocal& local = l[s];
                Taps& taps = stringTaps[s];
                if (! taps.steady)
                {
                    PluckWaveguide& string = strings[s];
                    // The ramps are read before they advance, so the first frame uses the current
                    // value. The tap stays marked as not steady to the end of the chunk even if
                    // the glide ends within it.
                    taps = TapsAt(string.integerDelay.GetValue(), string.fraction.GetValue(), false);
                    string.integerDelay.Advance(1);
                    string.fraction.Advance(1);
                    local.tuning.SetCoefficient(taps.allpass);
                }
                const float* const line = local.line;
                const float a0 = line[static_cast<std::uint32_t>(w - taps.k) & mask];
                const float a1 = line[static_cast<std::uint32_t>(w - taps.k - 1) & mask];
                float x = a0 + (a1 - a0) * taps.t;
                if (harmonicTap)
                    x = (x + damp * line[static_cast<std::uint32_t>(w - taps.tap) & mask]) / (damp + 1.0f);
                float y = 0.0f;
                if constexpr (Filter == 1)
                {
                    y = 0.5f * (x + local.twoTap);
                    local.twoTap = x;
                }
                else if constexpr (Filter == 2)
                {
                    y = 0.5f * (1.0f + h) * local.threeTap1 + 0.25f * (1.0f - h) * (x + local.threeTap2);
                    local.threeTap2 = local.threeTap1;
                    local.threeTap1 = x;
                }
                else
                {
                    y = local.loopCoeffs.b0 * x + local.loopState;
                    local.loopState = local.loopCoeffs.b1 * x - local.loopCoeffs.a1 * y;
                }
                y *= g;
                // Stretching skips the loop filter on some samples, never the loop gain. The
                // choice is random: a select of the bits, not a branch the processor would miss
                // half the time.
                if (stretching)
                    y = SelectBits(bypass[s], x * g, y);
                o[s] = local.dispersion.Tick(local.tuning.Tick(y));
            }

            const float e1 = in1[j];
            const float e2 = in2[j];
            // The DC blocker filters what leaves the loop, not the loop itself: inside, its phase
            // lead at low notes would tune the fundamental sharp and leave the partials behind.
            const auto block = [](StringLocal& string, float v)
            {
                string.dcState += (1.0f - string.dcCoefficient) * (v - string.dcState);
                return v - string.dcState;
            };
            if constexpr (Count == 1)
            {
                // The line gets the value before the DC blocker and the outputs get it after, the
                // same in both channels.
                const float loopValue = o[0] + e1;
                const float v = block(l[0], loopValue);
                l[0].line[w] = loopValue;
                out0[j] = v;
                if (out1 != nullptr)
                    out1[j] = v;
            }
            else if constexpr (Count == 2)
            {
                float m1 = o[0];
                float m2 = o[1];
                switch (mode)
                {
                    case 4:
                        // Only string 1 is excited, by the average of both inputs. String 2 gets
                        // its energy from string 1 through ks and returns none.
                        m1 = o[0] + 0.5f * (e1 + e2);
                        m2 = o[1] + ks * o[0];
                        break;
                    case 5:
                    {
                        const float b = 0.5f * (o[0] + o[1]);
                        // The shared bridge motion q comes from the average of the strings and its
                        // two previous values. For a constant average the terms cancel to 0, so
                        // the bridge leaves a steady offset alone. The history may shift only
                        // after q is worked out.
                        const float q = b + 0.5f * (c - 2.0f) * b1 - 0.25f * c * (b + b2);
                        b2 = b1;
                        b1 = b;
                        m1 = o[0] - q + e1;
                        m2 = o[1] - q + e2;
                        break;
                    }
                    case 6:
                    case 7:
                        // A rotation, so the coupling itself keeps the strings' total energy m1 *
                        // m1 + m2 * m2 and cannot make the loop grow. The excitation enters as
                        // half the sum and half the difference of the channels, which the output
                        // stage turns back into left and right.
                        m1 = cosTheta * o[0] + sinTheta * o[1] + 0.5f * (e1 + e2);
                        m2 = cosTheta * o[1] - sinTheta * o[0] + 0.5f * (e1 - e2);
                        break;
                    default:
                        break;
                }
                float y1 = 0.0f;
                float y2 = 0.0f;
                if (pairSteady)
                {
                    const Float4 v = {m1, m2, 0.0f, 0.0f};
                    dcState += dcGain * (v - dcState);
                    const Float4 blocked = v - dcState;
                    y1 = blocked[0];
                    y2 = blocked[1];
                }
                else
                {
                    y1 = block(l[0], m1);
                    y2 = block(l[1], m2);
                }
                l[0].line[w] = m1;
                l[1].line[w] = m2;
                if (out1 != nullptr)
                {
                    if (mode == 4)
                    {
                        // Channel 0 fades from string 1 to string 2 as c goes from 0 to 1. At c =
                        // 0.5 the outputs are half the sum and half the difference of the strings.
                        out0[j] = y1 + c * (y2 - y1);
                        out1[j] = c * (y1 + y2) - y1;
                    }
                    else if (mode == 6 || mode == 7)
                    {
                        // Undoes the sum and difference form of the excitation: the halves (e1 +
                        // e2) / 2 and (e1 - e2) / 2 add up to e1 and subtract to e2.
                        out0[j] = y1 + y2;
                        out1[j] = y1 - y2;
                    }
                    else
                    {
                        out0[j] = y1;
                        out1[j] = y2;
                    }
                }
                else
                {
                    out0[j] = mode == 4 ? y1 + c * (y2 - y1) : 0.5f * (y1 + y2);
                }
            }
            w = static_cast<std::int32_t>(static_cast<std::uint32_t>(w + 1) & mask);
        }
        // The paired path kept its states in the vectors, so the copies in l are out of date until
        // this runs. In the other path l already holds the current values.
        if (Count == 2 && pairSteady)
            for (int s = 0; s < 2; ++s)
            {
                l[s].loopState = loopState[s];
                l[s].twoTap = twoTap[s];
                l[s].threeTap1 = threeTap1[s];
                l[s].threeTap2 = threeTap2[s];
                l[s].tuning.s = tuningS[s];
                l[s].dispersion.s = dispersionS[s];
                l[s].dcState = dcState[s];
            }
        locals[0] = l[0];
        locals[1] = l[1];
        stretchLanes = stretchChoices;
    };
    if (count == 1)
    {
        if (filter == 1)
            run.operator()<1, 1>();
        else if (filter == 2)
            run.operator()<1, 2>();
        else
            run.operator()<1, 0>();
    }
    else if (count == 2)
    {
        if (filter == 1)
            run.operator()<2, 1>();
        else if (filter == 2)
            run.operator()<2, 2>();
        else
            run.operator()<2, 0>();
    }
    else
    {
        // With no strings the write position still moves on as if the chunk had been rendered.
        // Channel 0 keeps the conditioned excitation, unless that was skipped as silent.
        w = static_cast<std::int32_t>((static_cast<std::uint32_t>(w) + m) & mask);
        // (Silence where the caller's contents would stay.)
        if (silentInput)
            VecClear(m, out0);
        // Without caller excitation nothing was written to channel 1, so it would still hold what
        // the caller left there.
        if (excitationChannels == 0 && out1 != nullptr)
            VecClear(m, out1);
    }
    for (int s = 0; s < 2; ++s)
    {
        PluckWaveguide& string = strings[s];
        const StringLocal& local = locals[s];
        string.loopState = local.loopState;
        string.twoTap = local.twoTap;
        string.threeTap1 = local.threeTap1;
        string.threeTap2 = local.threeTap2;
        string.dcState = local.dcState;
        // The allpasses are copied whole, as a glide changes the tuning coefficient as well as the
        // state.
        string.tuning = local.tuning;
        string.dispersion = local.dispersion;
    }
    writeIndex = w;
    bridge1 = b1;
    bridge2 = b2;
}

} // namespace qel
