// Keygroup: rendering one voice for one sub-block.

#include <algorithm>
#include <optional>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElementRender.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/KeygroupOscillator.h"
#include "engine/synth/KeygroupState.h"
#include "engine/synth/Layer.h"
#include "foundation/Prefetch.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

namespace
{
// Multiplies every channel by a constant: cleared at 0, untouched at 1.
void ScaleBus(Bus& bus, std::uint32_t numFrames, float gain) noexcept
{
    if (gain == 1.0f)
        return;

    float* const* const channels = bus.GetWritableBuffers();
    if (channels == nullptr)
        return;
    for (std::uint32_t c = 0; c < bus.GetNumChannels(); ++c)
    {
        if (gain == 0.0f)
            VecClear(numFrames, channels[c]);
        else
            VecScale(numFrames, channels[c], gain);
    }
}

// Multiplies every channel frame by frame.
void MultiplyBus(Bus& bus, std::uint32_t numFrames, const float* gains) noexcept
{
    float* const* const channels = bus.GetWritableBuffers();
    if (channels == nullptr)
        return;
    for (std::uint32_t c = 0; c < bus.GetNumChannels(); ++c)
        VecMul(numFrames, gains, channels[c]);
}

// The oscillators [first, last) that the voice's index selects.
struct OscillatorRange
{
    std::size_t first = 0;
    std::size_t last = 0;
};

OscillatorRange GetRange(int index, std::size_t count) noexcept
{
    if (index == -1)
        return { 0, count };
    if (index >= 0 && static_cast<std::size_t>(index) < count)
        return { static_cast<std::size_t>(index), static_cast<std::size_t>(index) + 1 };
    return {};
}

/** The state's resting record for this call: null unless the keygroup's holders rest for the
    voice, else the record under their present count, emptied when the count has moved. */
KeygroupState::RestingMix* RestingRecord(RenderContext& context, KeygroupState& state) noexcept
{
    if (! Element::HoldersRestFor(state, context.GetVoiceContext()))
        return nullptr;
    KeygroupState::RestingMix& rest = state.restingMix;
    if (const std::uint32_t count = state.GetHeldHoldersCount(); rest.restCount != count)
        rest = { count };
    return &rest;
}

} // namespace

bool Keygroup::HasOneOscillatorPath(const KeygroupState& state) const noexcept
{
    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());
    return range.last - range.first == 1 && oscillatorBus == nullptr && (GetBypassInsertFX() || GetInserts().empty())
           && GetBusRouters().empty();
}

bool Keygroup::HasLongCallPath(const KeygroupState& state) const noexcept
{
    // The one-oscillator structure, or that with inserts that all render any call split after an
    // oscillator that tells where in a call its sound ended (the call stops there).
    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());
    if (range.last - range.first != 1 || oscillatorBus != nullptr || ! GetBusRouters().empty())
        return false;
    return GetBypassInsertFX() || GetInserts().empty()
           || (state.plan.insertsTakeAnySplit && oscillators[range.first]->ReportsFinishedCallFrames());
}

std::uint32_t Keygroup::GetVoiceEndFrames(const VoiceContext& voice, const KeygroupState& state,
                                          std::uint32_t numFrames) const noexcept
{
    // Calls of one sub-block each end the voice after the sub-block in which its sound ended; one
    // longer call stops there too, so that the inserts' tails do not ring on past it.
    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());
    if (numFrames <= subBlockFrames || range.last - range.first != 1 || oscillatorBus != nullptr)
        return numFrames;
    const KeygroupOscillator& oscillator = *oscillators[range.first];
    if (! oscillator.ReportsFinishedCallFrames())
        return numFrames;
    const ElementState* const oscillatorState = voice.FindElementState(oscillator);
    if (oscillatorState == nullptr || ! oscillator.IsVoiceFinished(*oscillatorState))
        return numFrames;
    const std::uint32_t frames = oscillator.GetFinishedCallFrames(*oscillatorState);
    return std::min(numFrames, frames == 0 ? subBlockFrames : frames);
}

bool Keygroup::HasOneBusOscillatorPath(const KeygroupState& state) const noexcept
{
    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());
    return range.last - range.first == 1 && oscillatorBus != nullptr && (GetBypassInsertFX() || GetInserts().empty())
           && GetBusRouters().empty();
}

