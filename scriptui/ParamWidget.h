#pragma once

#include <atomic>
#include <cstdint>

#include "script/ScriptWidgetManager.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** Curves a float widget's processor parameter may take (the Lua enumeration "Mapper"). */
namespace Mapper
{
enum Type : std::int32_t
{
    Linear = 0,
    Exponential = 1,
    QuinticRoot = 2,
    QuarticRoot = 3,
    CubeRoot = 4,
    SquareRoot = 5,
    Quadratic = 6,
    Cubic = 7,
    Quartic = 8,
    Quintic = 9,
};
inline constexpr std::int32_t kLast = Quintic;
} // namespace Mapper

/** The highest unit code a widget accepts (the Lua enumeration "Unit"). */
inline constexpr std::int32_t kLastUnitCode = 16;

/** A widget that owns one parameter of its script processor, so hosts, presets and engine views
    see it like any other parameter.

    The parameter is created when the manager adopts the widget (DeclareParameter) and removed by
    the widget's destructor when the processor still holds it: each widget owns its own
    registration, so reloading a script leaves the parameter registry as it was. */
class ParamWidget : public Widget
{
public:
    using Widget::Widget;
    ~ParamWidget() override;

    /** The processor parameter's name for a widget name: " ", "/", "<", ">" become "_", "(" and
        ")" become "_x0028_" and "_x0029_". */
    [[nodiscard]] static String MakeParameterName(const String& widgetName);

    [[nodiscard]] std::uint32_t GetParamId() const noexcept { return paramId.load(std::memory_order_acquire); }

    [[nodiscard]] bool IsExported() const noexcept { return exported.load(std::memory_order_relaxed); }
    void SetExported(bool value); // no comparison, no post

    [[nodiscard]] std::int32_t GetMapper() const noexcept { return mapper.load(std::memory_order_relaxed); }
    /** Throws "invalid mapper type" for a value outside 0..9 (nothing stored). */
    void SetMapper(std::int32_t value);

    [[nodiscard]] std::int32_t GetUnit() const noexcept { return unit.load(std::memory_order_relaxed); }
    /** Throws "invalid unit type" for a value outside 0..16 (nothing stored). */
    void SetUnit(std::int32_t value);

    virtual void OnMapperChanged() {}
    virtual void OnUnitChanged() {}
    virtual void OnExportedChanged() {}

    void OnDisplayNameChanged() override;

    //==============================================================================================
    // The processor's side (ScriptWidgetManager): the parameter's description and value.

    /** What the widget declared; null before its declaration. */
    [[nodiscard]] const ScriptWidgetParameter* GetDeclaredParameter() const noexcept
    {
        return GetParamId() != 0 ? &declared : nullptr;
    }

    /** The value as the processor reads it. Any thread, no allocation. */
    [[nodiscard]] virtual double GetValueForParameter() const noexcept = 0;

    /** A value set from outside the script (host, view, preset): stored when it differs, then the
        widget's change notification runs. Script thread; may throw lua::Error. */
    virtual void SetValueFromParameter(double value) = 0;

    void PushToLua(lua_State* L) override;

protected:
    /** Registers the processor parameter described by parameter (its name already checked) and
        records the id. Script thread; may throw. */
    void RegisterParameter(const ScriptWidgetParameter& parameter);

private:
    std::atomic<std::uint32_t> paramId { 0 };
    std::atomic<bool> exported { false };
    std::atomic<std::int32_t> mapper { Mapper::Linear };
    std::atomic<std::int32_t> unit { 0 };
    ScriptWidgetParameter declared;
};

} // namespace qel::ScriptUI
