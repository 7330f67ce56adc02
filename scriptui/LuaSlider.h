#pragma once

#include <atomic>
#include <optional>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** A linear control over one processor parameter (Lua "FloatSlider" and "IntSlider"): 110 x 45
    horizontal or 55 x 95 vertical, fixed at creation. Images may replace the drawing: a film
    strip (only once setStripImage gave a frame count), else a handle and a background. */
template <typename T>
class LuaSlider : public ValueWidget<T>
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x1001200;
    static constexpr std::int32_t kThumbColourId = 0x1001300;
    static constexpr std::int32_t kFillColourId = 0x1001800;
    static constexpr std::int32_t kTrackColourId = 0x1001310;

    LuaSlider(const String& name, T value, T minimum, T maximum, bool vertical);

    [[nodiscard]] bool IsHorizontal() const noexcept { return horizontal; }
    [[nodiscard]] String GetBackgroundImage() const noexcept { return backgroundImage.Get(); }
    void SetBackgroundImage(const String& path);
    [[nodiscard]] String GetHandleImage() const noexcept { return handleImage.Get(); }
    void SetHandleImage(const String& path);
    [[nodiscard]] String GetStripImage() const noexcept { return stripImage.Get(); }
    /** setStripImage(path, frames): a negative count becomes 0. */
    void SetStripImage(const String& path, int frames);
    [[nodiscard]] std::optional<int> GetStripFrames() const noexcept;

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { this->CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    const bool horizontal;
    SharedProperty<String> handleImage;
    SharedProperty<String> backgroundImage;
    SharedProperty<String> stripImage;
    std::atomic<int> stripFrames { -1 }; // -1: absent
};

extern template class LuaSlider<float>;
extern template class LuaSlider<int>;

/** "FloatSlider", "IntSlider", "_FloatSlider" and "_IntSlider". */
void RegisterSliders(lua_State* L);

} // namespace qel::ScriptUI
