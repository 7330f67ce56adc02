/*
 * Implements the drop-down list widget: its stored presentation, its view and its Lua class.
 * Setters store a value and request a refresh, without touching the view. On a Refresh record,
 * ApplyToView copies the stored values to the ItemComboBox that CreateView wrapped, mostly as
 * component properties, and then makes the box take them up. The free functions in namespace menu
 * adapt the member functions to the signatures RegisterMenus binds, while the item list and the
 * selection are handled by ItemWidget and its bases.
 */
#include "scriptui/Menu.h"

#include "scriptui/ItemComboBox.h"
#include "scriptui/Label.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

Menu::Menu(const String& name, std::vector<String> texts, int requested) : ItemWidget(name, std::move(texts), requested)
{
    SetColour(kTextColourId, "white");
    SetSize(110, 45);
}

float Menu::GetFontSize() const noexcept
{
    // The flag decides, not the stored number: after SetFontSize(20) and then SetFontSize(0), the
    // atomic still holds 20 but the result is 13.
    return IsFontSizeSet() ? fontSize.load(std::memory_order_relaxed) : kDefaultFontSize;
}

void Menu::SetBackgroundImage(const String& path)
{
    backgroundImage.Set(path);
    RequestRefresh();
}

void Menu::SetAlign(const String& name)
{
    align.Set(name);
    RequestRefresh();
}

void Menu::SetFont(const String& name)
{
    font.Set(name);
    RequestRefresh();
}

void Menu::SetFontSize(float size)
{
    // Zero, negative sizes and NaN fail this comparison and merely clear the flag, which returns
    // the menu to its default size.
    const bool set = size > 0.0f;
    if (set)
        fontSize.store(size, std::memory_order_relaxed);
    fontSizeSet.store(set, std::memory_order_relaxed);
    RequestRefresh();
}

void Menu::SetMenuHeight(int height)
{
    // The height is stored unchecked; ApplyToView treats anything that is not above 0 as no
    // height.
    menuHeight.store(height, std::memory_order_relaxed);
    RequestRefresh();
}

