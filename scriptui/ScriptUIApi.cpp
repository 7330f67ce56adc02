/*
 * Binds the widget classes to a Lua state: properties, constants, factory functions and the main
 * panel global. RegisterScriptUIAPI drives it all, registering base classes before the classes
 * that name them as bases, then storing the manager in the registry, where FindWidgetManager reads
 * it back. Small free functions adapt the properties to the widgets' getters and setters; table
 * values are read through ReadIntTable, and numbers become ints through ToInt. Panel gets its own
 * index and newindex handlers so that scripts can keep extra fields on a panel beside the bound
 * members.
 */
#include "scriptui/ScriptUIApi.h"

#include <stdexcept>
#include <type_traits>

#include "engine/parameters/ParameterUnit.h"
#include "scriptui/LuaStack.h"
#include "scriptui/Panel.h"
#include "scriptui/ParamWidget.h"
#include "scriptui/ValueWidget.h"
#include "scriptui/Viewport.h"

namespace qel::ScriptUI
{

// Reads entries 1 to count of the table at index. The caller must have checked that it is a table,
// as CheckTable does, and count must fit IntTable's values. A missing or non-number entry, numeric
// strings included, throws CastFailed; entries beyond count are ignored, so {10, 20, 30} read with
// count 2 gives 10 and 20.
IntTable ReadIntTable(lua_State* L, int index, int count)
{
    IntTable table;
    table.count = count;
    for (int i = 0; i < count; ++i)
    {
        lua_rawgeti(L, index, i + 1);
        const bool number = lua_type(L, -1) == LUA_TNUMBER;
        const lua_Number n = number ? lua_tonumber(L, -1) : 0.0;
        // Popped before the check below, so the throw leaves the Lua stack as deep as it was on
        // entry; the number has already been copied to n.
        lua_pop(L, 1);
        if (! number)
            throw lua::CastFailed();
        table.values[static_cast<std::size_t>(i)] = ToInt(n);
    }
    return table;
}

// Collects strings from entry 1 up to the first entry that is not a string: {"a", "b", 3, "c"}
// gives "a" and "b". A value that is not a table gives an empty list rather than an error.
std::vector<String> ReadStringList(lua_State* L, int index)
{
    std::vector<String> items;
    if (! lua_istable(L, index))
        return items;
    for (int i = 1;; ++i)
    {
        lua_rawgeti(L, index, i);
        // The exact type is tested because lua_tolstring would also accept a number, converting
        // the stack value to a string.
        if (lua_type(L, -1) != LUA_TSTRING)
        {
            lua_pop(L, 1);
            break;
        }
        std::size_t n = 0;
        const char* text = lua_tolstring(L, -1, &n);
        items.emplace_back(std::string(text, n));
        lua_pop(L, 1);
    }
    return items;
}

namespace
{

constexpr const char* kManagerKey = "__WidgetManager";
constexpr const char* kSetSizeNeedsTable = "Widget setSize expects a table";

// Tags of the enumeration classes (they have no instances).
struct MapperEnum
{
};
struct RectanglePlacementEnum
{
};
struct UnitEnum
{
};

IntTable CheckTable(lua::Value value, int count)
{
    if (! lua_istable(value.state, value.index))
        throw std::runtime_error(kSetSizeNeedsTable);
    return ReadIntTable(value.state, value.index, count);
}

//==================================================================================================
// Widget.

namespace widget
{
String Name(Widget& w) { return w.GetName(); }
String DisplayName(Widget& w) { return w.GetDisplayName(); }
void SetDisplayName(Widget& w, String v) { w.SetDisplayName(v); }
String DisplayText(Widget& w) { return w.GetDisplayText(); }
void SetDisplayText(Widget& w, String v) { w.SetDisplayText(v); }
String Tooltip(Widget& w) { return w.GetTooltip(); }
void SetTooltip(Widget& w, String v) { w.SetTooltip(v); }
int X(Widget& w) { return w.GetX(); }
void SetX(Widget& w, lua_Number v) { w.SetX(ToInt(v)); }
int Y(Widget& w) { return w.GetY(); }
void SetY(Widget& w, lua_Number v) { w.SetY(ToInt(v)); }
int Width(Widget& w) { return w.GetWidth(); }
void SetWidth(Widget& w, lua_Number v) { w.SetWidth(ToInt(v)); }
int Height(Widget& w) { return w.GetHeight(); }
void SetHeight(Widget& w, lua_Number v) { w.SetHeight(ToInt(v)); }
IntTable Size(Widget& w) { return { { w.GetWidth(), w.GetHeight() }, 2 }; }
void SetSize(Widget& w, lua::Value v)
{
    // All entries are read before the widget is touched, so a table with a bad entry leaves the
    // size as it was. SetPosition and SetBounds work the same way.
    const IntTable t = CheckTable(v, 2);
    w.SetSize(t.values[0], t.values[1]);
}
IntTable Position(Widget& w) { return { { w.GetX(), w.GetY() }, 2 }; }
void SetPosition(Widget& w, lua::Value v)
{
    const IntTable t = CheckTable(v, 2);
    w.SetPosition(t.values[0], t.values[1]);
}
IntTable Bounds(Widget& w) { return { { w.GetX(), w.GetY(), w.GetWidth(), w.GetHeight() }, 4 }; }
void SetBounds(Widget& w, lua::Value v)
{
    const IntTable t = CheckTable(v, 4);
    w.SetBounds(t.values[0], t.values[1], t.values[2], t.values[3]);
}
float Alpha(Widget& w) { return w.GetAlpha(); }
void SetAlpha(Widget& w, float v) { w.SetAlpha(v); }
bool Enabled(Widget& w) { return w.IsEnabled(); }
void SetEnabled(Widget& w, bool v) { w.SetEnabled(v); }
bool ShowLabel(Widget& w) { return w.GetShowLabel(); }
void SetShowLabel(Widget& w, bool v) { w.SetShowLabel(v); }
bool Visible(Widget& w) { return w.IsVisible(); }
void SetVisible(Widget& w, bool v) { w.SetVisible(v); }
bool Persistent(Widget& w) { return w.IsPersistent(); }
void SetPersistent(Widget& w, bool v) { w.SetPersistent(v); }
bool Clicks(Widget& w) { return w.GetInterceptsMouseClicks(); }
void SetClicks(Widget& w, bool v) { w.SetInterceptsMouseClicks(v); }
// Hands out a pointer to the widget's own stored value, not a copy; SetChanged replaces that value
// with whatever lies at the argument's stack index.
StoredValue Changed(Widget& w) { return { &w.GetChanged() }; }
void SetChanged(Widget& w, lua::Value v) { w.GetChanged().Assign(v.state, v.index); }
} // namespace widget

// Some names share accessors: w and width, h and height, pos and position, so both spellings reach
// the same state and must be changed together. The name property is given a getter only.
void RegisterWidget(lua_State* L)
{
    using namespace widget;
    lua::Class<Widget>(L, "Widget")
        .Property("name", &Name)
        .Property("displayName", &DisplayName, &SetDisplayName)
        .Property("displayText", &DisplayText, &SetDisplayText)
        .Property("tooltip", &Tooltip, &SetTooltip)
        .Property("x", &X, &SetX)
        .Property("y", &Y, &SetY)
        .Property("width", &Width, &SetWidth)
        .Property("w", &Width, &SetWidth)
        .Property("height", &Height, &SetHeight)
        .Property("h", &Height, &SetHeight)
        .Property("size", &Size, &SetSize)
        .Property("position", &Position, &SetPosition)
        .Property("pos", &Position, &SetPosition)
        .Property("bounds", &Bounds, &SetBounds)
        .Property("alpha", &Alpha, &SetAlpha)
        .Property("enabled", &Enabled, &SetEnabled)
        .Property("showLabel", &ShowLabel, &SetShowLabel)
        .Property("visible", &Visible, &SetVisible)
        .Property("persistent", &Persistent, &SetPersistent)
        .Property("interceptsMouseClicks", &Clicks, &SetClicks)
        .Property("changed", &Changed, &SetChanged)
        .Commit();
}

//==================================================================================================
// Enumerations, the manager and ParamWidget.

void RegisterEnumerations(lua_State* L)
{
    // Registered without members, only to give the manager a class: RegisterScriptUIAPI pushes the
    // manager as this type and FindWidgetManager casts it back.
    lua::Class<WidgetManager>(L, "WidgetManager").Commit();

    lua::Class<MapperEnum> mapper(L, "Mapper");
    const std::pair<const char*, int> mappers[] = {
        { "Linear", Mapper::Linear },         { "Exponential", Mapper::Exponential }, { "QuinticRoot", Mapper::QuinticRoot },
        { "QuarticRoot", Mapper::QuarticRoot }, { "CubeRoot", Mapper::CubeRoot },     { "SquareRoot", Mapper::SquareRoot },
        { "Quadratic", Mapper::Quadratic },   { "Cubic", Mapper::Cubic },             { "Quartic", Mapper::Quartic },
        { "Quintic", Mapper::Quintic },
    };
    for (const auto& [name, value] : mappers)
        mapper.Constant(name, value);
    mapper.Commit();

    lua::Class<RectanglePlacementEnum> placement(L, "RectanglePlacement");
    // The values are bit flags that a script can add up: Centred is 4 + 32 = 36, DoNotResize is
    // 256 + 512 = 768, and the SVG widget's default of 292 is OnlyReduceInSize plus Centred, 256 +
    // 36.
    const std::pair<const char*, int> placements[] = {
        { "Left", 1 },          { "Right", 2 },           { "HorizontallyCentred", 4 }, { "Top", 8 },
        { "Bottom", 16 },       { "VerticallyCentred", 32 }, { "StretchToFit", 64 },    { "FillDestination", 128 },
        { "OnlyReduceInSize", 256 }, { "OnlyIncreaseInSize", 512 }, { "DoNotResize", 768 }, { "Centred", 36 },
    };
    for (const auto& [name, value] : placements)
        placement.Constant(name, value);
    placement.Commit();

    lua::Class<UnitEnum> unit(L, "Unit");
    const std::pair<const char*, int> units[] = {
        { "Generic", 0 },   { "Percent", 1 },      { "PercentNormalized", 2 }, { "Seconds", 3 }, { "MilliSeconds", 5 },
        { "Hertz", 7 },     { "Decibels", 9 },     { "QelFilter", 10 },        { "LinearGain", 11 }, { "Pan", 12 },
        { "Megabyte", 13 }, { "SemiTones", 14 },   { "Cents", 15 },            { "MidiKey", 16 },
    };
    for (const auto& [name, value] : units)
        unit.Constant(name, value);
    unit.Commit();
}

namespace paramwidget
{
double ParamId(ParamWidget& w) { return static_cast<double>(w.GetParamId()); }
bool Exported(ParamWidget& w) { return w.IsExported(); }
void SetExported(ParamWidget& w, bool v) { w.SetExported(v); }
int GetMapper(ParamWidget& w) { return w.GetMapper(); }
void SetMapper(ParamWidget& w, lua_Number v) { w.SetMapper(ToInt(v)); }
int GetUnit(ParamWidget& w) { return w.GetUnit(); }
void SetUnit(ParamWidget& w, lua_Number v) { w.SetUnit(ToInt(v)); }
} // namespace paramwidget

void RegisterParamWidget(lua_State* L)
{
    using namespace paramwidget;
    lua::Class<ParamWidget, Widget>(L, "ParamWidget")
        .Property("paramId", &ParamId)
        .Property("exported", &Exported, &SetExported)
        .Property("mapper", &GetMapper, &SetMapper)
        .Property("unit", &GetUnit, &SetUnit)
        .Commit();
}

//==================================================================================================
// Value widgets.

// Integers arrive as Lua numbers and are truncated toward zero (saturated, so no conversion is
// undefined).
template <typename T>
struct ValueAccess
{
    using W = ValueWidget<T>;
    using In = std::conditional_t<std::is_same_v<T, int>, lua_Number, T>;
    static T From(In v) noexcept
    {
        if constexpr (std::is_same_v<T, int>)
            return ToInt(v);
        else
            return v;
    }
    static T Value(W& w) { return w.GetValue(); }
    static void SetValue(W& w, In v) { w.SetValue(From(v)); }
    static void SetValueNotify(W& w, In v, bool notify) { w.SetValue(From(v), notify); }
    static T Default(W& w) { return w.GetDefault(); }
    static void SetDefault(W& w, In v) { w.SetDefault(From(v)); }
    static T Min(W& w) { return w.GetMin(); }
    static T Max(W& w) { return w.GetMax(); }
    static void SetRange(W& w, In a, In b) { w.SetRange(From(a), From(b)); }
    static bool Popup(W& w) { return w.GetShowPopupDisplay(); }
    static void SetPopup(W& w, bool v) { w.SetShowPopupDisplay(v); }
};

// Here setValue is defined twice, with one and with two arguments, so a script can pass the notify
// flag or leave it out. The min and max properties have getters only; the two limits are set
// together through setRange.
template <typename T>
void RegisterValueWidget(lua_State* L, const char* name)
{
    using A = ValueAccess<T>;
    lua::Class<ValueWidget<T>, ParamWidget>(L, name)
        .Property("value", &A::Value, &A::SetValue)
        .Property("default", &A::Default, &A::SetDefault)
        .Property("min", &A::Min)
        .Property("max", &A::Max)
        .Property("showPopupDisplay", &A::Popup, &A::SetPopup)
        .Def("setValue", &A::SetValue)
        .Def("setValue", &A::SetValueNotify)
        .Def("setRange", &A::SetRange)
        .Commit();
}

//==================================================================================================
// Panel and Viewport.

// Panels also keep fields a script stores on them (the factory methods the script framework
// installs on every panel); the class's own members come first.
int PanelIndex(lua_State* L) noexcept
{
    // HolderIndex is called with copies of both arguments, which keeps the originals at 1 and 2
    // for the fallback below. Only a nil result reaches the script fields, so a member whose value
    // is nil falls through as well.
    lua_pushcfunction(L, &lua::detail::HolderIndex);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    if (! lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    const lua::Holder* holder = lua::ToHolder(L, 1);
    auto* panel = holder != nullptr ? static_cast<Panel*>(lua::CastHolder(L, *holder, &lua::ClassId<Panel>::tag)) : nullptr;
    // A panel on which nothing was stored has no field table yet; the read then gives nil, as a
    // missing key in a plain table does.
    if (panel == nullptr || ! panel->GetScriptFields().IsSet())
    {
        lua_pushnil(L);
        return 1;
    }
    panel->GetScriptFields().Push(L);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    return 1;
}

int PanelNewIndex(lua_State* L) noexcept
{
    // The getters are searched too so that a property without a setter, such as name, counts as a
    // member and goes to HolderNewIndex instead of becoming a script field hidden behind that
    // member. The second search runs only if the first fails, so there is at most one found value
    // to pop.
    const bool member = lua::detail::PushChainMember(L, "__setters") || lua::detail::PushChainMember(L, "__getters");
    const lua::Holder* holder = lua::ToHolder(L, 1);
    auto* panel = holder != nullptr ? static_cast<Panel*>(lua::CastHolder(L, *holder, &lua::ClassId<Panel>::tag)) : nullptr;
    if (member || panel == nullptr || lua_type(L, 2) != LUA_TSTRING)
    {
        if (member)
            lua_pop(L, 1);
        lua_settop(L, 3);
        return lua::detail::HolderNewIndex(L);
    }
    LuaReference& fields = panel->GetScriptFields();
    // The field table is made on the first store, so panels without script fields carry none.
    // Assign keeps a reference to it, which is why the stack copy can be popped at once.
    if (! fields.IsSet())
    {
        lua_newtable(L);
        fields.Assign(L, -1);
        lua_pop(L, 1);
    }
    fields.Push(L);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    return 0;
}

// Backs "container + child" in Lua: a Panel adds the child, while a Viewport takes it as its
// content. The operator is used for its effect, as returning no results makes the expression
// itself nil. The work runs inside Guarded because no exception may leave a noexcept function.
template <typename Container>
int AddMetamethod(lua_State* L) noexcept
{
    return lua::detail::Guarded(L, [L]() -> int {
        Container& container = lua::Stack<Container&>::Get(L, 1);
        Widget& child = lua::Stack<Widget&>::Get(L, 2);
        if constexpr (std::is_same_v<Container, Panel>)
            container.AddChild(child);
        else
            container.SetContent(child);
        return 0;
    });
}

namespace panel
{
String BackgroundImage(Panel& p) { return p.GetBackgroundImage(); }
void SetBackgroundImage(Panel& p, String v) { p.SetBackgroundImage(v); }
String BackgroundColour(Panel& p) { return p.GetColour(Panel::kBackgroundColourId); }
void SetBackgroundColour(Panel& p, String v) { p.SetColour(Panel::kBackgroundColourId, v); }
Panel* NewPanel(lua_State* L, String name) { return AdoptWidget(L, std::make_shared<Panel>(name)); }
} // namespace panel

namespace viewport
{
// The colour id is a template argument because a bound accessor receives only the widget and the
// value, so each id needs a function of its own.
template <std::int32_t Id>
String Colour(Viewport& v)
{
    return v.GetColour(Id);
}
template <std::int32_t Id>
void SetColour(Viewport& v, String text)
{
    v.SetColour(Id, text);
}
Viewport* NewViewport(lua_State* L, String name) { return AdoptWidget(L, std::make_shared<Viewport>(name)); }
} // namespace viewport

void RegisterPanels(lua_State* L)
{
    lua::Class<Panel, Widget>(L, "Panel")
        .Property("backgroundImage", &panel::BackgroundImage, &panel::SetBackgroundImage)
        .Property("backgroundColour", &panel::BackgroundColour, &panel::SetBackgroundColour)
        .Commit();
    // Done after Commit so that these handlers are the ones left in the metatable. PanelIndex and
    // PanelNewIndex belong together: without the first, fields stored by the second could not be
    // read back.
    PushClassMetatable<Panel>(L);
    lua_pushcfunction(L, &AddMetamethod<Panel>);
    lua_setfield(L, -2, "__add");
    lua_pushcfunction(L, &PanelIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &PanelNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);

    using namespace viewport;
    lua::Class<Viewport, Widget>(L, "Viewport")
        .Property("scrollBarThumbColour", &Colour<Viewport::kScrollBarThumbColourId>,
                  &SetColour<Viewport::kScrollBarThumbColourId>)
        .Property("scrollBarBackgroundColour", &Colour<Viewport::kScrollBarBackgroundColourId>,
                  &SetColour<Viewport::kScrollBarBackgroundColourId>)
        .Property("scrollBarTrackColour", &Colour<Viewport::kScrollBarTrackColourId>,
                  &SetColour<Viewport::kScrollBarTrackColourId>)
        .Commit();
    PushClassMetatable<Viewport>(L);
    lua_pushcfunction(L, &AddMetamethod<Viewport>);
    lua_setfield(L, -2, "__add");
    lua_pop(L, 1);
}

void RegisterPanelFactories(lua_State* L)
{
    lua::DefGlobal(L, "_Panel", &panel::NewPanel);
    lua::DefGlobal(L, "_Viewport", &viewport::NewViewport);
}

} // namespace

// Returns null if the registry slot holds no holder, or one that does not cast to WidgetManager.
// The pointer stays usable after the pop, as it refers to the manager itself and not to the stack
// slot.
WidgetManager* FindWidgetManager(lua_State* L) noexcept
{
    lua_getfield(L, LUA_REGISTRYINDEX, kManagerKey);
    WidgetManager* manager = nullptr;
    if (const lua::Holder* holder = lua::ToHolder(L, -1))
        manager = static_cast<WidgetManager*>(lua::CastHolder(L, *holder, &lua::ClassId<WidgetManager>::tag));
    lua_pop(L, 1);
    return manager;
}

void RegisterScriptUIAPI(lua_State* L, WidgetManager& manager, std::span<const WidgetKindRegistration> kinds)
{
    RegisterWidget(L);
    RegisterEnumerations(L);
    RegisterParamWidget(L);
    RegisterValueWidget<float>(L, "ValueWidgetFloat");
    RegisterValueWidget<int>(L, "ValueWidgetInt");
    RegisterValueWidget<bool>(L, "ValueWidgetBool");
    // The kinds run after Widget, ParamWidget and the value widget classes, which they can name as
    // bases, but before Panel and Viewport.
    for (const WidgetKindRegistration registerKinds : kinds)
        registerKinds(L);
    RegisterPanels(L);
    RegisterPanelFactories(L);

    // The manager is pushed by address, so it must outlive the state's use of it.
    lua::Stack<WidgetManager*>::Push(L, &manager);
    lua_setfield(L, LUA_REGISTRYINDEX, kManagerKey);
    // Follows RegisterPanels because pushing the main panel needs the Panel class to be
    // registered.
    manager.GetMainPanel().PushToLua(L);
    lua_setglobal(L, "__mainPanel");
}

} // namespace qel::ScriptUI
