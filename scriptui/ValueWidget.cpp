#include "scriptui/ValueWidget.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/String.h"
#include "script/LuaBinding.h"
#include "script/ScriptProcessor.h"
#include "scriptui/WidgetManager.h"

namespace qel::ScriptUI
{

namespace
{
template <typename T>
constexpr ScriptWidgetValueKind KindOf() noexcept
{
    if constexpr (std::is_same_v<T, bool>)
        return ScriptWidgetValueKind::Bool;
    else if constexpr (std::is_same_v<T, int>)
        return ScriptWidgetValueKind::Int;
    else
        return ScriptWidgetValueKind::Float;
}

[[noreturn]] void ThrowNamed(const char* text, const String& name)
{
    throw std::runtime_error(String(text).Arg(name).ToStdString());
}

constexpr const char* kExponentialRange = "Exponential Mapper range should be strictly positive";
} // namespace

template <typename T>
ValueWidget<T>::ValueWidget(const String& name, T initial, T low, T high)
    : ParamWidget(name), defaultValue(initial), value(initial), minimum(low), maximum(high)
{
}

template <typename T>
T ValueWidget<T>::Clamp(T v) const noexcept
{
    const T low = GetMin();
    const T high = GetMax();
    if (v < low)
        return low;
    if (! (v <= high))
        return high;
    return v;
}

template <typename T>
void ValueWidget<T>::SetValue(T v)
{
    v = Clamp(v);
    if (v == GetValue())
        return;
    value.store(v, std::memory_order_relaxed);
    WriteToParameter(v);
    NotifyChanged();
}

template <typename T>
void ValueWidget<T>::SetValue(T v, bool notify)
{
    if (v == GetValue())
        return;
    value.store(v, std::memory_order_relaxed);
    WriteToParameter(v);
    if (notify)
        NotifyChanged();
}

template <typename T>
void ValueWidget<T>::SetDefault(T v)
{
    defaultValue.store(Clamp(v), std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void ValueWidget<T>::StoreRange(T a, T b) noexcept
{
    minimum.store(a, std::memory_order_relaxed);
    maximum.store(b, std::memory_order_relaxed);
}

template <typename T>
void ValueWidget<T>::SetRange(T a, T b)
{
    if constexpr (std::is_same_v<T, float>)
    {
        if (std::isnan(a))
            a = b;
        if (std::isnan(b))
            b = a;
    }
    StoreRange(b < a ? b : a, b < a ? a : b);
    defaultValue.store(Clamp(GetDefault()), std::memory_order_relaxed);
    OnMapperChanged();
    RequestRefresh();
}

template <typename T>
void ValueWidget<T>::SetShowPopupDisplay(bool show)
{
    if (show == GetShowPopupDisplay())
        return;
    showPopupDisplay.store(show, std::memory_order_relaxed);
    RequestRefresh();
}

template <typename T>
void ValueWidget<T>::WriteToParameter(T v)
{
    WidgetManager* manager = GetOwner();
    const std::uint32_t id = GetParamId();
    if (manager == nullptr || id == 0)
        return;
    ScriptProcessor& processor = manager->GetProcessor();
    if constexpr (std::is_same_v<T, bool>)
        processor.SetBoolParameterDeferred(id, v, false);
    else if constexpr (std::is_same_v<T, int>)
        processor.SetIntParameterDeferred(id, v, false);
    else
        processor.SetFloatParameterDeferred(id, v, false);
}

template <typename T>
void ValueWidget<T>::DeclareParameter()
{
    WidgetManager* manager = GetOwner();
    if (manager == nullptr)
        return;
    const String parameterName = MakeParameterName(GetName());
    if (manager->GetProcessor().HasParameterNamed(parameterName))
        ThrowNamed("parameter '%1' already used", GetName());
    if constexpr (std::is_same_v<T, int>)
    {
        if (GetMapper() != Mapper::Linear)
            ThrowNamed("Cannot use mapper on Integer parameter '%1'", GetName());
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        if (GetMapper() != Mapper::Linear)
            ThrowNamed("Cannot use mapper on Bool parameter '%1'", GetName());
    }
    else
    {
        if (GetMapper() == Mapper::Exponential && GetMin() <= 0.0f)
            throw std::runtime_error(kExponentialRange);
    }
    ScriptWidgetParameter parameter;
    parameter.name = parameterName;
    parameter.kind = KindOf<T>();
    parameter.defaultValue = static_cast<double>(GetDefault());
    parameter.minimum = static_cast<double>(GetMin());
    parameter.maximum = static_cast<double>(GetMax());
    RegisterParameter(parameter);
}

template <typename T>
void ValueWidget<T>::OnMapperChanged()
{
    if constexpr (std::is_same_v<T, float>)
        if (GetMapper() == Mapper::Exponential && GetMin() <= 0.0f)
            throw std::runtime_error(kExponentialRange);
}

template <typename T>
double ValueWidget<T>::GetValueForParameter() const noexcept
{
    return static_cast<double>(GetValue());
}

template <typename T>
void ValueWidget<T>::SetValueFromParameter(double v)
{
    T next {};
    if constexpr (std::is_same_v<T, bool>)
        next = v != 0.0;
    else if constexpr (std::is_same_v<T, int>)
    {
        if (! std::isfinite(v))
            return;
        next = static_cast<int>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
    }
    else
    {
        if (std::isnan(v))
            return;
        next = static_cast<float>(v);
    }
    next = Clamp(next);
    if (next == GetValue())
        return;
    value.store(next, std::memory_order_relaxed);
    NotifyChanged();
}

template <typename T>
void ValueWidget<T>::PushToLua(lua_State* L)
{
    lua::Stack<ValueWidget<T>*>::Push(L, this);
}

template class ValueWidget<float>;
template class ValueWidget<int>;
template class ValueWidget<bool>;

} // namespace qel::ScriptUI
