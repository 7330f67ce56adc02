/*
 * Draws the script page's controls: scroll bars, buttons, combo boxes, linear and rotary sliders
 * and table editors. The constructor loads a shared colour table and picks the default font; the
 * drawing methods then look colours up through the component, so a colour set on one control
 * overrides the scheme. Buttons, combo boxes and linear thumbs fill a Glaze and hand it to
 * DrawGlazed, while table editors get their fill from getMultiSliderFill and the gloss gradient
 * behind it. Several details are switched by named component properties, each with a fallback when
 * absent.
 */
#include "scriptui/ScriptUILnF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "scriptui/TableEditor.h"
#include "ui/widgets/UiResources.h"

namespace
{

using ColourPair = std::pair<int, juce::Colour>;

/** The script scheme: computed once per process, applied by every instance. */
const std::array<ColourPair, 40>& ScriptColourTable()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // array size must match the list: with fewer entries the rest would be pairs with id 0, and
    // the constructor would apply those too.
    static const std::array<ColourPair, 40> table = [] {
        const juce::Colour royalBlue(0xff4169e1);
        const juce::Colour scrollBack = juce::Colour(0xff000000).withBrightness(0.15f);
        const juce::Colour meterBlue(0xff95c7fc);
        return std::array<ColourPair, 40>{ {
            { 0x01001800, royalBlue.darker(0.4f) },
            { 0x01000900, royalBlue },
            { 0x01000800, juce::Colour(0xffffffff) },
            { 0x01000700, juce::Colour(0xff1e1e1e) },
            { 0x01000600, juce::Colour(0xffeeeeee) },
            { 0x01000601, juce::Colour(0xff57cdff) },
            { 0x20015000, juce::Colour(0xff191e25) },
            { 0x20015001, juce::Colour(0xff4295b1) },
            { 0x20015002, juce::Colour(0x3f000000) },
            { 0x01000b00, juce::Colour(0xff555555) },
            { 0x01000c00, juce::Colours::black.withAlpha(0.5f) },
            { 0x01000a00, juce::Colour(0xffffffff) },
            { 0x01000e00, juce::Colour(0xffd3d3d3) },
            { 0x01000281, juce::Colour(0xffffffff) },
            { 0x01001311, juce::Colour(0xff555555) },
            { 0x01001312, juce::Colour(0xffb0d1f0) },
            { 0x01001310, juce::Colour(0xff1e1e1e) },
            { 0x01001300, juce::Colour(0xffd3d3d3) },
            { 0x01000100, juce::Colour(0xff464646) },
            { 0x01000101, royalBlue },
            { 0x01000103, juce::Colour(0xffffffff) },
            { 0x01000102, juce::Colour(0xffffffff) },
            { 0x01000300, scrollBack },
            { 0x01000400, juce::Colour(0xff808080) },
            { 0x01000401, juce::Colour(0xff262626) },
            { 0x20006000, juce::Colour(0xff232323) },
            { 0x20006003, juce::Colour(0xffeaeaea) },
            { 0x20006004, royalBlue },
            { 0x20006005, scrollBack },
            { 0x20006006, juce::Colour(0xff808080) },
            { 0x20006007, juce::Colour(0xff262626) },
            { 0x20006008, juce::Colour(0xffeaeaea) },
            { 0x04000001, juce::Colour(0x3f000000) },
            { 0x20022006, juce::Colour::greyLevel(0.16f) },
            { 0x20022007, meterBlue },
            { 0x20022000, juce::Colour(0xffff0000) },
            { 0x20022001, meterBlue },
            { 0x20022002, meterBlue },
            { 0x20022003, meterBlue },
            { 0x20022004, meterBlue },
        } };
    }();
    return table;
}

/** A component property read as a bool/number, or the fallback when absent. */
bool BoolProperty(const juce::Component& c, const char* key, bool fallback)
{
    // The pointer tells an absent property from one that is present but false; reading by value
    // would give false for both and the fallback would be lost.
    const juce::var* v = c.getProperties().getVarPointer(key);
    return v != nullptr ? static_cast<bool>(*v) : fallback;
}

// The fallback applies only when the key is missing; a property that is present is converted to a
// number whatever its type.
double NumberProperty(const juce::Component& c, const char* key, double fallback)
{
    const juce::var* v = c.getProperties().getVarPointer(key);
    return v != nullptr ? static_cast<double>(*v) : fallback;
}

