/*
 * Keeps the item texts as an immutable vector behind a shared pointer. An edit builds a whole new
 * vector and hands it to Publish, which swaps it in under the lock. Reads go through Snapshot and
 * then work on the vector they were given, with the lock already released.
 */
#include "scriptui/ItemList.h"

#include <algorithm>
#include <utility>

namespace qel::ScriptUI
{

ItemList::ItemList() : ItemList(Items{}) {}

ItemList::ItemList(Items initial) : items(std::make_shared<const Items>(std::move(initial))) {}

std::shared_ptr<const ItemList::Items> ItemList::Snapshot() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return items;
}

void ItemList::Publish(std::shared_ptr<const Items> next)
{
    {
        const std::lock_guard<std::mutex> hold(lock);
        items.swap(next);
    }
    // next now holds the previous list, freed here outside the lock (unless a reader still has it).
}

int ItemList::Length() const
{
    return static_cast<int>(Snapshot()->size());
}

juce::String ItemList::GetText(int index) const
{
    const auto list = Snapshot();
    // Item 1 is element 0: with three items, index 3 reads element 2, while 0 and 4 give an empty
    // text.
    return index >= 1 && index <= static_cast<int>(list->size()) ? (*list)[static_cast<size_t>(index - 1)]
                                                                  : juce::String();
}

bool ItemList::SetAll(Items next)
{
    if (next.empty())
        return false;
    Publish(std::make_shared<const Items>(std::move(next)));
    return true;
}

int ItemList::Add(const juce::String& text)
{
    // The copy and the publish take the lock separately. A second writer could publish in between
    // and have its edit overwritten, so edits must come from one thread.
    Items next = *Snapshot();
    next.push_back(text);
    const auto length = static_cast<int>(next.size());
    Publish(std::make_shared<const Items>(std::move(next)));
    return length;
}

bool ItemList::Set(int index, const juce::String& text)
{
    const auto current = Snapshot();
    if (index < 1 || index > static_cast<int>(current->size()))
        return false;
    Items next = *current;
    next[static_cast<size_t>(index - 1)] = text;
    Publish(std::make_shared<const Items>(std::move(next)));
    return true;
}

void ItemList::Clear()
{
    Publish(std::make_shared<const Items>());
}

ItemRange RangeForLength(int length) noexcept
{
    return { 1, std::max(length, 1) };
}

} // namespace qel::ScriptUI
