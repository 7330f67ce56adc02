// Keygroup: the layer's events, voice start, retrigger and release.

#include <algorithm>
#include <cmath>
#include <variant>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/SignalConnection.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/KeygroupOscillator.h"
#include "engine/synth/KeygroupState.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"

namespace qel
{

namespace
{
// Oscillator index of a voice whose target oscillator could not play: it plays none.
constexpr int noOscillator = -2;

bool IsNoteEvent(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn || event.type == EventType::NoteOff;
}

RenderEvent MakeNote(EventType type, std::uint64_t time, std::int32_t key, std::int32_t velocity) noexcept
{
    RenderEvent note {};
    note.type = type;
    note.time = time;
    note.data1 = key;
    note.data2 = velocity;
    // Must not stay at 0: ApplyPerNoteValues takes a note gain other than 1 as a real value, so a
    // note built here would set a target of 0 on Gain. With 1 it leaves the parameter unmodulated.
    note.vol = 1.0f;
    return note;
}

// A modulation target for one voice's value of a parameter of element: replacing the previous
// target or combined with it, gliding there or jumping.
void SetVoiceTarget(RenderContext& context, Element& element, std::uint32_t parameterId, float value,
                    bool accumulate = false, bool immediate = true) noexcept
{
    // Id 0 stands for a parameter the element does not have. An element without the parameter or
    // its envelope is left alone, so callers need not check first.
    ElementParamEnvelope* const envelope = parameterId != 0 ? element.GetParameterEnvelope(parameterId) : nullptr;
    if (envelope == nullptr)
        return;

    ElementState* const ownerState = element.GetStateFor(context);
    ElementState* const envelopeState = envelope->GetStateFor(context);
    if (ownerState == nullptr || envelopeState == nullptr)
        return;

    envelope->SetModulationTarget(static_cast<ElementParamEnvelopeState&>(*envelopeState), accumulate, immediate,
                                  *ownerState, value);
}
} // namespace

//==================================================================================================
// Events

void Keygroup::HandleEvent(RenderContext& context, const RenderEvent& event) noexcept
{
    switch (event.type)
    {
        case EventType::NoteOn:
            // By MIDI convention a note-on of velocity 0 is a note-off. In latch mode it is
            // ignored, because there the next press of the key ends the note.
            if (event.data2 > 0)
                HandleNoteOn(context, event);
            else if (! GetLatchTrigger())
                HandleRelease(context, MakeNote(EventType::NoteOff, event.time, event.data1, 0));
            break;

        case EventType::NoteOff:
            if (triggerMode != 0)
            {
                // A release trigger: the note-off starts a voice like a note-on without latch.
                RenderEvent noteOn = event;
                noteOn.type = EventType::NoteOn;
                // The oscillator is to be chosen by the keygroup's own rule, not by an index the
                // note-off may carry, and a cleared noteFlag lets trigger sync hold the note back
                // for its beat or bar.
                noteOn.oscIndex = 0;
                noteOn.oscIndexGiven = 0;
                noteOn.noteFlag = 0;
                // Note-offs made elsewhere than from MIDI (the pedal, event processors, scripts)
                // often carry no note gain: 0 there means none, not silence.
                if (noteOn.vol == 0.0f)
                    noteOn.vol = 1.0f;
                StartOrQueue(context, noteOn);
            }
            else if (! GetLatchTrigger())
            {
                HandleRelease(context, event);
            }
            break;

        case EventType::StartLoopPlayers:
        case EventType::StopLoopPlayers:
        case EventType::TransportStart:
        case EventType::TransportStop:
            HandleLoopPlayers(context, event.type);
            break;

        case EventType::FloatParameterChange:
        case EventType::IntParameterChange:
        case EventType::BoolParameterChange:
            ProcessingElement::HandleEvent(event);
            break;

        default:
            break;
    }
}

void Keygroup::HandleNoteOn(RenderContext& context, const RenderEvent& event) noexcept
{
    // Without latch a press starts a voice or queues one. With latch the note-offs release
    // nothing, so the press itself has to decide between start and release.
    if (! GetLatchTrigger())
    {
        StartOrQueue(context, event);
        return;
    }

    Layer* const layer = GetLayer();
    if (layer == nullptr)
        return;

    if (triggerSync != 0 && event.noteFlag == 0)
    {
        layer->QueueSyncedNote(context, event, triggerSync, *this);
        return;
    }

    // Latched: each press toggles the note.
    RenderEvent noteOff = event;
    // The layer's answer says whether there was a note to release. If key 60 is pressed twice, the
    // first press finds none and starts a voice, and the second releases it and starts nothing.
    noteOff.type = EventType::NoteOff;
    if (! layer->ReleaseKeygroupNote(context, noteOff, *this))
        layer->StartVoice(context, event, *this);
}

void Keygroup::StartOrQueue(RenderContext& context, const RenderEvent& noteOn) noexcept
{
    Layer* const layer = GetLayer();
    if (layer == nullptr)
        return;

    // A noteFlag of 0 with a trigger sync set means wait, and the layer keeps the note; otherwise
    // the voice starts at once.
    if (triggerSync != 0 && noteOn.noteFlag == 0)
        layer->QueueSyncedNote(context, noteOn, triggerSync, *this);
    else
        layer->StartVoice(context, noteOn, *this);
}

void Keygroup::HandleRelease(RenderContext& context, const RenderEvent& noteOff) noexcept
{
    Layer* const layer = GetLayer();
    if (layer == nullptr)
        return;

    // Voices that already sound are released first. The call after it deals with notes still
    // waiting in the sync queue, which have no voice to release.
    layer->ReleaseKeygroupNote(context, noteOff, *this);
    // A note released before its beat or bar never sounds.
    if (triggerSync != 0)
        layer->CancelSyncedNotes(context, noteOff, triggerSync);
}

void Keygroup::HandleLoopPlayers(RenderContext& context, EventType type) noexcept
{
    // Slice players are played by synthetic notes on their base note. These go through
    // HandleEvent, so latch, trigger sync and release triggers act on them as on notes from a
    // keyboard.
    for (KeygroupOscillator* oscillator : oscillators)
    {
        if (oscillator == nullptr || ! oscillator->IsSlicePlayer())
            continue;

        const int baseNote = oscillator->GetBaseNote();
        switch (type)
        {
            case EventType::StartLoopPlayers:
            case EventType::TransportStart:
                if (type == EventType::TransportStart && ! oscillator->GetAutoPlay())
                    break;
                // A player still marked as playing gets its note-off before the new note-on, as a
                // key would that is played twice.
                if (oscillator->GetPlayingFlag())
                    HandleEvent(context, MakeNote(EventType::NoteOff, 0, baseNote, 0));
                oscillator->SetPlayingFlag(true);
                HandleEvent(context, MakeNote(EventType::NoteOn, 0, baseNote, 127));
                break;

            case EventType::StopLoopPlayers:
                oscillator->SetPlayingFlag(false);
                HandleEvent(context, MakeNote(EventType::NoteOff, 0, baseNote, 0));
                break;

            case EventType::TransportStop:
                oscillator->SetPlayingFlag(false);
                break;

            default:
                break;
        }
    }
}

void Keygroup::ApplyVoiceEvent(RenderContext& context, const RenderEvent& event) noexcept
{
    if (event.type == EventType::VoiceGain)
    {
        if (KeygroupState* const state = FindVoiceState(context))
            state->StartFade(event);
        return;
    }

    if (event.type != EventType::FloatParameterChange && event.type != EventType::IntParameterChange
        && event.type != EventType::BoolParameterChange)
        return;

    const ParameterChange change = ParameterChange::Read(event);
    float value = 0.0f;
    if (const float* f = std::get_if<float>(&change.value))
        value = *f;
    else if (const std::int32_t* i = std::get_if<std::int32_t>(&change.value))
        value = static_cast<float>(*i);
    else if (const bool* b = std::get_if<bool>(&change.value))
        value = *b ? 1.0f : 0.0f;

    // The keygroup's own parameter (Gain, Pan, ...) first, else the oscillators' (Pitch, ...).
    if (GetParameterEnvelope(change.parameterId) != nullptr)
    {
        SetVoiceTarget(context, *this, change.parameterId, value, change.accumulate, change.immediate);
        return;
    }
    // Reaches just the oscillators this voice plays. SetVoiceTarget passes over those without such
    // a parameter, so oscillators of different types can share a keygroup.
    ForVoiceOscillators(FindVoiceState(context), [&](KeygroupOscillator& oscillator) {
        SetVoiceTarget(context, oscillator, change.parameterId, value, change.accumulate, change.immediate);
    });
}

//==================================================================================================
// Voice operations

bool Keygroup::CanStartVoice(RenderContext&, const RenderEvent&) noexcept
{
    // One playable oscillator is enough. A keygroup without oscillators gives false, since
    // std::any_of finds nothing in an empty range.
    return std::any_of(oscillators.begin(), oscillators.end(),
                       [](const KeygroupOscillator* oscillator) { return oscillator->CanPlay(); });
}

void Keygroup::OnVoiceStart(RenderContext& context, const RenderEvent& event) noexcept
{
    StartVoice(context, event);
}

void Keygroup::OnVoiceLegato(RenderContext& context, const RenderEvent& event) noexcept
{
    RetriggerVoice(context, event);
}

void Keygroup::OnVoiceRelease(RenderContext& context, const RenderEvent& event) noexcept
{
    ReleaseVoice(context, event);
}

KeygroupState* Keygroup::FindVoiceState(RenderContext& context) const noexcept
{
    // Looks in the voice alone, so the answer is null when the voice holds no state of this
    // keygroup. GetStateFor can answer with another state, which is why StartVoice compares the
    // two.
    VoiceContext* const voice = context.GetVoiceContext();
    return voice != nullptr ? static_cast<KeygroupState*>(voice->FindElementState(*this)) : nullptr;
}

// Walks the oscillators a voice plays, from the index ChooseOscillators stored: 0 and up is that
// single oscillator, -1 is each one that can play, and any other negative value, such as
// noOscillator, is none. Retrigger, release, tune and parameter changes go through here and so
// stay off oscillators the voice did not choose.
template <typename Action>
void Keygroup::ForVoiceOscillators(const KeygroupState* state, Action&& action) const noexcept
{
    // Without a state of its own from the voice's start the keygroup started no oscillator there.
    if (state == nullptr || ! state->voiceStarted)
        return;

    const int index = state->oscillatorIndex;
    if (index >= 0)
    {
        // The list can have become shorter since the voice started, so the stored index is checked
        // again at each use.
        if (static_cast<std::size_t>(index) < oscillators.size())
            action(*oscillators[static_cast<std::size_t>(index)]);
        return;
    }
    if (index != -1)
        return;

    for (KeygroupOscillator* oscillator : oscillators)
        if (oscillator->CanPlay())
            action(*oscillator);
}

// Starts this keygroup in the voice the context points to. The order of the steps matters: the
// state has to exist before anything is stored in it, the oscillators must be chosen before the
// per-note tune can find them, and the release comes last because it acts on envelopes, inserts
// and oscillators that have started.
void Keygroup::StartVoice(RenderContext& context, const RenderEvent& triggerEvent) noexcept
{
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr)
        return;

