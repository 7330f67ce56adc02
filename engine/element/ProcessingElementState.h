#pragma once

#include <atomic>
#include <cstdint>

#include "engine/element/ElementState.h"

namespace qel
{

class ProcessingElement;

/** The render state of a processing element: where the current sub-block starts within the
    block, and the element's "Bypass" switch.

    Thread safety: as ElementState. The bypass byte is also read by threads that post events to
    the element (a bypassed element drops them), so it is read and written atomically.
*/
class ProcessingElementState : public ElementState
{
public:
    explicit ProcessingElementState(ProcessingElement& owner) noexcept;

    /** A copy in the arena with owner, counter, flags, sub-block position and bypass. Audio
        thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The owner, as the processing element it is. */
    [[nodiscard]] ProcessingElement& GetProcessingElement() const noexcept;

    /** Channels of the owner's output at index (0 when it has none). */
    [[nodiscard]] std::uint32_t GetOutputChannelCount(std::uint32_t index) const noexcept;

    /** Frame offset of the current sub-block within the block: 0, 32, 64, ... Audio thread. */
    std::uint32_t subBlockPosition = 0;

    /** Value of the "Bypass" parameter. Any thread. */
    [[nodiscard]] bool IsBypassed() const noexcept
    {
        return std::atomic_ref<bool>(const_cast<bool&>(bypass)).load(std::memory_order_relaxed);
    }
    void SetBypassed(bool on) noexcept { std::atomic_ref<bool>(bypass).store(on, std::memory_order_relaxed); }

protected:
    ProcessingElementState(const ProcessingElementState&) = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs

    alignas(std::atomic_ref<bool>::required_alignment) bool bypass = false;
};

} // namespace qel
