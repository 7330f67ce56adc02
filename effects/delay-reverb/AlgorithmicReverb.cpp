/*
 * Implements four reverb elements as one template over ReverbType, with the differences chosen at
 * compile time. Parameter values live in a ReverbState; the shared state owns the network, filter
 * and gate, and voice states cloned from it borrow a set prepared in advance. ProcessAudio folds
 * the input to one value per frame, steps the network with it and mixes the resulting pair back
 * into the channels. Prepare has to run before audio, because a state without a prepared network
 * leaves the buffer untouched. The time parameters change their unit between seconds and beats
 * with the sync flag, so the flag and the stored numbers must change together.
 */
#include "effects/delay-reverb/AlgorithmicReverb.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>
#include <optional>

QEL_REGISTER_ELEMENT(PlainReverb, &qel::ElementTypeRegistration::CreateNamed<qel::PlainReverb>)
QEL_REGISTER_ELEMENT(FilteredReverb, &qel::ElementTypeRegistration::CreateNamed<qel::FilteredReverb>)
QEL_REGISTER_ELEMENT(DelayedReverb, &qel::ElementTypeRegistration::CreateNamed<qel::DelayedReverb>)
QEL_REGISTER_ELEMENT(GateReverb, &qel::ElementTypeRegistration::CreateNamed<qel::GateReverb>)

namespace qel
{
namespace
{

// Registers the parameters of all four types at once, whether or not a type binds them; the
// constructor picks the ones its type exposes.
ReverbParameterIds RegisterReverbParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto add = [&](const char* name, const char* display, float min, float max, ParameterUnit unit,
                         float value) {
        ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                      ParameterScope::State, value);
        d.SetDisplayName(display);
        return registry.RegisterFloat(d);
    };
    ReverbParameterIds ids {};
    ids.decayTime = add("DecayTime", "Decay Time", 0.0f, 10.0f, ParameterUnit::Seconds, 2.0f);
    ids.cutoff = add("Cutoff", "Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0.0f);
    ids.highDamp = add("HighDamp", "High Damp", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.gateTime = add("GateTime", "Gate Time", 0.05f, 1.0f, ParameterUnit::SyncSeconds, 0.4f);
    ids.preDelay = add("PreDelay", "Pre Delay", 0.01f, 2.0f, ParameterUnit::SyncSeconds, 0.05f);
    ids.mix = add("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    return ids;
}

constexpr float kBeatsToSeconds = 59.999996f; // the single-precision number just below 60

} // namespace

// The function-local static makes registration run once, on the first call, even when several
// threads arrive together.
const ReverbParameterIds& GetReverbParameterIds()
{
    static const ReverbParameterIds ids = RegisterReverbParameters();
    return ids;
}

// Rounds down to the nearest grid length: the entries descend, so the first one not above beats is
// the largest that fits. 0.7 gives 0.6666667, anything from 128 up gives 128, and anything below
// 0.0625 gives the final 1/24 of a beat. Keep the order when adding entries.
float SnapToBeatGrid(float beats) noexcept
{
    static constexpr std::array<float, 29> grid { 128.0f,      64.0f,       32.0f,       28.0f,       24.0f,
                                                  20.0f,       16.0f,       12.0f,       8.0f,        6.0f,
                                                  4.0f,        3.0f,        2.6666667f,  2.0f,        1.5f,
                                                  1.3333334f,  1.0f,        0.75f,       0.6666667f,  0.5f,
                                                  0.375f,      0.33333334f, 0.25f,       0.1875f,     0.16666667f,
                                                  0.125f,      0.09375f,    0.083333336f, 0.0625f };
    for (const float entry : grid)
        if (entry <= beats)
            return entry;
    return 0.041666668f;
}

//==================================================================================================

ReverbState::ReverbState(const ReverbState& other) noexcept
    : ProcessingElementState(other), mix(other.mix), highDamp(other.highDamp), preDelay(other.preDelay),
      gateTime(other.gateTime), decayTime(other.decayTime), cutoff(other.cutoff),
      coefficientsDirty(true), voicePreDelay(other.voicePreDelay)
{
}

ReverbState::~ReverbState() = default;

// Clones this state's parameter values while the signal-processing set comes from the shared
// state, the one that reserved copies. The copy constructor does not copy dsp and marks the
// coefficients dirty, so a voice computes its own in its first block.
ElementState* ReverbState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const ReverbState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    return shared->dsp.LendTo(
        [&]() -> ReverbState* {
            // Placement new builds the state in the arena's memory, without a heap allocation for
            // the object itself; an arena that returns null makes the lambda return null too.
            void* memory = arena.Allocate(sizeof(ReverbState));
            return memory != nullptr ? new (memory) ReverbState(*this) : nullptr;
        },
        &ReverbState::dsp);
}

namespace
{

// Used for the shared state's own set and for the reserved voice sets alike, so both start from
// the same condition; only the choice of pre-delay lines differs.
void PrepareReverbDsp(ReverbState::Dsp& dsp, float sampleRate, ReverbNetwork::PreDelayLines lines)
{
    dsp.network.Prepare(sampleRate, lines);
    dsp.filter.SetSampleRate(sampleRate);
    dsp.filter.Reset();
    dsp.gate = {};
}

} // namespace

// Three kinds of state come through here. A voice with a borrowed set only clears it, the template
// state stops early, and the shared state builds its own set and then the reserve for voices.
void ReverbState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    if (Dsp* const borrowed = dsp.IsBorrowed() ? dsp.Get() : nullptr)
    {
        // A voice starts from rest on the network made for it with the element's prepare.
        borrowed->network.Clear();
        borrowed->filter.Reset();
        borrowed->gate = {};
        // The borrowed set may hold coefficients that do not belong to this voice's values, so the
        // next block must compute them again.
        coefficientsDirty.Raise();
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    // The shared state's own network gets both pre-delay lines whatever the type; voicePreDelay
    // governs the reserved sets alone.
    PrepareReverbDsp(dsp.MakeOwn(), sampleRate, ReverbNetwork::PreDelayLines::two);
    coefficientsDirty.Raise();
    ReserveVoiceCopies();
}

// Asks the owner how many sets to hold, given the bytes one network needs at this rate, and fills
// the reserve. A rate that is not yet positive asks for none. The sets are fully prepared here,
// which is why Prepare on a voice has no network to build.
void ReverbState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(ReverbNetwork::BytesFor(rate, voicePreDelay)) : 0;
    dsp.Reserve(count, [&] {
        auto made = std::make_unique<Dsp>();
        PrepareReverbDsp(*made, rate, voicePreDelay);
        return made;
    });
}