void Menu::SetHierarchical(bool on)
{
    hierarchical.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

void Menu::SetDisplayArrow(bool on)
{
    displayArrow.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

void Menu::SetMinimumHorizontalScale(float scale)
{
    minimumScale.store(scale, std::memory_order_relaxed);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> Menu::CreateView(EngineProxy& proxy, const String& elementPath)
{
    // The combo box becomes the inner component of the wrapper, which is why ApplyToView looks for
    // it through GetInner.
    return MakeView(GetCaption(), std::make_shared<ItemComboBox>(proxy, elementPath, GetParamId(), GetItemList()));
}

void Menu::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    ItemWidget::ApplyToView(view, record);
    auto* box = dynamic_cast<ItemComboBox*>(view.GetInner());
    if (box == nullptr || record.kind != UpdateKind::Refresh)
        return;

    // The flag is set before Rebuild so that the rebuild already runs with the mode the script
    // last chose.
    box->SetHierarchical(IsHierarchical());
    box->Rebuild();
    juce::NamedValueSet& properties = box->getProperties();
    // Loading needs the owner's processor, so a menu without an owner skips it; an image that is
    // not valid is never passed to the box.
    if (const String path = GetBackgroundImage(); ! path.IsEmpty() && GetOwner() != nullptr)
        if (const juce::Image image = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(path); image.isValid())
            box->SetBackgroundImage(image);
    properties.set("DisplayArrow", GetDisplayArrow());
    properties.set("MinimumHorizontalScale", static_cast<double>(GetMinimumHorizontalScale()));

    // The face stays null when no font is named, when there is no owner, or when loading gives
    // nothing; these cases all end in "UseCustomFont" being false.
    juce::Typeface::Ptr face;
    if (const String name = GetFont(); ! name.IsEmpty() && GetOwner() != nullptr)
        face = ScriptResources(GetOwner()->GetProcessor()).LoadScriptFont(name);
    properties.set("UseCustomFont", face != nullptr);
    // The var holds a counted reference to the typeface, so the face outlives this local pointer
    // for as long as the property is kept. Removing the property drops that reference once the
    // script's font no longer applies.
    if (face != nullptr)
        properties.set("CustomFont", juce::var(face.get()));
    else
        properties.remove("CustomFont");
    // The test is on the flag because GetFontSize returns 13 even when nothing was set, and that
    // default must not be published as a custom size.
    if (IsFontSizeSet())
        properties.set("CustomFontSize", static_cast<double>(GetFontSize()));
    else
        properties.remove("CustomFontSize");
    // A height of 0 or less removes the property, so a value from an earlier refresh does not
    // linger.
    if (GetMenuHeight() > 0)
        properties.set("menuHeight", GetMenuHeight());
    else
        properties.remove("menuHeight");
    // Writing into the property set does not notify the component, so this call comes after the
    // last property has been written or removed.
    box->lookAndFeelChanged();
    box->setJustificationType(Label::JustificationOf(GetAlign()));
    box->repaint();
}

void Menu::PushToLua(lua_State* L)
{
    lua::Stack<Menu*>::Push(L, this);
}

namespace
{
namespace menu
{
// The items arrive as a raw Lua value, and ReadStringList converts them from their stack index
// before the Menu is constructed.
Menu* Make(lua_State* L, String name, lua::Value items, int requested)
{
    return AdoptWidget(L, std::make_shared<Menu>(name, ReadStringList(L, items.index), requested));
}

template <std::int32_t Id> String GetColourOf(Menu& m) { return m.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(Menu& m, String c) { m.SetColour(Id, c); }
int Length(Menu& m) { return m.GetLength(); }
String SelectedText(Menu& m) { return m.GetSelectedText(); }
String GetText(Menu& m, int index) { return m.GetText(index); }
int AddItem(Menu& m, String text) { return m.AddItem(text); }
void SetItem(Menu& m, int index, String text) { m.SetItem(index, text); }
void Clear(Menu& m) { m.Clear(); }
// The selection is the parameter value itself and counts from 1, so 2 means the second item.
int Selected(Menu& m) { return m.GetValue(); }
void SetSelected(Menu& m, int v) { m.SetValue(v); }
// The script gets a new table on each read. Changing an entry in that table does not alter the
// menu; the script has to assign a table to "items" or call setItem.
StringTable Items(Menu& m) { return { m.GetItems() }; }
// The result of SetItems is dropped on purpose, as a property setter has nothing to return to the
// script.
void SetItems(Menu& m, lua::Value items) { (void) m.SetItems(ReadStringList(items.state, items.index)); }
String Background(Menu& m) { return m.GetBackgroundImage(); }
void SetBackground(Menu& m, String p) { m.SetBackgroundImage(p); }
String Align(Menu& m) { return m.GetAlign(); }
void SetAlign(Menu& m, String a) { m.SetAlign(a); }
String Font(Menu& m) { return m.GetFont(); }
void SetFont(Menu& m, String f) { m.SetFont(f); }
float FontSize(Menu& m) { return m.GetFontSize(); }
void SetFontSize(Menu& m, float s) { m.SetFontSize(s); }
int MenuHeight(Menu& m) { return m.GetMenuHeight(); }
void SetMenuHeight(Menu& m, int h) { m.SetMenuHeight(h); }
bool Hierarchical(Menu& m) { return m.IsHierarchical(); }
void SetHierarchical(Menu& m, bool on) { m.SetHierarchical(on); }
bool DisplayArrow(Menu& m) { return m.GetDisplayArrow(); }
void SetDisplayArrow(Menu& m, bool on) { m.SetDisplayArrow(on); }
float Scale(Menu& m) { return m.GetMinimumHorizontalScale(); }
void SetScale(Menu& m, float s) { m.SetMinimumHorizontalScale(s); }
} // namespace menu
} // namespace

void RegisterMenus(lua_State* L)
{
    // The Lua base is ValueWidget<int>, although the C++ base is ItemWidget, so the item functions
    // are bound here on Menu itself. "text" and "selectedText" share one getter and, like
    // "length", have no setter.
    lua::Class<Menu, ValueWidget<int>>(L, "Menu")
        .Property("length", &menu::Length)
        .Property("selectedText", &menu::SelectedText)
        .Property("text", &menu::SelectedText)
        .Property("selected", &menu::Selected, &menu::SetSelected)
        .Property("items", &menu::Items, &menu::SetItems)
        .Def("getText", &menu::GetText)
        .Def("addItem", &menu::AddItem)
        .Def("setItem", &menu::SetItem)
        .Def("clear", &menu::Clear)
        .Property("backgroundImage", &menu::Background, &menu::SetBackground)
        .Property("align", &menu::Align, &menu::SetAlign)
        .Property("font", &menu::Font, &menu::SetFont)
        .Property("fontSize", &menu::FontSize, &menu::SetFontSize)
        .Property("menuHeight", &menu::MenuHeight, &menu::SetMenuHeight)
        .Property("hierarchical", &menu::Hierarchical, &menu::SetHierarchical)
        .Property("displayArrow", &menu::DisplayArrow, &menu::SetDisplayArrow)
        .Property("minimumHorizontalScale", &menu::Scale, &menu::SetScale)
        .Property("textColour", &menu::GetColourOf<Menu::kTextColourId>, &menu::SetColourOf<Menu::kTextColourId>)
        .Property("backgroundColour", &menu::GetColourOf<Menu::kBackgroundColourId>,
                  &menu::SetColourOf<Menu::kBackgroundColourId>)
        .Property("outlineColour", &menu::GetColourOf<Menu::kOutlineColourId>, &menu::SetColourOf<Menu::kOutlineColourId>)
        .Property("arrowColour", &menu::GetColourOf<Menu::kArrowColourId>, &menu::SetColourOf<Menu::kArrowColourId>)
        .Commit();
    lua::DefGlobal(L, "_Menu", &menu::Make);
}

} // namespace qel::ScriptUI