/** The glazed body of buttons, combo boxes and linear thumbs. */
struct Glaze
{
    juce::Colour colour;
    // The X members default to 0, so a caller that sets only the two Y values gets a vertical
    // gradient.
    float gradientTopX = 0.0f, gradientTop = 0.0f, gradientBottomX = 0.0f, gradientBottom = 0.0f;
    // Swaps the light and dark ends of the body gradient.
    bool pressed = false;
    bool highlight = false;
    // Used only when highlight is set: the white edge fades out from the start point to the end
    // point.
    float highlightStartX = 0.0f, highlightStart = 0.0f, highlightEndX = 0.0f, highlightEnd = 0.0f;
    juce::Colour outline;
};

// Paints in three layers: the body gradient, an optional highlight and the outline. The dark end
// is derived from the one given colour, so callers choose a single colour and the pressed flag.
void DrawGlazed(juce::Graphics& g, const juce::Path& body, const Glaze& glaze)
{
    const juce::Colour light = glaze.colour;
    const juce::Colour dark = glaze.colour.darker(0.4f);
    g.setGradientFill(juce::ColourGradient(glaze.pressed ? dark : light, glaze.gradientTopX, glaze.gradientTop,
                                           glaze.pressed ? light : dark, glaze.gradientBottomX, glaze.gradientBottom,
                                           false));
    g.fillPath(body);
    if (glaze.highlight)
    {
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.1f), glaze.highlightStartX,
                                               glaze.highlightStart, juce::Colours::transparentWhite,
                                               glaze.highlightEndX, glaze.highlightEnd, false));
        // Moved down one pixel so the highlight shows just inside the top edge; the outline drawn
        // next covers whatever overlaps it.
        g.strokePath(body, juce::PathStrokeType(1.0f), juce::AffineTransform::translation(0.0f, 1.0f));
    }
    // A transparent outline colour makes this last stroke invisible, which drawComboBox uses to
    // postpone its outline.
    g.setColour(glaze.outline);
    g.strokePath(body, juce::PathStrokeType(1.0f));
}

} // namespace

ScriptUILnF::ScriptUILnF()
{
    for (const auto& [id, colour] : ScriptColourTable())
        setColour(id, colour);

    // The face is the toolkit's serialised custom typeface; without it the page still reads well
    // in the toolkit's bold sans-serif.
    const juce::File file = qel::GetResourceFolder().getChildFile(DefaultFontResource);
    // Null when the file cannot be opened, and the fallback font below is then used.
    if (auto stream = file.createInputStream())
    {
        // The reference-counted pointer takes ownership at once, so a rejected face is freed at
        // the end of this block.
        juce::Typeface::Ptr face = new juce::CustomTypeface(*stream);
        // A face without a positive ascent has no usable glyph metrics; resourceFont is not set
        // for it, which leads to the fallback.
        if (face->getAscent() > 0.0f)
        {
            defaultFont = juce::Font(face);
            resourceFont = true;
        }
    }
    if (! resourceFont)
        defaultFont = juce::Font(juce::Font::getDefaultSansSerifFontName(), 14.0f, juce::Font::bold);
}

ScriptUILnF::~ScriptUILnF() = default;

juce::Font ScriptUILnF::getDefaultFont()
{
    // Returns a copy with a fixed height, so the result is the same size whether the font came
    // from the resource or the fallback.
    return defaultFont.withHeight(14.0f);
}

