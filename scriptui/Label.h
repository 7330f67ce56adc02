#pragma once

#include <atomic>

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A line of text on the script page (Lua "Label"), 110 x 20 without a name label, optionally
    editable; an edit comes back to the script through "changed". The text keeps at most 1,023
    bytes, cut at a whole UTF-8 character. */
class Label : public Widget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x1000280;
    static constexpr std::int32_t kTextColourId = 0x1000281;
    static constexpr std::int32_t kBackgroundWhenEditingColourId = 0x1000283;
    static constexpr std::int32_t kTextWhenEditingColourId = 0x1000284;

    explicit Label(const String& name);

    [[nodiscard]] String GetText() const noexcept { return text.Get(); }
    /** Stores the (cut) text and posts it to the view (update kind 1); no refresh. */
    void SetText(const String& value);

    [[nodiscard]] String GetAlign() const noexcept { return align.Get(); }
    void SetAlign(const String& value);
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    void SetFontSize(float value);
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }
    void SetFont(const String& value);
    [[nodiscard]] bool IsEditable() const noexcept { return editable.load(std::memory_order_relaxed); }
    void SetEditable(bool value);
    [[nodiscard]] float GetMinimumHorizontalScale() const noexcept { return minimumScale.load(std::memory_order_relaxed); }
    void SetMinimumHorizontalScale(float value);

    /** The toolkit justification of an alignment name; anything unknown is centred-left. */
    [[nodiscard]] static juce::Justification JustificationOf(const String& align);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void ApplyValueToView(const UpdateRecord& record, WidgetWrapper& view) override;
    void HandleViewAction(const ChangeRecord& record, WidgetWrapper& view) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> text;
    SharedProperty<String> align;
    std::atomic<float> fontSize { 14.0f };
    SharedProperty<String> font;
    std::atomic<bool> editable { false };
    std::atomic<float> minimumScale { 0.0f };
};

/** "Label" and "_Label". */
void RegisterLabels(lua_State* L);

} // namespace qel::ScriptUI
