/*
 * Adds to each channel a copy of itself read from a short delay line whose length follows one
 * triangle LFO. FlangerState holds the values, write positions and LFO, and places its lines in
 * Prepare; Flanger binds the parameters and renders. Audio and idle blocks both begin with
 * ApplyBlockRate, so speed and tempo reach the LFO before it moves. DelaySamples and FeedbackInUse
 * serve both the rendering and the tail estimate, which keeps the two in step.
 */
#include "effects/modulation/Flanger.h"

#include "effects/modulation/ModulationEffectParameters.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Flanger, &qel::ElementTypeRegistration::CreateNamed<qel::Flanger>)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;
constexpr float flangerSpeedMin = 0.01f;
constexpr float flangerSpeedMax = 10.0f;
constexpr std::uint32_t curveChunk = 64;

Flanger::Ids RegisterFlangerParameters()
{
    Flanger::Ids ids{};
    ids.speed = RegisterFloat("Speed", nullptr, flangerSpeedMin, flangerSpeedMax, ParameterUnit::SyncHertz, 0.8f);
    ids.feedback = RegisterFloat("Feedback", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.delayTime = RegisterFloat("DelayTime", "Delay Time", 0.0f, 1.0f, ParameterUnit::Seconds, 0.2f);
    ids.depth = RegisterFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.08f);
    ids.mix = RegisterFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

[[maybe_unused]] const Flanger::Ids& flangerIdsRegisteredAtStart = Flanger::GetIds();

// A NaN fails the comparison and becomes 0.
float UnitRange(float value) noexcept
{
    return value > 0.0f ? std::min(value, 1.0f) : 0.0f;
}

// Cubic through four evenly spaced points: t = 0 gives p1 and t = 1 gives p2, so neighbouring
// segments join. It may overshoot in between: 0, 1, 1, 0 at t = 0.5 gives 1.125.
float CatmullRom(float p0, float p1, float p2, float p3, float t) noexcept
{
    const float c1 = 0.5f * (p2 - p0);
    const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c3 = 0.5f * (p3 - p0) + 1.5f * (p1 - p2);
    return ((c3 * t + c2) * t + c1) * t + p1;
}
} // namespace

//==================================================================================================

FlangerState::FlangerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lfo.SetShape(WaveShape::Triangle);
    lfo.SetFrequency(speed.Load());
}

// Lines and write positions are not copied: the copy places and clears its own in Prepare.
FlangerState::FlangerState(const FlangerState& other) noexcept
    : ProcessingElementState(other), speed(other.speed), feedback(other.feedback), delayTime(other.delayTime),
      depth(other.depth), mix(other.mix), lfo(other.lfo)
{
}

ElementState* FlangerState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    clone->UseArena(target);
    return clone;
}

void FlangerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // Set before the template's early return, because a state copied from the template takes over
    // this LFO.
    lfo.SetSampleRate(sampleRate);
    if (GetOwner().GetTemplateState() == this)
        return; // the voice template never renders: no lines
    // The longest delay is 40 ms, so 44 ms leaves room for the cubic's outer points: 1941 slots
    // against 1764 samples at 44100 Hz. The minimum of 4 keeps the four points in separate slots.
    const auto length = std::max(static_cast<std::uint32_t>(std::ceil(static_cast<double>(sampleRate) * 0.044)), 4u);
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), maxChannels);
    Place(length, 4u, channels, 1);
    Reset();
}

// The LFO phase is left alone, so clearing the lines does not restart the sweep.
void FlangerState::Reset() noexcept
{
    ClearLines();
    writeIndex.fill(0);
}

//==================================================================================================

const Flanger::Ids& Flanger::GetIds()
{
    static const Ids ids = RegisterFlangerParameters();
    return ids;
}

Flanger::Flanger(const String& instanceName) : BasicProcessingElement("Flanger", instanceName)
{
    SetStates(std::make_unique<FlangerState>(*this), std::make_unique<FlangerState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = FlangerState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &Flanger::Set<&S::speed>, &Flanger::Get<&S::speed>));
    floats.push_back(bind(ids.feedback, &Flanger::Set<&S::feedback>, &Flanger::Get<&S::feedback>));
    floats.push_back(bind(ids.delayTime, &Flanger::Set<&S::delayTime>, &Flanger::Get<&S::delayTime>));
    floats.push_back(bind(ids.depth, &Flanger::Set<&S::depth>, &Flanger::Get<&S::depth>));
    floats.push_back(bind(ids.mix, &Flanger::Set<&S::mix>, &Flanger::Get<&S::mix>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Flanger::SetSyncToHost,
                                      &Flanger::GetSyncToHost));
    AddParameters("Flanger", std::move(floats), std::move(bools), {});
}

float Flanger::FeedbackInUse(float feedback) noexcept
{
    return feedback > 0.0f ? std::min(feedback, kMaxLoopFeedback) : 0.0f;
}

// Delay time sets a base of up to 20 ms and depth sweeps up to 20 ms above it. Depth 0.08 and
// delay time 0.2 at 48000 Hz give 192, 230.4 and 268.8 samples for v = -1, 0 and 1.
float Flanger::DelaySamples(float depth, float delayTime, float v, float rate) noexcept
{
    // At least two samples back: the cubic's last point is then a sample already written.
    return std::max((UnitRange(depth) * 0.01f * (1.0f + v) + UnitRange(delayTime) * 0.02f) * rate, 2.0f);
}

