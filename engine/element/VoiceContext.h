#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/element/BlockArena.h"

namespace qel
{

class Element;
class ElementState;

/** One playing voice as far as the element model is concerned: the arena that holds the voice's
    per-element states and the table that finds an element's state in it.

    The table has 1,024 buckets chosen by the element's 16-bit id modulo 1,024. Ids repeat after
    65,535 elements, so a bucket entry is always compared by element, never by id. Entries and
    states live in the voice's arena and go all at once when the voice ends (Release).

    The voice pool, note tracking and the rest of a voice belong to the synth tree; this class is
    the part the element model touches.

    Thread safety: audio thread. Construction may allocate (the arena's first block).
*/
class VoiceContext
{
public:
    static constexpr std::size_t numBuckets = 1024;

    /** A voice whose arena starts with a first block of firstBlockSize bytes. */
    explicit VoiceContext(std::size_t firstBlockSize = 16384) noexcept;
    ~VoiceContext();

    VoiceContext(const VoiceContext&) = delete;
    VoiceContext& operator=(const VoiceContext&) = delete;

    /** The arena that per-voice states are cloned into; it lives as long as the voice. */
    [[nodiscard]] BlockArena& GetArena() noexcept { return arena; }

    /** The state registered for the element, or nullptr when it has none in this voice. */
    [[nodiscard]] ElementState* FindElementState(const Element& element) const noexcept;

    /** Registers an element's state, normally one cloned into GetArena(). False when the arena
        has no room for the entry. The caller makes sure the element has no state here yet. */
    bool AddElementState(Element& element, ElementState& state) noexcept;

    /** Removes the element's state from the table and destroys it (its memory stays in the
        arena until Release). Nothing when the element has no state here. */
    void DropElementState(const Element& element) noexcept;

    /** Number of registered states. */
    [[nodiscard]] std::size_t GetNumElementStates() const noexcept { return numStates; }

    /** Ends the voice's states: destroys every registered state, empties the table and rewinds
        the arena for the next voice. */
    void Release() noexcept;

    [[nodiscard]] static std::size_t GetBucketIndex(std::uint16_t elementId) noexcept
    {
        return elementId % numBuckets;
    }

private:
    struct Entry
    {
        const Element* element;
        ElementState* state;
        Entry* next;
    };

    BlockArena arena;
    std::array<Entry*, numBuckets> buckets {};
    std::size_t numStates = 0;
};

} // namespace qel
