/*
 * Implements a button whose named states are the items of an ItemWidget, together with its view
 * and its Lua class. CreateView wraps an ItemStateButton built on the widget's parameter and item
 * list. A script change to the background is stored and followed by a refresh request, and
 * ApplyToView then rebuilds the button and gives it the strip image. The functions in namespace
 * multistatebutton forward script calls to the widget, and RegisterMultiStateButtons binds them.
 */
#include "scriptui/MultiStateButton.h"

#include "scriptui/ItemStateButton.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

MultiStateButton::MultiStateButton(const String& name, std::vector<String> texts, int requested)
    : ItemWidget(name, std::move(texts), requested)
{
    // The two colours are set through the same SetColour that the Lua properties use, so a script
    // can replace them later.
    SetColour(kTextColourId, "white");
    SetColour(kBackgroundColourId, "darkgrey");
    SetSize(110, 45);
}

void MultiStateButton::SetBackgroundImage(const String& path)
{
    // No image is loaded at this point, so a wrong path has no effect until ApplyToView tries to
    // load it.
    backgroundImage.Set(path);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> MultiStateButton::CreateView(EngineProxy& proxy, const String& elementPath)
{
    return MakeView(GetCaption(), std::make_shared<ItemStateButton>(proxy, elementPath, GetParamId(), GetItemList()));
}

void MultiStateButton::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    ItemWidget::ApplyToView(view, record);
    // The cast yields null if the wrapper holds some other component; the base class has handled
    // the record by then, so returning early loses only the button's own part.
    auto* button = dynamic_cast<ItemStateButton*>(view.GetInner());
    if (button == nullptr || record.kind != UpdateKind::Refresh)
        return;
    // The rebuild comes before the image and the repaint, so the button is drawn from the current
    // items.
    button->Rebuild();
    // An empty path, a missing owner or an image that is not valid skips setImage; the button is
    // still repainted below.
    if (const String path = GetBackgroundImage(); ! path.IsEmpty() && GetOwner() != nullptr)
        if (const juce::Image strip = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(path); strip.isValid())
            button->setImage(strip);
    button->repaint();
}

void MultiStateButton::PushToLua(lua_State* L)
{
    lua::Stack<MultiStateButton*>::Push(L, this);
}

namespace
{
namespace multistatebutton
{
MultiStateButton* Make(lua_State* L, String name, lua::Value items, int requested)
{
    // The list is read at the index of the script's argument, and requested goes on to ItemWidget
    // unchanged.
    return AdoptWidget(L, std::make_shared<MultiStateButton>(name, ReadStringList(L, items.index), requested));
}

// Taking the id as a template argument gives the binding one getter and one setter function per
// colour.
template <std::int32_t Id> String GetColourOf(MultiStateButton& b) { return b.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(MultiStateButton& b, String c) { b.SetColour(Id, c); }
int Length(MultiStateButton& b) { return b.GetLength(); }
String SelectedText(MultiStateButton& b) { return b.GetSelectedText(); }
String GetText(MultiStateButton& b, int index) { return b.GetText(index); }
int AddItem(MultiStateButton& b, String text) { return b.AddItem(text); }
void SetItem(MultiStateButton& b, int index, String text) { b.SetItem(index, text); }
void Clear(MultiStateButton& b) { b.Clear(); }
String Background(MultiStateButton& b) { return b.GetBackgroundImage(); }
void SetBackground(MultiStateButton& b, String p) { b.SetBackgroundImage(p); }
// The state is the parameter value, counted from 1: with the items "Off" and "On", a value of 2 is
// "On".
int Selected(MultiStateButton& b) { return b.GetValue(); }
void SetSelected(MultiStateButton& b, int v) { b.SetValue(v); }
} // namespace multistatebutton
} // namespace

void RegisterMultiStateButtons(lua_State* L)
{
    // ItemWidget is not named as the Lua base, so the item functions are bound on this class
    // directly. Unlike Menu, there is no "items" property: a script changes the list through
    // addItem, setItem and clear.
    lua::Class<MultiStateButton, ValueWidget<int>>(L, "MultiStateButton")
        .Property("length", &multistatebutton::Length)
        .Property("selectedText", &multistatebutton::SelectedText)
        .Property("text", &multistatebutton::SelectedText)
        .Property("selected", &multistatebutton::Selected, &multistatebutton::SetSelected)
        .Def("getText", &multistatebutton::GetText)
        .Def("addItem", &multistatebutton::AddItem)
        .Def("setItem", &multistatebutton::SetItem)
        .Def("clear", &multistatebutton::Clear)
        .Property("backgroundImage", &multistatebutton::Background, &multistatebutton::SetBackground)
        .Property("backgroundColour", &multistatebutton::GetColourOf<MultiStateButton::kBackgroundColourId>,
                  &multistatebutton::SetColourOf<MultiStateButton::kBackgroundColourId>)
        .Property("textColour", &multistatebutton::GetColourOf<MultiStateButton::kTextColourId>,
                  &multistatebutton::SetColourOf<MultiStateButton::kTextColourId>)
        .Commit();
    // The factory is a separate global with a leading underscore, apart from the class name
    // registered above.
    lua::DefGlobal(L, "_MultiStateButton", &multistatebutton::Make);
}

} // namespace qel::ScriptUI
