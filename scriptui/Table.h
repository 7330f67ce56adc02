#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** An array of numbers the script shows as bars the user draws over (Lua "FloatTable" and
    "IntTable"), 230 x 45 without a name label. Owns no parameter: the values live here, travel
    to the view by index (update kind 1) and back by change records, and are saved as one
    attribute of "ScriptData". The values are an immutable array replaced on every change, so
    the page never reads one while the script resizes it. */
template <typename T>
class Table : public Widget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x20015000;
    static constexpr std::int32_t kSliderColourId = 0x20015001;
    using Values = std::vector<T>;

    Table(const String& name, unsigned length, T defaultValue, T minimum, T maximum);

    /** 0-based; nothing out of range or when equal. Posts the index to the page with
        postToPage and calls "changed" (widget, index + 1) with callScript. */
    void SetTableValue(int index, T value, bool postToPage, bool callScript);
    /** 0-based; the default out of range. */
    [[nodiscard]] T GetTableValue(int index) const noexcept;
    [[nodiscard]] std::shared_ptr<const Values> GetValues() const noexcept { return values.Get(); }
    [[nodiscard]] int GetLength() const noexcept { return static_cast<int>(GetValues()->size()); }
    /** New entries take the current default. */
    void SetLength(int length);

    [[nodiscard]] T GetDefault() const noexcept { return defaultValue.load(std::memory_order_relaxed); }
    void SetDefault(T value);
    [[nodiscard]] T GetMin() const noexcept { return minimum.load(std::memory_order_relaxed); }
    [[nodiscard]] T GetMax() const noexcept { return maximum.load(std::memory_order_relaxed); }
    void SetRange(T a, T b);

    [[nodiscard]] bool GetShowPopupDisplay() const noexcept { return popup.load(std::memory_order_relaxed); }
    void SetShowPopupDisplay(bool show);
    [[nodiscard]] bool GetDrawInnerEdge() const noexcept { return innerEdge.load(std::memory_order_relaxed); }
    void SetDrawInnerEdge(bool draw);
    [[nodiscard]] int GetFillStyle() const noexcept { return fillStyle.load(std::memory_order_relaxed); }
    /** "gloss..." gives 0, "solid..." 1 (first five characters); anything else throws
        "not a valid fillStyle: 'gloss' or 'solid'". */
    void SetFillStyle(const String& style);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void ApplyValueToView(const UpdateRecord& record, WidgetWrapper& view) override;
    void HandleViewAction(const ChangeRecord& record, WidgetWrapper& view) override;
    void SaveState(tinyxml2::XMLElement& node) override;
    void LoadState(const tinyxml2::XMLElement& node) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    [[nodiscard]] T Clamp(T value) const noexcept;
    void CallChangedAt(int index);

    SharedProperty<std::shared_ptr<const Values>> values;
    std::atomic<T> defaultValue;
    std::atomic<T> minimum;
    std::atomic<T> maximum;
    std::atomic<bool> popup { false };
    std::atomic<int> fillStyle { 0 };
    std::atomic<bool> innerEdge { true };
};

extern template class Table<float>;
extern template class Table<int>;

/** "FloatTable", "IntTable", "_FloatTable" and "_IntTable". */
void RegisterTables(lua_State* L);

} // namespace qel::ScriptUI
