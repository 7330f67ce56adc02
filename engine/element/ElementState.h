#pragma once

#include <cstdint>
#include <new>

#include "engine/element/BlockArena.h"

namespace qel
{

class Element;

/** The render state of one element: what a block of processing reads and writes.

    Every element owns two of these (a voice-template state, cloned for every new voice, and a
    shared state, rendered when no voice is current); per-voice clones live in a voice's
    BlockArena and are never deleted one by one. Subclasses add their own members and override
    CloneInto so a clone copies them too.

    Thread safety: a state is used by one thread at a time: the thread that builds the element,
    then the audio thread while it renders under the tree lock.
*/
class ElementState
{
public:
    explicit ElementState(Element& owner) noexcept : owner(&owner) {}
    virtual ~ElementState() = default;

    ElementState& operator=(const ElementState&) = delete;

    /** Takes a block size and rate. Message thread for the shared state; audio thread for a
        per-voice clone (Element::CreateVoiceState), which must not allocate. */
    virtual void Prepare(std::uint16_t blockSize, float sampleRate);

    /** Clears running values without allocating. Audio thread. */
    virtual void Reset() noexcept {}

    /** A copy of this state placed in the arena (owner, change counter and flags in the base).
        Audio thread; takes memory only from the arena. */
    [[nodiscard]] virtual ElementState* CloneInto(BlockArena& arena) const;

    [[nodiscard]] Element& GetOwner() const noexcept { return *owner; }

    /** The owner's change counter when this state last took the owner's parameter values. */
    [[nodiscard]] std::uint16_t GetChangeCounter() const noexcept { return changeCounter; }
    void SetChangeCounter(std::uint16_t counter) noexcept { changeCounter = counter; }

    /** No modulated parameter of the owner varies within the current block. */
    [[nodiscard]] bool HasConstantParameters() const noexcept { return (flags & constantParameters) != 0; }
    void SetConstantParameters(bool constant) noexcept { SetFlagBits(constantParameters, constant); }

    /** Visit every modulation holder of the owner at the next block start. */
    [[nodiscard]] bool NeedsFullEvaluation() const noexcept { return (flags & fullEvaluation) != 0; }
    void SetFullEvaluation(bool full) noexcept { SetFlagBits(fullEvaluation, full); }

    /** Bit i set: the owner's holder i (in creation order) varies within the current block and
        its sub-block values are written by UpdateControlSignals. All bits set: not known, every
        holder is looked at. Set by the owner's block start (Element::BeginRender). */
    [[nodiscard]] std::uint64_t GetVaryingHolders() const noexcept { return varyingHolders; }
    void SetVaryingHolders(std::uint64_t mask) noexcept { varyingHolders = mask; }
    static constexpr std::uint64_t allHolders = ~std::uint64_t { 0 };

    /** The count of what held holders read (the voice's input serial, the holder edit count and
        the parameter set count, added up) when every modulated holder of the owner was last found
        held unvisited for this voice state; 0 when they were not. While the sum stays (each count
        only grows), Element::ComputeHolders finds them so again without visiting them. A copy
        starts without it. */
    [[nodiscard]] std::uint32_t GetHeldHoldersCount() const noexcept { return heldHolders; }
    void SetHeldHoldersCount(std::uint32_t count) noexcept { heldHolders = count; }

    /** The owner's block size and sample rate. */
    [[nodiscard]] std::uint16_t GetBlockSize() const noexcept;
    [[nodiscard]] float GetSampleRate() const noexcept;

protected:
    ElementState(const ElementState& other) noexcept
        : owner(other.owner), varyingHolders(other.varyingHolders), changeCounter(other.changeCounter),
          flags(other.flags)
    {
    }

    /** Copy-constructs a state of the caller's own class in the arena. Subclass overrides of
        CloneInto call it with *this. Arena blocks are 16-byte aligned, which covers every state. */
    template <typename State>
    [[nodiscard]] static State* CloneStateInto(BlockArena& arena, const State& source)
    {
        static_assert(alignof(State) <= 16, "arena memory is 16-byte aligned");
        return new (arena.Allocate(sizeof(State))) State(source);
    }

    // Bits 2 to 7 belong to subclasses.
    static constexpr std::uint8_t constantParameters = 0x01;
    static constexpr std::uint8_t fullEvaluation = 0x02;

    [[nodiscard]] bool TestFlagBits(std::uint8_t mask) const noexcept { return (flags & mask) != 0; }
    void SetFlagBits(std::uint8_t mask, bool on) noexcept
    {
        flags = static_cast<std::uint8_t>(on ? (flags | mask) : (flags & ~mask));
    }

private:
    Element* owner;
    std::uint64_t varyingHolders = allHolders;
    std::uint16_t changeCounter = 0;
    std::uint8_t flags = constantParameters;
    // In the base's tail padding: states that put a member there grow by it.
    std::uint32_t heldHolders = 0;
};

} // namespace qel
