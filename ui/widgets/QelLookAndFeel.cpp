/*
 * Paints the toolkit's and the engine's widgets in one style and creates some of the parameter
 * widgets. The constructor loads the colour table; after that the paint methods take their state
 * from the widget and the arguments and keep none between calls. Buttons, slider thumbs, toggles
 * and combo boxes share createBaseColour for focus and highlight tints and drawRoundedLozenge for
 * the shaded body. Several methods work in pairs that must agree, such as tooltip measuring and
 * drawing, or a tab's shape and its placement.
 */
#include "ui/widgets/QelLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "foundation/MidiNames.h"
#include "ui/widgets/KeyboardComponent.h"
#include "ui/widgets/MultiSlider.h"
#include "ui/widgets/ParamButton.h"
#include "ui/widgets/ParamComboBox.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelColourTable.h"

namespace qel
{

QelLookAndFeel::QelLookAndFeel()
{
    // The base class has set its own colours by now, so the table overrides them, and ids missing
    // from the table, such as the combo box arrow colour, keep the base value. The ids lie below
    // 0x80000000, so the cast to int keeps them unchanged.
    for (const QelColourEntry& entry : GetQelColourTable())
        setColour(static_cast<int>(entry.id), juce::Colour(entry.argb));
}

// Takes 15% of the shorter side, limited to 1 to 3 pixels: 100 by 10 gives 1.5, 100 by 24 gives
// 3.6 and so 3, and a 4 pixel side gives 0.6 and so 1.
float QelLookAndFeel::ScaledEdgeSize(float width, float height) noexcept
{
    const float s = std::min(width, height) * 0.15f;
    return s < 1.0f ? 1.0f : std::min(s, 3.0f);
}

// The last argument, the pressed state, is ignored, so callers show a press by other means, such
// as a thicker outline. Focus works through saturation alone, so a pure grey like 0xffeeeeee looks
// the same with and without it; highlighting shifts the brightness and shows on greys too.
juce::Colour QelLookAndFeel::createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isHighlighted, bool)
{
    juce::Colour c = colour.withMultipliedSaturation(hasKeyboardFocus ? 1.3f : 0.9f);
    if (isHighlighted)
        c = c.contrasting(0.1f);
    return c;
}

// Combo boxes, tooltips, property labels, file rows and the multi-slider popup derive their fonts
// from this one, mostly by changing the height. Toggles, tabs, table headers and keyboard keys
// construct their own juce::Font, so a change here does not reach them.
juce::Font QelLookAndFeel::getDefaultFont()
{
    return juce::Font(15.0f);
}

void QelLookAndFeel::drawRoundedLozenge(juce::Graphics& g, juce::Colour fill, juce::Colour outline, bool flatOnLeft,
                                        bool flatOnRight, bool flatOnTop, bool flatOnBottom, float x, float y,
                                        float w, float h, float outlineThickness, float cornerSize)
{
    // Written as a negated test so that a NaN size is rejected as well. With a thickness of 0 it
    // still requires a positive width and height.
    if (! (w > outlineThickness && h > outlineThickness))
        return;

    // A negative corner size asks for fully rounded ends, half the shorter side: 40 by 20 gives a
    // radius of 10.
    const float r = cornerSize >= 0.0f ? cornerSize : std::min(w / 2.0f, h / 2.0f);
    juce::Path p;
    // A corner stays round only if neither of the sides meeting there is flat; flatOnLeft, for
    // example, squares both the top left and the bottom left.
    p.addRoundedRectangle(x, y, w, h, r, r, ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                          ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));
    // The gradient's end points are absolute, so they follow y and h to make the shading span
    // exactly this shape.
    g.setGradientFill(juce::ColourGradient(fill.brighter(0.15f), 0.0f, y, fill.darker(0.15f), 0.0f, y + h, false));
    g.fillPath(p);
    // A thickness of 0 fills without stroking, which drawComboBox relies on.
    if (outlineThickness > 0.0f)
    {
        g.setColour(outline);
        g.strokePath(p, juce::PathStrokeType(outlineThickness));
    }
}

void QelLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                          bool isHighlighted, bool isDown)
{
    const bool enabled = button.isEnabled();
    // The outline thickness carries the button's state: 0.5 disabled, 1.5 pressed or toggled on,
    // 1.0 otherwise.
    const float t = ! enabled ? 0.5f : (isDown || button.getToggleState() ? 1.5f : 1.0f);
    // A stroke is centred on its path, so an inset of half the thickness keeps it inside the
    // button: at 1.5 the path starts at 0.75 and the line covers 0 to 1.5. A connected side moves
    // out to 0.1 so that neighbouring buttons meet almost without a gap.
    const auto inset = [&](bool connected) { return connected ? 0.1f : t / 2.0f; };
    const float left = inset(button.isConnectedOnLeft());
    const float right = inset(button.isConnectedOnRight());
    const float top = inset(button.isConnectedOnTop());
    const float bottom = inset(button.isConnectedOnBottom());
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());

    const juce::Colour fill = createBaseColour(background, button.hasKeyboardFocus(true), isHighlighted, isDown)
                                  .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    // The corner size comes from the full button size rather than the inset one, so the rounding
    // does not change when a press alters the thickness.
    drawRoundedLozenge(g, fill, button.findColour(juce::ComboBox::outlineColourId), button.isConnectedOnLeft(),
                       button.isConnectedOnRight(), button.isConnectedOnTop(), button.isConnectedOnBottom(), left,
                       top, w - left - right, h - top - bottom, t, ScaledEdgeSize(w, h));
}

// Whole pixels, at most 7: a 120 by 20 slider gives 7, one 10 pixels high gives 5.
// drawLinearSlider uses the same radius for the track and the thumb, and JUCE's default slider
// layout uses it to indent the track, so all of them change together.
int QelLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    return std::min({ slider.getWidth() / 2, slider.getHeight() / 2, 7 });
}

void QelLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                      juce::Slider& slider)
{
    g.fillAll(slider.findColour(juce::Slider::backgroundColourId));
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);

    // A bar fills from the left edge to the value position and has neither groove nor thumb, hence
    // the early return.
    if (style == juce::Slider::LinearBar)
    {
        const juce::Rectangle<float> bar(fx, fy, sliderPos - fx, fh);
        g.setColour(slider.findColour(juce::Slider::thumbColourId));
        g.fillRoundedRectangle(bar, ScaledEdgeSize(fw, fh));
        g.setColour(slider.findColour(juce::Slider::textBoxTextColourId).withMultipliedAlpha(0.5f));
        g.drawRoundedRectangle(bar, ScaledEdgeSize(fw, fh), 1.0f);
        return;
    }

    const bool enabled = slider.isEnabled();
    const auto r = static_cast<float>(getSliderThumbRadius(slider));
    const juce::Colour track = slider.findColour(juce::Slider::trackColourId);
    // Black at 25% over the track colour, or 13% when disabled, against about 8% on the other edge
    // (0x14 is 20 of 255), so the groove looks sunken.
    const juce::Colour topColour = track.overlaidWith(juce::Colours::black.withAlpha(enabled ? 0.25f : 0.13f));
    const juce::Colour bottomColour = track.overlaidWith(juce::Colour(0x14000000));
    juce::Path trackPath;
    if (slider.isHorizontal())
    {
        // Centres a groove of thickness 2r: height 20 and r = 7 put it from 3 to 17.
        const float iy = fy + fh / 2.0f - r;
        g.setGradientFill(juce::ColourGradient(topColour, 0.0f, iy, bottomColour, 0.0f, iy + 2.0f * r, false));
        // Reaches r beyond both ends, so a thumb centred on the minimum or maximum still lies
        // within the groove.
        trackPath.addRoundedRectangle(fx - r, iy, fw + 2.0f * r, 2.0f * r, r);
    }
    else
    {
        const float ix = fx + fw / 2.0f - r;
        g.setGradientFill(juce::ColourGradient(topColour, ix, 0.0f, bottomColour, ix + 2.0f * r, 0.0f, false));
        trackPath.addRoundedRectangle(ix, fy - r, 2.0f * r, fh + 2.0f * r, r);
    }
    g.fillPath(trackPath);
    g.setColour(juce::Colour(0x4c000000));
    g.strokePath(trackPath, juce::PathStrokeType(1.0f));

    // The state flags are combined with enabled so that a disabled slider shows no focus or hover
    // tint. The focus test excludes child components, so focus in the slider's text box does not
    // count.
    const juce::Colour base = createBaseColour(slider.findColour(juce::Slider::thumbColourId),
                                               slider.hasKeyboardFocus(false) && enabled,
                                               slider.isMouseOverOrDragging() && enabled,
                                               slider.isMouseButtonDown() && enabled);
    const juce::Colour outline = base.darker(0.4f);
    const float thickness = enabled ? 1.0f : 0.5f;
    // Two-value styles are absent because they show just the two pointers drawn further down;
    // three-value styles get this thumb and the pointers.
    const bool thumb = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical
                       || style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
    if (thumb)
    {
        // sliderPos is a pixel coordinate along the slider's axis: the thumb's centre in x when
        // horizontal and in y when vertical.
        if (slider.isHorizontal())
            drawRoundedLozenge(g, base, outline, false, false, false, false, sliderPos - r, fy + fh / 2.0f - r,
                               2.0f * r, 2.0f * r, thickness, r);
        else
            drawRoundedLozenge(g, base, outline, false, false, false, false, fx + fw / 2.0f - r, sliderPos - r,
                               2.0f * r, 2.0f * r, thickness, r);
    }

    if (slider.isTwoValue() || slider.isThreeValue())
    {
        if (slider.isVertical())
        {
            // The two pointers sit on opposite sides of the centre line, and the limits keep them
            // inside the slider. With fx = 0, fw = 40 and r = 7 the minimum covers x from 6 to 20
            // and the maximum from 20 to 34. With fw = 20 they move to 0 and 6, overlapping
            // instead of leaving the area.
            drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * r), minSliderPos - r, 2.0f * r, base, thickness, 1);
            drawGlassPointer(g, std::min(fx + fw / 2.0f, fx + fw - 2.0f * r),
                             maxSliderPos - std::min(0.4f * fw, r), 2.0f * r, base, thickness, 3);
        }
        else
        {
            // The same placement with the axes exchanged: the minimum pointer lies above the
            // centre line and the maximum below it.
            drawGlassPointer(g, minSliderPos - std::min(0.4f * fh, r), std::max(fy + fh / 2.0f - 2.0f * r, 0.0f),
                             2.0f * r, base, thickness, 2);
            drawGlassPointer(g, maxSliderPos - r, std::min(fy + fh / 2.0f, fy + fh - 2.0f * r), 2.0f * r, base,
                             thickness, 4);
        }
    }
}

void QelLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float startAngle, float endAngle, juce::Slider& slider)
{
    // The halves are whole numbers, so an odd width such as 41 gives a radius of 20, while the
    // centre keeps its fraction at 20.5.
    const auto radius = static_cast<float>(std::min(width / 2, height / 2));
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    const float ring = std::max(0.15f * radius, 1.0f);
    const bool enabled = slider.isEnabled();
    const juce::Colour fill = enabled ? slider.findColour(juce::Slider::rotarySliderFillColourId) : juce::Colour(0x80808080);
    const juce::Colour outline = enabled ? slider.findColour(juce::Slider::rotarySliderOutlineColourId)
                                         : juce::Colour(0x80808080);

    // The value arc starts at zero, or at the range end nearest to zero.
    const double minimum = slider.getMinimum(), maximum = slider.getMaximum();
    // A range of -12 to 12 starts the arc at 0, 1 to 10 starts it at 1, and -60 to -6 starts it at
    // -6. The conversion below goes through the slider's own mapping, so a skewed range still
    // places the origin correctly.
    const double originValue = minimum > 0.0 ? minimum : std::min(maximum, 0.0);
    const auto origin = static_cast<float>(slider.valueToProportionOfLength(originValue));
    const float span = endAngle - startAngle;

    juce::Path trackPath;
    // The last argument is the inner radius as a proportion of the outer one: radius 40 has a ring
    // of 6 and passes 34 / 40 = 0.85.
    trackPath.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, startAngle, endAngle,
                            (radius - ring) / radius);
    g.setColour(outline.darker(1.0f));
    g.fillPath(trackPath);

    juce::Path arc;
    // Ordering the two proportions lets the arc grow either way from the origin: with the origin
    // at 0.5, a value at 0.25 fills 0.25 to 0.5 and one at 0.75 fills 0.5 to 0.75.
    arc.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius,
                      startAngle + std::min(sliderPos, origin) * span, startAngle + std::max(sliderPos, origin) * span,
                      (radius - ring) / radius);
    g.setColour(outline);
    g.fillPath(arc);

    // The knob lies one pixel inside the ring: radius 40 gives k = 33. At radius 2 the ring is 1
    // and k is 0, so just the ring is drawn; the return also keeps the division below away from
    // zero.
    const float k = radius - ring - 1.0f;
    if (k <= 0.0f)
        return;
    // Scaling the knob by m shrinks its radius by the ring width, from 33 to 27 in the example
    // above, which leaves a rim of 6 pixels.
    const float m = (k - ring) / k;
    const float alpha = enabled ? 1.0f : 0.5f;
    juce::Path knob;
    knob.addEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k);
    // The rim is built from two layers, white fading out downwards and black fading in, so it
    // looks lit from above. The smaller face is painted over them and hides their middle.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(alpha), 0.0f, cy - k,
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, cy + k, false));
    g.fillPath(knob);
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.0f), 0.0f, cy - k,
                                           juce::Colours::black.withAlpha(alpha), 0.0f, cy + k, false));
    g.fillPath(knob);
    g.setGradientFill(juce::ColourGradient(fill.brighter(0.2f), 0.0f, cy - k, fill.darker(0.2f), 0.0f, cy + k, false));
    g.fillPath(knob, juce::AffineTransform::scale(m, m, cx, cy));

    const float p = std::max(0.25f * k, 2.0f);
    juce::Path pointer;
    // Modelled around the origin and pointing up, which is where JUCE's rotary angles start, so
    // the slider angle can be used as the rotation without an offset.
    pointer.addRoundedRectangle(-p / 2.0f, -k, p, k, 2.0f);
    g.setColour(fill.contrasting(0.5f));
    // Rotation and scaling must come before the translation, because both act about the origin.
    // The factor m fits the pointer to the face, not to the rim.
    g.fillPath(pointer, juce::AffineTransform::rotation(startAngle + sliderPos * span).scaled(m).translated(cx, cy));
}

