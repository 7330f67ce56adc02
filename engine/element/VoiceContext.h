#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/element/BlockArena.h"
#include "engine/element/RenderEvent.h"

namespace qel
{

class Element;
class ElementState;
class RenderContext;

/** Where a voice is in its life. A voice only moves forward. */
enum class VoicePhase : std::int32_t
{
    New = 0,      ///< taken, not started yet
    Held = 1,     ///< started, its note is down
    Released = 2, ///< its note is up, the release is sounding
    Finished = 3, ///< ended or killed; the layer drops it
};

/** One playing voice: its phase and identity, the event that started it, its unison place, its
    kill fade, the events routed to it, and the arena and table that hold its per-element states.

    The state table has 1,024 buckets chosen by the element's 16-bit id modulo 1,024. Ids repeat
    after 65,535 elements, so a bucket entry is always compared by element, never by id. Entries,
    states and the list of use counters live in the voice's arena and go all at once when the
    voice ends (Release, Reset).

    The first ownSlots states also go into a small array in the order they were added, and each
    element remembers where its state last went (Element::voiceSlot). The voices of one keygroup
    add their states in the same order, so one compare of the slot the element names finds its
    state in whichever voice asks; the buckets answer the rest.

    Contexts are reference counted (intrusive_ptr_add_ref / intrusive_ptr_release below); when
    the last reference goes, a context that came from a pool is reset and handed back to it. A
    context made directly (tests, element-model code) has no owner and is simply left alone.

    Thread safety: audio thread, except the reference count (any thread). Construction may
    allocate (the arena's first block).
*/
class alignas(64) VoiceContext
{
public:
    static constexpr std::size_t numBuckets = 1024;
    /** Room for events routed to the voice between two of its renders. */
    static constexpr std::size_t eventCapacity = 16;

    /** Takes back contexts whose last reference went. */
    class Owner
    {
    public:
        /** Called on the thread that dropped the last reference; must not allocate or block. */
        virtual void ReturnVoiceContext(VoiceContext& voice) noexcept = 0;

    protected:
        ~Owner() = default;
    };

    /** A voice whose arena starts with a first block of firstBlockSize bytes. */
    explicit VoiceContext(std::size_t firstBlockSize = 16384, Owner* owner = nullptr) noexcept;
    ~VoiceContext();

    VoiceContext(const VoiceContext&) = delete;
    VoiceContext& operator=(const VoiceContext&) = delete;

    //==============================================================================================
    // Per-element states.

    /** The arena that per-voice states are cloned into; it lives as long as the voice. */
    [[nodiscard]] BlockArena& GetArena() noexcept { return arena; }

    /** The state registered for the element, or nullptr when it has none in this voice. */
    [[nodiscard]] ElementState* FindElementState(const Element& element) const noexcept;

    /** The element's state when it sits in the given slot of the ordered array, else nullptr
        (it may still have a state elsewhere in the table). Any slot number is safe: a wrong one
        only misses. */
    [[nodiscard]] ElementState* FindInSlot(const Element& element, std::size_t slot) const noexcept
    {
        const OwnSlot& own = ownStates[slot % ownSlots];
        return own.element == &element ? own.state : nullptr;
    }

    /** The bucket search, for when FindInSlot missed with the element's own slot; points the
        element's slot at where its state sits in the ordered array. */
    [[nodiscard]] ElementState* FindInBuckets(const Element& element) const noexcept;

    /** The element's state in this voice. When missing, the element starts the voice with the
        trigger event (and releases it too when the voice is already released), which clones its
        state in. The render context's voice is this one during the call and is restored after.
        nullptr when the element keeps no per-voice state or its state could not be made. */
    [[nodiscard]] ElementState* GetElementState(RenderContext& context, Element& element);

    /** Registers an element's state, normally one cloned into GetArena(). False when the arena
        has no room for the entry. The caller makes sure the element has no state here yet. */
    bool AddElementState(Element& element, ElementState& state) noexcept;

