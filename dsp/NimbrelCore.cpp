/*
 * Runs a reverb as a loop of delay lines: they are read, scaled, mixed by a Hadamard matrix,
 * tapped to the outputs, filtered, joined by new input and written back. Settings arrive as
 * atomics plus a word of pending bits. Process takes that word, loads a Snapshot and lets
 * ApplyPending recompute the derived values the bits name, then renders in sub-blocks. The derived
 * state has no lock, so only the audio thread may touch it, or Configure while nothing processes.
 * Configure has to come first, since it sizes the buffers that later changes reuse.
 */
#include "dsp/NimbrelCore.h"

#include "dsp/FirstOrderSection.h"
#include "dsp/WaveTables.h"
#include "foundation/HadamardTransform.h"
#include "foundation/Primes.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <numbers>

namespace qel
{
namespace
{

constexpr float kNimbrelDefaults[] = {
    4.0f,     // ModDepth, cents
    1.0f,     // ModRate, factor on the natural rate
    20.0f,    // RoomSize, metres
    1.0f,     // DecayTime
    1.0f,     // DecayLow
    1.0f,     // DecayHigh
    250.0f,   // FreqLow, Hz
    12000.0f, // FreqHigh, Hz
    0.5f,     // Mix
    0.0f,     // Shape
    3.0f,     // Quality
    1.0f,     // Mode
    0.0f,     // Freeze
    0.618f,   // Diffusion
    5.0f,     // DiffusionStart, ms
    0.0f,     // DiffusionOnOff
    1.0f,     // Width
    0.0f,     // HiCut
    0.0f,     // LowCut
    20000.0f, // Rolloff, Hz
    1.0f,     // ClearOnChange
    0.0f,     // PreDelay, s
    1.0f,     // MixMode
};
// Checks the count only: two swapped entries would still compile, so this table and the next must
// be kept in the enum's order by hand.
static_assert(std::size(kNimbrelDefaults) == std::size_t(NimbrelParam::Count));

using P = NimbrelCore::Pending;
// Work each setting raises, indexed like the defaults. The entries with 0 (Mix, ClearOnChange,
// PreDelay, MixMode) are read from the snapshot where they are used, so nothing derived from them
// needs recomputing.
constexpr std::uint32_t kNimbrelPendingOf[] = {
    P::kModulation, P::kModulation, P::kSize, P::kDecay, P::kDecay, P::kDecay, P::kDecay, P::kDecay,
    0, P::kSize, P::kQuality, P::kMode, P::kDecay, P::kDiffusion, P::kDiffusion | P::kDiffusionRebuild,
    P::kDiffusion | P::kDiffusionRebuild, P::kWidth, P::kDecay, P::kDecay, P::kRolloff, 0, 0, 0,
};
static_assert(std::size(kNimbrelPendingOf) == std::size_t(NimbrelParam::Count));

constexpr float kBypassRolloff = 19999.0f;
constexpr std::uint32_t kDelayBlock = 128;

std::uint32_t NimbrelLineCount(float quality) noexcept
{
    // Rounds, then clamps to 2..4, so 2.6 gives 8 lines. The count must stay a power of two,
    // because the Hadamard step takes its log2 from the trailing zero bits.
    return 1u << std::uint32_t(std::clamp(std::lround(quality), 2l, 4l));
}

float NimbrelLowpassCoefficient(float hz, float rate) noexcept
{
    // The ceiling keeps the cutoff below half the rate: at 32 kHz, a setting of 20000 Hz is
    // designed as 15680 Hz.
    return float(OnePoleCoefficient(double(std::clamp(hz, 0.0f, 0.49f * rate)) / rate));
}

} // namespace

NimbrelCore::NimbrelCore()
{
    for (std::size_t i = 0; i < settings.size(); ++i)
        settings[i].store(kNimbrelDefaults[i], std::memory_order_relaxed);
    inputRamp.Init(0.0f);
}

void NimbrelCore::Set(NimbrelParam id, float value) noexcept
{
    const auto i = std::size_t(id);
    assert(i < settings.size());
    // NaN would pass through std::clamp unchanged and could end up in the feedback loop, so a
    // non-finite value is dropped and the old setting stays.
    if (i >= settings.size() || !std::isfinite(value))
        return;
    // The value goes in before its flag. The release below pairs with the acquire in Process, so
    // whoever takes the bit also sees this value or a later one.
    settings[i].store(value, std::memory_order_relaxed);
    if (kNimbrelPendingOf[i] != 0)
        pending.fetch_or(kNimbrelPendingOf[i], std::memory_order_release);
}

float NimbrelCore::Get(NimbrelParam id) const noexcept
{
    return settings[std::size_t(id)].load(std::memory_order_relaxed);
}

NimbrelCore::Snapshot NimbrelCore::Load() const noexcept
{
    // Settings are loaded one by one, so values set together from another thread may be split over
    // two snapshots. The pending bits of the later ones bring them in on the next call.
    Snapshot s;
    for (std::size_t i = 0; i < settings.size(); ++i)
        s.v[i] = settings[i].load(std::memory_order_relaxed);
    return s;
}

void NimbrelCore::ComputeLineLengths(std::uint32_t n, float sampleRate, float roomSize, float shape,
                                     float* lengths) noexcept
{
    // Sound at 340 m/s crossing the room once per line.
    const double total = double(n) * sampleRate * std::max(roomSize, 0.01f) * 0.0029411764705882353;
    // Spread of the lengths: the longest is 2t times the shortest before rounding to primes. Shape
    // 0 gives a ratio of 2 and shape 1 a ratio of n.
    const double t = std::pow(double(n) / 2.0, double(std::clamp(shape, 0.0f, 1.0f)));
    const double r = std::pow(2.0 * t, -1.0 / double(n - 1));
    // Lines stay short enough for their one-second memory with the modulation swing on top.
    const double longest = std::max(double(sampleRate) * 0.9, 2.0);
    for (std::uint32_t k = 0; k < n; ++k)
    {
        // Each line is r times the one before. With 8 lines, 48 kHz, 20 m and shape 0, k = 0 gives
        // about 3610 samples and k = 7 about 1805.
        const double length = total * (1.0 - r) * std::pow(r, double(k)) / (1.0 - std::pow(r, double(n + 1)));
        lengths[k] = float(NextPrime(std::uint32_t(std::clamp(length, 0.0, longest))));
    }
    // The series runs from longest to shortest; sorting puts the shortest line at index 0.
    std::sort(lengths, lengths + n);
}

void NimbrelCore::Configure(std::uint32_t /*blockSize*/, std::uint32_t channelCount, float sampleRate)
{
    rate = sampleRate;
    channels = channelCount;
    const auto memory = std::uint32_t(std::max(sampleRate, 1.0f));

    lines.resize(kMaxLines);
    for (std::uint32_t h = 0; h < kMaxLines; ++h)
    {
        Line& line = lines[h];
        line.delay.SetSize(kDelayBlock, memory);
        line.inputGain.assign(channels, 0.0f);
        line.outputGain.assign(channels, 0.0f);
    }
    // Sized for every line once, so a change of quality only moves the sizes within capacity.
    damping.Resize(kMaxLines);
    dcBlockers.Resize(kMaxLines);
    outputLowpass.assign(channels, OnePoleSection {});
    preDelays.resize(channels);
    for (auto& line : preDelays)
    {
        // A tenth of a second is the longest pre-delay RenderSubBlock asks for; the extra 64
        // frames are one sub-block. At 48 kHz this makes 4864.
        line.SetSize(kDelayBlock, std::uint32_t(sampleRate * 0.1f) + 64);
        line.SetInterpolation(DelayInterpolation::None);
        line.Clear();
    }
    diffusion.Allocate(channels, sampleRate);
    // One block serves all working buffers, 1280 floats for stereo. The pointers set below lead
    // into it, so they must be renewed whenever it is reassigned.
    scratch.assign(std::size_t(kMaxLines + 2 * channels) * kSubBlock, 0.0f);
    for (std::uint32_t h = 0; h < kMaxLines; ++h)
        linePointers[h] = scratch.data() + std::size_t(h) * kSubBlock;
    wetPointers.resize(channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        wetPointers[c] = scratch.data() + std::size_t(kMaxLines + c) * kSubBlock;

    prepared = true;
    const Snapshot s = Load();
    pending.fetch_and(0, std::memory_order_acquire);
    appliedRolloff = s[NimbrelParam::Rolloff];
    // These bits build the whole network: inside ApplyPending, quality brings in interpolation,
    // lengths, modulation, decay, output taps and input gains.
    ApplyPending(kQuality | kDiffusion | kDiffusionRebuild | kRolloff, s);
    // A fresh network starts at its gains instead of ramping up from silence.
    for (auto& line : lines)
        line.loopGain.Init(line.loopGain.GetEnd());
    inputRamp.Init(inputRamp.GetEnd());
    Clear();
}

void NimbrelCore::SetInterpolation(const Snapshot& s) noexcept
{
    // Any mode other than 0 or 2 falls back to linear.
    const auto mode = std::lround(s[NimbrelParam::Mode]);
    const DelayInterpolation type = mode == 0   ? DelayInterpolation::None
                                    : mode == 2 ? DelayInterpolation::Lagrange
                                                : DelayInterpolation::Linear;
    for (auto& line : lines)
        line.delay.SetInterpolation(type);
}

void NimbrelCore::SetQuality(const Snapshot& s) noexcept
{
    lineCount = NimbrelLineCount(s[NimbrelParam::Quality]);
    damping.Resize(lineCount);
    dcBlockers.Resize(lineCount);
    for (std::uint32_t h = 0; h < lineCount; ++h)
    {
        LFOHelper& lfo = lines[h].lfo;
        lfo.SetSampleRate(rate);
        lfo.SetShape(WaveShape::Sine);
    }
    SetInterpolation(s);
}

void NimbrelCore::UpdateLengths(const Snapshot& s) noexcept
{
    std::array<float, kMaxLines> lengths {};
    ComputeLineLengths(lineCount, rate, s[NimbrelParam::RoomSize], s[NimbrelParam::Shape], lengths.data());
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        Line& line = lines[i];
        // The new length is taken at once, without a glide: the read position and the ramp both
        // jump to it, so RenderSubBlock does not slew from the old delay.
        line.length = line.current = lengths[i];
        line.delayRamp.Init(lengths[i]);
        // Even lines start at phase 0, odd lines half a cycle later.
        line.lfo.SetPhase((i & 1u) != 0 ? 0x80000000u : 0u);
    }
    UpdateModulation(s);
}

void NimbrelCore::UpdateModulation(const Snapshot& s) noexcept
{
    const float modRate = std::max(s[NimbrelParam::ModRate], 0.0f);
    const float depthCents = std::max(s[NimbrelParam::ModDepth], 0.0f);
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        Line& line = lines[i];
        // One modulation cycle lasts 16 passes through the line at ModRate 1, so a line of 3000
        // samples at 48 kHz swings at 1 Hz. A depth of 4 cents then needs about 17.7 samples of
        // swing. With ModRate 0 the depth is set to 0, which avoids dividing by f.
        const float f = rate * modRate / (16.0f * line.length);
        line.lfo.SetFrequency(f);
        line.lfo.SetPhaseIncrement(LFOHelper::ComputeIncrement(f, rate));
        // The swing whose slope gives a pitch deviation of depthCents at the LFO rate.
        line.depth = f > 0.0f ? float(double(rate) * std::numbers::ln2 * depthCents
                                      / (2.0 * std::numbers::pi * 1200.0 * f))
                              : 0.0f;
        // Keep the swing inside the line's memory and above one sub-block.
        const float room = std::min(line.length - float(kSubBlock) - 4.0f,
                                    float(line.delay.GetMaximumDelay()) - line.length - float(kSubBlock));
        // For lines of 68 samples or fewer the room is zero or negative, so they get no swing. The
        // inner max also keeps the clamp's upper bound from falling below its lower one.
        line.depth = std::clamp(line.depth, 0.0f, std::max(room, 0.0f));
    }
}

