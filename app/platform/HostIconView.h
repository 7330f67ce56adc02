#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qel
{

/** The host app's icon in the transport bar, drawn centred in its bounds; empty until a host is
    shown. Message thread. */
class HostIconView final : public juce::Component
{
public:
    HostIconView() { setInterceptsMouseClicks(false, false); }

    void SetIcon(std::unique_ptr<juce::Drawable> newIcon)
    {
        icon = std::move(newIcon);
        repaint();
    }
    [[nodiscard]] bool HasIcon() const noexcept { return icon != nullptr; }

    void paint(juce::Graphics& g) override
    {
        if (icon != nullptr)
            icon->drawWithin(g, getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }

private:
    std::unique_ptr<juce::Drawable> icon;
};

} // namespace qel