    // 1. The voice's own state, cloned from the template.
    auto* const state = static_cast<KeygroupState*>(GetStateFor(context));
    if (state == nullptr || state != voice->FindElementState(*this))
        return; // no room in the voice: it plays nothing
    state->voiceStarted = true;
    state->silenced = IsMuted() || ! IsAudibleUnderSolo();
    state->latchReleaseSerial = latchReleaseSerial.load(std::memory_order_acquire);

    // 2. Zone crossfades.
    state->zoneGain = IsNoteEvent(triggerEvent) ? ComputeVoiceZoneGain(triggerEvent) : 1.0f;

    // 3. Release triggers are released at the end of their own start.
    const bool releaseAtOnce = triggerMode >= 1 && triggerMode <= 4;
    // Modes 2 and 4 pass on how long the key was held; in the other modes, or without a layer, the
    // envelopes are started with 0.
    std::uint32_t elapsed = 0;
    if ((triggerMode == 2 || triggerMode == 4) && GetLayer() != nullptr)
        elapsed = GetLayer()->GetHeldTime(triggerEvent.data1);

    // 4. Envelopes (an envelope of a release sample starts where the note's held time puts it),
    // inserts and bus routers.
    StartParameterEnvelopes(context, triggerEvent, elapsed);
    StartVoiceOnInserts(context, triggerEvent);
    StartVoiceOnBusRouters(context, triggerEvent);