void NimbrelCore::UpdateDecay(const Snapshot& s) noexcept
{
    // A 20 m room at DecayTime 1 gives 2 s. Freeze replaces this with 10000 s, so the loop loses
    // next to nothing per pass.
    const double t60 = s.Flag(NimbrelParam::Freeze)
                           ? 10000.0
                           : std::max(double(s[NimbrelParam::RoomSize]) * s[NimbrelParam::DecayTime] * 0.1, 1e-3);
    const double lowFactor = std::max(double(s[NimbrelParam::DecayLow]), 1e-3);
    const double highFactor = std::max(double(s[NimbrelParam::DecayHigh]), 1e-3);
    const double lowEdge = double(s[NimbrelParam::FreqLow]) / rate;
    const double highEdge = double(s[NimbrelParam::FreqHigh]) / rate;
    const float dcCoefficient = float(OnePoleCoefficient(1.0 / rate));
    const auto ramp = int(rate * 0.01f);
    // The Hadamard step runs unnormalised and grows the signal by the square root of the line
    // count. Folding the inverse into the loop gain, 0.25 for 16 lines, saves a separate scaling
    // pass.
    const float norm = 1.0f / std::sqrt(float(lineCount));
    double sum = 0.0;
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        // Attenuation in dB of one pass through the line.
        const double m = double(lines[i].length) * -60.0 / (t60 * rate);
        // Linear gain of one pass: 3000 samples at 48 kHz with a T60 of 2 s lose 1.875 dB, so g is
        // about 0.806.
        const double g = std::pow(10.0, m / 20.0);
        // Shelf gains are relative to g, because loopGain applies g itself. With DecayLow 2 that
        // line should lose only 0.9375 dB in the lows, so the shelf lifts them by about 1.114. The
        // cut flags put a plain filter in place of the shelf, and the matching decay factor then
        // has no effect.
        const FirstOrderCoeffs low = s.Flag(NimbrelParam::LowCut)
                                         ? DesignFirstOrderHighpass(lowEdge)
                                         : DesignFirstOrderShelf(lowEdge, std::pow(10.0, m / lowFactor / 20.0) / g, 1.0);
        const FirstOrderCoeffs high = s.Flag(NimbrelParam::HiCut)
                                          ? DesignFirstOrderLowpass(highEdge)
                                          : DesignFirstOrderShelf(highEdge, 1.0, std::pow(10.0, m / highFactor / 20.0) / g);
        damping.SetSection(i, CascadeFirstOrderSections(low, high));
        dcBlockers.SetCoefficient(i, dcCoefficient);
        lines[i].loopGain.SetTarget(ramp, float(g) * norm);
        sum += std::pow(10.0, 2.0 * m / 20.0);
    }
    const double mean = sum / lineCount;
    // The longer the decay, the more energy builds up in the loop, so the input is turned down. A
    // mean squared gain of 0.65 gives about 0.46. Under Freeze the mean is nearly 1 and the input
    // gain nearly 0, so new sound hardly enters the held tail.
    inputRamp.SetTarget(ramp, float(std::sqrt((1.0 - mean) / (1.0 + mean))));
}

