#include "ui/widgets/QelLookAndFeel.h"

#include <algorithm>
#include <cmath>

#include "foundation/MidiNames.h"
#include "ui/widgets/KeyboardComponent.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelColourTable.h"

namespace qel
{

QelLookAndFeel::QelLookAndFeel()
{
    for (const QelColourEntry& entry : GetQelColourTable())
        setColour(static_cast<int>(entry.id), juce::Colour(entry.argb));
}

float QelLookAndFeel::ScaledEdgeSize(float width, float height) noexcept
{
    const float s = std::min(width, height) * 0.15f;
    return s < 1.0f ? 1.0f : std::min(s, 3.0f);
}

juce::Colour QelLookAndFeel::createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isHighlighted, bool)
{
    juce::Colour c = colour.withMultipliedSaturation(hasKeyboardFocus ? 1.3f : 0.9f);
    if (isHighlighted)
        c = c.contrasting(0.1f);
    return c;
}

juce::Font QelLookAndFeel::getDefaultFont()
{
    return juce::Font(15.0f);
}

void QelLookAndFeel::drawRoundedLozenge(juce::Graphics& g, juce::Colour fill, juce::Colour outline, bool flatOnLeft,
                                        bool flatOnRight, bool flatOnTop, bool flatOnBottom, float x, float y,
                                        float w, float h, float outlineThickness, float cornerSize)
{
    if (! (w > outlineThickness && h > outlineThickness))
        return;

    const float r = cornerSize >= 0.0f ? cornerSize : std::min(w / 2.0f, h / 2.0f);
    juce::Path p;
    p.addRoundedRectangle(x, y, w, h, r, r, ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                          ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));
    g.setGradientFill(juce::ColourGradient(fill.brighter(0.15f), 0.0f, y, fill.darker(0.15f), 0.0f, y + h, false));
    g.fillPath(p);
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
    const float t = ! enabled ? 0.5f : (isDown || button.getToggleState() ? 1.5f : 1.0f);
    const auto inset = [&](bool connected) { return connected ? 0.1f : t / 2.0f; };
    const float left = inset(button.isConnectedOnLeft());
    const float right = inset(button.isConnectedOnRight());
    const float top = inset(button.isConnectedOnTop());
    const float bottom = inset(button.isConnectedOnBottom());
    const auto w = static_cast<float>(button.getWidth());
    const auto h = static_cast<float>(button.getHeight());

    const juce::Colour fill = createBaseColour(background, button.hasKeyboardFocus(true), isHighlighted, isDown)
                                  .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    drawRoundedLozenge(g, fill, button.findColour(juce::ComboBox::outlineColourId), button.isConnectedOnLeft(),
                       button.isConnectedOnRight(), button.isConnectedOnTop(), button.isConnectedOnBottom(), left,
                       top, w - left - right, h - top - bottom, t, ScaledEdgeSize(w, h));
}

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
    const juce::Colour topColour = track.overlaidWith(juce::Colours::black.withAlpha(enabled ? 0.25f : 0.13f));
    const juce::Colour bottomColour = track.overlaidWith(juce::Colour(0x14000000));
    juce::Path trackPath;
    if (slider.isHorizontal())
    {
        const float iy = fy + fh / 2.0f - r;
        g.setGradientFill(juce::ColourGradient(topColour, 0.0f, iy, bottomColour, 0.0f, iy + 2.0f * r, false));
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

    const juce::Colour base = createBaseColour(slider.findColour(juce::Slider::thumbColourId),
                                               slider.hasKeyboardFocus(false) && enabled,
                                               slider.isMouseOverOrDragging() && enabled,
                                               slider.isMouseButtonDown() && enabled);
    const juce::Colour outline = base.darker(0.4f);
    const float thickness = enabled ? 1.0f : 0.5f;
    const bool thumb = style == juce::Slider::LinearHorizontal || style == juce::Slider::LinearVertical
                       || style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
    if (thumb)
    {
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
            drawGlassPointer(g, std::max(0.0f, fx + fw / 2.0f - 2.0f * r), minSliderPos - r, 2.0f * r, base, thickness, 1);
            drawGlassPointer(g, std::min(fx + fw / 2.0f, fx + fw - 2.0f * r),
                             maxSliderPos - std::min(0.4f * fw, r), 2.0f * r, base, thickness, 3);
        }
        else
        {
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
    const double originValue = minimum > 0.0 ? minimum : std::min(maximum, 0.0);
    const auto origin = static_cast<float>(slider.valueToProportionOfLength(originValue));
    const float span = endAngle - startAngle;

    juce::Path trackPath;
    trackPath.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, startAngle, endAngle,
                            (radius - ring) / radius);
    g.setColour(outline.darker(1.0f));
    g.fillPath(trackPath);

    juce::Path arc;
    arc.addPieSegment(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius,
                      startAngle + std::min(sliderPos, origin) * span, startAngle + std::max(sliderPos, origin) * span,
                      (radius - ring) / radius);
    g.setColour(outline);
    g.fillPath(arc);

    const float k = radius - ring - 1.0f;
    if (k <= 0.0f)
        return;
    const float m = (k - ring) / k;
    const float alpha = enabled ? 1.0f : 0.5f;
    juce::Path knob;
    knob.addEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k);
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
    pointer.addRoundedRectangle(-p / 2.0f, -k, p, k, 2.0f);
    g.setColour(fill.contrasting(0.5f));
    g.fillPath(pointer, juce::AffineTransform::rotation(startAngle + sliderPos * span).scaled(m).translated(cx, cy));
}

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