    /** Removes the element's state from the table and destroys it (its memory stays in the
        arena until Release). Nothing when the element has no state here. */
    void DropElementState(const Element& element) noexcept;

    //==============================================================================================
    // Values that held holders write again each call.
    //
    // A held holder's route whose source keeps its steady value elsewhere too (the glide's last
    // offset, ControlSignalSource::GetSteadyValueEcho) writes it there every call. When all the
    // modulated holders of an element state are held, Element::ComputeHolders records those
    // writes here under the state and, while it skips the holders, makes them from here, in the
    // same order.

    /** Echoes one state may record: more, and its holders are visited. */
    static constexpr std::size_t maxHeldEchoes = 2;

    /** Records a write of value to at for owner's held holders. False when the list is full. */
    bool AddHeldEcho(const ElementState& owner, float* at, float value) noexcept
    {
        if (numHeldEchoes == maxHeldEchoes)
            return false;
        heldEchoOwners[numHeldEchoes] = &owner;
        heldEchoTargets[numHeldEchoes] = at;
        heldEchoValues[numHeldEchoes] = value;
        ++numHeldEchoes;
        return true;
    }

    /** Forgets owner's recorded writes, keeping the others' order. */
    void ForgetHeldEchoes(const ElementState& owner) noexcept
    {
        std::uint8_t kept = 0;
        for (std::size_t i = 0; i < numHeldEchoes; ++i)
            if (heldEchoOwners[i] != &owner)
            {
                heldEchoOwners[kept] = heldEchoOwners[i];
                heldEchoTargets[kept] = heldEchoTargets[i];
                heldEchoValues[kept] = heldEchoValues[i];
                ++kept;
            }
        numHeldEchoes = kept;
    }

    /** Makes owner's recorded writes again, in the order they were recorded. */
    void WriteHeldEchoes(const ElementState& owner) const noexcept
    {
        for (std::size_t i = 0; i < numHeldEchoes; ++i)
            if (heldEchoOwners[i] == &owner)
                *heldEchoTargets[i] = heldEchoValues[i];
    }

    /** Number of registered states. */
    [[nodiscard]] std::size_t GetNumElementStates() const noexcept { return numStates; }

    /** Ends the voice's states: destroys every registered state, empties the table, forgets the
        use counters and rewinds the arena for the next voice. Other fields stay. */
    void Release() noexcept;

    /** Release, then every field back to that of a new context: phase New, id 0, start position
        0, zero events, unison 0 of 1, no fade, no routed events. */
    void Reset() noexcept;

    [[nodiscard]] static std::size_t GetBucketIndex(std::uint16_t elementId) noexcept
    {
        return elementId % numBuckets;
    }

    //==============================================================================================
    // Phase and identity.

    [[nodiscard]] VoicePhase GetPhase() const noexcept { return phase; }

    /** Moves to a later phase. False, changing nothing, for the same or an earlier phase. */
    bool SetPhase(VoicePhase newPhase) noexcept;

    [[nodiscard]] bool IsReleased() const noexcept { return phase >= VoicePhase::Released; }
    [[nodiscard]] bool IsFinished() const noexcept { return phase == VoicePhase::Finished; }

    /** The voice id that routes voice-addressed events and lets sample oscillators tell the
        newest voice. */
    [[nodiscard]] std::int32_t GetId() const noexcept { return id; }
    void SetId(std::int32_t newId) noexcept { id = newId; }

    /** Block start position, in frames, of the block in which the layer started the voice. */
    [[nodiscard]] std::uint64_t GetStartPosition() const noexcept { return startPosition; }
    void SetStartPosition(std::uint64_t frames) noexcept { startPosition = frames; }

    //==============================================================================================
    // Note events.

    /** The event that started the voice. Writable: the glide writes its offset into "tune"
        through SetTriggerTune; a writer through this reference calls NoteInputChange. */
    [[nodiscard]] RenderEvent& GetTriggerEvent() noexcept { return triggerEvent; }
    [[nodiscard]] const RenderEvent& GetTriggerEvent() const noexcept { return triggerEvent; }

