#include "engine/element/VoiceContext.h"

#include <memory>

#include "engine/element/Element.h"
#include "engine/element/ElementState.h"

namespace qel
{

VoiceContext::VoiceContext(std::size_t firstBlockSize) noexcept : arena(firstBlockSize)
{
}

VoiceContext::~VoiceContext()
{
    Release();
}

ElementState* VoiceContext::FindElementState(const Element& element) const noexcept
{
    for (const Entry* e = buckets[GetBucketIndex(element.GetId())]; e != nullptr; e = e->next)
        if (e->element == &element)
            return e->state;
    return nullptr;
}

bool VoiceContext::AddElementState(Element& element, ElementState& state) noexcept
{
    auto* entry = static_cast<Entry*>(arena.Allocate(sizeof(Entry)));
    if (entry == nullptr)
        return false;

    Entry*& head = buckets[GetBucketIndex(element.GetId())];
    head = new (entry) Entry { &element, &state, head };
    ++numStates;
    return true;
}

void VoiceContext::DropElementState(const Element& element) noexcept
{
    for (Entry** link = &buckets[GetBucketIndex(element.GetId())]; *link != nullptr; link = &(*link)->next)
    {
        Entry* const e = *link;
        if (e->element != &element)
            continue;

        *link = e->next;
        --numStates;
        std::destroy_at(e->state); // the memory stays in the arena until Release
        return;
    }
}

void VoiceContext::Release() noexcept
{
    for (Entry*& head : buckets)
    {
        for (Entry* e = head; e != nullptr; e = e->next)
            std::destroy_at(e->state);
        head = nullptr;
    }

    numStates = 0;
    arena.Rewind();
}

} // namespace qel