void NimbrelCore::UpdateOutputGains(const Snapshot& s) noexcept
{
    // Width 1 gives an angle of 0, so even lines go only to the first channel of a pair and odd
    // lines only to the second. Width 0 gives 45 degrees and feeds both equally. The squares of co
    // and si add up to 1, so a line's power stays the same at any width.
    const float theta = std::numbers::pi_v<float> * 0.25f * (1.0f - std::clamp(s[NimbrelParam::Width], 0.0f, 1.0f));
    const float co = std::cos(theta), si = std::sin(theta);
    const float n = float(lineCount);
    // Index of the first rear channel. It stays 0 for layouts without a rear pair here, which
    // sends them to the one-line-per-channel case below.
    std::uint32_t rear = 0;
    switch (channels)
    {
    case 4: rear = 2; break;
    case 5: rear = 3; break;
    case 6:
    case 7:
    case 8: rear = 4; break;
    case 12: rear = 5; break;
    default: break;
    }
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        std::vector<float>& out = lines[i].outputGain;
        std::fill(out.begin(), out.end(), 0.0f);
        const bool odd = (i & 1u) != 0;
        if (channels == 1)
            out[0] = (odd ? -1.0f : 1.0f) / std::sqrt(n);
        else if (channels == 2)
        {
            const float g = std::sqrt(2.0f / n);
            out[0] = (odd ? si : co) * g;
            out[1] = (odd ? co : si) * g;
        }
        else if (rear != 0)
        {
            // Lines go to the front and rear pairs two at a time, and the sign flips for every
            // second group of four. With 8 lines each pair gets 4, at a gain of about 0.707.
            // Channels outside the two pairs keep zero taps.
            const float g = std::sqrt(4.0f / n) * ((i & 4u) != 0 ? -1.0f : 1.0f);
            const std::uint32_t pair = (i % 4) < 2 ? 0 : rear;
            out[pair] = (odd ? si : co) * g;
            out[pair + 1] = (odd ? co : si) * g;
        }
        else if (i < channels)
            out[i] = 1.0f;
    }
}

