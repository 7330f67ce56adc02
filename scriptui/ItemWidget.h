#pragma once

#include <memory>
#include <vector>

#include "scriptui/ItemList.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** An integer value widget whose values 1..n name the items of a list (menus, multi-state
    buttons). The value range follows the list, and never ends below its start.

    The list is shared with the views, which read snapshots on the message thread while the
    script edits (ItemList). Registered parameter ranges are fixed once declared, so a range the
    list changes later is the widget's own; its views follow the list. */
class ItemWidget : public ValueWidget<int>
{
public:
    /** Value and default: requested clamped into 1..max(n, 1); range 1..max(n, 1). */
    ItemWidget(const String& name, std::vector<String> items, int requested);

    [[nodiscard]] int GetLength() const { return items->Length(); }
    /** Item index (1-based); empty outside 1..length. */
    [[nodiscard]] String GetText(int index) const;
    /** The item of the current value; empty when out of range. */
    [[nodiscard]] String GetSelectedText() const { return GetText(GetValue()); }
    [[nodiscard]] std::vector<String> GetItems() const;

    /** Replaces the list; an empty list changes nothing (false). */
    bool SetItems(const std::vector<String>& next);
    /** Appends; answers the new length. */
    int AddItem(const String& text);
    /** Replaces item index; throws "index out of bounds" outside 1..length. */
    void SetItem(int index, const String& text);
    /** Empties the list; the range becomes 1..1. */
    void Clear();

    /** The list the views read. */
    [[nodiscard]] const std::shared_ptr<ItemList>& GetItemList() const noexcept { return items; }

private:
    void FollowLength(int length);

    std::shared_ptr<ItemList> items;
};

} // namespace qel::ScriptUI
