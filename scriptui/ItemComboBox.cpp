/*
 * Ties a combo box to an integer element parameter, with its entries taken from a shared item
 * list. An entry's id is its list index plus one, and that id is also the parameter value.
 * Parameter changes select an entry silently, while a user's choice goes through comboBoxChanged
 * to the element. The popup is built afresh from the list each time it opens, either flat or as a
 * tree split at "/".
 */
#include "scriptui/ItemComboBox.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/element/Element.h"
#include "ui/views/MenuRunner.h"

namespace qel::ScriptUI
{

ItemComboBox::ItemComboBox(EngineProxy& proxy, const String& path, unsigned parameterId, std::shared_ptr<ItemList> list)
    : juce::ComboBox(juce::String()), SimpleElementParameterView(&proxy), items(std::move(list))
{
    // Disabled until ElementChanged finds an element whose value is an int.
    setEnabled(false);
    addListener(this);
    SetParameter(path, parameterId);
    TakeItems();
}

// Unhooks while the object is still whole, so later changes are not delivered to a destroyed view.
ItemComboBox::~ItemComboBox()
{
    removeListener(this);
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

// A single "-" remains an ordinary entry; "--" and longer runs separate.
bool ItemComboBox::IsSeparator(const juce::String& text)
{
    return text.length() >= 2 && text.containsOnly("-");
}

void ItemComboBox::SetBackgroundImage(const juce::Image& image)
{
    background = image;
    repaint();
}

void ItemComboBox::paint(juce::Graphics& g)
{
    if (! background.isValid())
    {
        juce::ComboBox::paint(g);
        return;
    }
    g.drawImage(background, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
}

// The base class goes first, since the checks below read the element it has just taken.
void ItemComboBox::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    setEnabled(GetElement() != nullptr && GetValueType() == kindInt);
    TakeItems();
}

void ItemComboBox::Rebuild()
{
    SetParameter(GetPath(), GetParameterIndex());
    TakeItems();
}

// Separators use up an index, so "A", "--", "B" give ids 1 and 3. In hierarchical mode the box
// shows only the last part of a name, "Lead" for "Synth/Lead", and hyphen runs are plain entries.
void ItemComboBox::TakeItems()
{
    if (items == nullptr)
        return;
    clear(juce::dontSendNotification);
    const auto list = items->Snapshot();
    for (int i = 0; i < static_cast<int>(list->size()); ++i)
    {
        const juce::String& text = (*list)[static_cast<std::size_t>(i)];
        if (hierarchical)
            addItem(text.fromLastOccurrenceOf("/", false, false), i + 1);
        else if (i > 0 && IsSeparator(text))
            addSeparator();
        else
            addItem(text, i + 1);
    }
    // Clearing the box also dropped its selection, so it is taken from the parameter again.
    if (GetElement() != nullptr)
        RefreshValue();
}

void ItemComboBox::IntParameterChanged(const ParameterChange<int>& change)
{
    // Without notification, so a value coming from the element is not written back to it.
    setSelectedId(change.value, juce::dontSendNotification);
}

void ItemComboBox::comboBoxChanged(juce::ComboBox*)
{
    // Id 0 means nothing is selected and is not written.
    const int id = getSelectedId();
    if (Element* element = GetElement(); element != nullptr && id > 0 && GetValueType() == kindInt)
        element->SetIntParameterDeferred(GetParameterId(), id, true);
}

// Ids match those of TakeItems. As a tree, "Synth/Lead", "Synth/Pad", "Bass" become a submenu
// Synth holding ids 1 and 2, followed by Bass with id 3.
juce::PopupMenu ItemComboBox::BuildPopup()
{
    const int selected = getSelectedId();
    juce::PopupMenu root;
    if (! hierarchical)
    {
        const auto list = items->Snapshot();
        for (int i = 0; i < static_cast<int>(list->size()); ++i)
        {
            const juce::String& text = (*list)[static_cast<std::size_t>(i)];
            if (i > 0 && IsSeparator(text))
                root.addSeparator();
            else
                root.addItem(i + 1, text, isEnabled(), i + 1 == selected);
        }
        return root;
    }

    // A tree of names: leaves carry the item id; a branch holds its children in first-seen order.
    struct Node
    {
        juce::String name;
        int id = 0;
        std::vector<Node> children;
        [[nodiscard]] bool Holds(int wanted) const
        {
            // Branches have id 0, so without the second test a box with no selection would mark
            // every submenu as holding it.
            if (id == wanted && id != 0)
                return true;
            for (const Node& child : children)
                if (child.Holds(wanted))
                    return true;
            return false;
        }
    };
    Node tree;
    const auto list = items->Snapshot();
    for (int i = 0; i < static_cast<int>(list->size()); ++i)
    {
        juce::StringArray parts = juce::StringArray::fromTokens((*list)[static_cast<std::size_t>(i)], "/", "");
        Node* at = &tree;
        for (int p = 0; p < parts.size() - 1; ++p)
        {
            // Only branches match, so an entry "Lead" and a submenu "Lead" can stand side by side.
            auto found = std::find_if(at->children.begin(), at->children.end(),
                                      [&](const Node& n) { return n.id == 0 && n.name == parts[p]; });
            if (found == at->children.end())
            {
                at->children.push_back({ parts[p], 0, {} });
                // Taken anew because push_back may have moved the children and invalidated the
                // iterator.
                found = at->children.end() - 1;
            }
            at = &*found;
        }
        // An empty text has no parts but still becomes a leaf with its own id.
        at->children.push_back({ parts.isEmpty() ? juce::String() : parts[parts.size() - 1], i + 1, {} });
    }
    const std::function<juce::PopupMenu(const Node&)> build = [&](const Node& node) {
        juce::PopupMenu menu;
        for (const Node& child : node.children)
        {
            if (child.id != 0)
                menu.addItem(child.id, child.name, isEnabled(), child.id == selected);
            else
                menu.addSubMenu(child.name, build(child), true, nullptr, child.Holds(selected));
        }
        return menu;
    };
    return build(tree);
}

void ItemComboBox::showPopup()
{
    // The look-and-feel of the page takes the item height from "menuHeight" (or this height).
    juce::PopupMenu menu = BuildPopup();
    menu.setLookAndFeel(&getLookAndFeel());
    // 0 means the menu closed without a choice, which is why item ids start at 1. A different
    // choice notifies the listener and so reaches the parameter.
    const int chosen = RunMenu(menu, *this, getWidth());
    if (chosen != 0)
        setSelectedId(chosen);
}

} // namespace qel::ScriptUI