    /** Sets the trigger event and makes the current note event a copy of it. */
    void SetTriggerEvent(const RenderEvent& event) noexcept;

    /** Writes the trigger event's tune (the glide's offset); counts an input change when its
        bits move. */
    void SetTriggerTune(float tune) noexcept
    {
        if (std::bit_cast<std::uint32_t>(tune) != std::bit_cast<std::uint32_t>(triggerEvent.tune))
        {
            triggerEvent.tune = tune;
            NoteInputChange();
        }
    }

    /** The note the voice is playing now: the trigger event, or the last legato note the layer
        handed to the held voice in the mono portamento modes. */
    [[nodiscard]] const RenderEvent& GetCurrentNoteEvent() const noexcept { return currentNoteEvent; }
    void SetCurrentNoteEvent(const RenderEvent& event) noexcept
    {
        currentNoteEvent = event;
        NoteInputChange();
    }

    /** A count of the changes to what the voice's own sources may read of it: its note events
        (the trigger event's tune included), its phase and unison place, and every start,
        retrigger and release of one of its source states, glide starts included. Whoever changes
        such an input counts it here (NoteInputChange); a value worked out only from them holds
        while the count stays. */
    [[nodiscard]] std::uint32_t GetInputSerial() const noexcept { return inputSerial; }
    void NoteInputChange() noexcept { ++inputSerial; }

    /** Place in the unison stack: index from 0, count 1 without unison. */
    [[nodiscard]] std::int32_t GetUnisonIndex() const noexcept { return unisonIndex; }
    [[nodiscard]] std::int32_t GetUnisonCount() const noexcept { return unisonCount; }
    void SetUnison(std::int32_t index, std::int32_t count) noexcept;

    //==============================================================================================
    // Ending the voice.

    /** Adds a 32-bit counter that Kill decrements while the note is still held. The list lives in
        the arena; false when the arena has no room. */
    bool RegisterUseCount(std::int32_t* counter) noexcept;

    /** Ends the voice at once: when its note is still down (phase New or Held), every registered
        counter above 0 goes down by 1; then phase Finished. A second Kill does nothing more. */
    void Kill() noexcept;

    /** Starts the kill fade: the fading flag is set and the voice gain falls from 1 to 0 over
        frames samples, reaching exactly 0 on the last of them. 0 frames: silent and done at once. */
    void FadeOut(std::uint32_t frames) noexcept;

    [[nodiscard]] bool IsFading() const noexcept { return fading; }

    /** True once the kill fade has run all its frames; the voice then ends. */
    [[nodiscard]] bool IsFadeDone() const noexcept { return fading && fadeRemaining == 0; }

    /** The gain the next sample gets: 1 without a fade. */
    [[nodiscard]] float GetFadeGain() const noexcept;

    /** Writes the gains of the next n samples and moves the fade on by n. Without a fade, 1s.
        After the fade's end, 0s. */
    void RenderFadeGains(float* gains, std::uint32_t n) noexcept;

    /** Moves the fade on by n samples without writing. */
    void AdvanceFade(std::uint32_t n) noexcept;

    //==============================================================================================
    // Render call lengths.
    //
    // A voice renders in calls of one 32-frame sub-block, or in longer calls where every element
    // it renders promises that one call sounds exactly as its sub-blocks would one by one. Each
    // call gathers the promises for the next: BeginCall opens the gathering, every element that
    // renders limits it, and an element that promises nothing limits it to one sub-block.

    /** Frames of one sub-block: the shortest call and the unit of every longer one. */
    static constexpr std::uint32_t callUnitFrames = 32;

    /** The frames the voice's next call may cover: a multiple of callUnitFrames, at least one. */
    [[nodiscard]] std::uint32_t GetNextCallFrames() const noexcept { return nextCallFrames; }

    /** Opens the gathering of promises for the call after the one starting now. */
    void BeginCall() noexcept { nextCallFrames = unlimitedCallFrames; }