juce::Rectangle<int> QelLookAndFeel::getPropertyComponentContentPosition(juce::PropertyComponent& component)
{
    return { 85, 1, component.getWidth() - 85, component.getHeight() - 2 };
}

ParamSpinnerLabel* QelLookAndFeel::createParamSpinnerLabel(EngineProxy& proxy, const String& path,
                                                           unsigned parameterIndex)
{
    return new ParamSpinnerLabel(proxy, path, parameterIndex);
}

ParamSlider* QelLookAndFeel::createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                               juce::Slider::SliderStyle style)
{
    return new ParamSlider(proxy, path, parameterIndex, style);
}

//==================================================================================================
// Keyboard keys.

void QelLookAndFeel::drawKeyboardWhiteNote(KeyboardComponent& keyboard, int note, juce::Graphics& g, int x, int y,
                                           int w, int h, int flags, juce::Colour lineColour, juce::Colour textColour)
{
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
        g.setFont(juce::Font(std::min(0.95f * keyWidth, 12.0f)).withHorizontalScale(0.8f));
        if (orientation == juce::MidiKeyboardComponent::horizontalKeyboard)
        {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText(g.getCurrentFont(), text, 0.0f, 0.0f);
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

    if (isDown)
    {
        g.setColour(noteFillColour);
        g.drawRect(x, y, w, h, 1);
        return;
    }

    int i = std::min(w, h) / 8;
    if (i < 2)
        i = 1;
    g.setColour(c.brighter(0.4f));
    switch (keyboard.getOrientation())
    {
        case juce::MidiKeyboardComponent::horizontalKeyboard: g.fillRect(x + i, y, w - 2 * i, 7 * h / 8); break;
        case juce::MidiKeyboardComponent::verticalKeyboardFacingLeft:
            g.fillRect(x + w / 8, y + i, w - w / 8, h - 2 * i);
            break;
        default: g.fillRect(x, y + i, 7 * w / 8, h - 2 * i); break;
    }
}

juce::String QelLookAndFeel::getKeyboardWhiteNoteText(KeyboardComponent&, int note)
{
    if (note % 12 != 0)
        return {};
    return MidiNoteToName(note).ToJuce();
}

} // namespace qel
