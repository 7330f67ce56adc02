#pragma once

#include <atomic>
#include <type_traits>

#include "scriptui/ParamWidget.h"

namespace qel::ScriptUI
{

/** A parameter widget holding one value of type T (float, int or bool) with a default and a
    range; the value is the processor parameter's value.

    Clamping: a value below min becomes min, any other value not at most max becomes max (so a
    float NaN becomes max). Ranges are stored as given by the kinds' constructors; only SetRange
    sorts them. */
template <typename T>
class ValueWidget : public ParamWidget
{
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool>);

public:
    /** value and default := defaultValue; range [minimum, maximum] stored unchanged. */
    ValueWidget(const String& name, T defaultValue, T minimum, T maximum);

    [[nodiscard]] T GetValue() const noexcept { return value.load(std::memory_order_relaxed); }
    [[nodiscard]] T GetDefault() const noexcept { return defaultValue.load(std::memory_order_relaxed); }
    [[nodiscard]] T GetMin() const noexcept { return minimum.load(std::memory_order_relaxed); }
    [[nodiscard]] T GetMax() const noexcept { return maximum.load(std::memory_order_relaxed); }
    [[nodiscard]] bool GetShowPopupDisplay() const noexcept { return showPopupDisplay.load(std::memory_order_relaxed); }

    /** "value" from Lua and setValue(v): clamps; when it differs, stores, writes the processor
        parameter and calls NotifyChanged. */
    void SetValue(T v);

    /** setValue(v, notify): no clamping; when it differs, stores, writes the processor parameter
        and calls NotifyChanged only with notify. */
    void SetValue(T v, bool notify);

    /** "default": clamps, stores, refresh. */
    void SetDefault(T v);

    /** min := the smaller, max := the larger (a float NaN yields the other one); the default is
        clamped into it, the value is not; then OnMapperChanged and a refresh. */
    void SetRange(T a, T b);

    void SetShowPopupDisplay(bool show);

    /** The kinds call their "changed" function here. */
    virtual void NotifyChanged() {}

    [[nodiscard]] T Clamp(T v) const noexcept;

    // Widget / ParamWidget.
    void DeclareParameter() override;
    void OnMapperChanged() override;
    [[nodiscard]] double GetValueForParameter() const noexcept override;
    void SetValueFromParameter(double v) override;
    void PushToLua(lua_State* L) override;

protected:
    /** For kinds that change the range themselves (menus): min and max as given. */
    void StoreRange(T a, T b) noexcept;

private:
    void WriteToParameter(T v);

    std::atomic<T> defaultValue;
    std::atomic<T> value;
    std::atomic<T> minimum;
    std::atomic<T> maximum;
    std::atomic<bool> showPopupDisplay { true };
};

extern template class ValueWidget<float>;
extern template class ValueWidget<int>;
extern template class ValueWidget<bool>;

} // namespace qel::ScriptUI
