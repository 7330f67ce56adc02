/*
 * Hands back the owner that ElementState keeps as a ProcessingElement, and asks that owner for
 * channel counts instead of keeping its own.
 */
#include "engine/element/ProcessingElementState.h"

#include "engine/element/ProcessingElement.h"

namespace qel
{

ProcessingElementState::ProcessingElementState(ProcessingElement& owner) noexcept : ElementState(owner)
{
}

ProcessingElement& ProcessingElementState::GetProcessingElement() const noexcept
{
    // The cast is unchecked; it holds because the constructor takes nothing but a
    // ProcessingElement as owner.
    return static_cast<ProcessingElement&>(GetOwner());
}

std::uint32_t ProcessingElementState::GetOutputChannelCount(std::uint32_t index) const noexcept
{
    return GetProcessingElement().GetOutputChannelCount(index);
}

} // namespace qel