// The tip position is ignored: the bubble is a plain rectangle in the tooltip colours, without an
// arrow towards its target.
void QelLookAndFeel::drawBubble(juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                const juce::Rectangle<float>& body)
{
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId).withAlpha(0.9f));
    g.fillRect(body);
    g.setColour(findColour(juce::TooltipWindow::textColourId).withAlpha(0.4f));
    g.drawRect(body, 1.33f);
}

void QelLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void QelLookAndFeel::drawPropertyComponentBackground(juce::Graphics& g, int, int, juce::PropertyComponent&)
{
    g.fillAll(juce::Colour(0xffeeeeee));
}

// Reserves the left 85 pixels for the label and one pixel above and below the content.
// drawPropertyComponentLabel reads the label width back from this rectangle.
juce::Rectangle<int> QelLookAndFeel::getPropertyComponentContentPosition(juce::PropertyComponent& component)
{
    return { 85, 1, component.getWidth() - 85, component.getHeight() - 2 };
}

void QelLookAndFeel::drawPropertyPanelSectionHeader(juce::Graphics& g, const juce::String& name, bool isOpen,
                                                    int width, int height)
{
    // The box takes three quarters of the height with equal margins: height 24 gives b = 18 and i
    // = 3, and the text starts at 18 + 6 + 2 = 26.
    const int b = 3 * height / 4;
    const int i = (height - b) / 2;
    drawTreeviewPlusMinusBox(g, juce::Rectangle<int>(i, i, b, b).toFloat(), juce::Colours::transparentBlack, isOpen,
                             false);
    const int textX = b + 2 * i + 2;
    g.setColour(juce::Colours::black);
    g.setFont(juce::Font(0.7f * static_cast<float>(height), juce::Font::bold));
    g.drawText(name, textX, 0, width - textX - 4, height, juce::Justification::centredLeft, true);
}

void QelLookAndFeel::drawPropertyComponentLabel(juce::Graphics& g, int, int height, juce::PropertyComponent& component)
{
    g.setColour(juce::Colour(0xffa6a6a6).withMultipliedAlpha(component.isEnabled() ? 1.0f : 0.6f));
    // The row height counts up to 24 pixels, so the text is at most 18 high.
    g.setFont(getDefaultFont().withHeight(static_cast<float>(std::min(height, 24)) * 0.75f));
    const juce::Rectangle<int> content = getPropertyComponentContentPosition(component);
    // The content starts at 85, so the label spans 3 to 82, three pixels clear of both edges.
    g.drawFittedText(component.getName(), 3, content.getY(), content.getX() - 6, content.getHeight(),
                     juce::Justification::centredRight, 1);
}

std::unique_ptr<juce::DropShadower> QelLookAndFeel::createDropShadowerForComponent(juce::Component&)
{
    return std::make_unique<juce::DropShadower>(juce::DropShadow(juce::Colours::black.withAlpha(0.4f), 10, { 0, 2 }));
}

juce::AlertWindow* QelLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                     const juce::String& button1, const juce::String& button2,
                                                     const juce::String& button3, juce::MessageBoxIconType iconType,
                                                     int numButtons, juce::Component* associatedComponent)
{
    juce::AlertWindow* window = LookAndFeel_V2::createAlertWindow(title, message, button1, button2, button3, iconType,
                                                                  numButtons, associatedComponent);
    // In a host the alert would otherwise hide behind the host's own windows.
    if (window != nullptr && ! juce::JUCEApplicationBase::isStandaloneApp())
        window->setAlwaysOnTop(true);
    return window;
}

//==================================================================================================
// Toggles, tree views, text editors, combo boxes.

void QelLookAndFeel::createRoundedBoxPath(juce::Path& path, bool roundTopLeft, bool roundTopRight,
                                          bool roundBottomLeft, bool roundBottomRight, float x, float y, float w,
                                          float h, float radius)
{
    // Adds to the given path without clearing it, so the caller may combine several shapes.
    path.addRoundedRectangle(x, y, w, h, radius, radius, roundTopLeft, roundTopRight, roundBottomLeft,
                             roundBottomRight);
}

void QelLookAndFeel::drawToggleTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w,
                                       float h, bool ticked, int flags)
{
    // Two booleans packed into one int: the low byte is the highlight and the next byte the press,
    // as drawToggleButton encodes them.
    const bool isHighlighted = (flags & 0xff) != 0;
    const bool isDown = ((flags >> 8) & 0xff) != 0;
    const bool enabled = component.isEnabled();
    const juce::Colour base =
        component.findColour(juce::TextButton::buttonColourId).withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    const juce::Colour fill = createBaseColour(base, true, isHighlighted, isDown);
    const juce::Colour outline = component.findColour(juce::ComboBox::outlineColourId);
    // The box takes 70% of the area, left-aligned and vertically centred: an area 20 pixels square
    // gives a box of 14, starting 3 pixels down.
    const float box = 0.7f * std::min(w, h);
    // The corner is based on the whole-pixel size of the box and limited to 1 to 3, so a box of 14
    // has a corner of 2.1.
    const auto truncated = static_cast<float>(static_cast<int>(box));
    float corner = std::min(truncated * 0.15f, 3.0f);
    if (corner < 1.0f)
        corner = 1.0f;
    const float thickness = ! enabled ? 0.3f : (! isHighlighted && ! isDown ? 0.5f : 1.1f);
    drawRoundedLozenge(g, fill, outline, false, false, false, false, x, y + (h - box) / 2.0f, box, box, thickness,
                       corner);

    if (ticked)
    {
        // The tick is drawn on a 9 by 9 grid stretched over the whole area, not over the smaller
        // box. In an area of 20 its tip reaches y = 0 while the box starts at 3, so the tick
        // deliberately stands out above the box.
        juce::Path tick;
        tick.startNewSubPath(1.5f, 3.0f);
        tick.lineTo(3.0f, 6.0f);
        tick.lineTo(6.0f, 0.0f);
        g.setColour(enabled ? juce::Colours::black : juce::Colours::grey);
        g.strokePath(tick, juce::PathStrokeType(2.5f), juce::AffineTransform::scale(w / 9.0f, h / 9.0f).translated(x, y));
    }
}

void QelLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown)
{
    const int width = button.getWidth();
    const int height = button.getHeight();
    const int s = std::min(width, height);
    // Must match the unpacking in drawToggleTickBox: bit 0 for the highlight, bit 8 for the press.
    const int flags = (isHighlighted ? 1 : 0) | (isDown ? 0x100 : 0);
    const juce::String text = button.getButtonText();
    if (text.isEmpty())
    {
        // Without text the box area is centred and at most 20: a 30 pixel square button puts it at
        // 5, while a 16 pixel one leaves a single pixel of margin around 14.
        const int side = s < 22 ? s - 2 : 20;
        drawToggleTickBox(g, button, static_cast<float>((width - side) / 2), static_cast<float>((height - side) / 2),
                          static_cast<float>(side), static_cast<float>(side), button.getToggleState(), flags);
        return;
    }

    // With text at height 24, side is 24 and the tick area is 20 square at (4, 2). The text starts
    // just after it at x = 25 and ends two pixels before the right edge.
    const int side = std::min(s, 24);
    drawToggleTickBox(g, button, 4.0f, static_cast<float>((height - side + 4) / 2), static_cast<float>(side - 4),
                      static_cast<float>(side - 4), button.getToggleState(), flags);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(juce::Font(std::min(0.8f * static_cast<float>(height), 15.0f)));
    // Has to follow setColour, which would replace the opacity again.
    if (! button.isEnabled())
        g.setOpacity(0.5f);
    g.drawFittedText(text, side + 1, 4, width - side - 3, height - 8, juce::Justification::centredLeft, 10);
}

void QelLookAndFeel::changeToggleButtonWidthToFitText(juce::ToggleButton& button)
{
    const int height = button.getHeight();
    const juce::Font font(std::min(0.6f * static_cast<float>(height), 12.0f));
    button.setSize(font.getStringWidth(button.getButtonText()) + std::min(height, 24) + 8, height);
}

// Works in the largest square centred in the area and spans its middle half: a 20 pixel square
// gives the right-pointing triangle (5, 5), (5, 15), (15, 10).
void QelLookAndFeel::drawDisclosureTriangle(juce::Graphics& g, float x, float y, float w, float h,
                                            Disclosure direction, juce::Colour colour)
{
    const float s = std::min(w, h);
    const float sx = x + (w - s) / 2.0f;
    const float sy = y + (h - s) / 2.0f;
    juce::Path p;
    if (direction == Disclosure::right)
        p.addTriangle(sx + s / 4.0f, sy + s / 4.0f, sx + s / 4.0f, sy + 3.0f * s / 4.0f, sx + 3.0f * s / 4.0f,
                      sy + s / 2.0f);
    else
        p.addTriangle(sx + s / 2.0f, sy + 3.0f * s / 4.0f, sx + s / 4.0f, sy + s / 4.0f, sx + 3.0f * s / 4.0f,
                      sy + s / 4.0f);
    g.setColour(colour);
    g.fillPath(p);
}

void QelLookAndFeel::drawTreeviewPlusMinusBox(juce::Graphics& g, const juce::Rectangle<float>& area, juce::Colour,
                                              bool isOpen, bool)
{
    // No component is passed in, so the colour comes from the look-and-feel itself, under the id
    // named disclosureTriangle. The background colour argument is not used.
    drawDisclosureTriangle(g, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                           isOpen ? Disclosure::down : Disclosure::right, findColour(0x30000001));
}

void QelLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (! editor.isEnabled())
        return;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float corner = ScaledEdgeSize(w, h);
    juce::Colour shadow;
    // A read-only editor is drawn as unfocused even while it holds the focus, since typing has no
    // effect there.
    if (! editor.hasKeyboardFocus(true) || editor.isReadOnly())
    {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
        g.drawRoundedRectangle(0.0f, 0.0f, w, h, corner, 0.5f);
        shadow = editor.findColour(juce::TextEditor::shadowColourId);
    }
    else
    {
        g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRoundedRectangle(0.0f, 0.0f, w, h, corner, 1.0f);
        shadow = editor.findColour(juce::TextEditor::shadowColourId).withMultipliedAlpha(0.75f);
    }
    // The outline colour may be fully transparent, as in the colour table, so the opacity is
    // restored before the bevel is drawn.
    g.setOpacity(1.0f);
    // The bevel is made two pixels taller than the editor, which pushes most of its lower edge out
    // of the painted area and leaves the shadow mainly at the top and sides.
    drawBevel(g, 0, 0, width, height + 2, 3, shadow, shadow, true, true);
}

void QelLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                           juce::MenuBarComponent& menuBar)
{
    const juce::Colour base = findColour(0x30000002);
    g.setGradientFill(juce::ColourGradient(base.brighter(0.1f), 0.0f, 0.0f, base.darker(0.1f), 0.0f,
                                           static_cast<float>(height), false));
    g.fillAll();
    if (menuBar.isEnabled())
    {
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        g.fillRect(0, 0, width, 1);
        g.setColour(juce::Colours::black.withAlpha(0.5f));
        g.fillRect(0, height, width, 1);
    }
}

void QelLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                  int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    const bool focus = box.hasKeyboardFocus(true);
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float corner = ScaledEdgeSize(w, h);
    const float alpha = enabled ? 1.0f : 0.5f;

    const juce::Colour fill = createBaseColour(box.findColour(juce::ComboBox::backgroundColourId), focus, false,
                                               isButtonDown)
                                  .withMultipliedAlpha(alpha);
    // Fills without an outline; the outline is stroked separately below because it has its own
    // colour id and width.
    drawRoundedLozenge(g, fill, fill, false, false, false, false, 0.0f, 0.0f, w, h, 0.0f, corner);

    g.setColour(createBaseColour(box.findColour(juce::ComboBox::outlineColourId), focus, false, isButtonDown)
                    .withMultipliedAlpha(alpha));
    g.drawRoundedRectangle(0.0f, 0.0f, w, h, corner, enabled && box.hasKeyboardFocus(false) ? 1.0f : 1.5f);

    // The size checks also protect the divisions by the button's width and height below.
    if (enabled && buttonW > 0 && buttonH > 0)
    {
        const float u = static_cast<float>(buttonX) + 0.5f, v = static_cast<float>(buttonY) + 0.5f;
        const auto bw = static_cast<float>(buttonW), bh = static_cast<float>(buttonH);
        // These factors make the arrow's half height 0.2 of the button's width and its half width
        // 0.2 of the height. A 20 by 24 button at the origin gives half height 4 and half width
        // 4.8, so after rounding down the points are (10, 16), (5, 8) and (15, 8), pointing down.
        const float a = 0.2f * bw / bh, b = 0.2f * bh / bw;
        juce::Path arrow;
        arrow.addTriangle(std::floor(u + 0.5f * bw), std::floor(v + (0.5f + a) * bh), std::floor(u + (0.5f - b) * bw),
                          std::floor(v + (0.5f - a) * bh), std::floor(u + (0.5f + b) * bw),
                          std::floor(v + (0.5f - a) * bh));
        g.setColour(box.findColour(juce::ComboBox::arrowColourId));
        g.fillPath(arrow);
    }
}