void ReverbState::Reset() noexcept
{
    Dsp* const d = dsp.Get();
    // The template state has no set, nor has the shared state before its first Prepare.
    if (d == nullptr)
        return;
    d->network.Reset();
    d->filter.Reset();
}

//==================================================================================================

template <ReverbType Type>
Reverb<Type>::Reverb(const String& instanceName)
    : BasicProcessingElement(Type == ReverbType::Plain      ? "PlainReverb"
                             : Type == ReverbType::Filtered ? "FilteredReverb"
                             : Type == ReverbType::Delayed  ? "DelayedReverb"
                                                            : "GateReverb",
                             instanceName)
{
    SetStates(std::make_unique<ReverbState>(*this), std::make_unique<ReverbState>(*this));
    // Plain and Filtered never call PreDelay in ProcessAudio, so their voice networks can do
    // without the lines. Both states must carry the choice: ReserveVoiceCopies reads it from the
    // shared state, and a clone copies it from its source.
    if constexpr (Type == ReverbType::Plain || Type == ReverbType::Filtered)
        for (ElementState* state : { GetTemplateState(), GetSharedState() })
            static_cast<ReverbState*>(state)->voicePreDelay = ReverbNetwork::PreDelayLines::none;
    SetDisplayType(Type == ReverbType::Plain      ? "Plain Reverb"
                   : Type == ReverbType::Filtered ? "Simple Reverb"
                   : Type == ReverbType::Delayed  ? "Predelay Verb"
                                                  : "Gate Reverb");

    const auto& ids = GetReverbParameterIds();
    auto& registry = ParameterRegistry::GetInstance();
    using Self = Reverb<Type>;
    using S = ReverbState;
    // Looks the registered description up by id and ties it to this element's accessors; the id
    // must already be registered, as the lookup result is dereferenced directly.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter) {
        return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter);
    };
    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    if constexpr (Type == ReverbType::Delayed || Type == ReverbType::Gate)
        bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Self::SetSyncToHost,
                                          &Self::GetSyncToHost));
    // The flag in SetState is true for decayTime, cutoff and highDamp, the values ProcessAudio
    // reads only when coefficientsDirty was raised. gateTime, preDelay and mix pass false because
    // they are loaded afresh in each block. A new parameter that feeds the coefficients needs
    // true.
    floats.push_back(bind(ids.decayTime, &Self::template SetState<&S::decayTime, true>,
                          &Self::template GetState<&S::decayTime>));
    if constexpr (Type == ReverbType::Filtered)
        floats.push_back(
            bind(ids.cutoff, &Self::template SetState<&S::cutoff, true>, &Self::template GetState<&S::cutoff>));
    floats.push_back(bind(ids.highDamp, &Self::template SetState<&S::highDamp, true>,
                          &Self::template GetState<&S::highDamp>));
    if constexpr (Type == ReverbType::Gate)
        floats.push_back(bind(ids.gateTime, &Self::template SetState<&S::gateTime, false>,
                              &Self::template GetState<&S::gateTime>));
    if constexpr (Type == ReverbType::Delayed || Type == ReverbType::Gate)
        floats.push_back(bind(ids.preDelay, &Self::template SetState<&S::preDelay, false>,
                              &Self::template GetState<&S::preDelay>));
    floats.push_back(bind(ids.mix, &Self::template SetState<&S::mix, false>, &Self::template GetState<&S::mix>));
    AddParameters(GetTypeName(), std::move(floats), std::move(bools), {}, {});
}

