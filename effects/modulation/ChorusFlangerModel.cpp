/*
 * Turns indexed parameter writes into settings of one chorus and flanger kernel, which processes
 * the audio in place. A static table gives the float parameters their default, range and, where a
 * change must reach the kernel, a setter. Most setters pass the value straight on; the delay
 * setter works out delay and relative swing together. Gain, feedback and voice writes go to the
 * kernel's targets or current values, depending on its smoothing flag. The kernel needs its
 * resampler and buffers before a setter runs, since several setters write into its first voice
 * record.
 */
#include "effects/modulation/ChorusFlangerModel.h"

#include "effects/modulation/ChorusFlangerResampler.h"

#include <algorithm>
#include <cmath>

namespace qel::ChorusFlangerModel
{

ChorusFlangerModel::ChorusFlangerModel(std::uint32_t channels, float rate)
    : ElementDispatcher<ChorusFlangerModel>("ChorusFlangerModel", channels, rate, maxBlock)
{
    kernel.AttachResampler(&Resampler::Shared());
    kernel.Prepare(static_cast<int>(channels), maxBlock, rate);
    SetOwner(this);

    using Self = ChorusFlangerModel;
    struct Row
    {
        float defaultValue, minimum, maximum;
        void (Self::*changed)(int, float) noexcept;
    };
    // Row order must match the Float enum, because a row's position is the parameter index: row 3
    // is delayTime1, 10 ms by default within 2 to 100. A null setter means that the value is
    // stored but writes nothing to the kernel.
    static constexpr Row rows[floatCount] = {
        {1.0f, 0.0f, 4.0f, &Self::SetDryGain},         {0.5f, 0.0f, 4.0f, &Self::SetWetGain},
        {0.5f, 0.0f, 4.0f, nullptr},                   {10.0f, 2.0f, 100.0f, &Self::UpdateDelay},
        {10.0f, 2.0f, 100.0f, &Self::UpdateDelay},     {1.0f, 0.0f, 6.0f, &Self::UpdateDelay},
        {1.0f, 0.0f, 6.0f, &Self::UpdateDelay},        {2.0f, 0.1f, 20.0f, &Self::UpdateDelay},
        {2.0f, 0.1f, 20.0f, nullptr},                  {0.5f, 0.0f, 1.0f, &Self::SetFeedback},
        {0.3f, 0.0f, 1.0f, &Self::SetGainModDepth},    {0.3f, 0.0f, 1.0f, nullptr},
        {3.0f, 0.1f, 20.0f, &Self::SetGainModRate},    {3.0f, 0.1f, 20.0f, nullptr},
        {1.0f, 0.0f, 10.0f, &Self::SetDistortion},     {1.0f, 0.0f, 10.0f, nullptr},
        {10000.0f, 20.0f, 50000.0f, &Self::SetLowpass}, {10000.0f, 20.0f, 50000.0f, &Self::SetHighpass},
        {5.0f, 0.01f, 100.0f, &Self::SetTransience},   {0.5f, 0.0f, 4.0f, &Self::SetDryEnhancement},
        {0.5f, 0.0f, 4.0f, &Self::SetWetEnhancement},
    };
    for (int i = 0; i < floatCount; ++i)
    {
        const Row& row = rows[i];
        // The table entry keeps the address of this element, so values must stay a member whose
        // storage never moves.
        values[static_cast<std::size_t>(i)] = row.defaultValue;
        floats.push_back({LiteParameterInfo{0, row.minimum, row.maximum, row.defaultValue, {}},
                          &values[static_cast<std::size_t>(i)], row.changed});
    }
    switches = {true, true};
    bools.push_back({LiteParameterInfo{1, 0.0f, 1.0f, 1.0f, {}}, &switches[pitchShift], &Self::SetPitchShift});
    bools.push_back({LiteParameterInfo{1, 0.0f, 1.0f, 1.0f, {}}, &switches[preMono], &Self::SetPreMono});
    // Comes last, once both tables are full and the kernel is prepared. The kernel's own defaults
    // differ from the table's (wet gain 0.15 against 0.5), so the two agree only after the setters
    // have run.
    SynchroniseAll();
}

void ChorusFlangerModel::Reset() noexcept
{
    kernel.Clear();
}

void ChorusFlangerModel::ProcessInterleaved(std::uint32_t frames, float* interleaved) noexcept
{
    ElementLite::ProcessInterleaved(frames, interleaved);
}

void ChorusFlangerModel::Process(std::uint32_t frames, float* const* channels) noexcept
{
    kernel.Process(channels, frames, channels);
}

float ChorusFlangerModel::ModulationAmplitude(float depth, float rate) noexcept
{
    // The rate is held at its lowest value, 0.1 Hz, where it is used: 0 would give no finite delay.
    const float f = std::max(rate, 0.1f);
    // Depth is in semitones, 0.083333336 being 1/12. Depth 1 at 2 Hz gives (1.05946 - 1) / 24,
    // about 0.00248 s; depth 0 gives no swing.
    return (std::exp2(depth * 0.083333336f) - 1.0f) / (f * 12.0f);
}

float ChorusFlangerModel::NominalDelay(float timeMs, float depth, float rate) noexcept
{
    // The delay is never shorter than its swing, so the modulated delay cannot fall below zero.
    return std::max(timeMs * 0.001f, ModulationAmplitude(depth, rate));
}

ChorusFlangerDsp::VoiceParams& ChorusFlangerModel::Voice() noexcept
{
    // The flag is read at every write, so changing it redirects later writes only.
    return kernel.smoothing != 0 ? kernel.target[0] : kernel.current[0];
}

void ChorusFlangerModel::SetDryGain(int, float value) noexcept
{
    (kernel.smoothing != 0 ? kernel.dryGainTarget : kernel.dryGain) = value;
}

void ChorusFlangerModel::SetWetGain(int, float value) noexcept
{
    Voice().wetGain = value;
}

void ChorusFlangerModel::SetFeedback(int, float value) noexcept
{
    (kernel.smoothing != 0 ? kernel.feedbackGainTarget : kernel.feedbackGain) = value;
}

void ChorusFlangerModel::SetGainModDepth(int, float value) noexcept
{
    Voice().gainModDepth = value;
}

void ChorusFlangerModel::SetGainModRate(int, float value) noexcept
{
    Voice().gainModRate = value;
}

void ChorusFlangerModel::SetDistortion(int, float value) noexcept
{
    Voice().distortion = value;
}

void ChorusFlangerModel::SetLowpass(int, float value) noexcept
{
    kernel.SetLowpassCutoff(value);
}

void ChorusFlangerModel::SetHighpass(int, float value) noexcept
{
    kernel.SetHighpassCutoff(value);
}

void ChorusFlangerModel::SetTransience(int, float value) noexcept
{
    kernel.SetTransienceSpeed(value);
}

void ChorusFlangerModel::SetDryEnhancement(int, float value) noexcept
{
    kernel.SetDryEnhancement(value);
}

void ChorusFlangerModel::SetWetEnhancement(int, float value) noexcept
{
    kernel.SetWetEnhancement(value);
}

void ChorusFlangerModel::UpdateDelay(int index, float) noexcept
{
    const float time = values[delayTime1];
    const float depth = values[delayModDepth1];
    const float rate = values[delayModRate1];
    auto& voice = Voice();
    if (index == delayModRate1)
        voice.modulationRate = rate;
    amplitude = ModulationAmplitude(depth, rate);
    // Delay times depthRatio always comes to the amplitude. At 10 ms, depth 1 and 2 Hz the delay
    // is 0.01 s and the ratio about 0.248. At depth 6 and 0.1 Hz the amplitude is about 0.345 s,
    // so the delay rises to that and the ratio stops at 1.
    voice.delay = NominalDelay(time, depth, rate);
    if (index == delayTime1 || index == delayModDepth1 || index == delayModRate1)
        voice.depthRatio = time > 0.0f ? std::min(amplitude / (time * 0.001f), 1.0f) : 1.0f;
}

void ChorusFlangerModel::SetPitchShift(int, bool value) noexcept
{
    // Inverted: pitch shift on means a modulated delay, off means the fixed whole-sample one.
    kernel.fixedDelay = value ? 0 : 1;
}

void ChorusFlangerModel::SetPreMono(int, bool value) noexcept
{
    kernel.preMono = value ? 1 : 0;
}

} // namespace qel::ChorusFlangerModel
