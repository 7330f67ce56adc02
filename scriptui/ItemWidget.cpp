/*
 * Couples an integer value to a list of texts. An edit goes to the shared ItemList first; if it
 * changes the length, FollowLength then fits the value range to it and requests a refresh.
 */
#include "scriptui/ItemWidget.h"

#include <algorithm>
#include <stdexcept>

namespace qel::ScriptUI
{

namespace
{
namespace itemwidget
{
ItemList::Items ToJuce(const std::vector<String>& texts)
{
    ItemList::Items out;
    out.reserve(texts.size());
    for (const String& text : texts)
        out.push_back(text.ToJuce());
    return out;
}

int Clamped(int requested, std::size_t count)
{
    // The count is capped before it is narrowed to int, so a huge size cannot turn negative. With
    // three items a request of 7 becomes 3 and 0 becomes 1; with no items the result is 1.
    const int top = RangeForLength(static_cast<int>(std::min<std::size_t>(count, 1u << 30))).max;
    return std::clamp(requested, 1, top);
}
} // namespace itemwidget
} // namespace

ItemWidget::ItemWidget(const String& name, std::vector<String> texts, int requested)
    : ValueWidget<int>(name, itemwidget::Clamped(requested, texts.size()), 1,
                       RangeForLength(static_cast<int>(std::min<std::size_t>(texts.size(), 1u << 30))).max),
      items(std::make_shared<ItemList>(itemwidget::ToJuce(texts)))
{
}

String ItemWidget::GetText(int index) const
{
    return String(items->GetText(index));
}

std::vector<String> ItemWidget::GetItems() const
{
    std::vector<String> out;
    for (const juce::String& text : *items->Snapshot())
        out.emplace_back(text);
    return out;
}

void ItemWidget::FollowLength(int length)
{
    const ItemRange range = RangeForLength(length);
    StoreRange(range.min, range.max);
    RequestRefresh();
}

bool ItemWidget::SetItems(const std::vector<String>& next)
{
    // A refused empty list leaves the range alone as well; Clear is the call that empties the
    // widget.
    if (! items->SetAll(itemwidget::ToJuce(next)))
        return false;
    FollowLength(items->Length());
    return true;
}

int ItemWidget::AddItem(const String& text)
{
    const int length = items->Add(text.ToJuce());
    FollowLength(length);
    return length;
}

void ItemWidget::SetItem(int index, const String& text)
{
    // Replacing a text keeps the length, so the range stays and a refresh is enough.
    if (! items->Set(index, text.ToJuce()))
        throw std::runtime_error("index out of bounds");
    RequestRefresh();
}

void ItemWidget::Clear()
{
    items->Clear();
    FollowLength(0);
}

} // namespace qel::ScriptUI