void ScriptUILnF::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool isVertical, int thumbStart, int thumbSize, bool, bool)
{
    bool solid = false;
    // The search starts at the parent, and the nearest ancestor that has the property decides,
    // even when its value is false: an inner false overrides an outer true.
    for (auto* c = bar.getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (const juce::var* v = c->getProperties().getVarPointer("solidFill"))
        {
            solid = static_cast<bool>(*v);
            break;
        }

    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));

    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    juce::Path track;
    // The half-pixel inset puts edges on pixel centres, and a corner radius of half the thickness
    // gives round ends. A vertical bar 12 wide gets a track 11 wide with radius 5.5 and a thumb 10
    // wide with radius 5.
    track.addRoundedRectangle(fx + 0.5f, fy + 0.5f, fw - 1.0f, fh - 1.0f, (isVertical ? fw - 1.0f : fh - 1.0f) * 0.5f);
    juce::Path thumb;
    // With no thumb to show, the path stays empty and the fill at the end paints nothing.
    if (thumbSize >= 1)
    {
        // Start and size run along the bar and are used as given; only the position across the bar
        // is offset by x or y.
        const auto ts = static_cast<float>(thumbStart), tz = static_cast<float>(thumbSize);
        if (isVertical)
            thumb.addRoundedRectangle(fx + 1.0f, ts + 1.0f, fw - 2.0f, tz - 2.0f, (fw - 2.0f) * 0.5f);
        else
            thumb.addRoundedRectangle(ts + 1.0f, fy + 1.0f, tz - 2.0f, fh - 2.0f, (fh - 2.0f) * 0.5f);
    }
    // The gradients run across the thickness of the bar, not along its length: horizontally for a
    // vertical bar and vertically for a horizontal one.
    const float ex = isVertical ? fw : 0.0f, ey = isVertical ? 0.0f : fh;

    // The track goes from dark to light and the thumb from light to dark, which sets the two apart
    // even with similar colours. A solid fill drops both gradients.
    const juce::Colour t = bar.findColour(juce::ScrollBar::trackColourId);
    if (solid)
        g.setColour(t);
    else
        g.setGradientFill(juce::ColourGradient(t.darker(0.4f), 0.0f, 0.0f, t, ex, ey, false));
    g.fillPath(track);

    const juce::Colour h = bar.findColour(juce::ScrollBar::thumbColourId);
    if (solid)
        g.setColour(h);
    else
        g.setGradientFill(juce::ColourGradient(h, 0.0f, 0.0f, h.darker(0.4f), ex, ey, false));
    g.fillPath(thumb);
}

void ScriptUILnF::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                       bool isHighlighted, bool isDown)
{
    const auto w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    const float e = ScaledEdgeSize(w, h);
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();
    juce::Path body;
    // A corner is rounded only if neither side meeting there is connected, so joined buttons look
    // like one strip. With a neighbour on the right the body also takes the full width instead of
    // stopping one pixel short, which closes the gap between them.
    body.addRoundedRectangle(0.5f, 0.5f, right ? w : w - 1.0f, h - 1.0f, e, e, ! (left || top), ! (right || top),
                             ! (left || bottom), ! (right || bottom));

    // A toggled button keeps the pressed look after release, whereas the base colour below depends
    // on isDown alone.
    const bool pressed = isDown || button.getToggleState();
    Glaze glaze;
    glaze.colour = createBaseColour(background, button.hasKeyboardFocus(true), isHighlighted, isDown)
                       .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    glaze.pressed = pressed;
    glaze.gradientTop = pressed ? 0.0f : 0.5f;
    glaze.gradientBottom = pressed ? h : h + 0.5f;
    // The highlight would contradict the reversed gradient of a pressed button, so it is left out
    // there.
    glaze.highlight = ! pressed;
    glaze.highlightStart = 1.5f;
    // The fade ends just below the rounded corner, so the highlight follows the corner size.
    glaze.highlightEnd = e + 2.5f;
    glaze.outline = juce::Colours::black.withAlpha(0.5f);
    DrawGlazed(g, body, glaze);
}

juce::Font ScriptUILnF::getPopupMenuFont()
{
    return juce::Font(14.0f);
}

void ScriptUILnF::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardItemHeight,
                                            int& idealWidth, int& idealHeight)
{
    juce::LookAndFeel_V2::getIdealPopupMenuItemSize(text, isSeparator, standardItemHeight, idealWidth, idealHeight);
    // Rows of 17 pixels or less are measured again with a standard height of 18, so width and
    // height both come from the same row height. Separators keep their smaller size.
    if (! isSeparator && idealHeight <= 17)
        juce::LookAndFeel_V2::getIdealPopupMenuItemSize(text, isSeparator, 18, idealWidth, idealHeight);
}