[[gnu::always_inline]] inline bool Keygroup::HoldsPlainVoicePlan(const VoiceContext& voice,
                                                                  KeygroupState& state) const noexcept
{
    const KeygroupState::VoicePlan& plan = state.plan;
    const bool holds = plan.structureCount == GetStructureCount() && plan.treeSerial == GetTreeSerial()
                       && plan.keygroupChanges == GetChangeCounter()
                       && (plan.oscillator == nullptr || plan.oscillatorChanges == plan.oscillator->GetChangeCounter());
    const bool plain = holds ? plan.oscillator != nullptr : ResolveVoicePlan(voice, state);
    state.plan.resolvedThisCall = plain;
    return plain;
}

[[gnu::noinline]] bool Keygroup::ResolveVoicePlan(const VoiceContext& voice, KeygroupState& state) const noexcept
{
    // The counts are read before the structure: an edit counted meanwhile is worked in next time.
    KeygroupState::VoicePlan& plan = state.plan;
    plan.structureCount = GetStructureCount();
    plan.treeSerial = GetTreeSerial();
    plan.keygroupChanges = GetChangeCounter();
    plan.oscillator = nullptr;
    plan.oscillatorState = nullptr;
    state.restingMix = {}; // recorded under the structure that was

    if (! HasOneOscillatorPath(state))
        return false;

    KeygroupOscillator* const oscillator = oscillators[GetRange(state.oscillatorIndex, oscillators.size()).first];
    ElementState* const found = oscillator->IsPerVoice() ? voice.FindElementState(*oscillator) : nullptr;
    if (found == nullptr)
    {
        plan.structureCount = 0; // the state may join the voice later: ask again next call
        return false;
    }

    plan.oscillatorChanges = oscillator->GetChangeCounter();
    plan.oscillator = oscillator;
    plan.oscillatorState = found;
    static_assert(std::tuple_size_v<decltype(oscillatorLines)> == KeygroupOscillator::maxVoiceCallLines);
    oscillatorLineCount = static_cast<std::uint32_t>(oscillator->GetVoiceCallLines(oscillatorLines.data()));
    return true;
}

void Keygroup::RenderVoice(RenderContext& context, std::uint32_t numFrames) noexcept
{
    const ScopedArenaPosition scratch(context.GetBusBufferArena());

    // The oscillator's own lines of the last plain voice (most likely this voice's too), and the
    // keygroup's meter flags and source list, asked for before anything of the voice is read:
    // they arrive while the voice's slot, its states and the keygroup's holders are looked at.
    for (std::uint32_t i = 0; i < oscillatorLineCount; ++i)
        PrefetchForRead(oscillatorLines[i], 128);
    PrefetchForRead(&GetControlSignalSources(), 64);

    // GetStateFor's slot lookup, kept: a state found in this keygroup's slot is its own state in
    // the voice, which Process need not ask the voice's table for again.
    VoiceContext* const voice = context.GetVoiceContext();
    ElementState* const own = voice != nullptr ? FindVoiceStateInSlot(*voice) : nullptr;
    if (own != nullptr)
    {
        // The plain voice's oscillator and its state are read first thing once the keygroup's own
        // holders are done: asked for now, they arrive meanwhile.
        const KeygroupState::VoicePlan& plan = static_cast<const KeygroupState&>(*own).plan;
        if (plan.oscillator != nullptr && plan.oscillatorState != nullptr)
        {
            PrefetchForRead(static_cast<const void*>(plan.oscillator), 128);
            PrefetchForRead(plan.oscillatorState, 128);
        }
    }
    RenderFoundStateWith(
        context, numFrames, own != nullptr ? own : GetStateFor(context),
        [this, own](RenderContext& c, std::uint32_t n, ProcessingElementState& s) noexcept
        {
            // Keygroup::DoProcess with the lookup's answer.
            s.subBlockPosition = 0;
            ProcessVoice(c, n, static_cast<KeygroupState&>(s), &s == own);
        },
        [this](RenderContext& c, const ProcessingElementState& s) noexcept
        { return Keygroup::GetExactVoiceCallFrames(c, s); });
}

