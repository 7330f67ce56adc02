#include "engine/element/VoiceContext.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/element/RenderContext.h"

namespace qel
{

VoiceContext::VoiceContext(std::size_t firstBlockSize, Owner* voiceOwner) noexcept
    : arena(firstBlockSize), owner(voiceOwner)
{
    // The per-call fields fill the first line and nothing more.
    static_assert(offsetof(VoiceContext, ownStates) == 64);
}

VoiceContext::~VoiceContext()
{
    Release();
}

//==================================================================================================
// Per-element states

ElementState* VoiceContext::FindElementState(const Element& element) const noexcept
{
    if (ElementState* state = FindInSlot(element, element.GetVoiceSlot()))
        return state;
    return FindInBuckets(element);
}

ElementState* VoiceContext::FindInBuckets(const Element& element) const noexcept
{
    for (const Entry* e = buckets[GetBucketIndex(element.GetId())]; e != nullptr; e = e->next)
        if (e->element == &element)
        {
            if (e->slot < ownSlots)
                element.SetVoiceSlot(e->slot);
            return e->state;
        }
    return nullptr;
}

ElementState* VoiceContext::GetElementState(RenderContext& context, Element& element)
{
    if (ElementState* state = FindElementState(element))
        return state;

    // A shared element would only restart its holders here and still have no state.
    if (! element.IsPerVoice())
        return nullptr;

    VoiceContext* const previous = context.GetVoiceContext();
    context.SetVoiceContext(this);
    element.StartVoice(context, triggerEvent);
    if (IsReleased())
        element.ReleaseVoice(context, triggerEvent);
    context.SetVoiceContext(previous);

    return FindElementState(element);
}

bool VoiceContext::AddElementState(Element& element, ElementState& state) noexcept
{
    auto* entry = static_cast<Entry*>(arena.Allocate(sizeof(Entry)));
    if (entry == nullptr)
        return false;

    std::size_t slot = ownSlots;
    if (numOwnSlots < ownSlots)
    {
        slot = numOwnSlots++;
        ownStates[slot] = { &element, &state };
        ownBuckets[slot] = static_cast<std::uint16_t>(GetBucketIndex(element.GetId()));
        element.SetVoiceSlot(slot);
    }

    Entry*& head = buckets[GetBucketIndex(element.GetId())];
    head = new (entry) Entry { &element, &state, head, slot };
    ++numStates;
    return true;
}

void VoiceContext::DropElementState(const Element& element) noexcept
{
    for (Entry** link = &buckets[GetBucketIndex(element.GetId())]; *link != nullptr; link = &(*link)->next)
    {
        Entry* const e = *link;
        if (e->element != &element)
            continue;

        *link = e->next;
        --numStates;
        if (e->slot < ownSlots)
            ownStates[e->slot] = {};
        // Records made over the voice's states may have counted on this one.
        ForgetHeldEchoes(*e->state);
        NoteInputChange();
        std::destroy_at(e->state); // the memory stays in the arena until Release
        return;
    }
}

void VoiceContext::Release() noexcept
{
    // The buckets of the ordered slots' elements hold every state of most voices: those are
    // emptied, chains and all, and the whole table is walked only when some state was elsewhere.
    std::size_t remaining = numStates;
    for (std::size_t i = 0; i < numOwnSlots && remaining != 0; ++i)
        if (ownStates[i].element != nullptr)
        {
            Entry*& head = buckets[ownBuckets[i]];
            for (Entry* e = head; e != nullptr; e = e->next)
            {
                std::destroy_at(e->state);
                --remaining;
            }
            head = nullptr;
        }
    if (remaining != 0)
        for (Entry*& head : buckets)
        {
            for (Entry* e = head; e != nullptr; e = e->next)
                std::destroy_at(e->state);
            head = nullptr;
        }

    numStates = 0;
    std::fill_n(ownStates.begin(), numOwnSlots, OwnSlot {});
    numOwnSlots = 0;
    numHeldEchoes = 0;
    useCounts = nullptr; // the list lives in the arena
    arena.Rewind();
}

void VoiceContext::Reset() noexcept
{
    Release();

    phase = VoicePhase::New;
    id = 0;
    startPosition = 0;
    triggerEvent = RenderEvent {};
    currentNoteEvent = RenderEvent {};
    unisonIndex = 0;
    unisonCount = 1;
    fading = false;
    fadeLength = 0;
    fadeRemaining = 0;
    numEvents = 0;
    nextCallFrames = callUnitFrames;
}

//==================================================================================================
// Phase and note events

bool VoiceContext::SetPhase(VoicePhase newPhase) noexcept
{
    if (newPhase <= phase)
        return false;
    phase = newPhase;
    NoteInputChange();
    return true;
}

void VoiceContext::SetTriggerEvent(const RenderEvent& event) noexcept
{
    triggerEvent = event;
    currentNoteEvent = event;
    NoteInputChange();
}

void VoiceContext::SetUnison(std::int32_t index, std::int32_t count) noexcept
{
    unisonIndex = index;
    unisonCount = count;
    NoteInputChange();
}

//==================================================================================================
// Ending the voice

bool VoiceContext::RegisterUseCount(std::int32_t* counter) noexcept
{
    auto* node = static_cast<UseCount*>(arena.Allocate(sizeof(UseCount)));
    if (node == nullptr)
        return false;

    useCounts = new (node) UseCount { counter, useCounts };
    return true;
}

void VoiceContext::Kill() noexcept
{
    if (phase <= VoicePhase::Held)
        for (const UseCount* u = useCounts; u != nullptr; u = u->next)
            if (*u->counter > 0)
                --*u->counter;

    phase = VoicePhase::Finished;
    NoteInputChange();
}

void VoiceContext::FadeOut(std::uint32_t frames) noexcept
{
    fading = true;
    fadeLength = frames;
    fadeRemaining = frames;
    LimitNextCall(0); // the fade ends the voice after the sub-block it reaches 0 in
}

float VoiceContext::GetFadeGain() const noexcept
{
    if (! fading)
        return 1.0f;
    if (fadeRemaining == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(fadeRemaining - 1) / static_cast<double>(fadeLength));
}

void VoiceContext::RenderFadeGains(float* gains, std::uint32_t n) noexcept
{
    if (! fading)
    {
        std::fill(gains, gains + n, 1.0f);
        return;
    }

    for (std::uint32_t i = 0; i < n; ++i)
    {
        gains[i] = GetFadeGain();
        if (fadeRemaining > 0)
            --fadeRemaining;
    }
}

void VoiceContext::AdvanceFade(std::uint32_t n) noexcept
{
    if (fading)
        fadeRemaining -= std::min(fadeRemaining, n);
}

//==================================================================================================
// Routed events

bool VoiceContext::AddEvent(const RenderEvent& event) noexcept
{
    if (numEvents == events.size())
        return false;

    // Shift later events up by one, keeping arrival order among equal times.
    std::size_t i = numEvents;
    while (i > 0 && events[i - 1].time > event.time)
    {
        events[i] = events[i - 1];
        --i;
    }
    events[i] = event;
    ++numEvents;
    return true;
}

} // namespace qel
