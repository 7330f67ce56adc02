#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A bitmap from the script's resources (Lua "Image"), fitted into the widget with a rectangle
    placement (default 292: centred, only reduced). Without a name label; 0 x 0 until an image
    sizes it. The widget follows the size of the first image that loads until any size change.

    Images are found and loaded on the message thread only; the size an image gives travels back
    to the script thread as a change record, so the page never writes the model. */
class Image : public Widget
{
public:
    static constexpr int kDefaultPlacement = 292;
    /** Change kind of the view's natural size (value: width << 16 | height). */
    static constexpr std::int32_t kNaturalSizeChange = 20;

    explicit Image(const String& name);

    [[nodiscard]] String GetImage() const noexcept { return image.Get(); }
    /** Stores and refreshes only when the path differs. */
    void SetImage(const String& path);
    [[nodiscard]] int GetPlacement() const noexcept { return placement.load(std::memory_order_relaxed); }
    /** Stores and refreshes only when the flags differ. */
    void SetPlacement(int flags);
    [[nodiscard]] bool SizeFollowsImage() const noexcept { return followImage.load(std::memory_order_relaxed); }

    void OnSizeChanged() override;
    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void HandleViewEvent(const ChangeRecord& record, WidgetWrapper& view) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    void ShowImage(WidgetWrapper& view);

    SharedProperty<String> image;
    std::atomic<bool> followImage { true };
    std::atomic<int> placement { kDefaultPlacement };
};

/** "Image" and "_Image". */
void RegisterImages(lua_State* L);

} // namespace qel::ScriptUI