    // 5. Oscillators; 6. per-note gain, pan and tune.
    ChooseOscillators(context, triggerEvent, *state);
    if (IsNoteEvent(triggerEvent))
        ApplyPerNoteValues(context, triggerEvent, *state);

    // 7.
    if (releaseAtOnce)
        OnVoiceRelease(context, triggerEvent);
}

// Multiplies up to four fade gains: key and velocity against the keygroup's own zone, then against
// the part's. With keys 48 to 72, a low fade of 12 and key 54, the note lies 6 steps into the
// fade, sin(6/12 x pi/2) is 0.707, and an exponent of 2 makes it 0.5.
float Keygroup::ComputeVoiceZoneGain(const RenderEvent& event) const noexcept
{
    const float exponent = GetFadeExponent();
    // An inverted range would break the precondition of std::clamp, so the value is then taken as
    // it is. The clamped key and velocity also serve for the part's fades below.
    const int key = keys.low <= keys.high ? std::clamp(event.data1, keys.low, keys.high) : event.data1;
    const int velocity = velocities.low <= velocities.high ? std::clamp(event.data2, velocities.low, velocities.high)
                                                           : event.data2;

    float gain = 1.0f;
    if (HasFades())
        gain *= ComputeZoneFadeGain(keys, key, exponent) * ComputeZoneFadeGain(velocities, velocity, exponent);

    const Layer* const layer = GetLayer();
    const Program* const program = layer != nullptr ? layer->GetProgram() : nullptr;
    const Part* const part = program != nullptr ? program->GetPart() : nullptr;
    if (part != nullptr && part->HasFades())
    {
        const KeygroupZoneRange partKeys { part->GetLowKey(), part->GetHighKey(), part->GetLowKeyFade(),
                                           part->GetHighKeyFade() };
        const KeygroupZoneRange partVelocities { part->GetLowVelocity(), part->GetHighVelocity(),
                                                 part->GetLowVelocityFade(), part->GetHighVelocityFade() };
        gain *= ComputeZoneFadeGain(partKeys, key, exponent) * ComputeZoneFadeGain(partVelocities, velocity, exponent);
    }
    return gain;
}