juce::Font QelLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    // A box 16 high gets 13.6; from 18 pixels upwards the limit of 15 applies.
    return getDefaultFont().withHeight(std::min(0.85f * static_cast<float>(box.getHeight()), 15.0f));
}

//==================================================================================================
// Tooltips.

namespace
{
// Shared by getTooltipBounds and drawTooltip, so the text is broken into the same lines when it is
// measured and when it is drawn. Lines are at most 400 wide. The two callers pass different
// colours, which does not affect the size.
juce::TextLayout LayoutTooltip(const juce::String& text, const juce::Font& font, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, font, colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    return layout;
}
} // namespace

juce::Rectangle<int> QelLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    const juce::TextLayout layout = LayoutTooltip(tipText, getDefaultFont(), juce::Colours::black);
    // Adds 15 to the width and 12 to the height as margins; a layout of 100.4 by 17.2 becomes 115
    // by 29.
    const auto w = static_cast<int>(layout.getWidth() + 15.0f);
    const auto h = static_cast<int>(layout.getHeight() + 12.0f);
    // The tip opens towards the middle of the parent: in an area 1000 wide, a tip of width 100
    // starts at 688 for a pointer at 800 and at 224 for one at 200. Whatever still sticks out is
    // moved back inside afterwards.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return juce::Rectangle<int>(x, y, w, h).constrainedWithin(parentArea);
}

void QelLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    g.drawRect(0, 0, width, height, 1);
    const juce::TextLayout layout =
        LayoutTooltip(text, getDefaultFont(), findColour(juce::TooltipWindow::textColourId));
    // The layout is centred in both directions, so drawing it over the full bounds splits the
    // margins evenly.
    layout.draw(g, juce::Rectangle<float>(static_cast<float>(width), static_cast<float>(height)));
}

//==================================================================================================
// Tabs.

int QelLookAndFeel::getTabButtonBestWidth(juce::TabBarButton& button, int tabDepth)
{
    const juce::Font font(0.6f * static_cast<float>(tabDepth));
    // The 0.6 matches the font in drawTabButtonText; if the two drift apart, the tab no longer
    // fits its text.
    return font.getStringWidth(button.getButtonText().trim()) + 3 * getTabButtonOverlap(tabDepth);
}

// Builds the outline with the active area's corner at the origin; drawTabButton moves it into
// place. The side facing the content is pushed one pixel beyond the area, at h + 1 for tabs at the
// top, so its outline falls outside the tab.
void QelLookAndFeel::createTabButtonShape(juce::TabBarButton& button, juce::Path& path, bool, bool)
{
    const juce::Rectangle<int> area = button.getActiveArea();
    const auto w = static_cast<float>(area.getWidth());
    const auto h = static_cast<float>(area.getHeight());
    juce::Path p;
    switch (button.getTabbedButtonBar().getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtBottom:
            p.startNewSubPath(0.0f, 0.0f);
            p.lineTo(0.0f, h);
            p.lineTo(w, h);
            p.lineTo(w, 0.0f);
            p.lineTo(w, -1.0f);
            p.lineTo(0.0f, -1.0f);
            break;
        case juce::TabbedButtonBar::TabsAtLeft:
            p.startNewSubPath(w, 0.0f);
            p.lineTo(0.0f, 0.0f);
            p.lineTo(0.0f, h);
            p.lineTo(w, h);
            p.lineTo(w + 1.0f, h);
            p.lineTo(w + 1.0f, 0.0f);
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            p.startNewSubPath(0.0f, 0.0f);
            p.lineTo(w, 0.0f);
            p.lineTo(w, h);
            p.lineTo(0.0f, h);
            p.lineTo(-1.0f, h);
            p.lineTo(-1.0f, 0.0f);
            break;
        case juce::TabbedButtonBar::TabsAtTop:
        default:
            p.startNewSubPath(0.0f, h);
            p.lineTo(0.0f, 0.0f);
            p.lineTo(w, 0.0f);
            p.lineTo(w, h);
            p.lineTo(w, h + 1.0f);
            p.lineTo(0.0f, h + 1.0f);
            break;
    }
    p.closeSubPath();
    path = p.createPathWithRoundedCorners(ScaledEdgeSize(w, h));
}

void QelLookAndFeel::fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path, bool,
                                        bool)
{
    const juce::Colour tab = button.getTabBackgroundColour();
    const juce::Colour fill = button.isFrontTab() ? tab : tab.withMultipliedAlpha(0.9f);
    const juce::Rectangle<float> bounds = path.getBounds();
    // The upper colour is forced opaque, so the slight transparency of a tab at the back shows
    // towards its lower end.
    g.setGradientFill(juce::ColourGradient(fill.brighter(0.2f).withAlpha(1.0f), 0.0f, bounds.getY(), fill, 0.0f,
                                           bounds.getBottom(), false));
    g.fillPath(path);
    g.setColour(tab.darker(0.4f).withAlpha(button.isEnabled() ? 1.0f : 0.5f));
    g.strokePath(path, juce::PathStrokeType(1.0f));
}

void QelLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                       bool isMouseDown)
{
    const juce::Rectangle<float> area = button.getTextArea().toFloat();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool sideways = orientation == juce::TabbedButtonBar::TabsAtLeft
                          || orientation == juce::TabbedButtonBar::TabsAtRight;
    // Text is laid out horizontally in a box of length by depth, so for tabs at the sides the
    // area's width and height change roles.
    const float depth = sideways ? area.getWidth() : area.getHeight();
    const float length = sideways ? area.getHeight() : area.getWidth();

    juce::Font font(0.6f * depth);
    font.setUnderline(button.hasKeyboardFocus(false));

    juce::AffineTransform placement;
    // Turns the text box clockwise about the origin and hangs it from the area's top right corner,
    // so the text reads downwards. Tabs at the left turn the other way from the bottom left corner
    // and read upwards.
    if (orientation == juce::TabbedButtonBar::TabsAtRight)
        placement = juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                        .translated(area.getX() + area.getWidth(), area.getY());
    else if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        placement = juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                        .translated(area.getX(), area.getY() + area.getHeight());
    else
        placement = juce::AffineTransform::translation(area.getX(), area.getY());

    // The disabled value is applied last so that it overrides hover and press.
    float alpha = isMouseOver || isMouseDown ? 1.0f : 0.8f;
    if (! button.isEnabled())
        alpha = 0.3f;
    g.setColour(button.getTabBackgroundColour().contrasting(1.0f).withMultipliedAlpha(alpha));

    juce::GlyphArrangement glyphs;
    // Allows one line for each 12 pixels of depth and at least one: a depth of 30 permits two.
    glyphs.addFittedText(font, button.getButtonText().trim(), 0.0f, 0.0f, length, depth,
                         juce::Justification::centred, std::max(1, static_cast<int>(depth / 12.0f)));
    glyphs.draw(g, placement);
}

void QelLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                   bool isMouseDown)
{
    juce::Path shape;
    createTabButtonShape(button, shape, isMouseOver, isMouseDown);
    const juce::Rectangle<int> area = button.getActiveArea();
    shape.applyTransform(juce::AffineTransform::translation(static_cast<float>(area.getX()),
                                                            static_cast<float>(area.getY())));
    // Painted from back to front: the shadow has to come before the fill that covers its middle,
    // and the text last.
    juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 2, { 0, 1 }).drawForPath(g, shape);
    fillTabButtonShape(button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

// Shades the 15% of the bar next to the content, darkest at the content edge, and draws a
// one-pixel line along that edge. With tabs at the top and h = 30, the band covers y from 25 to
// 30, the gradient fades out at 25.5, and the line is at 29.
void QelLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar& bar, juce::Graphics& g, int w, int h)
{
    const juce::Colour dark = juce::Colours::black.withAlpha(bar.isEnabled() ? 0.3f : 0.15f);
    const juce::Colour clear = juce::Colours::transparentBlack;
    const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
    juce::Rectangle<int> band, line;
    juce::ColourGradient gradient;
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtLeft:
            band = { static_cast<int>(0.85f * fw), 0, w - static_cast<int>(0.85f * fw), h };
            gradient = juce::ColourGradient(dark, fw, 0.0f, clear, 0.85f * fw, 0.0f, false);
            line = { w - 1, 0, 1, h };
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            band = { 0, 0, static_cast<int>(0.15f * fw), h };
            gradient = juce::ColourGradient(dark, 0.0f, 0.0f, clear, 0.15f * fw, 0.0f, false);
            line = { 0, 0, 1, h };
            break;
        case juce::TabbedButtonBar::TabsAtBottom:
            band = { 0, 0, w, static_cast<int>(0.15f * fh) };
            gradient = juce::ColourGradient(dark, 0.0f, 0.0f, clear, 0.0f, 0.15f * fh, false);
            line = { 0, 0, w, 1 };
            break;
        case juce::TabbedButtonBar::TabsAtTop:
        default:
            band = { 0, static_cast<int>(0.85f * fh), w, h - static_cast<int>(0.85f * fh) };
            gradient = juce::ColourGradient(dark, 0.0f, fh, clear, 0.0f, 0.85f * fh, false);
            line = { 0, h - 1, w, 1 };
            break;
    }
    g.setGradientFill(gradient);
    // Beyond its end points the gradient continues with its end colours, so enlarging the band
    // closes rounding gaps at the edges without changing the fade.
    g.fillRect(band.expanded(2));
    g.setColour(juce::Colour(0x80000000));
    g.fillRect(line);
}

juce::Button* QelLookAndFeel::createTabBarExtrasButton()
{
    juce::Path plus;
    plus.addEllipse(0.0f, 0.0f, 100.0f, 100.0f);
    plus.addRectangle(22.0f, 43.0f, 56.0f, 14.0f);
    // The vertical bar is added as two pieces above and below the horizontal one. A single bar
    // would overlap it, and under the even-odd rule set below the shared centre would be filled
    // again.
    plus.addRectangle(43.0f, 22.0f, 14.0f, 21.0f);
    plus.addRectangle(43.0f, 57.0f, 14.0f, 21.0f);
    // Even-odd filling turns the bars inside the ellipse into holes, so the plus is cut out of the
    // disc.
    plus.setUsingNonZeroWinding(false);

    const auto makeImage = [&plus](juce::Colour shapeColour) {
        auto image = std::make_unique<juce::DrawableComposite>();
        juce::DrawablePath disc;
        juce::Path circle;
        // A larger white disc at 60% opacity lies behind; it shows through the plus and as a rim
        // 10 units wide.
        circle.addEllipse(-10.0f, -10.0f, 120.0f, 120.0f);
        disc.setPath(circle);
        disc.setFill(juce::Colour(0x99ffffff));
        // The composite deletes its children, so it is given heap copies released from their
        // owners; the local drawables end with this lambda.
        image->addAndMakeVisible(disc.createCopy().release());
        juce::DrawablePath shape;
        shape.setPath(plus);
        shape.setFill(shapeColour);
        image->addAndMakeVisible(shape.createCopy().release());
        return image;
    };
    const auto normal = makeImage(juce::Colour(0x59000000));
    const auto over = makeImage(juce::Colour(0xcc000000));
    auto* button = new juce::DrawableButton("tabs", juce::DrawableButton::ImageFitted);
    // The button copies the images, so both may be destroyed on return. The button itself passes
    // to the caller.
    button->setImages(normal.get(), over.get());
    return button;
}

//==================================================================================================
// Table headers.

void QelLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header)
{
    g.fillAll(juce::Colour::greyLevel(0.15f));
    g.setColour(juce::Colours::black);
    // Counts visible columns only, and getColumnPosition takes an index among those.
    for (int i = header.getNumColumns(true); --i >= 0;)
    {
        const juce::Rectangle<int> column = header.getColumnPosition(i);
        g.fillRect(column.getRight() - 1, 0, 1, header.getHeight());
    }
}

void QelLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&,
                                           const juce::String& columnName, int, int width, int height,
                                           bool isMouseOver, bool isMouseDown, int columnFlags)
{
    if (isMouseDown)
        g.fillAll(juce::Colour(0x8899aadd));
    else if (isMouseOver)
        g.fillAll(juce::Colour(0x5599aadd));

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    if (forwards || backwards)
    {
        // At w = 100 and h = 24, x0 is 81 and the arrow is 12 wide, ending 7 pixels before the
        // right edge.
        const float x0 = w - 4.0f - 0.625f * h;
        // One formula serves both directions: at h = 24, forwards gives f = 8.4 with the tip above
        // the base at 15.6, so it points up; backwards gives f = 15.6 and the triangle turns over.
        const float f = (forwards ? 0.35f : 0.65f) * h;
        juce::Path sortArrow;
        sortArrow.addTriangle(x0, h - f, x0 + 0.25f * h, f, x0 + 0.5f * h, h - f);
        g.setColour(juce::Colours::black);
        g.fillPath(sortArrow);
    }
    g.setColour(juce::Colour(0xffa6a6a6));
    g.setFont(juce::Font(static_cast<float>(std::min(static_cast<int>(0.7f * h), 15)), juce::Font::bold));
    g.drawFittedText(columnName, 2, 0, width - 4, height, juce::Justification::centredLeft, 1);
}

//==================================================================================================
// Panels, frames and file rows.

juce::MouseCursor QelLookAndFeel::getWidgetMouseCursor(int kind)
{
    return kind == 0 || kind == 1 ? juce::MouseCursor(juce::MouseCursor::PointingHandCursor)
                                  : juce::MouseCursor(juce::MouseCursor::NormalCursor);
}

void QelLookAndFeel::drawRoundedPanel(juce::Graphics& g, juce::Component& component, int width, int height)
{
    // Asking the component rather than this object lets a colour set on that component take
    // precedence over the table.
    g.setColour(component.findColour(0x20003000));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 5.0f);
}