// The sync setting belongs to the element, not to a state, so its voices share it.
void Flanger::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const FlangerState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), flangerSpeedMin, flangerSpeedMax);
}

std::uint32_t Flanger::MapParameterId(std::uint32_t parameterId) const
{
    const Ids& ids = GetIds();
    // This order defines the generic ids and differs from the registration order: the third is
    // Depth, not DelayTime.
    const std::uint32_t generic[] = {ids.speed, ids.delayTime, ids.depth, ids.feedback, ids.mix};
    std::uint32_t mapped = 0;
    if (modulation_parameters::MapGenericId(parameterId, generic, mapped))
        return mapped;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Flanger::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    modulation_parameters::ReadLegacyWetMix(*this, xml, ids.mix);
    const std::pair<const char*, std::uint32_t> legacy[] = {{"FlangerSpeed", ids.speed},
                                                            {"FlangerFeedback", ids.feedback},
                                                            {"FlangerDelayTime", ids.delayTime},
                                                            {"FlangerDepth", ids.depth}};
    modulation_parameters::ReadLegacyFloats(*this, xml, legacy);
    return true;
}

std::uint32_t Flanger::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const FlangerState*>(GetSharedState());
    const double rate = GetSampleRate();
    const double longest = DelaySamples(state.depth.Load(), state.delayTime.Load(), 1.0f, GetSampleRate());
    const double feedback = FeedbackInUse(state.feedback.Load());
    // Repeats for a 90 dB decay, each one delay long, after the first pass through the line.
    const double repeats = feedback > 0.0 ? -4.5 / std::log10(feedback) : 0.0;
    // The repeat count grows steeply as feedback nears 1, hence the ten-second cap. At rate 0 the
    // cap makes the tail 0, although DelaySamples still returns 2.
    const double samples = std::min(longest * (1.0 + repeats), 10.0 * rate);
    return samples > 0.0 ? static_cast<std::uint32_t>(samples) : 0u;
}

void Flanger::ApplyBlockRate(FlangerState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    const float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    state.lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, state.lfo.GetSampleRate()));
}

void Flanger::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<FlangerState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    const std::uint32_t count = std::min(GetChannelCount(), state.lineCount);
    const float rate = GetSampleRate();
    const float depth = state.depth.Load();
    const float delayTime = state.delayTime.Load();
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float mix = UnitRange(state.mix.Load());
    const std::uint32_t length = state.lineLength;
    float curve[curveChunk];
    for (std::uint32_t start = 0; start < numFrames; start += curveChunk)
    {
        const std::uint32_t n = std::min(curveChunk, numFrames - start);
        // One delay curve for every channel.
        for (std::uint32_t j = 0; j < n; ++j)
        {
            // Filled once for the channels together: advancing inside the channel loop would speed
            // the sweep up with each added channel.
            curve[j] = DelaySamples(depth, delayTime, state.lfo.GetValue(), rate);
            state.lfo.Advance(1);
        }
        // Tested after the curve loop, so the LFO moves on even without lines.
        if (count == 0)
            continue;
        for (std::uint32_t c = 0; c < count; ++c)
        {
            float* line = state.GetLine(c);
            std::uint32_t w = state.writeIndex[c];
            float* x = channels[c] + start;
            for (std::uint32_t j = 0; j < n; ++j)
            {
                double r = static_cast<double>(w) - static_cast<double>(curve[j]);
                // One wrap is enough, as the line is longer than the longest delay. With length
                // 1941, w = 100 and a delay of 211.68, r goes from -111.68 to 1829.32, so i = 1829
                // and t is about 0.32.
                if (r < 0.0)
                    r += length;
                const auto i = static_cast<std::uint32_t>(r);
                const float t = static_cast<float>(r) - static_cast<float>(i);
                const float p0 = line[i >= 1 ? i - 1 : i - 1 + length];
                const float p1 = line[i];
                const float p2 = line[i + 1 < length ? i + 1 : i + 1 - length];
                // At a delay of exactly 2 this is slot w, not yet overwritten, but t is then 0 and
                // the result is p1 alone.
                const float p3 = line[i + 2 < length ? i + 2 : i + 2 - length];
                const float y = CatmullRom(p0, p1, p2, p3, t);
                // Needs the dry x[j], so it comes before the output overwrites it.
                const float fed = x[j] + feedback * y;
                line[w] = std::isfinite(fed) ? fed : 0.0f; // a NaN or infinity is not kept
                if (++w == length)
                    w = 0;
                // The dry signal keeps its full level: x 0.5, y 0.4 and mix 0.5 give 0.7.
                x[j] = x[j] + mix * y;
            }
            state.writeIndex[c] = w;
        }
    }
}

// The lines are neither written nor cleared here; only the LFO moves, by the whole block at once,
// so the sweep keeps its place in time.
void Flanger::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<FlangerState&>(base);
    ApplyBlockRate(state, context.GetMusicalContext().tempo);
    state.lfo.Advance(numFrames);
}

} // namespace qel