// Switches the unit of the two times and converts the stored numbers at the tempo of the last
// processed block. The early return matters: converting again without a change of unit would scale
// the values twice.
template <ReverbType Type>
void Reverb<Type>::SetSyncToHost(bool on)
{
    if (sync.load() == on)
        return;
    const float tempo = lastTempo.load();
    const auto& ids = GetReverbParameterIds();
    const auto& source = *static_cast<const ReverbState*>(GetTemplateState());
    struct Converted
    {
        std::uint32_t id;
        float value, min, max;
    };
    // Conversion starts from the template state's values, and the limits beside them are the
    // registered ranges in seconds, applied when sync is switched off.
    std::array<Converted, 2> values { Converted { ids.preDelay, source.preDelay.Load(), 0.01f, 2.0f },
                                      Converted { ids.gateTime, source.gateTime.Load(), 0.05f, 1.0f } };
    for (auto& v : values)
    {
        // Seconds times tempo / 60 gives beats, and the added 0.0001 keeps a product that rounds
        // to just under a grid entry from dropping to the next one. At 120 beats per minute 0.4 s
        // becomes 0.8001 and snaps to 0.75; switching back gives about 0.375 s, so a round trip
        // does not restore the old time.
        if (on)
            v.value = SnapToBeatGrid(std::fma(tempo * 0.016666668f, v.value, 0.0001f));
        else
            v.value = std::clamp(v.value * kBeatsToSeconds / tempo, v.min, v.max);
    }
    sync.store(on);
    // Both states take the converted numbers through the parameter set, so the rendering state
    // never reads seconds as beats. The delayed type binds no GateTime, yet its states hold one
    // that follows the unit too: it is written into both states directly, and announced as well.
    SetFloatParameter(values[0].id, values[0].value);
    if constexpr (Type == ReverbType::Gate)
        SetFloatParameter(values[1].id, values[1].value);
    else
        for (ElementState* state : { GetTemplateState(), GetSharedState() })
            if (state != nullptr)
                static_cast<ReverbState*>(state)->gateTime.Store(values[1].value);
    for (const auto& v : values)
        NotifyParameterChanged(v.id);
}

template <ReverbType Type>
std::uint32_t Reverb<Type>::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const ReverbState*>(GetSharedState());
    const float decay = ClampForUse(state.decayTime.Load(), 0.0f, 10.0f);
    // 1.5 x DecayTime, but never before the echoes have fallen 120 dB (a short decay time
    // would cut an audible tail), and never more than 15 s.
    const double seconds = std::min(std::max(1.5 * decay, ReverbNetwork::DecaySeconds(decay)), 15.0);
    // A decay time of 10 s gives the full 15 s, which at 48000 Hz is 720000 samples.
    return static_cast<std::uint32_t>(seconds * static_cast<double>(GetSampleRate()));
}

