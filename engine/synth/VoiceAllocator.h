#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/synth/VoiceContextPool.h"

namespace qel
{

class VoiceSource;

/** The voices one layer plays, oldest first, and the layer's two voice limits.

    A voice counts against the limits from its start until it is stolen or faded out (a voice
    that is fading away still sounds for a few milliseconds but no longer takes a place). Making
    room steals the oldest released voice, else the oldest voice: of the new note's key for the
    per-key limit, of the whole layer for the layer limit. Stealing here only picks the voice and
    stops counting it; the layer fades it out.

    The list has a fixed capacity chosen at construction, so nothing allocates while voices start
    and end.

    Thread safety: construction and destruction on the message thread (they allocate); the rest
    on the audio thread, or under the layer's lock.
*/
class VoiceAllocator
{
public:
    struct Voice
    {
        VoiceContextPtr context;
        VoiceSource* source = nullptr;
        std::int32_t key = 0;
        bool counted = true; ///< takes a place under the limits
        bool longCalls = false; ///< the source's RendersLongVoiceCalls, fixed for its kind
    };

    /** Voices one layer can hold at once (sounding and fading together). */
    static constexpr std::size_t defaultCapacity = 1024;

    /** Message thread, allocates. */
    explicit VoiceAllocator(std::size_t capacity = defaultCapacity);

    [[nodiscard]] std::size_t GetCapacity() const noexcept { return capacity; }

    /** Voices counted at once in the layer, 1 up to the capacity (clamped). */
    void SetVoiceLimit(std::uint32_t limit) noexcept;
    [[nodiscard]] std::uint32_t GetVoiceLimit() const noexcept { return voiceLimit; }

    /** Voices counted at once on one key; 0 = no per-key limit. */
    void SetKeyLimit(std::uint32_t limit) noexcept { keyLimit = limit; }
    [[nodiscard]] std::uint32_t GetKeyLimit() const noexcept { return keyLimit; }

    /** The voices, oldest first. */
    [[nodiscard]] std::span<Voice> GetVoices() noexcept { return {voices.data(), voices.size()}; }
    [[nodiscard]] std::span<const Voice> GetVoices() const noexcept { return {voices.data(), voices.size()}; }
    [[nodiscard]] std::size_t GetNumVoices() const noexcept { return voices.size(); }
    [[nodiscard]] std::uint32_t GetNumCounted() const noexcept;
    [[nodiscard]] std::uint32_t GetNumCountedOnKey(std::int32_t key) const noexcept;

    /** Steals until one more voice on key fits under both limits: per-key first, then the layer
        limit. steal(Voice&) is called for each stolen voice after it stopped counting. */
    template <typename Steal> void MakeRoom(std::int32_t key, Steal&& steal) noexcept
    {
        if (keyLimit > 0)
            while (GetNumCountedOnKey(key) >= keyLimit && StealOne(FindVictim(key, true), steal))
            {
            }
        while (GetNumCounted() >= voiceLimit && StealOne(FindVictim(key, false), steal))
        {
        }
    }

    /** Steals until the counted voices fit under the layer limit (after the limit was lowered). */
    template <typename Steal> void EnforceLimit(Steal&& steal) noexcept
    {
        while (GetNumCounted() > voiceLimit && StealOne(FindVictim(0, false), steal))
        {
        }
    }

    /** The voice to kill at once when the process-wide pool is empty: the oldest fading voice,
        else the oldest released one, else the oldest; nullptr without voices. */
    [[nodiscard]] Voice* FindVoiceToKill() noexcept;

    /** Appends a counted voice. False when the list is full (the caller then lets the context
        go). */
    bool Add(VoiceContextPtr context, VoiceSource* source, std::int32_t key) noexcept;

    /** Removes every voice whose context is finished, keeping the order of the rest; calls
        onRemove(Voice&) for each before its reference goes. */
    template <typename OnRemove> void RemoveFinished(OnRemove&& onRemove) noexcept
    {
        // Most calls find nothing: look for the first finished voice before moving any.
        std::size_t kept = 0;
        while (kept < voices.size() && ! voices[kept].context->IsFinished())
            ++kept;
        for (std::size_t i = kept; i < voices.size(); ++i)
        {
            if (voices[i].context->IsFinished())
            {
                onRemove(voices[i]);
                voices[i].context.reset();
                continue;
            }
            if (kept != i)
                voices[kept] = std::move(voices[i]);
            ++kept;
        }
        voices.resize(kept); // never grows, so never allocates
    }

    /** Drops every voice reference at once. */
    void Clear() noexcept { voices.clear(); }

private:
    template <typename Steal> bool StealOne(Voice* victim, Steal& steal) noexcept
    {
        if (victim == nullptr)
            return false;
        victim->counted = false;
        steal(*victim);
        return true;
    }

    /** The oldest counted released voice, else the oldest counted voice; of key only when
        sameKey. Never nullptr while something is counted in the range asked about. */
    [[nodiscard]] Voice* FindVictim(std::int32_t key, bool sameKey) noexcept;

    std::vector<Voice> voices; // reserved to capacity at construction, oldest first
    std::size_t capacity;
    std::uint32_t voiceLimit;
    std::uint32_t keyLimit = 0;
};

} // namespace qel