void ScriptUILnF::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                               int buttonW, int buttonH, juce::ComboBox& box)
{
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float e = ScaledEdgeSize(w, h);
    juce::Path body;
    body.addRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, e);

    Glaze glaze;
    glaze.colour = createBaseColour(box.findColour(juce::ComboBox::backgroundColourId), box.hasKeyboardFocus(true),
                                    false, false)
                       .withMultipliedAlpha(box.isEnabled() ? 1.0f : 0.5f);
    glaze.pressed = isButtonDown;
    glaze.gradientTop = 0.5f;
    glaze.gradientBottom = h - 0.5f;
    // A fully transparent background means the box should show what lies behind it, so it gets no
    // highlight either.
    glaze.highlight = ! glaze.colour.isTransparent();
    glaze.highlightStart = 1.5f;
    glaze.highlightEnd = e + 2.5f;
    glaze.outline = box.findColour(juce::ComboBox::outlineColourId);

    // The arrow goes between the highlight and the outline, so draw the glaze in two steps.
    Glaze noOutline = glaze;
    noOutline.outline = juce::Colours::transparentBlack;
    DrawGlazed(g, body, noOutline);

    // A disabled box, a DisplayArrow property of false or an empty button area draws no arrow.
    // positionComboBoxText reads the same property, so the two must agree on its name and
    // fallback.
    if (box.isEnabled() && BoolProperty(box, "DisplayArrow", true) && buttonW >= 1 && buttonH >= 1)
    {
        const auto bx = static_cast<float>(buttonX) + 0.5f, by = static_cast<float>(buttonY) + 0.5f;
        const auto bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
        const float cx = bx + 0.5f * bw, cy = by + 0.5f * bh;
        juce::Path arrow;
        arrow.addTriangle(std::floor(cx), std::floor(cy + 0.2f * bw), std::floor(cx - 0.2f * bh),
                          std::floor(cy - 0.2f * bw), std::floor(cx + 0.2f * bh), std::floor(cy - 0.2f * bw));
        g.setColour(box.findColour(juce::ComboBox::arrowColourId));
        g.fillPath(arrow);
    }
    // Drawn last with the real outline colour, which was held back in the first step.
    g.setColour(glaze.outline);
    g.strokePath(body, juce::PathStrokeType(1.0f));
}

juce::Font ScriptUILnF::getComboBoxFont(juce::ComboBox& box)
{
    juce::Font font = getDefaultFont();
    // Both properties are needed: UseCustomFont set to true and CustomFont holding a typeface
    // object. If the object is missing or of another type, the cast gives null and the default
    // font stays.
    if (BoolProperty(box, "UseCustomFont", false))
        if (auto* face = dynamic_cast<juce::Typeface*>(box.getProperties()["CustomFont"].getObject()))
            font = juce::Font(juce::Typeface::Ptr(face));
    // An explicit size wins for default and custom faces alike. Otherwise the text takes 70
    // percent of the box height but at least 13: a box 30 high gives 21, and one 16 high gives
    // 11.2, raised to 13.
    if (const juce::var* size = box.getProperties().getVarPointer("CustomFontSize"))
        font.setHeight(static_cast<float>(static_cast<double>(*size)));
    else
        font.setHeight(std::max(0.7f * static_cast<float>(box.getHeight()), 13.0f));
    return font;
}

void ScriptUILnF::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // With the arrow shown, the label leaves room at the right that grows with the box height. A
    // box of 100 by 24 gets a label 79 wide starting at 1, so it ends at 80 and 20 pixels remain
    // for the arrow.
    if (BoolProperty(box, "DisplayArrow", true))
        label.setBounds(1, 1, box.getWidth() + 3 - box.getHeight(), box.getHeight() - 2);
    else
        label.setBounds(0, 0, box.getWidth(), box.getHeight());
    // Set again on each layout, because the automatic font height follows the box height.
    label.setFont(getComboBoxFont(box));
    label.setMinimumHorizontalScale(static_cast<float>(NumberProperty(box, "MinimumHorizontalScale", 0.7)));
}

void ScriptUILnF::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                   juce::Slider& slider)
{
    // The toolkit's own version, not the engine's: it calls back into the two operations below.
    juce::LookAndFeel_V2::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                           slider);
}

