#pragma once

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A two-dimensional pad over two existing parameters of the processor, named by the script
    (Lua "XY"). Without a name label; 0 x 0 until the script sizes it. The names are resolved when
    the page builds the view. */
class XY : public Widget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x20021000;
    static constexpr std::int32_t kHandleColourId = 0x20021001;

    XY(const String& name, const String& paramX, const String& paramY);

    [[nodiscard]] String GetParamX() const noexcept { return paramX.Get(); }
    [[nodiscard]] String GetParamY() const noexcept { return paramY.Get(); }
    [[nodiscard]] String GetHandleImage() const noexcept { return handleImage.Get(); }
    /** Each: stores and refreshes only when the text differs. */
    void SetParamX(const String& name);
    void SetParamY(const String& name);
    void SetHandleImage(const String& path);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> paramX;
    SharedProperty<String> paramY;
    SharedProperty<String> handleImage;
};

/** "XY" and "_XY". */
void RegisterXYs(lua_State* L);

} // namespace qel::ScriptUI
