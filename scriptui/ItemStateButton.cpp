/*
 * Fills a multi-state button with the texts of a shared item list, working from one snapshot per
 * pass. The states are taken at construction, after an element change and on Rebuild.
 */
#include "scriptui/ItemStateButton.h"

#include <algorithm>

namespace qel::ScriptUI
{

ItemStateButton::ItemStateButton(EngineProxy& proxy, const String& path, unsigned parameterId,
                                 std::shared_ptr<ItemList> list)
    : ParamMultiStateButton(&proxy, path, parameterId), items(std::move(list))
{
    TakeItems();
}

ItemStateButton::~ItemStateButton()
{
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void ItemStateButton::ElementChanged(const ElementChange& change)
{
    // The base class handles the change first; TakeItems then clears whatever states that left and
    // puts the items in their place.
    ParamMultiStateButton::ElementChanged(change);
    TakeItems();
}

void ItemStateButton::Rebuild()
{
    SetParameter(GetPath(), GetParameterIndex());
    TakeItems();
}

void ItemStateButton::TakeItems()
{
    // Called from the base constructor's binding too, before the list is set.
    if (items == nullptr)
        return;
    const auto list = items->Snapshot();
    clearStates();
    for (const juce::String& text : *list)
        if (! addState(text))
            break;
    if (GetElement() != nullptr)
        RefreshValue();
}

} // namespace qel::ScriptUI