void ScriptUILnF::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // The thumb radius serves as the track thickness, so the track is about half as thick as the
    // thumb and shrinks with it on small sliders.
    const auto r = static_cast<float>(getSliderThumbRadius(slider));
    const float half = r / 2.0f;
    const bool enabled = slider.isEnabled();
    // Gives the two gradient stops for a colour. The first is darkened more than the second, and
    // less so when disabled, which flattens the groove of an inactive slider.
    const auto shade = [enabled](juce::Colour c) {
        return std::pair{ c.overlaidWith(juce::Colours::black.withAlpha(enabled ? 0.25f : 0.13f)),
                          c.overlaidWith(juce::Colour(0x14000000)) };
    };
    const auto [t1, t2] = shade(slider.findColour(juce::Slider::trackColourId));
    const auto [f1, f2] = shade(slider.findColour(0x01001800));

    // The value bar starts at the position of value 0, not at the end of the track, so positive
    // and negative values fill in opposite directions.
    const float zero = slider.getPositionOfValue(0.0);
    // Ordering the two positions makes the length non-negative for either direction, and the casts
    // drop fractions so the bar is anchored to whole pixels.
    const auto a = static_cast<float>(static_cast<int>(std::min(sliderPos, zero)));
    const auto b = static_cast<float>(static_cast<int>(std::max(zero, sliderPos)));
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);

    juce::Path track, value;
    if (slider.isHorizontal())
    {
        const float top = fy + fh / 2.0f - half;
        track.addRoundedRectangle(fx - half, top, fw + r, r, 5.0f);
        // The bar extends half a thickness past both positions. With zero at 40, the slider at 100
        // and a thickness of 6, it runs from 37 to 103; at value 0 a rounded dot 6 wide remains.
        value.addRoundedRectangle(a - half, top, b - a + r, r, 5.0f);
        g.setGradientFill(juce::ColourGradient(t1, 0.0f, top, t2, 0.0f, top + r, false));
        g.fillPath(track);
        g.setGradientFill(juce::ColourGradient(f1, 0.0f, top, f2, 0.0f, top + r, false));
        g.fillPath(value);
    }
    else
    {
        const float left = fx + fw / 2.0f - half;
        track.addRoundedRectangle(left, fy - half, r, fh + r, 5.0f);
        // On a vertical slider a larger value usually has a smaller y, so the min and max taken
        // above are what keep this height positive.
        value.addRoundedRectangle(left, a - half, r, b - a + r, 5.0f);
        g.setGradientFill(juce::ColourGradient(t1, left, 0.0f, t2, left + r, 0.0f, false));
        g.fillPath(track);
        g.setGradientFill(juce::ColourGradient(f1, left, 0.0f, f2, left + r, 0.0f, false));
        g.fillPath(value);
    }

    g.setColour(juce::Colour(0x4c000000));
    g.strokePath(track, juce::PathStrokeType(1.0f));
    if (slider.isHorizontal())
    {
        // Two more strokes over the outline shade the first 5 pixels from the top and lighten the
        // last 5 above the bottom, which makes the groove look sunken. Vertical tracks get the
        // plain outline only.
        const auto bounds = track.getBounds();
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.1f), 0.0f, bounds.getY(),
                                               juce::Colours::transparentBlack, 0.0f, bounds.getY() + 5.0f, false));
        g.strokePath(track, juce::PathStrokeType(1.0f));
        g.setGradientFill(juce::ColourGradient(juce::Colours::transparentWhite, 0.0f, bounds.getBottom() - 5.0f,
                                               juce::Colours::white.withAlpha(0.15f), 0.0f, bounds.getBottom(),
                                               false));
        g.strokePath(track, juce::PathStrokeType(1.0f));
    }
}

void ScriptUILnF::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                        juce::Slider& slider)
{
    // Only the two single-value styles get the glazed round thumb; the others need both extra
    // positions and are left to the toolkit.
    if (style != juce::Slider::LinearHorizontal && style != juce::Slider::LinearVertical)
    {
        juce::LookAndFeel_V2::drawLinearSliderThumb(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                    style, slider);
        return;
    }
    const auto r = static_cast<float>(getSliderThumbRadius(slider));
    const bool horizontal = style == juce::Slider::LinearHorizontal;
    // The slider position is a coordinate along the moving axis; on the other axis the thumb sits
    // in the middle of the area.
    const float cx = horizontal ? sliderPos : static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = horizontal ? static_cast<float>(y) + static_cast<float>(height) / 2.0f : sliderPos;
    const bool enabled = slider.isEnabled();

    juce::Path body;
    // Half a pixel smaller all round, so the one-pixel outline stays within the radius: radius 7
    // gives a circle 13 across.
    body.addEllipse(cx - r + 0.5f, cy - r + 0.5f, 2.0f * r - 1.0f, 2.0f * r - 1.0f);
    Glaze glaze;
    // Focus, hover and press count only while the slider is enabled, so a disabled thumb does not
    // react to the mouse.
    glaze.colour = createBaseColour(slider.findColour(juce::Slider::thumbColourId),
                                    slider.hasKeyboardFocus(false) && enabled,
                                    (slider.isMouseOverOrDragging() && enabled),
                                    slider.isMouseButtonDown() && enabled);
    glaze.gradientTopX = cx;
    glaze.gradientTop = cy;
    glaze.gradientBottomX = cx;
    // The gradient starts at the centre and ends a full radius below the thumb, so the bottom edge
    // reaches only about half of the darkening.
    glaze.gradientBottom = cy + 2.0f * r;
    glaze.highlight = true;
    glaze.highlightStartX = cx;
    glaze.highlightStart = cy + 1.0f;
    glaze.highlightEndX = cx;
    glaze.highlightEnd = cy + r;
    glaze.outline = juce::Colours::black.withAlpha(0.5f);
    DrawGlazed(g, body, glaze);
}