void Keygroup::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    ProcessVoice(context, numFrames, static_cast<KeygroupState&>(state), false);
}

void Keygroup::ProcessVoice(RenderContext& context, std::uint32_t numFrames, KeygroupState& state,
                            bool stateIsVoiceOwn) noexcept
{
    state.plan.resolvedThisCall = false;
    state.plan.mixedInOnePass = false;
    state.plan.insertsTakeAnySplit = false;

    Bus* const voiceBus = GetMixBus();
    if (GetRenderLinks().output == nullptr || voiceBus == nullptr)
        return;

    VoiceContext* const voice = context.GetVoiceContext();

    // A voice that had no room for this keygroup's state when it began started nothing: it ends
    // unheard rather than play oscillators that were never started (through the shared state, or
    // a state cloned later).
    if (voice != nullptr
        && ((! stateIsVoiceOwn && voice->FindElementState(*this) != &state) || ! state.voiceStarted))
    {
        EndCurrentVoice(context);
        return;
    }

    // LatchTrigger went off since this voice started: it fades out (the layer's lock is never
    // taken for this).
    const std::uint32_t latchSerial = latchReleaseSerial.load(std::memory_order_acquire);
    if (state.latchReleaseSerial != latchSerial)
    {
        state.latchReleaseSerial = latchSerial;
        if (voice != nullptr && ! voice->IsFading() && ! voice->IsFinished())
            FadeOutCurrentVoice(context);
    }

    // Bus storage for this sub-block; given back when the render call returns.
    BlockArena& arena = context.GetBusBufferArena();
    voiceBus->Allocate(arena, numFrames);
    if (oscillatorBus != nullptr)
        oscillatorBus->Allocate(arena, numFrames);
    AllocateAuxBuses(context, numFrames);

    DeferredVoiceGain oscillatorGain;
    const bool plain = voice != nullptr && HoldsPlainVoicePlan(*voice, state);
    if (plain)
    {
        // The plain voice: its one oscillator on the state found when the plan was made.
        state.plan.oscillator->RenderKeygroupVoiceState(context, numFrames, *state.plan.oscillatorState, oscillatorGain);
        TestPlainVoiceEnd(context, state);
    }
    else
    {
        RenderOscillators(context, numFrames, state, oscillatorGain);
        TestVoiceEnd(context, state);
        // The rest of a long call through inserts that ended the voice is never heard.
        if (voice != nullptr && voice->IsFinished() && ! GetBypassInsertFX() && ! GetInserts().empty())
            numFrames = GetVoiceEndFrames(*voice, state, numFrames);
    }

    // The gain and pan of this sub-block, read once for the gain and the mix (nothing below
    // changes them).
    std::optional<BusMixer> settings;
    const auto mixSettings = [&]() __attribute__((always_inline)) -> const BusMixer& {
        if (! settings)
            settings = plain ? GetPlainMixSettings(context, state) : GetMixSettings(context, state);
        return *settings;
    };

    // The common case takes the oscillator's gain, the voice's gain and the mix in one pass.
    if (MixInOnePass(context, numFrames, state, oscillatorGain, mixSettings, plain))
    {
        state.plan.mixedInOnePass = plain;
        return;
    }
    oscillatorGain.Apply();

    // Gain before or after the inserts.
    const bool postGain = GetFXPostGain();
    if (postGain && ! voiceBus->IsSilent())
        ApplyVoiceGain(context, *voiceBus, state, numFrames, mixSettings());
    if (! GetBypassInsertFX() && ! GetInserts().empty())
    {
        if (voiceBus->IsSilent())
            voiceBus->Clear();
        // A chain being edited on another thread is skipped for this call: the voice bus passes.
        bool anySplit = false;
        if (RenderInsertChain(context, numFrames, nullptr, &anySplit))
            state.plan.insertsTakeAnySplit = anySplit;
        // The gain after the inserts and the mix in one pass, as for a voice without inserts.
        if (! postGain && MixInOnePass(context, numFrames, state, DeferredVoiceGain {}, mixSettings, false, true))
            return;
    }
    if (! postGain && ! voiceBus->IsSilent())
        ApplyVoiceGain(context, *voiceBus, state, numFrames, mixSettings());

    ApplyKillFade(context, *voiceBus, numFrames);

    // Mute and solo fade over one sub-block; a muted keygroup keeps rendering its voices.
    if (! IsSilencedInTree())
    {
        if (state.silenced)
        {
            if (! voiceBus->IsSilent())
                voiceBus->FadeIn(numFrames);
            state.silenced = false;
        }
        RenderBusSends(context, state, numFrames);
        MixVoiceToOutput(context, numFrames, voiceBus->IsSilent() ? BusMixer {} : mixSettings());
    }
    else if (! state.silenced)
    {
        if (! voiceBus->IsSilent())
            voiceBus->FadeOut(numFrames);
        RenderBusSends(context, state, numFrames);
        MixVoiceToOutput(context, numFrames, voiceBus->IsSilent() ? BusMixer {} : mixSettings());
        state.silenced = true;
    }
    else
    {
        FeedOutputMeter(context, nullptr, nullptr, numFrames); // silenced: the meter reads silence
    }
}