void QelLookAndFeel::drawPanel(juce::Graphics& g, juce::Component& component, int, int width, int height)
{
    g.setColour(component.findColour(0x20003001));
    g.fillRect(0, 0, width, height);
}

juce::Font QelLookAndFeel::getTextFontForHeight(int height)
{
    // Height 14 gives 9.8; the limit of 12 applies from about 17 pixels.
    return getDefaultFont().withHeight(std::min(0.7f * static_cast<float>(height), 12.0f));
}

juce::Font QelLookAndFeel::getValueFontForHeight(int height)
{
    return getTextFontForHeight(height);
}

void QelLookAndFeel::drawRoundedFrame(juce::Graphics& g, juce::Component& component)
{
    g.setColour(component.findColour(0x20009000));
    g.fillRoundedRectangle(component.getLocalBounds().toFloat(), 5.0f);
}

void QelLookAndFeel::drawFileRow(juce::Graphics& g, int width, int height, const juce::String& fileName,
                                 const juce::Drawable* icon, const juce::String& sizeText,
                                 const juce::String& dateText, int flags)
{
    // The same packing as for the tick box: the low byte marks a directory, the next byte a
    // selected row.
    const bool isDirectory = (flags & 0xff) != 0;
    const bool isSelected = ((flags >> 8) & 0xff) != 0;
    const auto h = static_cast<float>(height);
    if (isSelected)
        g.fillAll(findColour(juce::DirectoryContentsDisplayComponent::highlightColourId));

    g.setColour(findColour(juce::DirectoryContentsDisplayComponent::textColourId));
    g.setFont(getDefaultFont().withHeight(std::max(0.7f * h, 11.0f)));
    // A given icon wins; otherwise the default folder or document image stands in, and the null
    // check covers the case where there is none. The icon is shrunk to fit but not enlarged.
    const juce::Drawable* shown = icon != nullptr ? icon : (isDirectory ? getDefaultFolderImage() : getDefaultDocumentFileImage());
    if (shown != nullptr)
        shown->drawWithin(g, juce::Rectangle<float>(3.0f, 3.0f, 26.0f, h - 6.0f),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);

    g.setFont(getDefaultFont().withHeight(std::max(0.5f * h, 11.0f)));
    // Directories and rows narrower than 451 pixels show just the name, across the full remaining
    // width.
    if (width < 451 || isDirectory)
    {
        g.drawFittedText(fileName, 32, 0, width - 32, height, juce::Justification::centredLeft, 1);
        return;
    }
    // At width 600 the name occupies 32 to 420, the size 420 to 472 and the date 480 to 592, with
    // 8 pixels left free after each of the last two.
    const int sx = juce::roundToInt(0.7f * static_cast<float>(width));
    const int dx = juce::roundToInt(0.8f * static_cast<float>(width));
    g.drawFittedText(fileName, 32, 0, sx - 32, height, juce::Justification::centredLeft, 1);
    g.setColour(juce::Colours::darkgrey);
    g.drawFittedText(sizeText, sx, 0, dx - sx - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText(dateText, dx, 0, width - dx - 8, height, juce::Justification::centredRight, 1);
}

ParamSpinnerLabel* QelLookAndFeel::createParamSpinnerLabel(EngineProxy& proxy, const String& path,
                                                           unsigned parameterIndex)
{
    // Returned as a raw pointer from new, as in the three methods that follow; the caller has to
    // take ownership.
    return new ParamSpinnerLabel(proxy, path, parameterIndex);
}

ParamSlider* QelLookAndFeel::createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                               juce::Slider::SliderStyle style)
{
    return new ParamSlider(proxy, path, parameterIndex, style);
}

ParamButton* QelLookAndFeel::createParamButton(EngineProxy* proxy, const String& path, unsigned parameterIndex)
{
    return new ParamButton(proxy, path, parameterIndex);
}

ParamComboBox* QelLookAndFeel::createParamComboBox(EngineProxy* proxy, const String& path, unsigned parameterIndex)
{
    return new ParamComboBox(proxy, path, parameterIndex);
}

//==================================================================================================
// Multi-slider.

void QelLookAndFeel::drawMultiSlider(juce::Graphics& g, MultiSlider& ms, int width, int height)
{
    drawMultiSliderBackground(g, ms);
    // Without values there is nothing to divide the width by: the background alone.
    const unsigned n = ms.getNumValues();
    if (n == 0)
        return;
    // Kept as a float so the bars fill the width without a remainder: 200 pixels for 3 values
    // gives 66.67 each.
    const float barWidth = static_cast<float>(width) / static_cast<float>(n);
    // The index is compared as an int, so a negative highlightedIndex marks no bar.
    for (unsigned i = 0; i < n; ++i)
        drawMultiSliderBar(g, ms, i, static_cast<int>(i) == ms.highlightedIndex, barWidth * static_cast<float>(i),
                           0.0f, barWidth, static_cast<float>(height));

    const auto index = ms.getCurrentIndex();
    const auto value = ms.getCurrentValue();
    // index and value are tested before they are dereferenced below, since there may be no current
    // bar.
    if (! ms.showPopupDisplay || ! ms.isMouseOver() || ! index || ! value)
        return;
    // The index is shown counting from one: index 4 with the value 0.5 reads "#5 - 0.50", or is
    // rounded to a whole number for an integer slider.
    const juce::String text = "#" + juce::String(*index + 1) + " - "
                              + (ms.isInteger() ? juce::String(juce::roundToInt(*value)) : juce::String(*value, 2));
    const juce::Font font = getDefaultFont();
    g.setFont(font);
    g.setColour(ms.findColour(MultiSlider::popupBackgroundColourId));
    // The box follows the measured text with two pixels of margin, so the font must be set and
    // measured before it is drawn.
    g.fillRect(2, 2, font.getStringWidth(text) + 4, juce::roundToInt(font.getHeight()) + 4);
    g.setColour(ms.findColour(MultiSlider::popupTextColourId));
    g.drawText(text, 4, 4, width - 4, height - 4, juce::Justification::topLeft, false);
}

void QelLookAndFeel::drawMultiSliderBackground(juce::Graphics& g, MultiSlider& ms)
{
    g.fillAll(ms.findColour(MultiSlider::backgroundColourId));
}