void ScriptUILnF::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float startAngle, float endAngle, juce::Slider& slider)
{
    const auto radius = static_cast<float>(std::min(height / 2, width / 2));
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // The ring takes 15 percent of the radius but at least one pixel. For radius 50 it is 7.5
    // wide, the inner radius is 42.5 and the inner proportion 0.85.
    const float ring = std::max(0.15f * radius, 1.0f);
    const float inner = radius - ring;
    // A component with no area has radius 0, and the test avoids dividing by it.
    const float innerProportion = radius > 0.0f ? inner / radius : 0.0f;

    const auto minimum = static_cast<float>(slider.getMinimum());
    const auto maximum = static_cast<float>(slider.getMaximum());
    // The arc starts at the value in the range nearest to zero: -24 to 24 starts at 0, 10 to 100
    // at 10 and -100 to -10 at -10.
    const float origin = minimum > 0.0f ? minimum : std::min(maximum, 0.0f);
    // Converted by the slider itself, so a skewed range puts the origin where the pointer would
    // stand for that value. sliderPos is a proportion too, so the two can be compared.
    const auto po = static_cast<float>(slider.valueToProportionOfLength(origin));

    const bool enabled = slider.isEnabled();
    const juce::Colour knob = enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId)
                                      : juce::Colour(0x80808080);
    const juce::Colour arc = enabled ? slider.findColour(juce::Slider::rotarySliderOutlineColourId)
                                     : juce::Colour(0x80808080);
    const float span = endAngle - startAngle;

    juce::Path ringPath;
    // The whole travel is drawn first as a dark groove, and the value arc then covers part of it
    // with the same geometry.
    ringPath.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, startAngle, endAngle,
                           innerProportion);
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.fillPath(ringPath);

    juce::Path arcPath;
    // Min and max let the arc grow either way from the origin. With the origin at 0.5 and the
    // slider at 0.25 it covers the second quarter of the travel; at the origin it is empty.
    arcPath.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius,
                          startAngle + std::min(sliderPos, po) * span, startAngle + std::max(po, sliderPos) * span,
                          innerProportion);
    g.setColour(arc);
    g.fillPath(arcPath);

    const float knobRadius = inner - 2.0f;
    juce::Path knobPath;
    const float diameter = 2.0f * knobRadius - 1.0f;
    // The knob is centred on 0,0 and moved into place by a transform at each use, so the fill,
    // both edge strokes and the outline share one path.
    knobPath.addEllipse(-diameter / 2.0f, -diameter / 2.0f, diameter, diameter);
    {
        juce::Graphics::ScopedSaveState state(g);
        // The transform moves the path but not the gradient, so the gradient points are given in
        // component coordinates around cx and cy.
        g.setGradientFill(juce::ColourGradient(knob, cx, cy - knobRadius, knob.darker(0.4f), cx, cy + knobRadius,
                                               false));
        g.fillPath(knobPath, juce::AffineTransform::translation(cx, cy));
        const auto shift = juce::AffineTransform::translation(cx, cy + 1.0f);
        // Two strokes give the knob its edge: white fading out towards the centre line on the
        // upper half, then black growing from there on the lower half. Both sit one pixel low, so
        // the outline drawn last stays clear at the top.
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.2f), cx, cy - knobRadius,
                                               juce::Colours::transparentWhite, cx, cy, false));
        g.strokePath(knobPath, juce::PathStrokeType(2.0f), shift);
        g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, cx, cy,
                                               juce::Colours::black.withAlpha(0.2f), cx, cy + knobRadius, false));
        g.strokePath(knobPath, juce::PathStrokeType(2.0f), shift);
    }

    const float pointerWidth = std::max(0.25f * knobRadius, 2.0f);
    juce::Path pointer;
    // Drawn pointing straight up from the origin, which is angle 0 for the arcs as well, so one
    // angle formula serves both.
    pointer.addRoundedRectangle(-pointerWidth / 2.0f, -knobRadius, pointerWidth, knobRadius, 2.0f);
    g.setColour(knob.contrasting(0.5f));
    // The order counts: turning and scaling happen around the knob centre while it is still at
    // 0,0, and the move comes last. With a knob radius of 40 the scaled pointer reaches 32 from
    // the centre.
    g.fillPath(pointer, juce::AffineTransform::rotation(startAngle + sliderPos * span)
                            .scaled(0.8f)
                            .translated(cx, cy));

    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.strokePath(knobPath, juce::PathStrokeType(1.0f), juce::AffineTransform::translation(cx, cy));
}