std::uint32_t Keygroup::GetExactVoiceCallFrames(RenderContext& context,
                                                const ProcessingElementState& baseState) const noexcept
{
    // Each of these acts once per call (a fade's ramp, a mute fade, the latch, a second
    // oscillator's end starting the kill fade), so a longer call would move it.
    const auto& state = static_cast<const KeygroupState&>(baseState);
    const std::uint32_t latchSerial = latchReleaseSerial.load(std::memory_order_acquire);

    // A plain voice mixed in one pass has passed every check below but the latch already: it
    // was not fading, its gain fade at rest, neither it nor the tree silenced.
    if (state.plan.mixedInOnePass)
        return state.latchReleaseSerial == latchSerial ? anyCallFrames : subBlockFrames;

    const VoiceContext* const voice = context.GetVoiceContext();
    // The call's plan says so already when it holds.
    const bool plain = voice != nullptr && ! voice->IsFading() && state.voiceStarted
                       && (state.plan.resolvedThisCall || HasLongCallPath(state) || HasOneBusOscillatorPath(state))
                       && ! state.gainFade.IsRamping()
                       && state.silenced == IsSilencedInTree()
                       && state.latchReleaseSerial == latchSerial;
    return plain ? anyCallFrames : subBlockFrames;
}

void Keygroup::RenderOscillators(RenderContext& context, std::uint32_t numFrames, const KeygroupState& state,
                                 DeferredVoiceGain& oscillatorGain) noexcept
{
    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());
    if (range.first == range.last)
        return;

    Bus* const voiceBus = GetMixBus();
    if (oscillatorBus == nullptr)
    {
        // One oscillator of the voice bus's own layout writes straight into it; its constant gain
        // may be left to the keygroup's pass.
        oscillators[range.first]->RenderKeygroupVoiceDeferringGain(context, numFrames, oscillatorGain);
        return;
    }

    for (std::size_t i = range.first; i < range.last; ++i)
    {
        KeygroupOscillator& oscillator = *oscillators[i];
        if (oscillators.size() > 1 && ! oscillator.CanPlay())
            continue;

        oscillator.RenderKeygroupVoice(context, numFrames);
        if (oscillatorBus->IsSilent())
            continue;

        // Seen through a bus of the oscillator's own layout, so a mono oscillator is panned and
        // not read as the first channel of a stereo pair.
        Bus view(oscillator.GetOutputLayout(), numFrames, const_cast<float* const*>(oscillatorBus->GetBuffers()), true);
        view.SetSilent(false);
        BusMixer mixer;
        mixer.Process(view, *voiceBus, numFrames, context.GetBlockArena());
        oscillatorBus->SetSilent(true);
    }
}

