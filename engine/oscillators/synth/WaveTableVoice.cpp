// The Wavetable oscillator per voice: start phases, pitch and detune of the unison copies, the
// sine phase modulator and the render of one sub-block.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/AnalogUnison.h"
#include "engine/oscillators/synth/WaveTableOscillator.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

namespace wavetable_voice
{

constexpr double twoPi = 2.0 * std::numbers::pi;

// Hands out a scratch buffer of n uninitialised floats. The result may be null, so RenderVoice
// tests it before use.
float* TakeFloats(BlockArena& arena, std::uint32_t n) noexcept
{
    // Rounds the byte count up to a multiple of 16: 5 floats are 20 bytes and take 32, while 32
    // floats are 128 bytes and stay 128.
    const std::size_t bytes = (std::size_t { n } * sizeof(float) + 15) & ~std::size_t { 15 };
    return static_cast<float*>(arena.Allocate(bytes));
}

} // namespace wavetable_voice


WaveTableOscillatorState::WaveTableOscillatorState(WaveTableOscillator& owner) noexcept : OscillatorState(owner)
{
    // All eight readers get the same shape and amount because the oscillator's getters read them
    // back from reader 0 alone.
    for (MipMapReader& r : readers)
    {
        r.SetPhaseDistortionMode(3);
        r.SetPhaseDistortionAmount(0.0f);
    }
}

void WaveTableOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    for (MipMapReader& r : readers)
        r.SetSampleRate(sampleRate);
}

void WaveTableOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    // The reset precedes UpdatePhases, which reads the readers' current phases before it writes
    // the new ones.
    for (MipMapReader& r : readers)
        r.Reset();
    UpdatePhases();
    UpdateDetune();
    std::fill_n(fmPhases, numOscs, 0.0);
}

void WaveTableOscillatorState::UpdateDetune() noexcept
{
    const int count = numOscs;
    const double f = baseFrequency;
    if (detuneMode != static_cast<std::int32_t>(analog_unison::DetuneMode::standard)
        && detuneMode != static_cast<std::int32_t>(analog_unison::DetuneMode::large))
    {
        // An unknown mode leaves the pairs as they are.
        if ((count & 1) != 0)
            readers[0].SetFrequency(static_cast<float>(f));
        return;
    }
    // A copy's frequency is the base times 2^(cents / 1200): at a base of 0.01 cycles per sample,
    // 1200 cents gives 0.02. Readers from count upwards keep their old frequency.
    float cents[maxCopies] = {};
    analog_unison::ComputeDetune(count, detune, detuneMode, cents);
    for (int i = 0; i < count; ++i)
        readers[i].SetFrequency(static_cast<float>(f * std::exp2(static_cast<double>(cents[i]) / 1200.0)));
}

void WaveTableOscillatorState::UpdatePhases() noexcept
{
    // The array starts with the readers' present phases, so an entry that ComputeStartPhases does
    // not write hands its reader the phase it already had.
    float phases[maxCopies];
    for (int i = 0; i < maxCopies; ++i)
        phases[i] = readers[i].GetPhase();
    auto& owner = static_cast<WaveTableOscillator&>(GetOscillator());
    analog_unison::ComputeStartPhases(numOscs, startPhase, phaseSpread, owner.GetRandomSeed(), phases);
    // A negative phase is moved up by one cycle, so -0.25 becomes 0.75. Just one cycle is added,
    // so the wrap relies on phases above -1.
    for (int i = 0; i < numOscs; ++i)
        readers[i].SetPhase(phases[i] < 0.0f ? phases[i] + 1.0f : phases[i]);
}

void WaveTableOscillatorState::RefreshMipMaps(const MipMapHandle& table) noexcept
{
    // Idle readers get the table too. RenderVoice compares reader 0 alone with the installed
    // table, which works only while all eight hold the same one.
    for (MipMapReader& r : readers)
        r.SetMipMap(table);
}

//==================================================================================================