int ScriptUILnF::getSliderThumbRadius(juce::Slider& slider)
{
    // Half of the smaller side, capped at 7: a slider of 200 by 10 gives 5. The track thickness
    // and the thumb both depend on it, so they stay in proportion.
    return std::min({ slider.getWidth() / 2, slider.getHeight() / 2, 7 });
}

juce::FillType ScriptUILnF::getMultiSliderFill(juce::Component& component, int height, bool background)
{
    const bool enabled = component.isEnabled();
    // The background multiplies its alpha and so keeps its own transparency, while the bar colour
    // has its alpha replaced: an enabled table always gets opaque bars.
    const juce::Colour c = background
                               ? component.findColour(0x20015000).withMultipliedAlpha(enabled ? 1.0f : 0.5f)
                               : component.findColour(0x20015001).withAlpha(enabled ? 1.0f : 0.5f);
    // Only the value 1 selects a flat fill; an absent property reads as 0 and gives the gloss
    // gradient.
    if (static_cast<int>(NumberProperty(component, "fillStyle", 0.0)) == 1)
        return juce::FillType(c);
    // Spans the full height of the table and not the single bar, so bars of different heights show
    // matching slices of one gradient.
    return juce::FillType(createGlossGradient(c, { 0, 0 }, { 0, height }));
}

juce::ColourGradient ScriptUILnF::createGlossGradient(juce::Colour c, juce::Point<int> start, juce::Point<int> end)
{
    // The weighted sum is the perceived brightness. The fifth root lifts all but very dark colours
    // close to 1: 0.5 becomes about 0.87, while black stays 0 and gets no white at all.
    const float lightness = std::pow(0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen()
                                         + 0.114f * c.getFloatBlue(),
                                     0.2f);
    // Computed once, about 0.646. It bends the quarter stops away from a straight line, so each
    // half of the gradient changes faster at its start.
    static const float k = [] {
        const float e = std::exp(-1.2f);
        return 1.0f + (e - std::exp(-0.6f)) / (1.0f - e);
    }();
    const juce::Colour shade = getGlossShadeColour(c);
    juce::ColourGradient gradient(c.interpolatedWith(juce::Colours::white, 0.4f * lightness), start.toFloat(), shade,
                                  end.toFloat(), false);
    // For a brightness of 0.5 the share of white goes from 0.35 at the start to 0.24 here and 0.17
    // at the middle.
    gradient.addColour(0.25, c.interpolatedWith(juce::Colours::white, 0.4f * lightness - 0.2f * lightness * k));
    gradient.addColour(0.5, c.interpolatedWith(juce::Colours::white, 0.2f * lightness));
    // Placed right after the middle stop, so the white drops out almost at once and leaves the
    // hard edge of a gloss reflection. From here the colour moves to the shade, with about 35
    // percent of it at 0.75.
    gradient.addColour(0.501, c);
    gradient.addColour(0.75, c.interpolatedWith(shade, 1.0f - k));
    return gradient;
}

// Finds the colour of the lower end of the gloss by pulling hue and brightness towards a bright
// reference: yellow for most hues, magenta for those above 0.7 up to 0.95.
juce::Colour ScriptUILnF::getGlossShadeColour(juce::Colour c)
{
    float h = c.getHue();
    const float s = c.getSaturation();
    const float v = c.getBrightness();
    const juce::uint8 alpha = c.getAlpha();

    juce::Colour reference(0xffffff00);
    const bool grey = s < 0.001f;
    // A grey has no meaningful hue, so it takes that of the reference. The distance is then 0 and
    // the weight 0.5, and the fixed saturation of 0.2 below gives it a light yellow tint.
    if (grey)
        h = reference.getHue();
    // Reds just below 1 are moved below 0, so they lie next to the reds just above 0 and approach
    // yellow by the short way: 0.98 becomes -0.02.
    if (h > 0.95f)
        h -= 1.0f;
    else if (h > 0.7f)
        reference = juce::Colour(0xffff00ff);
    const float hr = reference.getHue();
    const float vr = reference.getBrightness();
    // Falls from 0.5 at the reference hue towards 0 with distance. Pure red is one sixth away from
    // yellow, which gives about 0.44 and moves its hue from 0 to about 0.07, an orange.
    const float weight = 0.25f + 0.25f * std::cos(juce::MathConstants<float>::pi * 1.4f * (h - hr));
    // The alpha is not carried over: any visible colour gives an opaque shade, and only a fully
    // transparent one stays transparent.
    return juce::Colour::fromHSV(h + (hr - h) * weight, grey ? 0.2f : s, v + (vr - v) * 0.5f * weight,
                                 alpha > 0 ? 1.0f : 0.0f);
}