void NimbrelCore::UpdateInputGains() noexcept
{
    // Lines take the channels in turn: in stereo, even lines are fed from the left and odd ones
    // from the right.
    for (std::uint32_t j = 0; j < lineCount; ++j)
    {
        std::vector<float>& in = lines[j].inputGain;
        std::fill(in.begin(), in.end(), 0.0f);
        if (channels != 0)
            in[j % channels] = 1.0f;
    }
}

void NimbrelCore::UpdateRolloff(const Snapshot& s) noexcept
{
    const float hz = s[NimbrelParam::Rolloff];
    // Leaving the bypass starts the low-pass from rest rather than from a stale state.
    if (appliedRolloff >= kBypassRolloff && hz < kBypassRolloff)
        for (auto& section : outputLowpass)
            section.SetState(0.0f);
    // RenderSubBlock tests this value for the bypass, not the snapshot, which may already hold a
    // cutoff whose coefficient has not been set yet.
    appliedRolloff = hz;
    const float a = NimbrelLowpassCoefficient(hz, rate);
    for (auto& section : outputLowpass)
        section.SetCoefficient(a);
}

void NimbrelCore::ApplyPending(std::uint32_t work, const Snapshot& s) noexcept
{
    if (work == 0)
        return;
    bool structural = false;
    // The order matters. Quality fixes the line count that the later steps loop over, and size
    // fixes the lengths that the decay gains depend on. Each adds the bits of the work that
    // follows from it.
    if ((work & kQuality) != 0)
    {
        SetQuality(s);
        work |= kSize | kWidth | kInputs;
        structural = true;
    }
    if ((work & kDiffusion) != 0)
    {
        if ((work & kDiffusionRebuild) != 0)
            diffusion.Build(s[NimbrelParam::DiffusionStart], s[NimbrelParam::Diffusion]);
        else
            diffusion.SetGain(s[NimbrelParam::Diffusion]);
        structural = true;
    }
    if ((work & kSize) != 0)
    {
        UpdateLengths(s);
        work |= kDecay;
        structural = true;
    }
    if ((work & kDecay) != 0)
        UpdateDecay(s);
    if ((work & kMode) != 0)
    {
        SetInterpolation(s);
        structural = true;
    }
    if ((work & kModulation) != 0)
        UpdateModulation(s);
    if ((work & kRolloff) != 0)
        UpdateRolloff(s);
    if ((work & kWidth) != 0)
        UpdateOutputGains(s);
    if ((work & kInputs) != 0)
        UpdateInputGains();
    // One clear after all updates, so the old tail is not replayed at new lengths. With
    // ClearOnChange off, the memories keep their contents.
    if (structural && s.Flag(NimbrelParam::ClearOnChange))
        Clear();
}

