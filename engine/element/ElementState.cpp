#include "engine/element/ElementState.h"

#include "engine/element/Element.h"

namespace qel
{

void ElementState::Prepare(std::uint16_t, float)
{
}

ElementState* ElementState::CloneInto(BlockArena& arena) const
{
    return CloneStateInto(arena, *this);
}

std::uint16_t ElementState::GetBlockSize() const noexcept
{
    return owner->GetBlockSize();
}

float ElementState::GetSampleRate() const noexcept
{
    return owner->GetSampleRate();
}

} // namespace qel