juce::String ScriptUILnF::TablePopupText(int index, double value, bool integerMode)
{
    // Integer mode cuts off the fraction, so 2.9 reads as 2; otherwise two decimals are shown. The
    // index counts from 0 and is shown from 1: index 2 with value 0.5 gives "#3 - 0.50".
    const juce::String valueText = integerMode ? juce::String(static_cast<int>(value)) : juce::String(value, 2);
    return "#" + juce::String(index + 1) + " - " + valueText;
}

void ScriptUILnF::drawMultiSliderBackground(juce::Graphics& g, qel::ScriptUI::TableEditor& table, int, int height)
{
    g.setFillType(getMultiSliderFill(table, height, true));
    // Fills the whole clip area with the fill set above, which is why the width is not needed.
    g.fillAll();
}

void ScriptUILnF::drawMultiSlider(juce::Graphics& g, qel::ScriptUI::TableEditor& table, int width, int height)
{
    drawMultiSliderBackground(g, table, width, height);
    const int n = table.getNumValues();
    if (n == 0)
        return; // nothing to divide the width by: the background alone
    const bool edge = BoolProperty(table, "drawInnerEdge", true);
    // Kept as a fraction so the bars fill the width exactly: 200 pixels for 16 values gives 12.5
    // each.
    const float bw = static_cast<float>(width) / static_cast<float>(n);
    const float corner = edge ? 2.0f : 0.0f;
    const auto fh = static_cast<float>(height);
    const float zeroY = table.valueToY(0.0);
    // The base line of the bars is the position of value 0, limited to the component. When zero
    // lies outside the visible range, the bars grow from the nearer edge.
    const float y0 = zeroY < 0.0f ? 0.0f : std::min(fh, zeroY);
    const bool bipolar = table.getMinimum() < 0.0 && table.getMaximum() > 0.0;

    g.setFillType(getMultiSliderFill(table, height, false));
    juce::Path bars;
    for (int i = 0; i < n; ++i)
    {
        const float yi = table.valueToY(table.getValue(i));
        // Bars above and below the base line become the same kind of rectangle: top is the smaller
        // y and extent the distance between the two.
        const float top = std::min(y0, yi);
        const float extent = std::max(y0, yi) - top;
        const float left = bw * static_cast<float>(i);
        // Collected into one path and filled in a single call after the loop.
        if (extent > 0.0f)
            bars.addRoundedRectangle(left, top, bw, extent, corner, corner, true, true, false, false);
        else if (bipolar)
            g.drawHorizontalLine(static_cast<int>(top), left, left + bw);
    }
    g.fillPath(bars);

    if (edge)
    {
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        // Half the thickness of a separator. Bars 12.5 wide give 1, so separators are 2 pixels
        // wide, or 1 when disabled; bars 4 wide give 0.4.
        const float t = std::clamp(0.1f * bw, 0.1f, 1.0f) * (table.isEnabled() ? 1.0f : 0.5f);
        juce::Path separators;
        // Starts at 1 and stops before n, because the frame drawn below already closes both ends.
        for (int i = 1; i < n; ++i)
            separators.addRectangle(bw * static_cast<float>(i) - t, 0.0f, 2.0f * t, fh);
        g.fillPath(separators);
        g.drawRect(0.0f, 0.0f, bw * static_cast<float>(n), fh, t);
    }

    const auto index = table.getCurrentIndex();
    const auto value = table.getCurrentValue();
    // Both optionals are tested before they are read, so the popup appears only while there is a
    // current item and the mouse is over the table or dragging.
    if (table.isPopupDisplayEnabled() && table.isMouseOverOrDragging() && index && value)
    {
        const juce::Font font = getDefaultFont();
        const juce::String text = TablePopupText(*index, *value, table.isIntegerMode());
        g.setColour(table.findColour(0x20015002));
        // The box starts at 2,2 and is 4 larger than the text each way, which leaves a margin of 2
        // around the text drawn at 4,4.
        g.fillRect(juce::Rectangle<float>(2.0f, 2.0f, font.getStringWidthFloat(text) + 4.0f, font.getHeight() + 4.0f));
        g.setColour(table.findColour(0x20015003));
        g.setFont(font);
        g.drawText(text, 4, 4, width - 4, height - 4, juce::Justification::topLeft, false);
    }
}
