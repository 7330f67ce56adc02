#pragma once

#include <memory>

#include "scriptui/ItemList.h"
#include "ui/widgets/MultiStateButton.h"

namespace qel::ScriptUI
{

/** The view of a script multi-state button: the engine's parameter multi-state button whose
    states are the widget's items (one per item, in order) rather than the parameter's value
    texts. A click steps to the next item and writes 1 + its index. Message thread. */
class ItemStateButton : public ParamMultiStateButton
{
public:
    ItemStateButton(EngineProxy& proxy, const String& path, unsigned parameterId, std::shared_ptr<ItemList> items);
    ~ItemStateButton() override;

    /** Binds to the parameter again and takes the current items as states. */
    void Rebuild();

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    void TakeItems();

    std::shared_ptr<ItemList> items;
};

} // namespace qel::ScriptUI