// Starts the oscillators and records in the state which ones, by three rules in turn: an index
// given by the note, then the trigger rule when there is more than one oscillator, then all that
// can play. Later calls for this voice rely on the stored index, so each branch has to set it.
void Keygroup::ChooseOscillators(RenderContext& context, const RenderEvent& event, KeygroupState& state) noexcept
{
    const int count = static_cast<int>(oscillators.size());

    if (IsNoteEvent(event) && event.oscIndexGiven != 0)
    {
        const int index = event.oscIndex;
        if (index >= 0 && index < count && oscillators[static_cast<std::size_t>(index)]->CanPlay())
        {
            oscillators[static_cast<std::size_t>(index)]->StartVoice(context, event);
            state.oscillatorIndex = index;
            choice.SetLastStartedIndex(index);
        }
        else
        {
            // Nothing started, so nothing may render either.
            state.oscillatorIndex = noOscillator;
            choice.SetLastStartedIndex(-1);
        }
        return;
    }

    if (triggerRule != 0 && count > 1)
    {
        // The clamp keeps a stored value outside 0 to 3 from becoming an invalid TriggerRule.
        // TakeNext has to answer with an index below count, since it is used directly.
        const int index = choice.TakeNext(static_cast<TriggerRule>(std::clamp(triggerRule, 0, 3)), count);
        KeygroupOscillator& oscillator = *oscillators[static_cast<std::size_t>(index)];
        if (oscillator.CanPlay())
            oscillator.StartVoice(context, event);
        state.oscillatorIndex = index;
        return;
    }

    choice.SetLastStartedIndex(-1);
    state.oscillatorIndex = -1;
    for (KeygroupOscillator* oscillator : oscillators)
        if (oscillator->CanPlay())
            oscillator->StartVoice(context, event);
}