void NimbrelCore::Clear() noexcept
{
    // Covers idle lines as well as those in use. Gain ramps and LFO phases are left alone.
    for (auto& line : lines)
        line.delay.Clear();
    damping.Clear();
    dcBlockers.Clear();
    for (auto& section : outputLowpass)
        section.SetState(0.0f);
    diffusion.Clear();
}

void NimbrelCore::Process(float* const* buffers, std::uint32_t frames) noexcept
{
    assert(prepared);
    if (!prepared)
        return;
    // Take the pending word first: a value stored before its flag was raised is then seen by Load.
    const std::uint32_t work = pending.exchange(0, std::memory_order_acquire);
    const Snapshot s = Load();
    ApplyPending(work, s);
    // The last step may be shorter: 150 frames are rendered as 64, 64 and 22.
    for (std::uint32_t offset = 0; offset < frames; offset += kSubBlock)
        RenderSubBlock(buffers, offset, std::min(kSubBlock, frames - offset), s);
}

void NimbrelCore::RenderSubBlock(float* const* buffers, std::uint32_t offset, std::uint32_t k,
                                 const Snapshot& s) noexcept
{
    float* const* wet = wetPointers.data();
    // A single sum buffer is enough, because each channel is finished before the next one starts.
    float* outSum = scratch.data() + std::size_t(kMaxLines + channels) * kSubBlock;

    // 1-3: wet input through its gain ramp, the pre-delay and the optional diffusion.
    std::array<float, kSubBlock> ramp {};
    const bool ramping = inputRamp.IsRamping();
    // Filled once, ahead of the channel loop, so the ramp advances by k only once and all channels
    // get the same gains.
    if (ramping)
        inputRamp.Fill(ramp.data(), int(k));
    // Cut down to whole samples, as the pre-delay lines do not interpolate: 590.4 becomes 590.
    const auto preDelay = float(std::uint32_t(rate * std::clamp(s[NimbrelParam::PreDelay], 0.0f, 0.1f)));
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        const float* in = buffers[c] + offset;
        if (ramping)
            VecMulCopy(k, in, ramp.data(), wet[c]);
        else
            VecScaleCopy(k, in, wet[c], inputRamp.GetValue());
        // Write has to come before Read, which overwrites the same buffer.
        preDelays[c].Write(wet[c], k);
        preDelays[c].Read(wet[c], k, preDelay, preDelay);
        preDelays[c].Advance(k);
    }
    if (s.Flag(NimbrelParam::DiffusionOnOff))
        diffusion.Process(wet, k);

    // 4: read every line at its modulated delay, through its loop gain.
    const float limit = float(k) + -1e-10f;
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        Line& line = lines[i];
        // The LFO and the delay ramp move first, so the target is the delay at the end of this
        // sub-block, while line.current is the one at its start.
        line.lfo.Advance(k);
        const float target = line.delayRamp.Advance(int(k)) + line.depth * line.lfo.GetValue();
        // The delay changes by no more than k samples over k frames, so the read point neither
        // runs backwards nor moves faster than twice normal speed. What is left of a larger jump
        // is made up in later sub-blocks.
        const float next = line.current + std::clamp(target - line.current, -limit, limit);
        line.delay.Read(linePointers[i], k, line.current, next);
        line.current = next;
        if (line.loopGain.IsRamping())
        {
            line.loopGain.Fill(ramp.data(), int(k));
            VecMul(k, ramp.data(), linePointers[i]);
        }
        else
            VecScale(k, linePointers[i], line.loopGain.GetValue());
    }

    // 5: the feedback matrix.
    HadamardTransform(linePointers.data(), k, std::uint32_t(std::countr_zero(lineCount)), HadamardScaling::Unnormalised);

    // 6-7: dry scaling and the output taps.
    const float mix = std::clamp(s[NimbrelParam::Mix], 0.0f, 1.0f);
    // At a mix of 0.25, equal power gives 0.866 dry and 0.5 wet, linear 0.75 and 0.25.
    const bool equalPower = std::lround(s[NimbrelParam::MixMode]) == 1;
    const float dry = equalPower ? std::sqrt(1.0f - mix) : 1.0f - mix;
    const float w = equalPower ? std::sqrt(mix) : mix;
    const bool bypass = appliedRolloff >= kBypassRolloff;
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        float* out = buffers[c] + offset;
        VecScale(k, out, dry);
        // In bypass the taps add straight onto the scaled dry signal. Otherwise they are summed
        // apart, so that the low-pass filters the wet part only.
        float* sum = bypass ? out : outSum;
        if (!bypass)
            VecClear(k, sum);
        for (std::uint32_t i = 0; i < lineCount; ++i)
        {
            const float g = lines[i].outputGain[c] * w;
            if (g != 0.0f)
                VecScaleAdd(sum, linePointers[i], k, g);
        }
        if (!bypass)
        {
            outputLowpass[c].ProcessLowpass(sum, k);
            VecAdd(k, sum, out);
        }
    }

    // 8-9: damping, DC blocking, then the new input, into the line memories.
    damping.Process(linePointers.data(), k);
    // The outputs were tapped before these filters, so damping is heard only from the next pass
    // on. The blockers keep an offset from circulating in the loop.
    dcBlockers.Process(linePointers.data(), k);
    for (std::uint32_t i = 0; i < lineCount; ++i)
    {
        Line& line = lines[i];
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const float g = line.inputGain[c];
            // The exact comparison works because UpdateInputGains writes nothing but 0 and 1.
            if (g == 1.0f)
                VecAdd(k, wet[c], linePointers[i]);
            else if (g != 0.0f)
                VecScaleAdd(linePointers[i], wet[c], k, g);
        }
        // Comes last, when the buffer holds both the filtered feedback and the new input; this
        // closes the loop.
        line.delay.Write(linePointers[i], k);
        line.delay.Advance(k);
    }
}

} // namespace qel
