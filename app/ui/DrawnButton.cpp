/*
 * Draws buttons in numbered styles and keeps their rendered backgrounds in one cache shared by all
 * of them. The style sets four colours and a font: colours 0 and 1 are for text when on and off, 2
 * and 3 for the fills of some styles. Painting builds a key from size, style, state and fill
 * colours, renders the background on a miss, then draws the text or drawable over it afresh.
 * Whatever changes the look of a background must therefore be part of the key.
 */
#include "app/ui/DrawnButton.h"

#include <map>

#include "app/ui/DrawingUtilities.h"

namespace qel
{
namespace
{

std::map<String, juce::Image>& Backgrounds()
{
    static std::map<String, juce::Image> cache;
    return cache;
}

// Without a display, as in a headless process, backgrounds are rendered at scale 1.
float DisplayScale()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return static_cast<float>(display->scale);
    return 1.0f;
}

juce::Font HelveticaFont(const char* family, const char* style, float points)
{
    return juce::Font(family, style, 12.0f).withPointHeight(points);
}

} // namespace

std::size_t DrawnButtonCache::Size()
{
    return Backgrounds().size();
}

bool DrawnButtonCache::Contains(const String& key)
{
    return Backgrounds().contains(key);
}

void DrawnButtonCache::Clear()
{
    Backgrounds().clear();
}

// Base is a template parameter, so its members are found only when qualified, as with Base::
// throughout these bodies.
template <class Base>
DrawnButton_<Base>::DrawnButton_(const juce::String& text, int style) : Base(text, {}), mStyle(style)
{
    // JUCE keeps the painted result and reuses it until repaint is called, so a change to a public
    // field such as mFont shows only after a repaint.
    Base::setBufferedToImage(true);
    applyStyle();
}

template <class Base>
String DrawnButton_<Base>::CacheKey() const
{
    const bool pressed = Base::getState() == juce::Button::buttonDown;
    // A pressed, untoggled style 12 button of 400 x 57 has the key "57:400:12:0:1:0:0"; its two
    // fill colours are transparent and print as 0. Text, font and colours 0 and 1 are left out
    // because they are not drawn into the cached image.
    return String(juce::String(Base::getHeight()) + ":" + juce::String(Base::getWidth()) + ":" + juce::String(mStyle) + ":"
                  + juce::String(Base::getToggleState() ? 1 : 0) + ":" + juce::String(pressed ? 1 : 0) + ":"
                  + juce::String(mColours[2].getARGB()) + ":" + juce::String(mColours[3].getARGB()));
}

template <class Base>
void DrawnButton_<Base>::EvictBackground()
{
    // Removes just the entry for the button's present size, state and colours; entries for its
    // other states stay.
    Backgrounds().erase(CacheKey());
}

template <class Base>
void DrawnButton_<Base>::applyStyle()
{
    mFont = HelveticaFont("Helvetica", "Condensed", 12.0f);
    // Runs before the colours are reset, since colours 2 and 3 are part of the key.
    EvictBackground();
    mColours[2] = mColours[3] = juce::Colour();
    switch (mStyle)
    {
        case 5: mColours = { juce::Colour(0xffe0c1c1), juce::Colour(0xffb3b3b3), {}, {} }; break;
        case 6: mColours = { juce::Colour(0xff474747), juce::Colour(0xffc1c1c1), juce::Colour(0xffc1c1c1), juce::Colour(0xff474747) }; break;
        // The fills are translucent, about 25 % opaque when on and 13 % when off, so what lies
        // behind the button shows through.
        case 9: mColours = { juce::Colour(0xff5dda95), juce::Colour(0xff5dda95), juce::Colour(0x405dda95), juce::Colour(0x205dda95) }; break;
        case 11: mColours = { juce::Colour(0xff000000), juce::Colour(0xff000000), {}, {} }; break;
        case 12:
            mColours = { juce::Colours::white, juce::Colours::white, {}, {} };
            mFont = HelveticaFont("Helvetica", "Light", DrawingUtilities::Instance().IsIpad() ? 20.0f : 14.0f);
            break;
        // A style not listed keeps its text colours as they were and gets no background.
        default: break;
    }
}

