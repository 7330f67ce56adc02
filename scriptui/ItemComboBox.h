#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "scriptui/ItemList.h"
#include "ui/views/ElementView.h"

namespace qel::ScriptUI
{

/** The view of a script menu: a combo box over an integer parameter whose items are the menu's
    texts (value v is item v). Texts made only of dashes (at least two, not the first item)
    become separators; in hierarchical mode "a/b" texts are labelled with their last part and the
    popup nests them in submenus. Choosing an item writes its value to the parameter (deferred).
    Message thread. */
class ItemComboBox : public juce::ComboBox, public SimpleElementParameterView, private juce::ComboBox::Listener
{
public:
    ItemComboBox(EngineProxy& proxy, const String& path, unsigned parameterId, std::shared_ptr<ItemList> items);
    ~ItemComboBox() override;

    void SetHierarchical(bool on) noexcept { hierarchical = on; }
    [[nodiscard]] bool IsHierarchical() const noexcept { return hierarchical; }

    /** Painted stretched over the whole box instead of its own background. */
    void SetBackgroundImage(const juce::Image& image);
    void paint(juce::Graphics& g) override;

    /** Binds to the parameter again and rebuilds the items from the current list. */
    void Rebuild();

    /** The popup as shown: submenus in hierarchical mode, the selected item ticked. */
    [[nodiscard]] juce::PopupMenu BuildPopup();
    void showPopup() override;

    /** A text made of '-' only, at least two of them. */
    [[nodiscard]] static bool IsSeparator(const juce::String& text);

protected:
    void ElementChanged(const ElementChange& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void TakeItems();

    std::shared_ptr<ItemList> items;
    bool hierarchical = false;
    juce::Image background;
};

} // namespace qel::ScriptUI
