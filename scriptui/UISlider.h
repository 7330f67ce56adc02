#pragma once

#include <memory>

#include "scriptui/WidgetWrapper.h"

namespace qel
{
class EngineProxy;
class ParamSlider;
} // namespace qel

namespace qel::ScriptUI
{

/** The view of a script slider: a parameter-bound linear control under its name label.
    Message thread. */
class UISlider : public WidgetWrapper
{
public:
    UISlider(const String& caption, EngineProxy& proxy, const String& elementPath, std::uint32_t paramId,
             bool horizontal);
    ~UISlider() override;

    [[nodiscard]] ParamSlider& GetControl() const noexcept { return *control; }
    [[nodiscard]] bool IsHorizontal() const noexcept { return horizontal; }

    void SetDisplayText(const String& text) override;
    void resized() override;
    void lookAndFeelChanged() override;

private:
    const bool horizontal;
    std::shared_ptr<ParamSlider> control;
};

} // namespace qel::ScriptUI
