// Layer: starting, handing over, releasing, stealing and ending voices.

#include <algorithm>
#include <atomic>

#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/VoiceSource.h"

namespace qel
{

namespace
{
// Voice ids of the process; scripts see them, so they never repeat within a run (0 is "none").
std::atomic<std::int32_t> lastVoiceId{0};

// Hands out the incremented counter, so the first voice gets id 1. Relaxed order is enough: the
// atomic add alone makes the ids distinct between threads, and no other data is published through
// the counter.
std::int32_t NextVoiceId() noexcept
{
    std::int32_t id = lastVoiceId.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id <= 0) // after wrapping
        id = lastVoiceId.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

/** Makes voice the render context's current voice for a scope. */
class CurrentVoice
{
public:
    // Remembers the voice that was current before, so scopes can nest: a note started while
    // another voice is current leaves that one in place again when the scope ends.
    CurrentVoice(RenderContext& c, VoiceContext& voice) noexcept : context(c), previous(c.GetVoiceContext())
    {
        context.SetVoiceContext(&voice);
    }
    ~CurrentVoice() { context.SetVoiceContext(previous); }

    // A copy would restore the previous voice a second time, at the end of its own scope.
    CurrentVoice(const CurrentVoice&) = delete;
    CurrentVoice& operator=(const CurrentVoice&) = delete;

private:
    RenderContext& context;
    VoiceContext* const previous;
};
} // namespace

bool Layer::IsLegatoMode() const noexcept
{
    return playMode == static_cast<int>(PlayMode::MonoPortamento) ||
           playMode == static_cast<int>(PlayMode::MonoPortamentoSlide);
}

bool Layer::PlayModeHasGlide() const noexcept
{
    return playMode == static_cast<int>(PlayMode::PolyPortamento) ||
           playMode == static_cast<int>(PlayMode::MonoPortamentoSlide);
}

//==================================================================================================
// Starting

void Layer::StartVoice(RenderContext& context, const RenderEvent& noteOn, VoiceSource& keygroup) noexcept
{
    // This relies on the order of PlayMode: each mode numbered from MonoRetrigger upwards counts
    // as mono, so a new polyphonic mode has to be numbered below it.
    const bool mono = playMode >= static_cast<int>(PlayMode::MonoRetrigger);

    if (IsLegatoMode())
    {
        // The layer's held voices take the note, whichever zone started them. Every zone of the
        // note asks; a voice takes it once.
        bool anyHeld = false;
        for (VoiceAllocator::Voice& voice : allocator.GetVoices())
            if (voice.counted && voice.context->GetPhase() == VoicePhase::Held)
            {
                anyHeld = true;
                // Several zones can pass on the same note-on. The first hands the voice over and
                // the comparison stops the later ones from doing it again, yet anyHeld is still
                // set for them, so they start no extra voice.
                if (! (voice.context->GetCurrentNoteEvent() == noteOn))
                    HandOverLegato(context, voice, noteOn);
            }
        if (anyHeld)
            return;
    }

    // Asked before anything is stolen, so a zone that refuses the note leaves the sounding voices
    // alone.
    if (! keygroup.CanStartVoice(context, noteOn))
        return;

    if (mono)
    {
        // One note per layer: every voice of another note (or of an earlier block) gives way.
        // Zones that the same note-on starts in this block sound together.
        for (VoiceAllocator::Voice& voice : allocator.GetVoices())
            if (voice.counted && ! (voice.context->GetStartPosition() == context.GetSamplePosition() &&
                                    voice.context->GetTriggerEvent() == noteOn))
                StealVoice(voice);
    }

    // The unison voices of one note share a single id, so an event routed by RouteToVoices reaches
    // the whole stack. An id given with the note is kept; otherwise one is drawn here, once for
    // the stack.
    const int unison = std::clamp(unisonVoices, 1, maxUnisonVoices);
    const std::int32_t voiceId = noteOn.idGiven != 0 ? noteOn.id : NextVoiceId();
    for (int i = 0; i < unison; ++i)
        if (! StartOneVoice(context, noteOn, keygroup, i, unison, voiceId))
            break;
}

// Starts one voice of a unison stack. A false result means no context was to be had or the
// allocator took no more; StartVoice then gives up on the rest of the stack, and the voices
// already started play on.
bool Layer::StartOneVoice(RenderContext& context, const RenderEvent& noteOn, VoiceSource& keygroup,
                          std::int32_t unisonIndex, std::int32_t unisonCount, std::int32_t voiceId) noexcept
{
    const std::int32_t key = noteOn.data1;
    allocator.MakeRoom(key, [this](VoiceAllocator::Voice& voice) { StealVoice(voice); });

    VoiceContextPtr context_ = TakeVoiceContext();
    if (context_ == nullptr)
        return false;

    VoiceContext& voice = *context_;
    voice.SetId(voiceId);
    voice.SetStartPosition(context.GetSamplePosition());
    voice.SetTriggerEvent(noteOn);
    voice.SetUnison(unisonIndex, unisonCount);
    voice.SetPhase(VoicePhase::Held);
    if (! allocator.Add(std::move(context_), &keygroup, key))
        return false; // the context goes back to the pool here

    if (! PlayModeHasGlide())
        ChokeExclusiveGroups(context, voice, noteOn, keygroup);

    // The source's start code and the glide below find their voice through the render context, so
    // it has to be current before either is called. By now its id, trigger, unison place and phase
    // are set.
    CurrentVoice current(context, voice);
    keygroup.OnVoiceStart(context, noteOn);
    // A release trigger is released within its own start (the source did that itself); the layer
    // only records the phase, so stealing treats it as the released voice it is.
    if (keygroup.GetTriggerMode() != 0)
        voice.SetPhase(VoicePhase::Released);
    if (PlayModeHasGlide())
    {
        RenderEvent glideFrom = noteOn;
        // HandleNoteOn stores previousNote after the keygroups have heard the note, so here it
        // still names the key before. Pressing 60 and then 67 glides from 60 to 67; with no
        // earlier note (-1) the glide starts at the key itself.
        glideFrom.data1 = previousNote >= 0 ? previousNote : key;
        OnGlideNote(context, glideFrom, static_cast<PlayMode>(playMode));
    }
    return true;
}

VoiceContextPtr Layer::TakeVoiceContext() noexcept
{
    if (VoiceContextPtr voice = voicePool->Take())
        return voice;

    // The process-wide pool is empty: end one of this layer's voices at once so its context can
    // come back (it does when no exclusive-group slot or script still holds it).
    VoiceAllocator::Voice* victim = allocator.FindVoiceToKill();
    if (victim == nullptr)
        return nullptr;
    victim->context->Kill();
    RemoveFinishedVoices();
    return voicePool->Take();
}

// Two scopes are choked: the keygroup's group within this layer, and the part's group in the table
// found from the part's parent, which can reach beyond the layer. Group numbers of 0 or less mean
// no group.
void Layer::ChokeExclusiveGroups(RenderContext& context, VoiceContext& voice, const RenderEvent& noteOn,
                                 VoiceSource& keygroup) noexcept
{
    const double rate = GetSampleRate() > 0.0f ? GetSampleRate() : context.GetSampleRate();

    if (const int group = keygroup.GetExclusiveGroup(); group > 0)
        Choke(static_cast<std::uint32_t>(group), voice, noteOn, context, rate, this);

    if (auto* part = dynamic_cast<BasicSynthElement*>(GetPart()))
        if (const int group = part->GetExclusiveGroup(); group > 0)
            if (HandleExclusiveGroupInterface* table = HandleExclusiveGroupInterface::Find(part->GetParent()))
                table->Choke(static_cast<std::uint32_t>(group), voice, noteOn, context, rate, this);
}

// The key moves along with the note event. After 60 hands over to 64, the note-off of 60 no longer
// matches this voice and the note-off of 64 does.
void Layer::HandOverLegato(RenderContext& context, VoiceAllocator::Voice& voice, const RenderEvent& note) noexcept
{
    voice.context->SetCurrentNoteEvent(note);
    voice.key = note.data1;
    CurrentVoice current(context, *voice.context);
    voice.source->OnVoiceLegato(context, note);
}

//==================================================================================================
// Releasing

bool Layer::ReleaseKeygroupNote(RenderContext& context, const RenderEvent& noteOff, VoiceSource& keygroup) noexcept
{
    const std::int32_t key = noteOff.data1;

    if (IsLegatoMode())
    {
        // The newest note goes up while an older one is still down: the voice goes back to it.
        int older = -1;
        // Searches from the newest press down. The released key is still on the stack, because
        // DispatchNoteOff removes it after the keygroups have heard the note-off, so it is skipped
        // by number. Keys whose note-off waits for the pedal are on the stack too, but are not
        // down and are passed over. With 60, 64 and 67 pressed in turn and 64 up again, releasing
        // 67 returns to 60.
        for (int i = noteStackSize - 1; i >= 0; --i)
        {
            const int candidate = noteStack[static_cast<std::size_t>(i)];
            if (candidate != key && keyStates[static_cast<std::size_t>(candidate)].down)
            {
                older = candidate;
                break;
            }
        }

        if (older >= 0)
        {
            RenderEvent note = noteOff;
            note.type = EventType::NoteOn;
            note.data1 = older;
            // The key state holds the velocity as played, before the curve, while the keygroups
            // are given curved values, so the curve is applied here.
            note.data2 = ApplyVelocityCurve(keyStates[static_cast<std::size_t>(older)].velocity);

            bool handedOver = false;
            for (VoiceAllocator::Voice& voice : allocator.GetVoices())
                if (voice.key == key && voice.context->GetPhase() == VoicePhase::Held)
                {
                    HandOverLegato(context, voice, note);
                    handedOver = true;
                }
            if (handedOver)
                return true;
        }
    }

    // In the legato modes a voice may play a key outside its own zone (it took the note over),
    // so the key's note-off ends it whichever zone hears the note-off.
    const bool anyZone = IsLegatoMode();
    bool released = false;
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
        if ((anyZone || voice.source == &keygroup) && voice.key == key && voice.context->GetPhase() <= VoicePhase::Held)
        {
            // No early exit: a unison stack has several voices on the same key, and each must be
            // released.
            ReleaseOneVoice(context, voice, noteOff);
            released = true;
        }
    return released;
}

void Layer::ReleaseOneVoice(RenderContext& context, VoiceAllocator::Voice& voice, const RenderEvent& event) noexcept
{
    // The source hears of the release only when the phase change is accepted.
    if (! voice.context->SetPhase(VoicePhase::Released))
        return;
    CurrentVoice current(context, *voice.context);
    voice.source->OnVoiceRelease(context, event);
}

void Layer::ReleaseAllVoices(RenderContext& context, const RenderEvent& cause) noexcept
{
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
    {
        if (voice.context->GetPhase() > VoicePhase::Held)
            continue;
        // The cause can be a controller or a transport stop, whose data fields do not hold a key.
        // Each voice therefore gets a note-off with its own key and release velocity 0, keeping
        // the time of the cause.
        RenderEvent noteOff = cause;
        noteOff.type = EventType::NoteOff;
        noteOff.data1 = voice.key;
        noteOff.data2 = 0;
        ReleaseOneVoice(context, voice, noteOff);
    }
}

//==================================================================================================
// Fading, stealing, ending

void Layer::StealVoice(VoiceAllocator::Voice& voice) noexcept
{
    // An uncounted voice fades on in the list, but StartVoice no longer offers it a legato note or
    // steals it again in mono mode.
    voice.counted = false;
    if (! voice.context->IsFinished())
        voice.context->FadeOut(GetFadeOutFrames());
}

void Layer::FadeOutChokedVoice(VoiceContext& voice, std::uint32_t frames) noexcept
{
    for (VoiceAllocator::Voice& v : allocator.GetVoices())
        if (v.context.get() == &voice)
            v.counted = false;
    if (! voice.IsFinished())
        voice.FadeOut(frames);
}

// Returns whether the keygroup has voices in the list at all, including those already fading,
// whose fades are left to run and not restarted.
bool Layer::FadeOutKeygroupVoices(VoiceSource& keygroup) noexcept
{
    bool found = false;
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
    {
        if (voice.source != &keygroup)
            continue;
        found = true;
        if (! voice.context->IsFading() && ! voice.context->IsFinished())
            StealVoice(voice);
    }
    return found;
}

void Layer::FadeOutVoice(VoiceContext& voice) noexcept
{
    if (! voice.IsFinished())
        FadeOutChokedVoice(voice, GetFadeOutFrames());
}

void Layer::EndVoice(RenderContext& context) noexcept
{
    if (VoiceContext* voice = context.GetVoiceContext())
        voice->Kill();
}

// Group slots can hold on to a voice's context, so both the layer's groups and the part's table
// must let go of it before it can return to the pool.
void Layer::ForgetVoice(VoiceAllocator::Voice& voice) noexcept
{
    RemoveVoiceFromAllGroups(*voice.context);
    if (Element* part = GetPart())
        if (HandleExclusiveGroupInterface* table = HandleExclusiveGroupInterface::Find(part->GetParent()))
            table->RemoveVoiceFromAllGroups(*voice.context);
}

void Layer::RemoveFinishedVoices() noexcept
{
    allocator.RemoveFinished([this](VoiceAllocator::Voice& voice) { ForgetVoice(voice); });
}

void Layer::KillKeygroupVoices(VoiceSource& keygroup)
{
    {
        ScopedSpinLock guard(layerLock);
        for (VoiceAllocator::Voice& voice : allocator.GetVoices())
            if (voice.source == &keygroup)
                voice.context->Kill();
        // While rendering is set, loops such as the one in RenderVoiceStretch may be walking the
        // voice list, so entries must stay put. The killed voices are combed out at the end of a
        // stretch instead.
        if (! rendering)
            RemoveFinishedVoices();
    }
    // Sent after the guard's scope has closed, so whatever reacts to it does not run under the
    // layer lock.
    NotifyParameterChanged(GetLayerParameterIds().customPolyphony);
}

void Layer::KillAllVoices()
{
    {
        ScopedSpinLock guard(layerLock);
        for (VoiceAllocator::Voice& voice : allocator.GetVoices())
            voice.context->Kill();
        if (! rendering)
            RemoveFinishedVoices();
        // Pressed keys and the note stack are kept, unlike in EndAllVoicesNow, so a later note-off
        // still finds its key down.
        ClearExclusiveGroups();
        sustainDown = false;
        for (KeyState& state : keyStates)
            state.sustained = false;
    }
    NotifyParameterChanged(GetLayerParameterIds().customPolyphony);
}

// RenderVoices calls this with the lock held and before rendering is set, so the list can be
// combed at once. Clearing the key states also drops noteOnValid: a late note-off of an old key
// then starts no release trigger.
void Layer::EndAllVoicesNow() noexcept
{
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
        voice.context->Kill();
    RemoveFinishedVoices();
    ClearExclusiveGroups();
    sustainDown = false;
    keyStates = {};
    noteStackSize = 0;
    previousNote = -1;
}

// Stolen voices that are still fading are included.
std::uint32_t Layer::GetActiveVoiceCount() const noexcept
{
    const auto voices = allocator.GetVoices();
    return static_cast<std::uint32_t>(std::count_if(
        voices.begin(), voices.end(), [](const VoiceAllocator::Voice& v) { return ! v.context->IsFinished(); }));
}

void Layer::ApplyPendingLimit() noexcept
{
    allocator.SetKeyLimit(static_cast<std::uint32_t>(std::max(notePolyphony, 0)));
    // The flag is cleared before the limit is read, so a request arriving in between sets it again
    // and is picked up in the next block.
    if (! voiceLimitChanged.exchange(false, std::memory_order_acquire))
        return;
    allocator.SetVoiceLimit(requestedVoiceLimit.load(std::memory_order_relaxed));
    allocator.EnforceLimit([this](VoiceAllocator::Voice& voice) { StealVoice(voice); });
}

// An out-of-range key gets the record of key 0, so the reference stays within the array.
const Layer::KeyState& Layer::GetKeyState(int key) const noexcept
{
    return keyStates[static_cast<std::size_t>(key >= 0 && key < 128 ? key : 0)];
}

std::uint32_t Layer::GetHeldTime(int key) const noexcept
{
    const KeyState& state = GetKeyState(key);
    // A new press clears noteOffValid, so a key still down reports 0. Pressed at sample 48000 and
    // let go at 60000, it reports 12000 frames; time held on by the pedal is not included.
    if (! state.noteOnValid || ! state.noteOffValid)
        return 0;
    return static_cast<std::uint32_t>(state.noteOffPosition - state.noteOnPosition);
}

} // namespace qel