float WaveTableOscillator::UnisonPan(const WaveTableOscillatorState& state, int copy) noexcept
{
    return analog_unison::PanPosition(state.numOscs, copy, state.stereoSpread, state.stereoSpreadMode);
}

void WaveTableOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<WaveTableOscillatorState&>(state);
    const float rate = GetSampleRate();
    // Hertz divided by the sample rate gives cycles per sample: 440 Hz at 44100 is about 0.00998.
    // Before a rate is set the result is 0 instead of a division by zero.
    s.baseFrequency = rate > 0.0f ? ComputeVoiceFrequency(state, notePitch) / rate : 0.0f;
    s.UpdateDetune();
}

const float* WaveTableOscillator::GetPerFrameValues(RenderContext& context, const ParameterInfo<float>* parameter,
                                                    const OscillatorState& state,
                                                    std::uint32_t numFrames) const noexcept
{
    ElementParamEnvelope* const holder = parameter != nullptr ? parameter->GetEnvelope() : nullptr;
    const ElementState* const holderBase = holder != nullptr ? holder->GetStateFor(context) : nullptr;
    // A null base stays null through the cast, so the test below covers a missing parameter,
    // holder and state alike.
    const auto* const holderState = static_cast<const ElementParamEnvelopeState*>(holderBase);
    // The buffer must reach the end of this sub-block. With 64 block frames, position 32 and 32
    // frames it just fits, and the caller gets the values from index 32 on.
    const bool perFrame = holderState != nullptr && ! holderState->constant && holderState->valueBuffer != nullptr
                       && holderState->blockFrames >= state.subBlockPosition + numFrames;
    return perFrame ? holderState->valueBuffer + state.subBlockPosition : nullptr;
}

void WaveTableOscillator::RenderModulator(WaveTableOscillatorState& s, int copy, float* m,
                                          std::uint32_t numFrames) const noexcept
{
    double omega = 0.0;
    if (s.fmFixedFreq)
    {
        const double rate = GetSampleRate();
        // The multiplier is a power of ten: 0.1 with multiplier 3 is 100 Hz, or about 0.0131
        // radians per frame at 48000.
        omega = rate > 0.0
                    ? wavetable_voice::twoPi * static_cast<double>(s.fmFreq) * std::pow(10.0, static_cast<double>(s.fmFreqMultiplier)) / rate
                    : 0.0;
    }
    else
    {
        // The ratio follows the copy's own detuned frequency, so each modulator keeps its interval
        // to its copy. A snapped value of 12 semitones with 0 cents fine doubles the frequency.
        const double q = QuantizeFmRatio(s.fmRatioMode, s.fmRatio);
        const double ratio = std::exp2(q / 12.0 + static_cast<double>(s.fmRatioFine) / 1200.0);
        omega = wavetable_voice::twoPi * static_cast<double>(s.readers[copy].GetFrequency()) * ratio;
    }
    const double phi = s.fmPhases[copy];
    // Depth 1 swings the phase by half a cycle either way; the default 0.1 gives 0.05.
    const double a = static_cast<double>(s.fmDepth) * 0.5;
    // sin(phi + j omega) by rotating (cos, sin) one step a frame, in double precision: over a
    // sub-block of 32 frames the rotation drifts by a few ulps, and the phase restarts from
    // phi each sub-block.
    const double stepCos = std::cos(omega);
    const double stepSin = std::sin(omega);
    double c = std::cos(phi);
    double v = std::sin(phi);
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        m[j] = static_cast<float>(a * v);
        // The new cosine waits in nextC because the sine's update on the next line still needs the
        // old one.
        const double nextC = c * stepCos - v * stepSin;
        v = v * stepCos + c * stepSin;
        c = nextC;
    }
    // The phase advances from phi and omega, not from the rotated pair, so rounding in the loop
    // does not carry over. With phi 6, omega 0.1 and 32 frames, 9.2 wraps to about 2.917.
    const double next = std::fmod(phi + static_cast<double>(numFrames) * omega, wavetable_voice::twoPi);
    // A NaN or infinity kept here would spoil every later sub-block of the voice, so the phase
    // restarts at 0.
    s.fmPhases[copy] = std::isfinite(next) ? next : 0.0;
}

