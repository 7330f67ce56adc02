#pragma once

#include <lua.hpp>

#include "scriptui/ItemWidget.h"
#include "scriptui/SharedProperty.h"

namespace qel::ScriptUI
{

/** A button stepping through named states (Lua "MultiStateButton"), 110 x 45 with its name
    label, over an integer parameter whose values 1..n are the states. Text "white" on
    "darkgrey" at creation; a strip image (one frame per state) may replace the drawing. */
class MultiStateButton : public ItemWidget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x1000100;
    static constexpr std::int32_t kTextColourId = 0x1000102;

    MultiStateButton(const String& name, std::vector<String> items, int requested);

    [[nodiscard]] String GetBackgroundImage() const noexcept { return backgroundImage.Get(); }
    void SetBackgroundImage(const String& path);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> backgroundImage;
};

/** "MultiStateButton" and "_MultiStateButton". */
void RegisterMultiStateButtons(lua_State* L);

} // namespace qel::ScriptUI
