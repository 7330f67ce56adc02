/*
 * Paints and sizes a push or toggle button whose look is chosen by one integer, style. The setters
 * for text, images and drawables store their content and switch style to match, so the last one
 * called decides what is shown, while SetStyle changes the look and leaves the content alone. On a
 * repaint, paintButton branches on style: text goes to PaintText, images are picked by
 * GetImageForState, and drawables and the tick box are drawn in place. The on state is read from
 * getToggleState() at paint time rather than stored here.
 */
#include "ui/widgets/Button.h"

#include <algorithm>

#include "ui/widgets/QelLookAndFeel.h"
#include "ui/widgets/UiResources.h"

namespace qel
{

Button::Button(const juce::String& name, const juce::String& tooltip) : juce::TextButton(name, tooltip)
{
    setWantsKeyboardFocus(false);
    if (name.isNotEmpty())
        SetText(String(name));
}

void Button::SetText(const String& newText)
{
    style = Text;
    text = newText;
    setButtonText(newText.ToJuce());
}

void Button::SetStyle(int newStyle)
{
    style = newStyle;
    repaint();
}

void Button::SetImages(const juce::Image& normal, const juce::Image& down)
{
    images[normalImage] = normal;
    images[downImage] = down;
    style = TwoImages;
    SizeFromImages();
    repaint();
}

void Button::SetImages(const juce::Image& normal, const juce::Image& down, const juce::Image& over)
{
    images[overImage] = over;
    // The two-image overload sizes the button but also sets style to TwoImages, so the real style
    // has to be assigned after this call. The over image takes no part in the size.
    SetImages(normal, down);
    style = ThreeImages;
}

void Button::SetImages(const juce::Image& normal, const juce::Image& down, const juce::Image& over,
                       const juce::Image& overOn)
{
    images[overOnImage] = overOn;
    SetImages(normal, down, over);
    style = FourImages;
}

void Button::SizeFromImages()
{
    // The normal image's factor is applied to both images, so they need the same scale. At factor
    // 2, images 48 and 52 pixels wide give a button 26 wide.
    const int scale = GetImageScaleFactor(images[normalImage]);
    const juce::Image& n = images[normalImage];
    const juce::Image& d = images[downImage];
    setSize(std::max(n.getWidth(), d.getWidth()) / scale, std::max(n.getHeight(), d.getHeight()) / scale);
}

const juce::Image& Button::GetImageForState(bool isOver, bool isDown) const
{
    const bool on = getToggleState();
    switch (style)
    {
        case TwoImages: return images[isDown || on ? downImage : normalImage];
        case ThreeImages:
            if (! on)
                return images[isDown ? downImage : (isOver ? overImage : normalImage)];
            // While on, the down image is the resting look and hovering shows the over image; a
            // press goes back to the down image.
            return images[isOver && ! isDown ? overImage : downImage];
        case FourImages:
            // Here isOver counts even during a press. paintButton passes isOver as true whenever
            // the button is down, so its presses in the off state show overOnImage; downImage in
            // this branch needs a caller that passes isDown without isOver.
            if (! on)
                return images[isDown ? (isOver ? overOnImage : downImage) : (isOver ? overImage : normalImage)];
            return images[isDown ? downImage : (isOver ? overOnImage : downImage)];
        default: return images[normalImage];
    }
}

void Button::SetDrawable(const DrawableInfo& info, bool withBackground)
{
    normalDrawable = DrawableCache::Get(info.name);
    // The copies for the other states must be made before the recolouring below: once black has
    // been replaced in normalDrawable, a copy would have no black left to take its own colour.
    overDrawable = normalDrawable != nullptr ? normalDrawable->createCopy() : nullptr;
    downDrawable = ! info.downName.IsEmpty() ? DrawableCache::Get(info.downName)
                   : normalDrawable != nullptr ? normalDrawable->createCopy()
                                               : nullptr;
    const juce::Colour black(0xff000000);
    if (normalDrawable != nullptr)
        normalDrawable->replaceColour(black, info.colour);
    if (downDrawable != nullptr)
        downDrawable->replaceColour(black, info.downColour.value_or(info.colour));
    if (overDrawable != nullptr)
        overDrawable->replaceColour(black, info.overColour.value_or(info.colour));
    drawableBorder = info.border;
    drawablePlacement = info.placement;
    style = withBackground ? DrawableWithBackground : Drawable;
    setSize(info.width, info.height);
    repaint();
}

void Button::mouseDown(const juce::MouseEvent& e)
{
    // Of the bits in 0x32 (Ctrl 0x02, left 0x10, right 0x20) only left may be set. Ctrl with left
    // gives 0x12 and is dropped; Shift with left is 0x11, which masks to 0x10 and passes.
    if ((e.mods.getRawFlags() & 0x32) == 0x10)
        juce::TextButton::mouseDown(e);
}

void Button::mouseUp(const juce::MouseEvent& e)
{
    // Uses the same test as mouseDown, so the base class is not handed the release of a right or
    // Ctrl click whose press was kept from it.
    if ((e.mods.getRawFlags() & 0x32) == 0x10)
        juce::TextButton::mouseUp(e);
}

void Button::PaintText(juce::Graphics& g, bool isMouseOver, bool isButtonDown, const juce::Font& font)
{
    const bool lit = getToggleState() || isButtonDown;
    getLookAndFeel().drawButtonBackground(g, *this, findColour(lit ? buttonOnColourId : buttonColourId), isMouseOver,
                                          isButtonDown);
    g.setFont(font);
    g.setColour(findColour(lit ? textColourOnId : textColourOffId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    const int yIndent = std::min(4, proportionOfHeight(0.3f));
    // The side indent grows with the corner size but is capped by the font. An unconnected 80 x 24
    // button with a 15 high font has cornerSize 12 and cap 9, so it indents by 2 + 12 / 2 = 8; a
    // connected side gets 2 + 12 / 4 = 5.
    const int cornerSize = std::min(getWidth(), getHeight()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = std::min(fontHeight, 2 + cornerSize / (isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min(fontHeight, 2 + cornerSize / (isConnectedOnRight() ? 4 : 2));
    g.drawFittedText(getButtonText(), leftIndent, yIndent, getWidth() - leftIndent - rightIndent,
                     getHeight() - 2 * yIndent, juce::Justification::centred, 2, 0.0f);
}

void Button::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    switch (style)
    {
        case TwoImages:
        case ThreeImages:
        case FourImages:
        {
            const juce::Image& image = GetImageForState(isMouseOver || isButtonDown, isButtonDown);
            // The image is centred and may shrink but not grow, so a double-resolution image is
            // fitted to the halved size from SizeFromImages.
            if (image.isValid())
                g.drawImageWithin(image, 0, 0, getWidth(), getHeight(),
                                  juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
            break;
        }
        case Text:
        {
            juce::Font font = useCustomFont ? customFont : juce::Font(15.0f);
            // The fixed 15 high font remains only when the look-and-feel is not a QelLookAndFeel.
            if (! useCustomFont)
                if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
                    font = lf->getDefaultFont();
            PaintText(g, isMouseOver, isButtonDown, font);
            break;
        }
        case DrawableWithBackground:
        case Drawable:
        {
            if (style == DrawableWithBackground)
                getLookAndFeel().drawButtonBackground(g, *this,
                                                      findColour(getToggleState() || isButtonDown ? buttonOnColourId
                                                                                                  : buttonColourId),
                                                      isMouseOver, isButtonDown);
            // On or pressed wins over hover, so a button that is on keeps its down drawable under
            // the mouse. A null drawable draws nothing.
            juce::Drawable* d = getToggleState() || isButtonDown ? downDrawable.get()
                                : isMouseOver                    ? overDrawable.get()
                                                                 : normalDrawable.get();
            if (d != nullptr)
                d->drawWithin(g, drawableBorder.subtractedFrom(getLocalBounds()).toFloat(),
                              juce::RectanglePlacement(drawablePlacement), isEnabled() ? 1.0f : 0.25f);
            break;
        }
        // Handles Toggle and any style value without a case of its own.
        default:
        {
            // A tick box, with the text beside it when there is one.
            const int side = std::min(getWidth(), getHeight());
            const bool hasText = getButtonText().isNotEmpty();
            // With text, a 200 x 24 button gives s = 24, a box of 20 at (4, 2) and text from x =
            // 25. Without text, a 30 x 30 button gives a box of 20 centred at (5, 5).
            const int s = hasText ? std::min(side, 24) : (side < 22 ? side - 2 : 20);
            const float box = hasText ? static_cast<float>(s - 4) : static_cast<float>(s);
            const float x = hasText ? 4.0f : static_cast<float>(getWidth() - s) / 2.0f;
            const float y = hasText ? static_cast<float>((getHeight() - s + 4) / 2) : static_cast<float>(getHeight() - s) / 2.0f;
            getLookAndFeel().drawTickBox(g, *this, x, y, box, box, getToggleState(), isEnabled(), isMouseOver,
                                         isButtonDown);
            if (hasText)
            {
                g.setColour(findColour(juce::ToggleButton::textColourId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
                g.setFont(std::min(0.8f * static_cast<float>(getHeight()), 15.0f));
                g.drawFittedText(getButtonText(), s + 1, 4, getWidth() - s - 3, getHeight() - 8,
                                 juce::Justification::centredLeft, 10);
            }
            break;
        }
    }
}

} // namespace qel