std::uint32_t WaveTableOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                               float* const* channels) noexcept
{
    auto& s = static_cast<WaveTableOscillatorState&>(state);
    const std::uint32_t numChannels = GetRenderChannelCount();
    if (numChannels == 0)
        return numFrames;

    // A table installed since the last sub-block (under the lock this render holds).
    if (s.readers[0].GetMipMap() != mipMap)
        s.RefreshMipMaps(mipMap);

    const int count = std::clamp(s.numOscs, 1, WaveTableOscillatorState::maxCopies);
    // Dividing by the count, not count - 1, keeps the last copy short of the full spread: 0.5 over
    // 4 copies gives offsets 0, 0.125, 0.25 and 0.375.
    const float spreadStep = s.waveIndexSpread / static_cast<float>(count);
    const float* const positions = GetPerFrameValues(context, waveIndexParameter, state, numFrames);
    const float* const amounts = GetPerFrameValues(context, amountParameter, state, numFrames);
    // Without per-frame positions each copy's place is set once here, capped at 1. Otherwise the
    // offset goes to the reader with the position curve.
    if (positions == nullptr)
        for (int i = 0; i < count; ++i)
            s.readers[i].SetWavePosition(std::min(s.waveIndex + spreadStep * static_cast<float>(i), 1.0f));

    const bool stereoOut = GetStereo() && numChannels >= 2;
    const bool fm = GetEnableFm();
    BlockArena& arena = context.GetBlockArena();
    const ScopedArenaPosition keep(arena);
    // A lone mono copy renders straight into channel 0. Panning or summing needs a separate
    // buffer, which each copy overwrites in turn.
    float* const work = (count == 1 && ! stereoOut) ? channels[0] : wavetable_voice::TakeFloats(arena, numFrames);
    float* const modulation = fm ? wavetable_voice::TakeFloats(arena, numFrames) : nullptr;
    if (work == nullptr || (fm && modulation == nullptr))
        return 0; // the base zeroes the frames

    const float gain = analog_unison::CopyGain(count);
    for (int i = 0; i < count; ++i)
    {
        MipMapReader& reader = s.readers[i];
        // The modulator runs before the reader, which takes this buffer as its phase offsets.
        if (fm)
            RenderModulator(s, i, modulation, numFrames);
        const float offset = spreadStep * static_cast<float>(i);
        if (positions == nullptr && amounts == nullptr)
            reader.RenderFixed(work, numFrames, modulation, arena);
        else if (positions == nullptr)
            reader.RenderAmountMod(work, numFrames, amounts, modulation, arena);
        else if (amounts == nullptr)
            reader.RenderPositionMod(work, numFrames, positions, modulation, arena, offset);
        else
            reader.RenderAmountPositionMod(work, numFrames, positions, amounts, modulation, arena, offset);

        if (stereoOut)
        {
            float* source[1] = { work };
            Bus from(ChannelSetType::Mono, numFrames, source, true);
            from.SetSilent(false);
            Bus to(ChannelSetType::Stereo, numFrames, channels, true);
            to.SetSilent(i == 0); // the first copy writes, the others add
            BusMixer mixer;
            mixer.pan = UnisonPan(s, i);
            mixer.gain = gain;
            mixer.Process(from, to, numFrames, arena);
        }
        else if (count > 1)
        {
            if (i == 0)
                VecCopy(numFrames, work, channels[0]);
            else
                VecAdd(numFrames, work, channels[0]);
        }
    }
    // The mono sum is scaled once at the end; in stereo the mixer has already applied the gain to
    // each copy.
    if (! stereoOut && count > 1)
        VecScale(numFrames, channels[0], gain);

    // Channels that received no signal are cleared: with four channels, 2 and 3 in stereo, or 1 to
    // 3 in mono.
    for (std::uint32_t c = stereoOut ? 2u : 1u; c < numChannels; ++c)
        VecClear(numFrames, channels[c]);
    return numFrames;
}

} // namespace qel