void Keygroup::TestVoiceEnd(RenderContext& context, const KeygroupState& state) noexcept
{
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr || voice->IsFinished())
        return;

    const OscillatorRange range = GetRange(state.oscillatorIndex, oscillators.size());

    // The oscillators' sounds first; how a finished one releases and whether the others die away
    // by themselves only matter once one of them has finished (the questions have no side effects).
    bool finishedAll = true;
    bool anyFinished = false;
    for (std::size_t i = range.first; i < range.last; ++i)
    {
        const KeygroupOscillator& oscillator = *oscillators[i];
        if (! oscillator.CanPlay())
            continue;

        const ElementState* const oscillatorState = voice->FindElementState(oscillator);
        const bool finished = oscillatorState != nullptr && oscillator.IsVoiceFinished(*oscillatorState);
        if (oscillatorState != nullptr && oscillator.IsVoiceActive(*oscillatorState) && ! finished)
            finishedAll = false;
        anyFinished = anyFinished || finished;
    }

    bool ownReleaseEnded = false;
    bool decayBlocksRelease = false;
    for (std::size_t i = range.first; anyFinished && i < range.last; ++i)
    {
        const KeygroupOscillator& oscillator = *oscillators[i];
        if (! oscillator.CanPlay())
            continue;

        const ElementState* const oscillatorState = voice->FindElementState(oscillator);
        const bool finished = oscillatorState != nullptr && oscillator.IsVoiceFinished(*oscillatorState);
        const bool releasesThroughGain = oscillator.ReleasesThroughGain();
        if (finished && ! releasesThroughGain)
            ownReleaseEnded = true;
        if ((! finished || releasesThroughGain) && oscillator.IsSelfDecaying())
            decayBlocksRelease = true;
    }

    EndOrReleaseVoice(context, *voice, state, HasGainEnded(context), finishedAll || range.first == range.last,
                      ownReleaseEnded && ! decayBlocksRelease);
}

bool Keygroup::HasGainEnded(RenderContext& context) noexcept
{
    ElementParamEnvelope* const gain = GetRenderLinks().gain;
    return gain != nullptr && gain->HasFinishedSource(context);
}

bool Keygroup::HasPlainGainEnded(RenderContext& context, KeygroupState& state) noexcept
{
    ElementParamEnvelope* const gain = GetRenderLinks().gain;
    if (gain == nullptr)
        return false;

    KeygroupState::RestingMix* const rest = RestingRecord(context, state);
    if (rest != nullptr && rest->gainEndKnown)
        return rest->gainEnded;

    bool fromRecord = false;
    const bool ended = gain->HasFinishedSource(context, fromRecord);
    if (rest != nullptr && fromRecord)
    {
        rest->gainEndKnown = true;
        rest->gainEnded = ended;
    }
    return ended;
}

BusMixer Keygroup::GetPlainMixSettings(RenderContext& context, KeygroupState& state) const noexcept
{
    KeygroupState::RestingMix* const rest = RestingRecord(context, state);
    if (rest != nullptr && rest->mixKnown)
    {
        BusMixer mixer;
        mixer.gain = rest->gain;
        mixer.pan = rest->pan;
        return mixer;
    }

    const BusMixer mixer = GetMixSettings(context, state);
    if (rest != nullptr && mixer.gainIsConstant && mixer.gainValues == nullptr && mixer.panIsConstant
        && mixer.panValues == nullptr)
    {
        rest->mixKnown = true;
        rest->gain = mixer.gain;
        rest->pan = mixer.pan;
    }
    return mixer;
}

void Keygroup::EndOrReleaseVoice(RenderContext& context, VoiceContext& voice, const KeygroupState& state,
                                 bool gainEnded, bool soundsEnded, bool ownReleaseEnded) noexcept
{
    if (gainEnded || soundsEnded || state.FadeEndsVoice())
        EndCurrentVoice(context);
    else if (ownReleaseEnded && ! voice.IsFading())
        FadeOutCurrentVoice(context);
}

void Keygroup::TestPlainVoiceEnd(RenderContext& context, KeygroupState& state) noexcept
{
    // TestVoiceEnd for the one oscillator of the plan, on its state in the voice.
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice->IsFinished())
        return;

    const KeygroupOscillator& oscillator = *state.plan.oscillator;
    const ElementState& oscillatorState = *state.plan.oscillatorState;
    bool finishedAll = true;
    bool ownReleaseEnded = false;
    bool decayBlocksRelease = false;
    if (oscillator.CanPlay())
    {
        const bool finished = oscillator.IsVoiceFinished(oscillatorState);
        if (oscillator.IsVoiceActive(oscillatorState) && ! finished)
            finishedAll = false;
        if (finished)
        {
            const bool releasesThroughGain = oscillator.ReleasesThroughGain();
            ownReleaseEnded = ! releasesThroughGain;
            decayBlocksRelease = releasesThroughGain && oscillator.IsSelfDecaying();
        }
    }

    EndOrReleaseVoice(context, *voice, state, HasPlainGainEnded(context, state), finishedAll,
                      ownReleaseEnded && ! decayBlocksRelease);
}

