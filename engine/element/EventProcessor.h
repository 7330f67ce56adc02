#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/element/EventBuffer.h"

namespace qel
{

/** The state of an event processor: its "Bypass" switch. Both states of an event processor are of
    this class; processors run outside voices, so the shared state is the one that works. */
class EventProcessorState : public ElementState
{
public:
    using ElementState::ElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    bool bypass = false;
};

/** The base of the elements on a MIDI path that transform each block's events before the
    sound-producing elements see them (arpeggiator, layer rules, micro-tuner, MIDI file player,
    script processor, sequencers).

    A processing element hands the block's event list to each processor of its chain in turn;
    each may add, change or remove events in place. The base supplies the bypass switch, the
    per-block set-up of state and parameters, and the hooks below.

    Parameters: "DisplayType" (read-only: the type name given to the constructor) and "Bypass"
    (saved, modulatable; a change calls SetTransportChanged).

    Reset (the owner's, as the engine resets its tree for a host's flush) drops what a processor
    holds of the notes, keys held or latched and notes it started and would end, as a fresh
    processor has none, and sends no note-offs: the voices end at once with it. Processors that
    hold notes override it; it runs on the audio thread under the tree lock (or while no block
    runs) and allocates nothing.

    Thread safety: ProcessEvents runs on the audio thread inside the engine's render; the rest as
    any element.
*/
class EventProcessor : public Element
{
public:
    /** Events a processor that plays stored events (the MIDI player, the sequencer track) takes
        from them in one block at most; due events beyond it wait, in order, for the next blocks,
        so a file of thousands of notes at one time spreads its work over a few blocks. */
    static constexpr std::size_t maxEventsPerBlock = 512;

    /** Message thread, may allocate. */
    EventProcessor(const String& typeName, const String& instanceName);

    /** The type name given to the constructor. */
    [[nodiscard]] const String& GetDisplayType() const noexcept { return displayType; }

    /** True for processors that keep running while bypassed (to stop their own notes); false by
        default. */
    [[nodiscard]] virtual bool RunsWhenBypassed() const noexcept { return false; }

    /** The block's entry point: pending and modulated parameters are taken into the shared state;
        a bypassed processor that does not run when bypassed leaves the list as it is; otherwise a
        state whose parameters vary within the block gets the values of the block's last 32-frame
        sub-block, and ProcessEventBlock runs. What the call takes from the bus buffer arena is
        given back when it returns. Audio thread; no allocation beyond the context's arenas. */
    virtual void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;

    /** The processor's work on the block's list; nothing in the base. Audio thread. */
    virtual void ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;

    /** Called after "Bypass" of the state changed. Processors raise a flag that their next block
        reads, to stop the notes they started or let through; nothing in the base. Thread of the
        parameter write; must not allocate. */
    virtual void SetTransportChanged(EventProcessorState& state) noexcept;

    /** The "Bypass" switch of a state. */
    [[nodiscard]] bool GetBypass(const EventProcessorState& state) const noexcept { return state.bypass; }
    void SetBypass(EventProcessorState& state, bool bypass) noexcept;

    /** The keys this processor marks on the keyboard views, if it marks any (the key switches of
        layer rules). A processor that answers, even with no keys, is the last of its chain that
        the views look at. None in the base. Message thread, may allocate. */
    [[nodiscard]] virtual std::optional<std::vector<int>> GetKeySwitchKeys() const { return std::nullopt; }

private:
    const String displayType;
};

} // namespace qel
