/*
 * Sums all channels into one filtered feedback line and, beyond mono, spreads the echo back over
 * them with a moving pan. Setters store values in the states; ProcessAudio reads them once per
 * call, turns them into a line length, filter position, drive and pan rate, then runs sample by
 * sample. Line and oscillator belong to the shared state, which makes them in Prepare and lends
 * further sets to voice copies through CloneInto. The last usable host tempo is kept in the
 * element, where both rendering and the sync switch read it.
 */
#include "effects/delay-reverb/FxDelay.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/SyncedDelayCommon.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/BusMixer.h"

#include <algorithm>
#include <memory>
#include <new>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(FxDelay, &qel::ElementTypeRegistration::CreateNamed<qel::FxDelay>)

namespace qel
{
namespace
{

// Bounds the parameter, the synced time and the line's capacity alike, so a time that passes the
// clamps also fits the buffer.
constexpr float kFxDelayMaxSeconds = 10.0f;
constexpr float kFxDelayMaxSpeed = 20.0f;
constexpr std::uint64_t kPanInterval = 32; // frames per surround pan-gain update

FxDelayParameterIds RegisterFxDelayParameters()
{
    const auto add = RegisterDelayFloat;
    FxDelayParameterIds ids {};
    // The defaults registered here equal the initial values of the FxDelayState fields; a change
    // to one needs the other changed too.
    ids.delayTime = add("DelayTime", "Delay Time", 0.01f, kFxDelayMaxSeconds, ParameterUnit::SyncSeconds, 1.0f);
    ids.feedback = add("Feedback", "Feedback", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.cutoff = add("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.speed = add("Speed", "Speed", 0.0f, kFxDelayMaxSpeed, ParameterUnit::SyncHertz, 0.5f);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    const ParameterDescription<bool> bypass("BypassDrive", false);
    ids.bypassDrive = ParameterRegistry::GetInstance().RegisterBool(bypass);
    return ids;
}

} // namespace

const FxDelayParameterIds& GetFxDelayParameterIds()
{
    static const FxDelayParameterIds ids = RegisterFxDelayParameters();
    return ids;
}

//==================================================================================================

FxDelayState::FxDelayState(const FxDelayState& other) noexcept
    : ProcessingElementState(other), delayTime(other.delayTime), feedback(other.feedback), cutoff(other.cutoff),
      speed(other.speed), mix(other.mix), bypassDrive(other.bypassDrive)
{
}

FxDelayState::~FxDelayState() = default;

namespace
{

std::uint64_t FxDelayCapacity(float sampleRate) noexcept
{
    // ProcessAudio asks for the whole samples of the delay plus 2. At 48 kHz the longest is 480000
    // + 2 = 480002, exactly this capacity, so SetLength does not shorten it.
    return static_cast<std::uint64_t>(kFxDelayMaxSeconds * sampleRate) + 2;
}

std::unique_ptr<FxDelayState::Dsp> MakeFxDelayLine(float sampleRate)
{
    auto fresh = std::make_unique<FxDelayState::Dsp>(FxDelayCapacity(sampleRate), sampleRate);
    fresh->pan.SetSampleRate(sampleRate);
    return fresh;
}

} // namespace

void FxDelayState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (dsp.IsBorrowed())
    {
        // A voice starts from rest, its pan oscillator from the start; the length is applied at
        // the first block.
        Dsp& d = *dsp.Get();
        d.line.Reset();
        d.pan = LFOHelper {};
        // The oscillator was just replaced by a new object, so it has to be given the rate again.
        d.pan.SetSampleRate(sampleRate);
        d.panFrames = 0;
        d.gains = {};
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    dsp.ReplaceOwn([&] { return MakeFxDelayLine(sampleRate); }); // the length is applied at the next block
    // The voice copies' lines are sized and tuned for the sample rate as well, so a new rate has
    // to rebuild them along with the shared one.
    ReserveVoiceCopies();
}

void FxDelayState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // Without a positive rate the count is 0 and no line is made. Otherwise the owner is told the
    // buffer bytes of one copy: 480002 floats, or 1920008 bytes, at 48 kHz.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(FxDelayCapacity(rate) * sizeof(float)) : 0;
    dsp.Reserve(count, [&] { return MakeFxDelayLine(rate); });
}

void FxDelayState::Reset() noexcept
{
    // A state without processing, such as the voice template, has nothing to clear.
    if (Dsp* const d = dsp.Get())
        d->line.Reset();
}

//==================================================================================================

FxDelay::FxDelay(const String& instanceName) : BasicProcessingElement("FxDelay", instanceName)
{
    // Both states hold a full set of values, but Prepare makes processing only for the one
    // GetSharedState returns.
    SetStates(std::make_unique<FxDelayState>(*this), std::make_unique<FxDelayState>(*this));
    SetDisplayType("FX Delay");
    const auto& ids = GetFxDelayParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = FxDelayState;
    ParameterInfoList<float> floats;
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        // The lookup result is dereferenced unchecked, which relies on GetFxDelayParameterIds
        // above having registered the ids first.
        floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter));
    };
    bind(ids.delayTime, &FxDelay::SetState<&S::delayTime>, &FxDelay::GetState<&S::delayTime>);
    bind(ids.feedback, &FxDelay::SetState<&S::feedback>, &FxDelay::GetState<&S::feedback>);
    bind(ids.cutoff, &FxDelay::SetState<&S::cutoff>, &FxDelay::GetState<&S::cutoff>);
    bind(ids.speed, &FxDelay::SetState<&S::speed>, &FxDelay::GetState<&S::speed>);
    bind(ids.mix, &FxDelay::SetState<&S::mix>, &FxDelay::GetState<&S::mix>);
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.bypassDrive), *this, &FxDelay::SetBypassDrive, &FxDelay::GetBypassDrive));
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &FxDelay::SetSyncToHost,
                                      &FxDelay::GetSyncToHost));
    AddParameters("FxDelay", std::move(floats), std::move(bools), {}, {});
}