void Keygroup::ApplyVoiceGain(RenderContext& context, Bus& voiceBus, KeygroupState& state, std::uint32_t numFrames,
                              const BusMixer& settings) noexcept
{
    if (voiceBus.IsSilent())
        return;

    const float zone = state.zoneGain;
    LinearRamp& fade = state.gainFade;

    if (settings.gainIsConstant || settings.gainValues == nullptr)
    {
        if (fade.IsRamping())
        {
            ScaleBus(voiceBus, numFrames, zone * settings.gain);
            state.ApplyFade(voiceBus, numFrames, context.GetBusBufferArena());
        }
        else
        {
            ScaleBus(voiceBus, numFrames, zone * settings.gain * fade.GetValue());
        }
        return;
    }

    MultiplyBus(voiceBus, numFrames, settings.gainValues);
    if (fade.IsRamping())
    {
        state.ApplyFade(voiceBus, numFrames, context.GetBusBufferArena());
        ScaleBus(voiceBus, numFrames, zone);
    }
    else
    {
        ScaleBus(voiceBus, numFrames, zone * fade.GetValue());
    }
}

void Keygroup::ApplyKillFade(RenderContext& context, Bus& voiceBus, std::uint32_t numFrames) noexcept
{
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr || ! voice->IsFading())
        return;

    if (voiceBus.IsSilent())
    {
        voice->AdvanceFade(numFrames);
    }
    else
    {
        BlockArena& arena = context.GetBusBufferArena();
        const ScopedArenaPosition restore(arena);
        auto* const gains = static_cast<float*>(arena.Allocate(std::size_t { numFrames } * sizeof(float)));
        if (gains != nullptr)
        {
            voice->RenderFadeGains(gains, numFrames);
            MultiplyBus(voiceBus, numFrames, gains);
        }
        else
        {
            // No scratch: the sub-block takes the fade's gain at its end.
            voice->AdvanceFade(numFrames);
            ScaleBus(voiceBus, numFrames, voice->GetFadeGain());
        }
    }

    if (voice->IsFadeDone())
        EndCurrentVoice(context);
}

void Keygroup::MixToOutput(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    Bus* const voiceBus = GetMixBus();
    const bool silent = voiceBus == nullptr || voiceBus->IsSilent();
    MixVoiceToOutput(context, numFrames, silent ? BusMixer {} : GetMixSettings(context, state));
}

void Keygroup::MixVoiceToOutput(RenderContext& context, std::uint32_t numFrames, BusMixer mixer) noexcept
{
    Bus* const voiceBus = GetMixBus();
    Bus* const output = GetOutput(0);
    if (voiceBus == nullptr || output == nullptr || voiceBus->IsSilent())
    {
        FeedOutputMeter(context, nullptr, nullptr, numFrames);
        return;
    }

    float* const* const table = GetOutputFrames(context, *output, numFrames);
    if (table == nullptr)
        return;

    // The voice's gain is in the bus already; only its pan goes into the mix.
    mixer.gainIsConstant = true;
    mixer.gain = 1.0f;
    mixer.gainValues = nullptr;

    Bus view(output->GetLayout(), numFrames, table, true);
    view.SetSilent(false); // holds the block so far: the voice adds to it
    mixer.Process(*voiceBus, view, numFrames, context.GetBlockArena());
    FeedOutputMeter(context, &mixer, voiceBus, numFrames);
}

