#pragma once

#include <atomic>
#include <utility>

#include "foundation/String.h"
#include "scriptui/SharedProperty.h"

namespace qel::ScriptUI
{

/** What the script's buttons share of their face: the images of the normal, pressed and hovered
    states, whether a press rather than a release triggers them, and their font. Every setter asks
    the widget's view for a refresh. Any thread: the values are atomics or shared properties. */
template <typename WidgetBase>
class ButtonFace : public WidgetBase
{
public:
    template <typename... Args>
    explicit ButtonFace(Args&&... args) : WidgetBase(std::forward<Args>(args)...)
    {
        this->SetShowLabel(false);
        this->SetSize(110, 20);
    }

    [[nodiscard]] String GetNormalImage() const noexcept { return normalImage.Get(); }
    [[nodiscard]] String GetPressedImage() const noexcept { return pressedImage.Get(); }
    [[nodiscard]] String GetOverImage() const noexcept { return overImage.Get(); }
    [[nodiscard]] bool IsTriggeredOnMouseDown() const noexcept { return onMouseDown.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }

    void SetNormalImage(const String& path)
    {
        normalImage.Set(path);
        this->RequestRefresh();
    }
    void SetPressedImage(const String& path)
    {
        pressedImage.Set(path);
        this->RequestRefresh();
    }
    void SetOverImage(const String& path)
    {
        overImage.Set(path);
        this->RequestRefresh();
    }
    void SetTriggeredOnMouseDown(bool on)
    {
        onMouseDown.store(on, std::memory_order_relaxed);
        this->RequestRefresh();
    }
    void SetFontSize(float size)
    {
        fontSize.store(size, std::memory_order_relaxed);
        this->RequestRefresh();
    }
    void SetFont(const String& name)
    {
        font.Set(name);
        this->RequestRefresh();
    }

private:

    SharedProperty<String> normalImage;
    SharedProperty<String> pressedImage;
    SharedProperty<String> overImage;
    std::atomic<bool> onMouseDown { false };
    std::atomic<float> fontSize { 0.0f };
    SharedProperty<String> font;
};

} // namespace qel::ScriptUI
