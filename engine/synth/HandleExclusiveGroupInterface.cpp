/*
 * Keeps, for each exclusive group, the voices started by the latest trigger, and fades them out
 * when a different trigger starts a voice in the same group. Choke does both jobs: it compares the
 * trigger event and block stamp with those stored in the slot, fades and drops the old voices on a
 * difference, then lists the new one. The slots and their voice capacity are set up at
 * construction, so choking does not grow them.
 */
#include "engine/synth/HandleExclusiveGroupInterface.h"

#include <cmath>

#include "engine/element/Element.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/BasicSynthElement.h"

namespace qel
{

namespace
{
std::size_t RegisteredGroupCount()
{
    const std::uint32_t id = BasicSynthElement::RegisterParameters().exclusiveGroup;
    const ParameterDescription<int>* description = ParameterRegistry::GetInstance().FindInt(id);
    // Falls back to 32 groups when the parameter is not registered or has no positive maximum.
    return description != nullptr && description->GetMax() > 0 ? static_cast<std::size_t>(description->GetMax()) : 32;
}
} // namespace

HandleExclusiveGroupInterface::HandleExclusiveGroupInterface() : slots(RegisteredGroupCount())
{
    // Reserved up front because Choke appends only within this capacity.
    for (ExclusiveGroupSlot& slot : slots)
        slot.voices.reserve(maxVoicesPerSlot);
}

HandleExclusiveGroupInterface::~HandleExclusiveGroupInterface() = default;

HandleExclusiveGroupInterface* HandleExclusiveGroupInterface::Find(Element* element) noexcept
{
    return dynamic_cast<HandleExclusiveGroupInterface*>(element);
}

std::uint32_t HandleExclusiveGroupInterface::GetChokeFadeFrames(double sampleRate) noexcept
{
    // Ten milliseconds: 48000 Hz gives 480 frames. Rounding keeps a product just below a whole
    // number from losing a frame, and a rate of zero or less gives 0.
    const double frames = std::round(0.01 * sampleRate);
    return frames > 0.0 ? static_cast<std::uint32_t>(frames) : 0u;
}

std::int64_t HandleExclusiveGroupInterface::GetStamp(const RenderContext& context) noexcept
{
    return static_cast<std::int64_t>(context.GetBlockCounter());
}

HandleExclusiveGroupInterface::ExclusiveGroupSlot* HandleExclusiveGroupInterface::GetExclusiveGroupSlot(
    std::uint32_t group) noexcept
{
    // Groups count from 1, so group 1 is slots[0]. Group 0 and numbers past the end have no slot,
    // and Choke then does nothing.
    return group >= 1 && group <= slots.size() ? &slots[group - 1] : nullptr;
}

const HandleExclusiveGroupInterface::ExclusiveGroupSlot* HandleExclusiveGroupInterface::GetExclusiveGroupSlot(
    std::uint32_t group) const noexcept
{
    return group >= 1 && group <= slots.size() ? &slots[group - 1] : nullptr;
}

std::size_t HandleExclusiveGroupInterface::Choke(std::uint32_t group, VoiceContext& newVoice,
                                                 const RenderEvent& triggerEvent, std::int64_t stamp,
                                                 std::uint32_t fadeFrames, ExclusiveGroupVoiceOwner* owner) noexcept
{
    ExclusiveGroupSlot* const slot = GetExclusiveGroupSlot(group);
    if (slot == nullptr)
        return 0;

    std::size_t choked = 0;
    // Voices of one trigger sound together: a second voice with the same event and stamp chokes
    // nothing. An equal event in a later block has another stamp and does choke.
    if (! slot->voices.empty() && (! (slot->triggerEvent == triggerEvent) || slot->stamp != stamp))
    {
        for (SlotVoice& entry : slot->voices)
        {
            VoiceContext& voice = *entry.voice;
            if (&voice == &newVoice || voice.IsFading() || voice.IsFinished())
                continue;

            // The owner's callback must not add to or remove from this slot, as that would
            // invalidate the running loop.
            if (entry.owner != nullptr)
                entry.owner->FadeOutChokedVoice(voice, fadeFrames);
            else
                voice.FadeOut(fadeFrames);
            ++choked;
        }
        slot->voices.clear(); // capacity stays: no allocation on the next append
    }

    // A voice beyond the capacity still plays but is not listed, so later triggers do not fade it.
    if (slot->voices.size() < slot->voices.capacity())
        slot->voices.push_back(SlotVoice { VoiceContextPtr(&newVoice), owner });

    slot->triggerEvent = triggerEvent;
    slot->stamp = stamp;
    return choked;
}

std::size_t HandleExclusiveGroupInterface::Choke(std::uint32_t group, VoiceContext& newVoice,
                                                 const RenderEvent& triggerEvent, const RenderContext& context,
                                                 double sampleRate, ExclusiveGroupVoiceOwner* owner) noexcept
{
    return Choke(group, newVoice, triggerEvent, GetStamp(context), GetChokeFadeFrames(sampleRate), owner);
}

void HandleExclusiveGroupInterface::RemoveVoice(std::uint32_t group, const VoiceContext& voice) noexcept
{
    ExclusiveGroupSlot* const slot = GetExclusiveGroupSlot(group);
    if (slot == nullptr)
        return;

    for (auto it = slot->voices.begin(); it != slot->voices.end(); ++it)
        if (it->voice.get() == &voice)
        {
            // Erasing invalidates the iterator, hence the immediate return; one call removes at
            // most one entry.
            slot->voices.erase(it);
            return;
        }
}

void HandleExclusiveGroupInterface::RemoveVoiceFromAllGroups(const VoiceContext& voice) noexcept
{
    for (std::uint32_t group = 1; group <= slots.size(); ++group)
        RemoveVoice(group, voice);
}

void HandleExclusiveGroupInterface::ClearExclusiveGroups() noexcept
{
    for (ExclusiveGroupSlot& slot : slots)
    {
        // With no voices listed, the next Choke fades nothing, whatever its event and stamp.
        slot.voices.clear();
        slot.triggerEvent = RenderEvent {};
        slot.stamp = 0;
    }
}

} // namespace qel