void FxDelay::SetSyncToHost(bool on)
{
    // Setting the same mode again must not convert the values a second time.
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const auto& t = *static_cast<const FxDelayState*>(GetTemplateState());
    const float time = t.delayTime.Load();
    const float speed = t.speed.Load();
    float newTime, newSpeed;
    if (on)
    {
        // Seconds to beats: 1 s at 120 bpm gives 2.0001, which is then snapped to the grid.
        newTime = SnapToBeatGrid(time * tempo / 60.0f + 0.0001f);
        // Hertz to beats per cycle, a reciprocal: 0.5 Hz at 120 bpm is 2 / 0.5 = 4 beats.
        newSpeed = SnapToBeatGrid(tempo / 60.0f / speed + 0.0001f);
    }
    else
    {
        // A beat count can exceed the range in seconds: 16 beats at 60 bpm would be 16 s and
        // become 10.
        newTime = std::clamp(time * 60.0f / tempo, 0.01f, kFxDelayMaxSeconds);
        newSpeed = ClampForUse(tempo / 60.0f / speed, 0.0f, kFxDelayMaxSpeed);
    }
    sync.store(on);
    const auto& ids = GetFxDelayParameterIds();
    SetFloatParameter(ids.delayTime, newTime); // both states
    SetFloatParameter(ids.speed, newSpeed);
    NotifyParameterChanged(ids.delayTime);
    NotifyParameterChanged(ids.speed);
}

std::uint32_t FxDelay::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetFxDelayParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // BypassDrive has no place in this map; an id that finds no match here goes on to the base
    // class.
    const std::array<std::uint32_t, 5> map { ids.delayTime, ids.feedback, ids.cutoff, ids.speed, ids.mix };
    if (const auto id = MapGenericDelayParameter(parameterId, base, map))
        return *id;
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool FxDelay::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetFxDelayParameterIds();
    // Runs after the base class has read its properties, so the older names have the last word on
    // Mix and Cutoff.
    ReadLegacyMixAndFilter(*this, xml, ids.mix, ids.cutoff);
    return true;
}

