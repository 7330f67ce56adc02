#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/element/RenderEvent.h"
#include "engine/synth/VoiceContextPool.h"

namespace qel
{

class Element;
class RenderContext;

/** Whoever plays a voice that sits in an exclusive-group slot (the Layer): asked to fade the voice
    out when a newer note of the group chokes it, so that it also stops counting it as sounding.
    Audio thread; noexcept, no allocation. */
class ExclusiveGroupVoiceOwner
{
public:
    /** Fades voice out over frames samples and counts it out of the owner's active voices. */
    virtual void FadeOutChokedVoice(VoiceContext& voice, std::uint32_t frames) noexcept = 0;

protected:
    ~ExclusiveGroupVoiceOwner() = default;
};

/** The exclusive-group table of a Synth, PartsGroup or Layer: the parents of exclusive-group
    members (keygroups of a layer, parts of a synth or group).

    One slot per group; group g (1..32) uses slot g - 1 and group 0 means none. A slot remembers the
    event and block that started its current voices and holds references to those voices. When a
    voice starts in a group (Choke), the slot's voices fade out over round(0.01 x sample rate)
    frames, unless the new voice comes from the same trigger event in the same block (several
    zones of one note sound together). The layer removes a voice from its slots when it ends.

    Memory: every slot reserves room for maxVoicesPerSlot voices at construction, so the audio
    thread never allocates. A voice beyond that is still choked into being but is not remembered.

    Threading: constructed and destroyed on the message thread; the table is read and written by
    the audio thread under the tree lock.
*/
class HandleExclusiveGroupInterface
{
public:
    /** Voices one slot remembers. */
    static constexpr std::size_t maxVoicesPerSlot = 128;

    struct SlotVoice
    {
        VoiceContextPtr voice;
        ExclusiveGroupVoiceOwner* owner = nullptr; ///< nullptr: the slot fades the voice itself
    };

    struct ExclusiveGroupSlot
    {
        RenderEvent triggerEvent {}; ///< the event that started the current voices
        std::int64_t stamp = 0;      ///< the block in which they started (GetStamp)
        std::vector<SlotVoice> voices;
    };

    /** A table with as many slots as the registered "ExclusiveGroup" description's maximum (32).
        Message thread, allocates. */
    HandleExclusiveGroupInterface();
    virtual ~HandleExclusiveGroupInterface();

    HandleExclusiveGroupInterface(const HandleExclusiveGroupInterface&) = delete;
    HandleExclusiveGroupInterface& operator=(const HandleExclusiveGroupInterface&) = delete;

    /** The table of element when it carries one (a dynamic cast), else nullptr. Any thread. */
    [[nodiscard]] static HandleExclusiveGroupInterface* Find(Element* element) noexcept;

    /** The kill fade of a choked voice: round(0.01 x sampleRate) frames. */
    [[nodiscard]] static std::uint32_t GetChokeFadeFrames(double sampleRate) noexcept;

    /** The block identity a slot stores: the render context's block counter. */
    [[nodiscard]] static std::int64_t GetStamp(const RenderContext& context) noexcept;

    [[nodiscard]] std::size_t GetNumExclusiveGroups() const noexcept { return slots.size(); }

    /** The slot of group (1..count), or nullptr for group 0 or one beyond the table. Audio thread
        under the tree lock, or any thread while no block runs. */
    [[nodiscard]] ExclusiveGroupSlot* GetExclusiveGroupSlot(std::uint32_t group) noexcept;
    [[nodiscard]] const ExclusiveGroupSlot* GetExclusiveGroupSlot(std::uint32_t group) const noexcept;

    /** A new voice of group starts: when the slot holds voices and the trigger event or the stamp
        differs from the slot's, every voice of the slot that is neither fading nor finished is
        faded out over fadeFrames (through its owner, or by the slot when it has none) and the
        slot is emptied. Then the new voice is appended and the slot's trigger event and stamp are
        set. Returns the number of voices choked. Nothing for group 0 or a group beyond the table.
        Audio thread; no allocation. */
    std::size_t Choke(std::uint32_t group, VoiceContext& newVoice, const RenderEvent& triggerEvent,
                      std::int64_t stamp, std::uint32_t fadeFrames, ExclusiveGroupVoiceOwner* owner) noexcept;

    /** Choke with the stamp of the context and a fade of round(0.01 x sampleRate) frames. */
    std::size_t Choke(std::uint32_t group, VoiceContext& newVoice, const RenderEvent& triggerEvent,
                      const RenderContext& context, double sampleRate, ExclusiveGroupVoiceOwner* owner) noexcept;

    /** The voice ended: drops it from the slot of group. Nothing when it is not there. Audio
        thread; the slot's reference may be the voice's last (the pool takes it back). */
    void RemoveVoice(std::uint32_t group, const VoiceContext& voice) noexcept;

    /** Drops the voice from every slot (when the caller no longer knows its group). */
    void RemoveVoiceFromAllGroups(const VoiceContext& voice) noexcept;

    /** Empties every slot and zeroes its event and stamp (a layer that killed all its voices).
        Audio thread or message thread with no block running. */
    void ClearExclusiveGroups() noexcept;

private:
    std::vector<ExclusiveGroupSlot> slots;
};

} // namespace qel
