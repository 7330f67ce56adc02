#include "scriptui/Table.h"

#include <cmath>
#include <stdexcept>
#include <tinyxml2.h>

#include "script/LuaManager.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ParamWidget.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/TableView.h"

namespace qel::ScriptUI
{

template <typename T>
Table<T>::Table(const String& name, unsigned length, T defaultArg, T minimumArg, T maximumArg)
    : Widget(name), values(std::make_shared<const Values>(length, defaultArg)), defaultValue(defaultArg),
      minimum(minimumArg), maximum(maximumArg)
{
    SetShowLabel(false);
    SetSize(230, 45);
}

template <typename T>
T Table<T>::Clamp(T value) const noexcept
{
    if (value < GetMin())
        return GetMin();
    if (! (value <= GetMax()))
        return GetMax();
    return value;
}

template <typename T>
void Table<T>::CallChangedAt(int index)
{
    LuaReference& changed = GetChanged();
    if (! changed.IsFunction())
        return;
    lua_State* L = changed.GetState();
    changed.Push(L);
    PushToLua(L);
    lua_pushnumber(L, index + 1);
    LuaManager::BudgetedCall(L, 2, 0);
}

template <typename T>
void Table<T>::SetTableValue(int index, T value, bool postToPage, bool callScript)
{
    const auto current = GetValues();
    if (index < 0 || index >= static_cast<int>(current->size()) || (*current)[static_cast<size_t>(index)] == value)
        return;
    auto next = std::make_shared<Values>(*current);
    (*next)[static_cast<size_t>(index)] = value;
    values.Set(std::move(next));
    if (postToPage && GetOwner() != nullptr)
        PostUpdate(UpdateKind::Value, index);
    if (callScript)
        CallChangedAt(index);
}

template <typename T>
T Table<T>::GetTableValue(int index) const noexcept
{
    const auto current = GetValues();
    return index >= 0 && index < static_cast<int>(current->size()) ? (*current)[static_cast<size_t>(index)]
                                                                     : GetDefault();
}

template <typename T>
void Table<T>::SetLength(int length)
{
    auto next = std::make_shared<Values>(*GetValues());
    next->resize(static_cast<size_t>(std::max(length, 0)), GetDefault());
    values.Set(std::move(next));
    RequestRefresh();
}

template <typename T>
void Table<T>::SetDefault(T value)
{
    defaultValue.store(Clamp(value), std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void Table<T>::SetRange(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        if (std::isnan(a))
            a = b;
        if (std::isnan(b))
            b = a;
    }
    minimum.store(std::min(a, b), std::memory_order_relaxed);
    maximum.store(std::max(a, b), std::memory_order_relaxed);
    defaultValue.store(Clamp(GetDefault()), std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void Table<T>::SetShowPopupDisplay(bool show)
{
    popup.store(show, std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void Table<T>::SetDrawInnerEdge(bool draw)
{
    innerEdge.store(draw, std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void Table<T>::SetFillStyle(const String& style)
{
    const std::string head = std::string(style.CStr(), style.GetLength()).substr(0, 5);
    if (head == "gloss")
        fillStyle.store(0, std::memory_order_relaxed);
    else if (head == "solid")
        fillStyle.store(1, std::memory_order_relaxed);
    else
        throw std::runtime_error("not a valid fillStyle: 'gloss' or 'solid'");
    RequestRefresh();
}

template <typename T>
std::shared_ptr<WidgetWrapper> Table<T>::CreateView(EngineProxy&, const String&)
{
    auto view = MakeView<TableView>(GetCaption(), *this);
    TableEditor& editor = view->GetEditor();
    editor.setRange(GetMin(), GetMax(), std::is_integral_v<T>, GetDefault());
    const auto current = GetValues();
    editor.setNumValues(static_cast<int>(current->size()));
    editor.setPopupDisplayEnabled(GetShowPopupDisplay());
    for (size_t i = 0; i < current->size(); ++i)
        editor.setValue(static_cast<int>(i), false, (*current)[i]);
    return view;
}

template <typename T>
void Table<T>::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    auto* table = dynamic_cast<TableView*>(&view);
    if (table == nullptr || record.kind != UpdateKind::Refresh)
        return;
    TableEditor& editor = table->GetEditor();
    const auto current = GetValues();
    editor.setNumValues(static_cast<int>(current->size()));
    editor.setRange(GetMin(), GetMax(), std::is_integral_v<T>, GetDefault());
    for (size_t i = 0; i < current->size(); ++i)
        editor.setValue(static_cast<int>(i), false, (*current)[i]);
    editor.setPopupDisplayEnabled(GetShowPopupDisplay());
    editor.getProperties().set("fillStyle", GetFillStyle());
    editor.getProperties().set("drawInnerEdge", GetDrawInnerEdge());
    editor.repaint();
}

template <typename T>
void Table<T>::ApplyValueToView(const UpdateRecord& record, WidgetWrapper& view)
{
    if (auto* table = dynamic_cast<TableView*>(&view))
        table->GetEditor().setValue(record.value, false, GetTableValue(record.value));
}

template <typename T>
void Table<T>::HandleViewAction(const ChangeRecord& record, WidgetWrapper& view)
{
    // The bar's value comes from the snapshot the view took on the message thread.
    const int index = record.value;
    if (auto* table = dynamic_cast<TableView*>(&view))
        if (const auto edited = table->GetEditedValues(); edited != nullptr && index >= 0
                                                           && index < static_cast<int>(edited->size()))
            SetTableValue(index, static_cast<T>((*edited)[static_cast<size_t>(index)]), false, false);
    CallChangedAt(index);
}

template <typename T>
void Table<T>::SaveState(tinyxml2::XMLElement& node)
{
    std::string text;
    for (const T value : *GetValues())
    {
        if (! text.empty())
            text += ' ';
        if constexpr (std::is_floating_point_v<T>)
            text += String::Number(static_cast<double>(value), 6, 'f').CStr();
        else
            text += std::to_string(value);
    }
    node.SetAttribute(ParamWidget::MakeParameterName(GetName()).CStr(), text.c_str());
}

template <typename T>
void Table<T>::LoadState(const tinyxml2::XMLElement& node)
{
    const char* attribute = node.Attribute(ParamWidget::MakeParameterName(GetName()).CStr());
    if (attribute != nullptr && *attribute != 0)
    {
        const std::vector<String> parts = String(attribute).Split(' ');
        const int count = std::min(GetLength(), static_cast<int>(parts.size()));
        for (int i = 0; i < count; ++i)
        {
            bool ok = false;
            T value {};
            if constexpr (std::is_floating_point_v<T>)
                value = parts[static_cast<size_t>(i)].ToFloat(&ok);
            else
                value = parts[static_cast<size_t>(i)].ToInt(&ok);
            if (! ok)
                break;
            auto next = std::make_shared<Values>(*GetValues());
            (*next)[static_cast<size_t>(i)] = value;
            values.Set(std::move(next));
            CallChangedAt(i);
        }
    }
    RequestRefresh();
}

template <typename T>
void Table<T>::PushToLua(lua_State* L)
{
    lua::Stack<Table<T>*>::Push(L, this);
}

template class Table<float>;
template class Table<int>;

namespace
{
template <typename T>
Table<T>* MakeTable(lua_State* L, String name, unsigned length, T value, T minimum, T maximum)
{
    return AdoptWidget(L, std::make_shared<Table<T>>(name, length, value, minimum, maximum));
}

template <typename T> void SetValue2(Table<T>& t, int index, T v) { t.SetTableValue(index - 1, v, true, true); }
template <typename T> void SetValue3(Table<T>& t, int index, T v, bool notify)
{
    t.SetTableValue(index - 1, v, true, notify);
}
template <typename T> T GetValue(Table<T>& t, int index) { return t.GetTableValue(index - 1); }
template <typename T> int Length(Table<T>& t) { return t.GetLength(); }
template <typename T> void SetLength(Table<T>& t, int n) { t.SetLength(n); }
template <typename T> T Min(Table<T>& t) { return t.GetMin(); }
template <typename T> T Max(Table<T>& t) { return t.GetMax(); }
template <typename T> T Default(Table<T>& t) { return t.GetDefault(); }
template <typename T> void SetDefault(Table<T>& t, T v) { t.SetDefault(v); }
template <typename T> void SetRange(Table<T>& t, T a, T b) { t.SetRange(a, b); }
template <typename T> bool Popup(Table<T>& t) { return t.GetShowPopupDisplay(); }
template <typename T> void SetPopup(Table<T>& t, bool b) { t.SetShowPopupDisplay(b); }
template <typename T> bool Edge(Table<T>& t) { return t.GetDrawInnerEdge(); }
template <typename T> void SetEdge(Table<T>& t, bool b) { t.SetDrawInnerEdge(b); }
template <typename T> String Fill(Table<T>& t) { return t.GetFillStyle() == 1 ? "solid" : "gloss"; }
template <typename T> void SetFill(Table<T>& t, String s) { t.SetFillStyle(s); }
template <typename T, std::int32_t Id> String GetColourOf(Table<T>& t) { return t.GetColour(Id); }
template <typename T, std::int32_t Id> void SetColourOf(Table<T>& t, String c) { t.SetColour(Id, c); }

template <typename T>
void RegisterTable(lua_State* L, const char* className, const char* factory)
{
    using W = Table<T>;
    lua::Class<W, Widget>(L, className)
        .Def("setValue", &SetValue2<T>)
        .Def("setValue", &SetValue3<T>)
        .Def("getValue", &GetValue<T>)
        .Def("setRange", &SetRange<T>)
        .Property("length", &Length<T>, &SetLength<T>)
        .Property("min", &Min<T>)
        .Property("max", &Max<T>)
        .Property("default", &Default<T>, &SetDefault<T>)
        .Property("showPopupDisplay", &Popup<T>, &SetPopup<T>)
        .Property("drawInnerEdge", &Edge<T>, &SetEdge<T>)
        .Property("fillStyle", &Fill<T>, &SetFill<T>)
        .Property("backgroundColour", &GetColourOf<T, W::kBackgroundColourId>, &SetColourOf<T, W::kBackgroundColourId>)
        .Property("sliderColour", &GetColourOf<T, W::kSliderColourId>, &SetColourOf<T, W::kSliderColourId>)
        .Commit();
    lua::DefGlobal(L, factory, &MakeTable<T>);
}
} // namespace

void RegisterTables(lua_State* L)
{
    RegisterTable<float>(L, "FloatTable", "_FloatTable");
    RegisterTable<int>(L, "IntTable", "_IntTable");
}

} // namespace qel::ScriptUI