    /** The next call must not cover more than frames (rounded down to whole sub-blocks, at
        least one sub-block). */
    void LimitNextCall(std::uint32_t frames) noexcept
    {
        const std::uint32_t whole = frames < callUnitFrames ? callUnitFrames : frames - frames % callUnitFrames;
        if (whole < nextCallFrames)
            nextCallFrames = whole;
    }

    //==============================================================================================
    // Events routed to this voice (257, 267-269), applied in its next render.

    /** Adds an event in time order (after events of the same time). False, dropping it, when
        the list is full. */
    bool AddEvent(const RenderEvent& event) noexcept;

    [[nodiscard]] std::span<const RenderEvent> GetEvents() const noexcept { return { events.data(), numEvents }; }
    void ClearEvents() noexcept { numEvents = 0; }

    //==============================================================================================
    // Reference count. Any thread.

    [[nodiscard]] std::uint32_t GetReferenceCount() const noexcept { return references.load(std::memory_order_acquire); }

    friend void intrusive_ptr_add_ref(VoiceContext* voice) noexcept
    {
        voice->references.fetch_add(1, std::memory_order_relaxed);
    }

    friend void intrusive_ptr_release(VoiceContext* voice) noexcept
    {
        if (voice->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && voice->owner != nullptr)
            voice->owner->ReturnVoiceContext(*voice);
    }

private:
    struct Entry
    {
        const Element* element;
        ElementState* state;
        Entry* next;
        std::size_t slot; // in ownStates, or ownSlots when it has none
    };

    struct UseCount
    {
        std::int32_t* counter;
        UseCount* next;
    };

    // The first states of the voice in the order they were added; an emptied slot (a dropped
    // state) stays empty until Release. Every state here is in the buckets too.
    static constexpr std::size_t ownSlots = 128;
    struct OwnSlot
    {
        const Element* element;
        ElementState* state;
    };

    // Whole sub-blocks only, so that no limit can shift the sub-block grid.
    static constexpr std::uint32_t unlimitedCallFrames = 0xffffffffu - 0xffffffffu % callUnitFrames;

    // What every render call of the voice reads fills the first cache line: phase, id, call
    // length, input serial, the kill fade's count, the routed-event count and the held echoes
    // (as three arrays: a record of pointer, pointer and value would not fit). The ordered state
    // slots follow from the second line on, the first states of the voice (its source's own and
    // its holders') side by side. What only a start, a fade or a new state reads comes after
    // them, then the buckets, the event list and the arena's bookkeeping.
    VoicePhase phase = VoicePhase::New;
    std::int32_t id = 0;
    std::uint32_t nextCallFrames = callUnitFrames;
    std::uint32_t inputSerial = 0;
    // Kill fade, counted in samples so its length is exact: gain = fadeRemaining / fadeLength
    // after each sample.
    std::uint32_t fadeRemaining = 0;
    std::uint16_t numEvents = 0; // at most eventCapacity
    bool fading = false;
    std::uint8_t numHeldEchoes = 0;
    std::array<const ElementState*, maxHeldEchoes> heldEchoOwners {};
    std::array<float*, maxHeldEchoes> heldEchoTargets {};
    std::array<float, maxHeldEchoes> heldEchoValues {};
    std::array<OwnSlot, ownSlots> ownStates {};
    std::uint32_t fadeLength = 0;
    std::int32_t unisonIndex = 0;
    std::int32_t unisonCount = 1;
    std::size_t numOwnSlots = 0;
    RenderEvent triggerEvent {};
    RenderEvent currentNoteEvent {};

    BlockArena arena;
    std::size_t numStates = 0;
    UseCount* useCounts = nullptr;
    std::uint64_t startPosition = 0;
    Owner* const owner;
    std::atomic<std::uint32_t> references { 0 };
    std::array<RenderEvent, eventCapacity> events {};
    std::array<Entry*, numBuckets> buckets {};
    // The bucket of each ordered slot's element, so that Release empties those buckets without
    // asking the elements (one may be gone, its state left for Release to destroy).
    std::array<std::uint16_t, ownSlots> ownBuckets {};
};

} // namespace qel