// Works in unscaled component coordinates; the caller's transform maps them to the pixels of the
// image.
template <class Base>
void DrawnButton_<Base>::DrawBackground(juce::Graphics& g, bool on, int w, int h) const
{
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    switch (mStyle)
    {
        case 6:
        case 9:
            g.setColour(on ? mColours[2] : mColours[3]);
            g.fillRoundedRectangle(0.0f, 0.0f, fw, fh, 2.0f);
            break;
        case 12:
            // When off, only the one-pixel line at the top is drawn and the rest stays
            // transparent, which makes stacked entries look like rows of one panel.
            if (on)
            {
                g.setColour(juce::Colour(0xff636363));
                g.fillRect(0, 0, w, h);
            }
            g.setColour(juce::Colour(0xff8f8f8f));
            g.fillRect(0, 0, w, 1);
            break;
        case 5:
        {
            g.setColour(on ? juce::Colour(0xff511907) : juce::Colours::black);
            g.fillRoundedRectangle(0.0f, 0.0f, fw, fh, 2.0f);
            const juce::Colour top = on ? juce::Colour(0xffff1818) : juce::Colour(0xff4d4d4d);
            const juce::Colour body = on ? juce::Colour(0xff8e0505) : juce::Colour(0xff2b2b2b);
            juce::ColourGradient linear(top, fw / 2, 2.0f, body, fw / 2, fh - 4.0f, false);
            // The top colour holds for the first 5 % and has become the body colour by 25 %. At a
            // height of 44 the gradient runs from 2 to 40, so the change is complete at 2 + 9.5 =
            // 11.5.
            linear.addColour(0.05, top);
            linear.addColour(0.25, body);
            g.setGradientFill(linear);
            g.fillRoundedRectangle(2.0f, 2.0f, fw - 4.0f, fh - 4.0f, 2.0f);
            const float centreY = on ? static_cast<float>(h / 2 - 3) : 0.0f;
            juce::ColourGradient radial(on ? juce::Colour(0xffb80707) : juce::Colour(0xff565656), static_cast<float>(w / 2 - 3),
                                        centreY, on ? juce::Colour(0xff8e0505) : juce::Colour(0xff434343), fw - 6.0f,
                                        fh - 6.0f, true);
            g.setGradientFill(radial);
            g.fillRect(4.0f, 4.0f, fw - 8.0f, fh - 8.0f);
            break;
        }
        default: break;
    }
}

template <class Base>
void DrawnButton_<Base>::paintButton(juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const int w = Base::getWidth();
    const int h = Base::getHeight();
    // A toggled button is drawn like a pressed one, so both states use the same colours.
    const bool on = isDown || Base::getToggleState();

    if (w > 0 && h > 0)
    {
        auto& cache = Backgrounds();
        const String key = CacheKey();
        auto found = cache.find(key);
        if (found == cache.end())
        {
            const float scale = DisplayScale();
            // The image has display pixels: 400 x 57 at scale 2 gives 800 x 114. The lower limit
            // of 1 keeps a tiny button at a scale below 1 from asking for an empty image.
            juce::Image image(juce::Image::ARGB, std::max(1, static_cast<int>(scale * static_cast<float>(w))),
                              std::max(1, static_cast<int>(scale * static_cast<float>(h))), true);
            {
                // The inner scope ends the drawing context before the image is stored and drawn.
                juce::Graphics ig(image);
                ig.addTransform(juce::AffineTransform::scale(scale));
                DrawBackground(ig, on, w, h);
            }
            found = cache.emplace(key, image).first;
        }
        g.drawImage(found->second, 0, 0, w, h, 0, 0, found->second.getWidth(), found->second.getHeight());
    }

    const int baseStyle = Base::GetStyle();
    if (baseStyle == Button::Text)
    {
        // In style 12 the text colour follows the toggle state alone, so a press changes the
        // background but not the choice of text colour.
        const bool textOn = mStyle == 12 ? Base::getToggleState() : on;
        g.setFont(mFont);
        g.setColour(textOn ? mColours[0] : mColours[1]);
        const juce::String text = mUpperCase ? Base::getButtonText().toUpperCase() : Base::getButtonText();
        g.drawFittedText(text, 0, 2, w, h - 2, juce::Justification::centred, 1);
    }
    else if (baseStyle == Button::Drawable || baseStyle == Button::DrawableWithBackground)
    {
        // Passes the combined state in place of isDown, so a toggled button shows its down
        // drawable.
        Base::paintButton(g, isHighlighted, on);
    }
}

// The member bodies are visible only in this source file, so another base class needs its own
// instantiation here or its users fail to link.
template class DrawnButton_<Button>;

void setButtonDrawables(DrawnButton& button, const String& normalPath, const String& downPath)
{
    Button::DrawableInfo info;
    info.name = normalPath;
    info.downName = downPath;
    // The colours are read at the time of the call, so the button's style should be applied
    // beforehand. Pressed and hovered drawables share colour 0.
    info.colour = button.mColours[1];
    info.downColour = button.mColours[0];
    info.overColour = button.mColours[0];
    // Drawables are centred and shrunk to fit, but never enlarged beyond their own size.
    info.placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;
    button.SetDrawable(info, false);
}

void setButtonDrawable(DrawnButton& button, const String& path)
{
    setButtonDrawables(button, path, String());
}

} // namespace qel