// Translates the consecutive generic ids into this type's parameters, in an order of its own that
// differs from the order of binding. For Filtered, base + 0 is Cutoff and base + 3 is Mix, while
// base + 4 goes to the base class. count keeps the unused zero slots of map out of reach.
template <ReverbType Type>
std::uint32_t Reverb<Type>::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = GetReverbParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    std::array<std::uint32_t, 5> map {};
    std::size_t count = 0;
    if constexpr (Type == ReverbType::Plain)
        map = { ids.decayTime, ids.highDamp, ids.mix }, count = 3;
    else if constexpr (Type == ReverbType::Filtered)
        map = { ids.cutoff, ids.decayTime, ids.highDamp, ids.mix }, count = 4;
    else if constexpr (Type == ReverbType::Delayed)
        map = { ids.preDelay, ids.decayTime, ids.highDamp, ids.mix }, count = 4;
    else
        map = { ids.preDelay, ids.decayTime, ids.gateTime, ids.highDamp, ids.mix }, count = 5;
    if (parameterId >= base && parameterId < base + count)
        return map[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

template <ReverbType Type>
bool Reverb<Type>::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    // Other layouts are finished once the base class has read them; the attribute names below
    // belong to the legacy one.
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = GetReverbParameterIds();
    // A missing or non-finite attribute yields no value, and the parameter then stays as it is,
    // except for the mix.
    const auto number = [&](const char* name) -> std::optional<float> {
        const auto value = XmlGetOptionalFloat(&xml, name);
        return value && std::isfinite(*value) ? value : std::nullopt;
    };
    const auto wet = number("WetMix");
    // Values above 1 are taken as percent, so 35 becomes 0.35 while 0.35 stays. Without a usable
    // attribute the mix is fully wet, not the registered default of 0.5.
    SetFloatParameter(ids.mix, wet ? (*wet > 1.0f ? *wet * 0.01f : *wet) : 1.0f);
    if (const auto decay = number("ReverbDecayTime"))
        SetFloatParameter(ids.decayTime, std::clamp(*decay, 0.0f, 10.0f));
    if constexpr (Type == ReverbType::Filtered)
        if (const auto cutoff = number("ReverbFilter"))
            SetFloatParameter(ids.cutoff, *cutoff);
    if (const auto damp = number("ReverbHighDamp"))
        SetFloatParameter(ids.highDamp, *damp);
    if constexpr (Type == ReverbType::Delayed || Type == ReverbType::Gate)
        if (const auto preDelay = number("ReverbPreDelay"))
            SetFloatParameter(ids.preDelay, *preDelay);
    if constexpr (Type == ReverbType::Gate)
        if (const auto gate = number("ReverbGateTime"))
            SetFloatParameter(ids.gateTime, *gate);
    return true;
}