void FxDelay::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // A missing or unusable tempo leaves the previous one in place, 120 at first, so the divisions
    // by bpm below never meet zero.
    if (tempo > 0.0f && std::isfinite(tempo))
        lastTempo.store(tempo);
    auto& state = static_cast<FxDelayState&>(base);
    FxDelayState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr)
        return; // not prepared
    const std::uint32_t n = GetChannelCount();
    // With any other channel count the buffers stay as they came, so the input passes through dry.
    if (n != 1 && n != 2 && n != 4 && n != 6 && n != 7 && n != 8 && n != 12)
        return;

    const bool synced = sync.load();
    const float bpm = lastTempo.load();
    const float value = state.delayTime.Load();
    // Beats read with the factor 60 itself here (the plain delays use the value just below it).
    const float seconds = synced ? std::min(ClampForUse(value, 0.0f, 128.0f) * 60.0f / bpm, kFxDelayMaxSeconds)
                                 : ClampForUse(value, 0.0f, kFxDelayMaxSeconds);
    float delay = seconds * GetSampleRate();
    // While synced, a tempo drift that moves the delay by less than one sample changes nothing.
    if (synced && value == dsp->placedValue && std::fabs(delay - dsp->placedDelay) < 1.0f)
        delay = dsp->placedDelay;
    // The held delay, not the newly computed one, is stored, so slow drift adds up against a fixed
    // reference until it reaches one sample. One beat at 48 kHz is 24000 samples at 120 bpm and
    // about 23999.2 at 120.004; without the hold the length would go from 24002 to 24001 and
    // silence the echoes.
    dsp->placedDelay = delay;
    dsp->placedValue = value;
    FilteredDelay& line = dsp->line;
    line.SetLength(static_cast<std::uint64_t>(delay) + 2);
    const float cutoff = ClampForUse(state.cutoff.Load(), -1.0f, 1.0f);
    line.SetCutoff(cutoff);

    // The drive grows with the knob's distance from the centre: k = 0 at 0, 38 at either end.
    const float a = std::sin(std::fabs(cutoff) * std::numbers::pi_v<float> * 0.5f);
    // At half travel a is about 0.707 and k about 4.1. The factor 0.95 keeps the divisor at 0.05
    // or more, so k stays finite at the ends.
    const float k = state.bypassDrive.Load() ? 0.0f : 1.9f * a / (1.0f - 0.95f * a);
    const float speedValue = state.speed.Load();
    // Synced, 4 beats per cycle at 120 bpm is 2 / 4 = 0.5 Hz; a Speed of 0 stops the pan instead
    // of dividing by zero.
    const float hz = synced ? (speedValue > 0.0f ? bpm / 60.0f / ClampForUse(speedValue, 0.0f, 128.0f) : 0.0f)
                            : ClampForUse(speedValue, 0.0f, kFxDelayMaxSpeed);
    if (hz != dsp->pan.GetFrequency())
        dsp->pan.SetFrequency(hz);
    const float g = ClampForUse(state.feedback.Load(), 0.0f, 1.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    // Taken after SetLength, which may have limited the length; Tick needs a delay no greater than
    // it.
    const double d = static_cast<double>(line.GetLength()); // the oldest sample: exactly `length` back
    // The curve lifts quiet input and keeps full scale at 1: with k = 38, 0.1 becomes 3.9 / 4.8,
    // about 0.81. Only the input is shaped; the recirculating echo passes just the gain and
    // filter.
    const auto tick = [&](float x) { return line.Tick(k > 0.0f ? x * (1.0f + k) / (1.0f + k * std::fabs(x)) : x, g, d); };

    if (n == 1)
    {
        float* const y = channels[0];
        for (std::uint32_t i = 0; i < numFrames; ++i)
            y[i] = tick(y[i]) * mix + y[i] * (1.0f - mix);
        return;
    }
    if (n == 2)
    {
        float* const left = channels[0];
        float* const right = channels[1];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            // Maps the oscillator's -1 .. 1 to a right share of 0 .. 1. The two shares add up to
            // 1, and at 0 each side gets half the echo.
            const float e = 0.5f + 0.5f * dsp->pan.GetValue();
            dsp->pan.Advance(1);
            const float y = tick(left[i] + right[i]) * mix;
            left[i] = left[i] * (1.0f - mix) + y * (1.0f - e);
            right[i] = right[i] * (1.0f - mix) + y * e;
        }
        return;
    }
    const auto layout = static_cast<ChannelSetType>(n); // Quad, 5.1, 6.1, 7.1, 10.2
    // Scales the sum by the root of the channel count, for example 0.5 for four channels; the
    // stereo path adds its two channels unscaled.
    const float norm = 1.0f / std::sqrt(static_cast<float>(n));
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        // The gains follow the oscillator every 32 frames counted from Prepare, so any split of
        // the calls pans alike.
        if (dsp->panFrames++ % kPanInterval == 0)
            ComputeSurroundPanGains(layout, dsp->gains.data(), dsp->pan.GetValue());
        // The oscillator moves on every frame, although its value is taken only on every 32nd.
        dsp->pan.Advance(1);
        float sum = 0.0f;
        for (std::uint32_t c = 0; c < n; ++c)
            sum += channels[c][i];
        // The channels are processed in place, so the sum has to be complete before the loop below
        // overwrites them.
        const float echo = tick(sum * norm) * mix;
        for (std::uint32_t c = 0; c < n; ++c)
            channels[c][i] = channels[c][i] * (1.0f - mix) + echo * dsp->gains[c];
    }
}

//==================================================================================================

ElementState* FxDelayState::CloneInto(BlockArena& arena) const
{
    // The values come from this state, but the processing is always lent by the shared one.
    const auto* shared = static_cast<const FxDelayState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> FxDelayState* {
            void* memory = arena.Allocate(sizeof(FxDelayState));
            // The copy constructor takes the six values and leaves dsp empty; LendTo is handed
            // that member to attach the borrowed set. A full arena yields nullptr.
            return memory != nullptr ? new (memory) FxDelayState(*this) : nullptr;
        },
        &FxDelayState::dsp);
}

void FxDelay::OnVoiceCopiesChanged()
{
    static_cast<FxDelayState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