// Neutral values (gain 1, pan 0, tune 0) set no target, which leaves the parameters unmodulated.
// Gain and pan belong to the keygroup; the tune goes to the Pitch of the oscillators the voice
// plays.
void Keygroup::ApplyPerNoteValues(RenderContext& context, const RenderEvent& event, KeygroupState& state) noexcept
{
    // A script's note may carry values that are not finite; they are taken as absent.
    const BasicSynthElement::ParameterIds& ids = BasicSynthElement::GetParameterIds();
    if (event.vol != 1.0f && std::isfinite(event.vol))
        SetVoiceTarget(context, *this, ids.gain, event.vol);
    if (event.pan != 0.0f && std::isfinite(event.pan))
        SetVoiceTarget(context, *this, ids.pan, event.pan);
    if (event.tune != 0.0f && std::isfinite(event.tune))
        ForVoiceOscillators(&state, [&](KeygroupOscillator& oscillator) {
            SetVoiceTarget(context, oscillator, oscillator.GetParameterIdByName("Pitch"), event.tune);
        });
}

void Keygroup::RetriggerVoice(RenderContext& context, const RenderEvent& event) noexcept
{
    VoiceSource::RetriggerVoice(context, event);
    ForVoiceOscillators(FindVoiceState(context),
                        [&](KeygroupOscillator& oscillator) { oscillator.RetriggerVoice(context, event); });
}

bool Keygroup::ReleasesGainEnvelope() const noexcept
{
    // An oscillator that plays its own release (or a one-shot) keeps the gain up.
    if (oscillators.empty())
        return true;
    // The first oscillator answers for the whole keygroup: its release must run through the gain
    // and it must follow note-offs, else the gain envelope is not released.
    const KeygroupOscillator& first = *oscillators.front();
    return first.ReleasesThroughGain() && first.FollowsNoteOff();
}

// True when nothing would shape the tail of a released note: the gain envelope takes the release,
// no oscillator decays by itself and no active modulation route leads to Gain.
bool Keygroup::QualifiesForQuickRelease() const noexcept
{
    if (oscillators.empty() || ! ReleasesGainEnvelope())
        return false;

    for (const KeygroupOscillator* oscillator : oscillators)
        if (oscillator->IsSelfDecaying())
            return false;

    if (const ElementParamEnvelope* const gain = GetParameterEnvelope(BasicSynthElement::GetParameterIds().gain))
        for (ParameterConnection* route : gain->GetConnectionList(false))
        {
            // A route of another type cannot be asked whether it is bypassed, so it counts as
            // active. A single bypassed connection leaves the answer true, a single live one makes
            // it false.
            const auto* const connection = dynamic_cast<const SignalConnection*>(route);
            if (connection == nullptr || ! connection->IsBypassed())
                return false;
        }
    return true;
}

void Keygroup::ReleaseVoice(RenderContext& context, const RenderEvent& event) noexcept
{
    ForVoiceOscillators(FindVoiceState(context),
                        [&](KeygroupOscillator& oscillator) { oscillator.ReleaseVoice(context, event); });
    ReleaseVoiceOnInserts(context, event);

    // If the first oscillator plays its own release or ignores the note-off, the gain envelope is
    // left out here and the others are released, so that the sound is not cut short.
    const ElementParamEnvelope* const gainEnvelope = GetParameterEnvelope(BasicSynthElement::GetParameterIds().gain);
    const bool releaseGain = ReleasesGainEnvelope();
    for (ElementParamEnvelope* envelope : GetEnvelopeList())
        if (envelope != gainEnvelope || releaseGain)
            envelope->ReleaseVoice(context, event);

    // Without amplitude modulation nothing would ever end the released note: 10 ms and done.
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice != nullptr && ! voice->IsFading() && QualifiesForQuickRelease())
        FadeOutCurrentVoice(context);
}

void Keygroup::FadeOutCurrentVoice(RenderContext& context) noexcept
{
    VoiceContext* const voice = context.GetVoiceContext();
    if (voice == nullptr)
        return;

    // With a layer, the layer fades the voice. Without one the fade is set here, 10 ms in frames:
    // 0.01 x 48000 gives 480.
    if (Layer* const layer = GetLayer())
        layer->FadeOutVoice(*voice);
    else if (! voice->IsFinished())
        voice->FadeOut(static_cast<std::uint32_t>(std::lround(0.01 * static_cast<double>(GetSampleRate()))));
}

void Keygroup::EndCurrentVoice(RenderContext& context) noexcept
{
    if (Layer* const layer = GetLayer())
        layer->EndVoice(context);
    else if (VoiceContext* const voice = context.GetVoiceContext())
        voice->Kill();
}

} // namespace qel