template <ReverbType Type>
void Reverb<Type>::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    const float tempo = context.GetMusicalContext().tempo;
    // Stored ahead of the early returns, so SetSyncToHost has a current tempo even when nothing is
    // rendered.
    lastTempo.store(tempo);
    auto& state = static_cast<ReverbState&>(base);
    ReverbState::Dsp* const dsp = state.GetDsp();
    if (dsp == nullptr || ! dsp->network.IsPrepared())
        return; // not prepared
    const std::uint32_t c = GetChannelCount();
    // With another channel count, such as 3 or 5, the input passes through unchanged.
    if (c != 1 && c != 2 && c != 4 && c != 6 && c != 7 && c != 8 && c != 12)
        return;

    // The flag is taken before the values are loaded, so a change raised afterwards is left for
    // the next block.
    if (state.coefficientsDirty.Take())
    {
        dsp->network.SetCoefficients(state.decayTime.Load(), state.highDamp.Load());
        if constexpr (Type == ReverbType::Filtered)
        {
            const float position = ClampForUse(state.cutoff.Load(), -1.0f, 1.0f);
            // Skips the filter's update when another parameter raised the flag and the cutoff
            // stayed where it was.
            if (position != dsp->filter.GetPosition())
                dsp->filter.SetPosition(position);
        }
    }
    const float rate = GetSampleRate();
    const bool synced = sync.load();
    // A tempo of zero or less cannot divide, so 120 stands in for it.
    const float safeTempo = tempo > 0.0f ? tempo : 120.0f;
    float preSeconds = ClampForUse(state.preDelay.Load(), 0.0f, 2.0f);
    float gateSeconds = ClampForUse(state.gateTime.Load(), 0.0f, 1.0f);
    // Under sync the stored numbers are beats: a pre-delay of 0.25 at 120 beats per minute is
    // about 0.125 s, or 6000 frames at 48000 Hz. The upper limits are applied again because a slow
    // tempo lengthens the result.
    if (synced)
    {
        preSeconds = std::min(preSeconds * kBeatsToSeconds / safeTempo, 2.0f);
        gateSeconds = std::min(gateSeconds * kBeatsToSeconds / safeTempo, 1.0f);
    }
    // Held to the line's length, so a long time at a high rate cannot ask for more delay than the
    // network stores.
    const double preFrames = std::min(static_cast<double>(preSeconds * rate),
                                      static_cast<double>(dsp->network.GetPreDelayLength()));
    // Even a gate time of 0 holds for 32 frames.
    const float holdFrames = std::max(gateSeconds * rate, 32.0f);
    const float mix = ClampForUse(state.mix.Load(), 0.0f, 1.0f);
    const float dry = 1.0f - mix;
    const float inverseCount = 1.0f / static_cast<float>(c);
    bool nonFinite = false;

    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        float u = 0.0f;
        if constexpr (Type == ReverbType::Gate)
        {
            // The gate type takes channel 0 for both sides and delays it ahead of the network. The
            // trigger sees the delayed level, so the gate opens together with the signal that
            // enters the network, not earlier.
            float dl = channels[0][i], dr = channels[0][i];
            dsp->network.PreDelay(dl, dr, preFrames);
            dsp->gate.Trigger(std::max(std::fabs(dl), std::fabs(dr)), rate);
            u = (dl + dr) * 0.015f;
        }
        else
        {
            float sum = 0.0f;
            for (std::uint32_t ch = 0; ch < c; ++ch)
                sum += channels[ch][i];
            // The other types feed the mean of the channels, so the drive into the network does
            // not grow with the channel count.
            if constexpr (Type == ReverbType::Filtered)
                u = dsp->filter.Tick(0, sum * inverseCount) * 0.015f;
            else
                u = sum * 0.015f * inverseCount;
        }
        if (! std::isfinite(u))
        {
            u = 0.0f; // never into the network; the state starts again from rest below
            nonFinite = true;
        }
        auto [wl, wr] = dsp->network.Step(u);
        // Here the delay sits behind the network and acts on the wet pair, whereas the gate type
        // delays the input.
        if constexpr (Type == ReverbType::Delayed)
            dsp->network.PreDelay(wl, wr, preFrames);
        if constexpr (Type == ReverbType::Gate)
        {
            // The gain is applied before Advance, so this frame uses the value that belongs to its
            // own Trigger call.
            wl *= dsp->gate.gain;
            wr *= dsp->gate.gain;
            dsp->gate.Advance(holdFrames);
        }

        if (c == 1)
        {
            // One channel takes the sum of both wet sides; the continue keeps the code below from
            // touching a second channel.
            channels[0][i] = channels[0][i] * dry + (wl + wr) * mix;
            continue;
        }
        // Scales the whole layout first, including channels that receive no wet signal: at a mix
        // of 1 those fall silent.
        for (std::uint32_t ch = 0; ch < c; ++ch)
            channels[ch][i] *= dry;
        channels[0][i] += wl * mix;
        channels[1][i] += wr * mix;
        if (c == 4)
        {
            channels[2][i] += wl * mix;
            channels[3][i] += wr * mix;
        }
        else if (c >= 6)
        {
            // 6, 7, 8 and 12 channels: 4 and 5 take the pair as well, the rest stay dry.
            channels[4][i] += wl * mix;
            channels[5][i] += wr * mix;
        }
    }

    // A NaN that reached the network is forgotten: it starts again from rest.
    if (nonFinite || ! dsp->network.IsFinite())
    {
        // Checked once per block, after the loop. The filter is reset as well, since it sees the
        // input before the test on u and can hold the bad value itself.
        dsp->network.Clear();
        dsp->filter.Reset();
        dsp->gate = {};
    }
}

// Fills the reserve again for the new number of voices. Before the first Prepare there is no
// positive rate to work with and the count is zero; Prepare then makes the reserve itself.
template <ReverbType Type>
void Reverb<Type>::OnVoiceCopiesChanged()
{
    static_cast<ReverbState*>(GetSharedState())->ReserveVoiceCopies();
}

// The member templates are defined in this source file, so the types other code links against must
// be instantiated here. A new ReverbType needs a line here and a registration at the top.
template class Reverb<ReverbType::Plain>;
template class Reverb<ReverbType::Filtered>;
template class Reverb<ReverbType::Delayed>;
template class Reverb<ReverbType::Gate>;

} // namespace qel
