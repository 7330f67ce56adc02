/*
 * Picks voices to steal or kill by scanning a list kept in start order, so the first match is the
 * oldest. Counted voices decide the limits, while the list's size, fading voices included, decides
 * whether Add has room.
 */
#include "engine/synth/VoiceAllocator.h"

#include "engine/synth/VoiceSource.h"

#include <algorithm>

namespace qel
{

// A request for 0 voices becomes 1, which keeps the clamp range in SetVoiceLimit valid.
VoiceAllocator::VoiceAllocator(std::size_t maxVoices)
    : capacity(std::max<std::size_t>(maxVoices, 1)), voiceLimit(static_cast<std::uint32_t>(capacity))
{
    voices.reserve(capacity);
}

void VoiceAllocator::SetVoiceLimit(std::uint32_t limit) noexcept
{
    voiceLimit = std::clamp<std::uint32_t>(limit, 1, static_cast<std::uint32_t>(capacity));
}

std::uint32_t VoiceAllocator::GetNumCounted() const noexcept
{
    return static_cast<std::uint32_t>(
        std::count_if(voices.begin(), voices.end(), [](const Voice& v) { return v.counted; }));
}

std::uint32_t VoiceAllocator::GetNumCountedOnKey(std::int32_t key) const noexcept
{
    return static_cast<std::uint32_t>(
        std::count_if(voices.begin(), voices.end(), [key](const Voice& v) { return v.counted && v.key == key; }));
}

VoiceAllocator::Voice* VoiceAllocator::FindVictim(std::int32_t key, bool sameKey) noexcept
{
    Voice* oldest = nullptr;
    for (Voice& v : voices)
    {
        if (! v.counted || (sameKey && v.key != key))
            continue;
        // With held A, released B and released C in that order, B is returned: release beats age.
        if (v.context->IsReleased())
            return &v;
        if (oldest == nullptr)
            oldest = &v;
    }
    return oldest;
}

VoiceAllocator::Voice* VoiceAllocator::FindVoiceToKill() noexcept
{
    Voice* released = nullptr;
    for (Voice& v : voices)
    {
        if (v.context->IsFinished())
            continue;
        if (v.context->IsFading())
            return &v;
        if (released == nullptr && v.context->IsReleased())
            released = &v;
    }
    if (released != nullptr)
        return released;
    // Reached only when no unfinished voice is fading or released.
    for (Voice& v : voices)
        if (! v.context->IsFinished())
            return &v;
    return nullptr;
}

bool VoiceAllocator::Add(VoiceContextPtr context, VoiceSource* source, std::int32_t key) noexcept
{
    // Refusing at capacity keeps push_back from reallocating.
    if (voices.size() >= capacity || context == nullptr)
        return false;
    voices.push_back(Voice{std::move(context), source, key, true, source != nullptr && source->RendersLongVoiceCalls()});
    return true;
}

} // namespace qel