float* const* Keygroup::GetOutputFrames(RenderContext& context, Bus& output, std::uint32_t numFrames) noexcept
{
    // The voice writes from its own frame within the layer's block on: the output is seen through
    // channel pointers advanced by the offset. A silent output is cleared over its whole block
    // first, so the frames no voice writes read silence.
    const std::uint64_t offset = context.GetSubBlockOffset();
    if (offset + numFrames > output.GetNumFrames())
        return nullptr;

    if (output.IsSilent() && ! output.ClearsOnFirstWrite())
        output.Clear();
    float* const* const channels = output.GetWritableBuffers();
    const std::uint32_t numChannels = output.GetNumChannels();
    auto* const table = static_cast<float**>(context.GetBlockArena().Allocate(numChannels * sizeof(float*)));
    if (channels == nullptr || table == nullptr)
        return nullptr;
    for (std::uint32_t c = 0; c < numChannels; ++c)
        table[c] = channels[c] + offset;
    return table;
}

template <typename MixSettings>
bool Keygroup::MixInOnePass(RenderContext& context, std::uint32_t numFrames, KeygroupState& state,
                            const DeferredVoiceGain& oscillatorGain, const MixSettings& mixSettings, bool plain,
                            bool afterInserts) noexcept
{
    // What the separate steps would do here: the oscillator's constant gain, the voice gain
    // (per-frame or constant, then zone and fade), no inserts, no kill fade, no mute or solo fade,
    // and a mix that adds each channel to its own (stereo unpanned, or mono).
    Bus* const voiceBus = GetMixBus();
    Bus* const output = GetRenderLinks().output;
    const VoiceContext* const voice = context.GetVoiceContext();
    const std::uint32_t numChannels = voiceBus->GetNumChannels();
    if (voiceBus->IsSilent() || (! plain && ! afterInserts && ! GetBypassInsertFX() && ! GetInserts().empty())
        || (voice != nullptr && voice->IsFading()) || state.silenced || state.gainFade.IsRamping()
        || output->GetLayout() != voiceBus->GetLayout()
        || (voiceBus->GetLayout() != ChannelSetType::Stereo && voiceBus->GetLayout() != ChannelSetType::Mono))
        return false;
    if (oscillatorGain.held
        && (oscillatorGain.buffers != voiceBus->GetBuffers() || oscillatorGain.offset != 0
            || oscillatorGain.numFrames != numFrames || oscillatorGain.numChannels != numChannels))
        return false;
    if (IsSilencedInTree())
        return false;

    const BusMixer& settings = mixSettings();
    if (voiceBus->GetLayout() == ChannelSetType::Stereo && ! (settings.panIsConstant && settings.pan == 0.0f))
        return false;

    // The factors in the order ApplyVoiceGain takes them; a zero clears there, so it stays there.
    const bool perFrame = ! (settings.gainIsConstant || settings.gainValues == nullptr);
    const float* const gains = perFrame ? settings.gainValues : nullptr;
    const float last = perFrame ? state.zoneGain * state.gainFade.GetValue()
                                : state.zoneGain * settings.gain * state.gainFade.GetValue();
    if (last == 0.0f)
        return false;

    // The output from the voice's frame within the layer's block on, as GetOutputFrames gives it
    // (without a table: the channels are used here directly).
    const std::uint64_t offset = context.GetSubBlockOffset();
    if (offset + numFrames > output->GetNumFrames())
        return false;
    if (output->IsSilent() && ! output->ClearsOnFirstWrite())
        output->Clear();
    float* const* const outputChannels = output->GetWritableBuffers();
    float* const* const channels = voiceBus->GetWritableBuffers();
    if (outputChannels == nullptr || channels == nullptr)
        return false;

    const float first = oscillatorGain.held ? oscillatorGain.gain : 1.0f;
    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecGainAndAdd(numFrames, channels[c], first, gains, last, outputChannels[c] + offset);

    // The bus now holds the voice after its gain, as the separate steps leave it.
    if (! plain && ! GetBusRouters().empty())
        RenderBusSends(context, state, numFrames);
    if (MayFeedOutputMeter())
    {
        BusMixer mixer = settings;
        mixer.gainIsConstant = true;
        mixer.gain = 1.0f;
        mixer.gainValues = nullptr;
        FeedOutputMeter(context, &mixer, voiceBus, numFrames);
    }
    return true;
}

} // namespace qel
