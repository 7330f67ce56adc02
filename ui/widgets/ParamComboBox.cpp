/*
 * Presents a parameter's values as combo box items and writes the chosen one back. ElementChanged
 * empties the box, refills it through RebuildItems for bool and int kinds and then refreshes the
 * value. For int parameters the item id, not the item position, carries the value, because a value
 * without text leaves a gap in the list. Changes from the element select silently, while a popup
 * choice travels through TakePopupResult and setSelectedId to comboBoxChanged, which does the
 * write. The hierarchical popup is built from the full value texts each time, using the same ids.
 */
#include "ui/widgets/ParamComboBox.h"

#include <algorithm>

#include "engine/element/Element.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "ui/views/WidgetGestures.h"

namespace qel
{

namespace param_combo_box
{
const ParameterDescription<int>* IntDescription(unsigned id)
{
    return ParameterRegistry::GetInstance().FindInt(id);
}

/** How many values of the int description become items: the range, at most maxItems; 0 when the
    maximum is below the minimum. Counted in 64 bits: the whole int range has more values than an
    int holds. */
int ItemCount(const ParameterDescription<int>& d)
{
    // A range of -2 to 3 gives 6; a minimum of 5 with a maximum of 3 gives -1, which is clamped to
    // 0.
    const long long count = static_cast<long long>(d.GetMax()) - d.GetMin() + 1;
    return static_cast<int>(std::clamp<long long>(count, 0, ParamComboBox::maxItems));
}

/** The pieces of a value text between the separator characters, empty pieces kept; none for an
    empty text. */
juce::StringArray SplitAtAnyOf(const juce::String& text, const juce::String& separators)
{
    juce::StringArray pieces;
    if (text.isEmpty())
        return pieces;
    int start = 0;
    for (int i = 0; i < text.length(); ++i)
        if (separators.containsChar(text[i]))
        {
            pieces.add(text.substring(start, i));
            start = i + 1;
        }
    // Added outside the loop because no separator follows the last piece. "a//b" gives "a", an
    // empty piece and "b"; "a/" gives "a" and an empty piece.
    pieces.add(text.substring(start));
    return pieces;
}

// Turns the tree into nested menus, depth first. A node without children becomes an item if it has
// both a text and an id; a node with children becomes a sub-menu.
void AddNodes(juce::PopupMenu& menu, const ParamComboBox::MenuNode& parent)
{
    for (const auto& node : parent.children)
    {
        if (node->children.empty())
        {
            if (node->text.isNotEmpty() && node->itemId != 0)
                menu.addItem(node->itemId, node->text, node->enabled, node->ticked);
            continue;
        }
        juce::PopupMenu sub;
        // The sub-menu is filled before it is added, because addSubMenu takes it by value and
        // would miss later entries.
        AddNodes(sub, *node);
        menu.addSubMenu(node->text, sub, node->enabled, nullptr, node->ticked, 0);
    }
}
} // namespace param_combo_box

ParamComboBox::ParamComboBox(EngineProxy* proxy, const String& path, unsigned parameterIndex)
    : juce::ComboBox("ParamComboBox"), SimpleElementParameterView(proxy)
{
    // Stays disabled until ElementChanged finds an element and a kind the box can show.
    setEnabled(false);
    addListener(this);
    SetParameter(path, parameterIndex);
}

ParamComboBox::~ParamComboBox()
{
    // The panel was opened on this box, so it closes before the box goes. The listeners are
    // removed while the overrides of this class are still reachable.
    learnPanel.Close();
    removeListener(this);
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

//==================================================================================================
// Binding and items.

void ParamComboBox::ElementChanged(const ElementChange& change)
{
    SimpleElementParameterView::ElementChanged(change);
    if (GetElement() == nullptr)
    {
        clear(juce::dontSendNotification);
        setEnabled(false);
        return;
    }
    setEnabled(true);
    switch (GetValueType())
    {
        // A string parameter has no items; StringParameterChanged puts its value straight into the
        // box as text.
        case kindString: clear(juce::dontSendNotification); break;
        case kindBool:
        case kindInt:
            deferredWrites = LearnPanelHolder::WritesDeferred(GetValueType(), GetParameterId());
            // Silent, since clearing must not reach comboBoxChanged as if the user had made a
            // choice.
            clear(juce::dontSendNotification);
            RebuildItems();
            break;
        default: setEnabled(false); break;
    }
    RefreshValue();
}

// Needed after an option setter, as those only store their value. Refilling the box drops the
// selection, so RefreshValue runs last to restore it from the element.
void ParamComboBox::RefreshItems()
{
    if (GetValueType() != kindInt)
        return;
    deferredWrites = LearnPanelHolder::WritesDeferred(kindInt, GetParameterId());
    clear(juce::dontSendNotification);
    RebuildItems();
    RefreshValue();
}

void ParamComboBox::RebuildItems()
{
    const Element* element = GetElement();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    if (GetValueType() == kindBool)
    {
        if (const auto* d = registry.FindBool(GetParameterId()))
        {
            // addItem ignores an empty text, as it does for int values.
            if (const juce::String t = d->ValueToText(element, false).ToJuce(); t.isNotEmpty())
                addItem(t, 1);
            if (const juce::String t = d->ValueToText(element, true).ToJuce(); t.isNotEmpty())
                addItem(t, 2);
        }
        return;
    }
    const auto* d = param_combo_box::IntDescription(GetParameterId());
    if (d == nullptr)
        return;
    // ItemCount keeps j within the range, so the minimum plus j below cannot pass the maximum.
    const int count = param_combo_box::ItemCount(*d);
    const juce::String separators = subMenuSeparator.ToJuce();
    for (int j = 0; j < count; ++j)
    {
        const int value = d->GetMin() + j;
        const juce::String t = d->ValueToText(element, value).ToJuce();
        // Ids start at 1 because JUCE reserves 0 for no selection. The id advances even when a
        // value adds no item: with minimum 0 and no text for value 1, values 0 and 2 have the ids
        // 1 and 3.
        const int id = j + 1;
        // In hierarchical mode the closed box shows only the part after the last separator:
        // "Bass/Deep" is listed as "Deep". Otherwise a dash-only text can become a separator, but
        // it needs at least two dashes, so "-" stays an item, and it must not come first, where it
        // would divide nothing.
        if (hierarchical)
        {
            const int last = t.lastIndexOfAnyOf(separators);
            const juce::String leaf = last < 0 ? t : t.substring(last + 1);
            if (leaf.isNotEmpty())
                addItem(leaf, id);
        }
        else if (dashesAsSeparators && j != 0 && t.startsWith("--") && t.containsOnly("-"))
            addSeparator();
        else if (t.isNotEmpty())
            addItem(t, id);
    }
}

//==================================================================================================
// Values from the element; selections never write back.

void ParamComboBox::IntParameterChanged(const ParameterChange<int>& change)
{
    // The argument true also counts a press on a child component, such as the label that shows the
    // text.
    if (isMouseButtonDown(true) || change.id != GetParameterId())
        return;
    const auto* d = param_combo_box::IntDescription(GetParameterId());
    if (d == nullptr)
        return;
    // The inverse of the sum in comboBoxChanged: with minimum -12, value 0 gets id 13. Computed in
    // 64 bits because the difference of two ints may not fit an int.
    const long long id = static_cast<long long>(change.value) - d->GetMin() + 1;
    // A value outside the items shows no text.
    setSelectedId(id >= 1 && id <= maxItems ? static_cast<int>(id) : -1, juce::dontSendNotification);
}

void ParamComboBox::BoolParameterChanged(const ParameterChange<bool>& change)
{
    if (isMouseButtonDown(true) || change.id != GetParameterId())
        return;
    // RebuildItems adds the text for false before the one for true, so with both present their
    // positions are 0 and 1.
    setSelectedItemIndex(change.value ? 1 : 0, juce::dontSendNotification);
}

void ParamComboBox::StringParameterChanged(const ParameterChange<String>& change)
{
    if (isMouseButtonDown(true) || change.id != GetParameterId())
        return;
    setText(change.value.ToJuce(), juce::dontSendNotification);
}

//==================================================================================================
// Writing a choice.

void ParamComboBox::comboBoxChanged(juce::ComboBox*)
{
    // Runs for selections made with a notification; the handlers above select without one, so a
    // value from the element is not written back. An index below 0 means that no item is selected
    // and there is nothing to write.
    Element* element = GetElement();
    const int index = getSelectedItemIndex();
    if (element == nullptr || index < 0)
        return;
    const unsigned id = GetParameterId();
    // A choice is a single step, so the gesture starts and ends around this one write. The int
    // value comes from the id: with minimum -12, id 13 writes 0.
    engineProxy->gestureStarted.Emit(*element, id);
    if (GetValueType() == kindBool)
        element->SetBoolParameterDeferred(id, index == 1, deferredWrites);
    else if (GetValueType() == kindInt)
        if (const auto* d = param_combo_box::IntDescription(id))
            element->SetIntParameterDeferred(id, d->GetMin() + getSelectedId() - 1, deferredWrites);
    engineProxy->gestureEnded.Emit(*element, id);
}

//==================================================================================================
// Popup.

int ParamComboBox::GetMenuItemHeight() const
{
    if (const juce::var* height = getProperties().getVarPointer("menuHeight"))
        return static_cast<int>(*height);
    return getHeight();
}

// Sorts the value texts into a tree, one level per piece. "Bass/Deep", "Bass/Sub" and "Lead" give
// a "Bass" node holding ids 1 and 2, and a "Lead" node with id 3. With id 2 selected, both "Sub"
// and "Bass" are ticked.
std::shared_ptr<ParamComboBox::MenuNode> ParamComboBox::BuildMenuTree() const
{
    auto root = std::make_shared<MenuNode>();
    const auto* d = param_combo_box::IntDescription(GetParameterId());
    if (d == nullptr)
        return root;
    const int selected = getSelectedId();
    const int count = param_combo_box::ItemCount(*d);
    const juce::String separators = subMenuSeparator.ToJuce();
    for (int j = 0; j < count; ++j)
    {
        // The value's own id, not the id at item index j: a value whose text left no item would
        // otherwise shift every later entry onto its neighbour's value.
        const int id = j + 1;
        if (indexOfItemId(id) < 0)
            continue;
        const bool enabled = isItemEnabled(id);
        const bool ticked = id == selected;
        const juce::StringArray pieces =
            param_combo_box::SplitAtAnyOf(d->ValueToText(GetElement(), d->GetMin() + j).ToJuce(), separators);
        MenuNode* current = root.get();
        for (int k = 0; k < pieces.size(); ++k)
        {
            // Only the children of the current node are searched, so equal names under different
            // parents stay separate.
            auto found = std::find_if(current->children.begin(), current->children.end(),
                                      [&](const auto& child) { return child->text == pieces[k]; });
            if (found != current->children.end())
            {
                current = found->get();
                // Combined with the earlier tick, so that a later unselected value does not remove
                // it from a shared parent.
                current->ticked = current->ticked || ticked;
                continue;
            }
            auto node = std::make_shared<MenuNode>();
            node->text = pieces[k];
            node->ticked = ticked;
            // Only the last piece stands for the value; the inner levels keep id 0.
            if (k == pieces.size() - 1)
            {
                node->itemId = id;
                node->enabled = enabled;
            }
            current->children.push_back(node);
            // The raw pointer stays valid because children now shares ownership of the node, and a
            // growing vector moves the pointers, not the nodes.
            current = node.get();
        }
    }
    return root;
}

juce::PopupMenu ParamComboBox::BuildPopupMenu() const
{
    if (hierarchical && GetValueType() == kindInt)
    {
        juce::PopupMenu menu;
        param_combo_box::AddNodes(menu, *BuildMenuTree());
        return menu;
    }
    // A copy, so that the ticks set below do not touch the menu the box itself keeps.
    juce::PopupMenu menu(*getRootMenu());
    const int selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        juce::PopupMenu::Item& item = it.getItem();
        // Id 0 marks entries that cannot be chosen, such as separators.
        if (item.itemID != 0)
            item.isTicked = item.itemID == selected;
    }
    return menu;
}

void ParamComboBox::showPopup()
{
    juce::PopupMenu menu = BuildPopupMenu();
    menu.setLookAndFeel(&getLookAndFeel());
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent(this)
                             .withItemThatMustBeVisible(getSelectedId())
                             .withMinimumWidth(getWidth())
                             .withMaximumNumColumns(1)
                             .withStandardItemHeight(GetMenuItemHeight())
                             .withParentComponent(getTopLevelComponent());
    // The menu answers later, when the box may already be deleted; the SafePointer is then null
    // and the answer is dropped.
    menu.showMenuAsync(options, [safe = juce::Component::SafePointer<ParamComboBox>(this)](int result) {
        if (safe != nullptr)
            safe->TakePopupResult(result);
    });
}

void ParamComboBox::TakePopupResult(int itemId)
{
    // Called for a dismissed menu too, where itemId is 0: it ends the box's open state, without
    // which the next press would not show the popup.
    hidePopup();
    if (itemId != 0)
        setSelectedId(itemId, juce::sendNotificationAsync);
}

//==================================================================================================
// Mouse and drawing.

void ParamComboBox::mouseDown(const juce::MouseEvent& e)
{
    // The base class opens the popup on a press, so a secondary click has to return before
    // reaching it.
    if (IsSecondaryClick(e.mods))
    {
        // Never the menu: a secondary click opens the learn panel or does nothing.
        if (GetElement() != nullptr && ! GetPath().IsEmpty() && GetValueType() != kindString
            && LearnPanelHolder::IsLearnable(GetValueType(), GetParameterId()))
            learnPanel.Open(*this, *engineProxy, GetPath(), GetParameterId(), e.mods.isAltDown());
        return;
    }
    juce::ComboBox::mouseDown(e);
}

void ParamComboBox::setBackgroundImage(const juce::Image& image)
{
    backgroundImage = image;
    repaint();
}

void ParamComboBox::paint(juce::Graphics& g)
{
    // The image replaces only the box drawing; the text belongs to a child label and still appears
    // on top.
    if (backgroundImage.isValid())
        g.drawImage(backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
    else
        juce::ComboBox::paint(g);
}

} // namespace qel
