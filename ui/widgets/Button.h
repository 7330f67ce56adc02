#pragma once

#include <array>
#include <memory>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

/** The engine's push and toggle button: text over the look-and-feel's background, two to four
    state images, recoloured vector drawables from the UI resources, or the look-and-feel's toggle
    drawing. It reacts to a plain left click only; right and Ctrl clicks are left to its owner.
    Message thread. */
class Button : public juce::TextButton
{
public:
    enum Style
    {
        TwoImages = 1,
        ThreeImages = 2,
        FourImages = 3,
        Text = 5,
        Toggle = 6,
        Drawable = 10,
        DrawableWithBackground = 11,
    };

    struct DrawableInfo
    {
        String name;
        String downName; ///< empty: a copy of the normal drawable
        juce::Colour colour;
        std::optional<juce::Colour> downColour;
        std::optional<juce::Colour> overColour;
        juce::BorderSize<int> border;
        int width = 0, height = 0;
        int placement = juce::RectanglePlacement::centred;
    };

    /** Style 6 (toggle), or style 5 with the name as text when the name is not empty. */
    Button(const juce::String& name, const juce::String& tooltip);

    void SetText(const String& text);
    void SetStyle(int newStyle);
    [[nodiscard]] int GetStyle() const noexcept { return style; }

    /** normal, down[, over[, over-while-on]]; sizes the button by the images' scale factor. */
    void SetImages(const juce::Image& normal, const juce::Image& down);
    void SetImages(const juce::Image& normal, const juce::Image& down, const juce::Image& over);
    void SetImages(const juce::Image& normal, const juce::Image& down, const juce::Image& over,
                   const juce::Image& overOn);

    /** Drawables from the resources, black replaced by the state colours. */
    void SetDrawable(const DrawableInfo& info, bool withBackground);

    /** The image the current state shows (styles 1 to 3). */
    [[nodiscard]] const juce::Image& GetImageForState(bool isOver, bool isDown) const;

    virtual void PaintText(juce::Graphics& g, bool isMouseOver, bool isButtonDown, const juce::Font& font);

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    juce::Font customFont;
    bool useCustomFont = false;

private:
    void SizeFromImages();

    enum ImageRole
    {
        normalImage,
        overImage,
        overOnImage,
        downImage,
    };

    int style = Toggle;
    std::array<juce::Image, 4> images;
    std::unique_ptr<juce::Drawable> normalDrawable, downDrawable, overDrawable;
    int drawablePlacement = juce::RectanglePlacement::centred;
    juce::BorderSize<int> drawableBorder;
    String text;
};

} // namespace qel
