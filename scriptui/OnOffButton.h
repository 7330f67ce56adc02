#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/ButtonFace.h"
#include "scriptui/SharedProperty.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** A toggle over a Boolean processor parameter (Lua "OnOffButton"), 110 x 20 without a name
    label; a click toggles the parameter and the script's "changed" runs at the next block. Up to
    four state images may replace the text. The font is taken when the view is made. */
class OnOffButton : public ButtonFace<ValueWidget<bool>>
{
public:
    OnOffButton(const String& name, bool value);

    [[nodiscard]] String GetOverPressedImage() const noexcept { return overPressedImage.Get(); }
    void SetOverPressedImage(const String& path);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    void ApplyImages(WidgetWrapper& view) const;

    SharedProperty<String> overPressedImage;
};

/** "OnOffButton" and "_OnOffButton". */
void RegisterOnOffButtons(lua_State* L);

} // namespace qel::ScriptUI