void QelLookAndFeel::drawMultiSliderBar(juce::Graphics& g, MultiSlider& ms, unsigned index, bool isHighlighted,
                                        float x, float y, float w, float h)
{
    const float valueY = ms.valueToY(ms.getValue(index));
    const float zeroY = ms.valueToY(0.0);
    // The bar starts at the zero line, held within the column. With y = 0, h = 100 and zeroY = 50,
    // a valueY of 25 fills 25 to 50 and one of 80 fills 50 to 80. If zero lies below the column
    // the bar starts at its bottom, if above, at its top.
    const float base = y <= zeroY ? std::min(y + h, zeroY) : y;
    const float top = std::min(base, valueY);
    const float bottom = std::max(base, valueY);
    g.setColour(ms.findColour(MultiSlider::barColourId).withMultipliedAlpha(ms.isEnabled() ? 1.0f : 0.5f));
    const auto [minimum, maximum] = ms.getRange();
    // A value on the base line has no height to fill; a thin line marks it when the range extends
    // to both sides of zero.
    if (bottom > top)
        g.fillRect(juce::Rectangle<float>(x, top, w, bottom - top));
    else if (minimum < 0.0 && maximum > 0.0)
        g.drawLine(x, top, x + w, bottom);
    // The highlight darkens the whole column, so it stays visible even where the bar is empty.
    if (isHighlighted)
    {
        g.setColour(juce::Colours::black.withAlpha(0.3f));
        g.fillRect(juce::Rectangle<float>(x, y, w, h));
    }
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    // A tenth of the bar's width, from 0.1 to 1: bars 4 wide get 0.4, so outlines do not swamp
    // narrow bars. Disabled sliders halve it.
    const float line = (ms.isEnabled() ? 1.0f : 0.5f) * std::clamp(0.1f * w, 0.1f, 1.0f);
    g.drawRect(juce::Rectangle<float>(x, y, w, h), line);
}

//==================================================================================================
// Keyboard keys.

void QelLookAndFeel::drawKeyboardWhiteNote(KeyboardComponent& keyboard, int note, juce::Graphics& g, int x, int y,
                                           int w, int h, int flags, juce::Colour lineColour, juce::Colour textColour)
{
    // The low byte of flags is the press and the next byte the hover, as in drawKeyboardBlackNote.
    const bool isDown = (flags & 0xff) != 0;
    const bool isOver = ((flags >> 8) & 0xff) != 0;
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
    juce::Colour base = keyboard.GetKeyColour(note);
    if (isOver)
        base = base.overlaidWith(keyboard.findColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId));

    const auto orientation = keyboard.getOrientation();
    if (isDown)
    {
        // The pressed tint is graded across the key, and the edge where it is strongest depends on
        // the orientation. Both branches merely choose the fill; the rectangle after them is
        // shared.
        const juce::Colour pressed = base.overlaidWith(keyboard.findColour(juce::MidiKeyboardComponent::keyDownOverlayColourId));
        if (orientation == juce::MidiKeyboardComponent::horizontalKeyboard)
            g.setGradientFill(juce::ColourGradient(base, fx, fy, pressed, fx, fy + fh, false));
        else if (orientation == juce::MidiKeyboardComponent::verticalKeyboardFacingLeft)
            g.setGradientFill(juce::ColourGradient(base, fx, fy, pressed, fx + fw, fy, false));
        else
            g.setGradientFill(juce::ColourGradient(pressed, fx, fy, base, fx + fw, fy, false));
    }
    else
    {
        g.setColour(base);
    }
    g.fillRect(x, y, w, h);

    const juce::String text = getKeyboardWhiteNoteText(keyboard, note);
    if (text.isNotEmpty())
    {
        const float keyWidth = keyboard.getKeyWidth();
        g.setColour(textColour);
        // Narrow keys shrink the text and it is condensed to 80%: a key 10 wide gets a height of
        // 9.5.
        g.setFont(juce::Font(std::min(0.95f * keyWidth, 12.0f)).withHorizontalScale(0.8f));
        if (orientation == juce::MidiKeyboardComponent::horizontalKeyboard)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText(g.getCurrentFont(), text, 0.0f, 0.0f);
            // Turned to read upwards, starting 2 pixels above the key's lower end. At a key width
            // of 16 the baseline lies 4 + 7.6 = 11.6 pixels from the left edge.
            glyphs.draw(g, juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                               .translated(fx + 4.0f + 0.475f * keyWidth, fy + fh - 2.0f));
        }
        else
        {
            g.drawFittedText(text, x + 2, y + 2, w - 4, h - 4,
                             orientation == juce::MidiKeyboardComponent::verticalKeyboardFacingLeft
                                 ? juce::Justification::centredLeft
                                 : juce::Justification::centredRight,
                             1);
        }
    }

    g.setColour(lineColour);
    // Each key draws the line on one side only and its neighbour supplies the next, so the last
    // key of the range adds the closing line just outside its own rectangle.
    const bool last = note == keyboard.getRangeEnd();
    if (orientation == juce::MidiKeyboardComponent::horizontalKeyboard)
    {
        g.fillRect(x, y, 1, h);
        if (last)
            g.fillRect(x + w, y, 1, h);
    }
    else if (orientation == juce::MidiKeyboardComponent::verticalKeyboardFacingLeft)
    {
        g.fillRect(x, y, w, 1);
        if (last)
            g.fillRect(x, y + h, w, 1);
    }
    else
    {
        // Here the lines are on the lower edge, so the closing line goes above the last key, at y
        // - 1.
        g.fillRect(x, y + h - 1, w, 1);
        if (last)
            g.fillRect(x, y - 1, w, 1);
    }
}

void QelLookAndFeel::drawKeyboardBlackNote(KeyboardComponent& keyboard, int note, juce::Graphics& g, int x, int y,
                                           int w, int h, int flags, juce::Colour noteFillColour)
{
    const bool isDown = (flags & 0xff) != 0;
    const bool isOver = ((flags >> 8) & 0xff) != 0;
    juce::Colour c = keyboard.GetKeyColour(note);
    if (isDown)
        c = c.overlaidWith(keyboard.findColour(juce::MidiKeyboardComponent::keyDownOverlayColourId));
    if (isOver)
        c = c.overlaidWith(keyboard.findColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId));
    g.setColour(c);
    g.fillRect(x, y, w, h);

    // A pressed key gets an outline instead of the lighter raised face and is then finished.
    if (isDown)
    {
        g.setColour(noteFillColour);
        g.drawRect(x, y, w, h, 1);
        return;
    }

    // The margin around the raised face is an eighth of the shorter side and at least 1: 24 pixels
    // give 3, 12 give 1.
    int i = std::min(w, h) / 8;
    if (i < 2)
        i = 1;
    g.setColour(c.brighter(0.4f));
    switch (keyboard.getOrientation())
    {
        // The face leaves an eighth of the key's length free at one end: a key 12 by 64 gets a
        // face 10 wide and 56 long.
        case juce::MidiKeyboardComponent::horizontalKeyboard: g.fillRect(x + i, y, w - 2 * i, 7 * h / 8); break;
        case juce::MidiKeyboardComponent::verticalKeyboardFacingLeft:
            g.fillRect(x + w / 8, y + i, w - w / 8, h - 2 * i);
            break;
        default: g.fillRect(x, y + i, 7 * w / 8, h - 2 * i); break;
    }
}

juce::String QelLookAndFeel::getKeyboardWhiteNoteText(KeyboardComponent&, int note)
{
    // Labels one note in each octave: 60 % 12 is 0 and gets its name, while 62 leaves 2 and
    // returns an empty string, for which drawKeyboardWhiteNote skips the text.
    if (note % 12 != 0)
        return {};
    return MidiNoteToName(note).ToJuce();
}

} // namespace qel
