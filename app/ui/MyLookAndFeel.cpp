/*
 * Gives the app its look: creating the object makes it JUCE's default and sets the shared colours,
 * and JUCE then calls the overrides to measure and draw. Popup menu rows are measured and drawn
 * with the same two helpers, ItemFont() and TickColumnWidth(), so a change to one row's geometry
 * must keep both sides in step. Property rows likewise share one content rectangle between the
 * label and the editor beside it.
 */
#include "app/ui/MyLookAndFeel.h"

#include <algorithm>

#include "app/ui/CustomParamSlider.h"
#include "ui/widgets/KeyboardComponent.h"

namespace qel
{
namespace
{

constexpr int menuItemHeight = 31;

// The menu font at an item's height, as its items draw it.
juce::Font ItemFont(juce::Font font, int itemHeight)
{
    // Only ever shrinks the font: an item 13 high caps it at 10, and a smaller font keeps its
    // height.
    font.setHeight(std::min(font.getHeight(), static_cast<float>(itemHeight) / 1.3f));
    return font;
}

// The tick or icon column of an item's drawn row (the item less a point on each side): a little
// wider than the row is high.
int TickColumnWidth(int rowHeight)
{
    // Integer arithmetic rounds down: a row 29 high gives 174 / 5 = 34.
    return (rowHeight * 6) / 5;
}

} // namespace

juce::Font MyLookAndFeel::AppFont(const char* family, const char* style, float points)
{
    // The 12.0f is a placeholder height that withPointHeight() replaces at once.
    return juce::Font(family, style, 12.0f).withPointHeight(points);
}

MyLookAndFeel::MyLookAndFeel()
{
    // Components without a look of their own now use this object, so it must stay alive until the
    // destructor takes it out again.
    juce::LookAndFeel::setDefaultLookAndFeel(this);

    const juce::Colour bubble = juce::Colour(0xff555555).darker(0.4f);
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xfe414141));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xffeeeeee));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colours::white);
    // The item under the mouse: the app's accent with dark text, apart from the menu at a glance
    // and never read as a disabled item (those are dimmed).
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(menuHighlightColour));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(menuHighlightTextColour));
    setColour(juce::BubbleComponent::backgroundColourId, bubble);
    setColour(juce::BubbleComponent::outlineColourId, juce::Colour(0x80000000));
    setColour(juce::TooltipWindow::backgroundColourId, bubble);
    setColour(juce::TooltipWindow::textColourId, juce::Colour::greyLevel(200.0f / 255.0f));
    setColour(KeyboardComponent::markedKeyColourId, juce::Colour(markedKeyColour));
}

MyLookAndFeel::~MyLookAndFeel()
{
    // Resets the default only if it is still this object, so that another look installed since
    // then stays in place. Passing null brings back JUCE's built-in default.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::Font MyLookAndFeel::getDefaultFont()
{
    return AppFont("Helvetica Neue", "Light", 12.0f);
}

juce::Font MyLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    // The button's height is ignored, so text buttons of any size share one font.
    return getDefaultFont();
}

juce::Font MyLookAndFeel::getPopupMenuFont()
{
    return AppFont("Helvetica Neue", "Condensed Bold", 16.0f);
}

void MyLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                              int& idealWidth, int& idealHeight)
{
    // The base class fills in both sizes first. Separators keep them, and other items are adjusted
    // below.
    juce::LookAndFeel_V2::getIdealPopupMenuItemSize(text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    if (! isSeparator)
    {
        // Wide enough for the text as drawn (the menu's own item height may ask for a smaller
        // font than the rows draw) after the tick column, and 20 points to spare as always.
        idealHeight = menuItemHeight;
        // Mirrors drawPopupMenuItem(): 2 for the border, the tick column, the text, and the 3 the
        // text layout leaves free. At height 31 a text 100 wide needs 2 + 34 + 100 + 3 = 139, so
        // the item is at least 159 wide. The height must be set before this line, which uses it.
        const int drawn = 2 + TickColumnWidth(idealHeight - 2) + ItemFont(getPopupMenuFont(), idealHeight).getStringWidth(text) + 3;
        idealWidth = std::max(idealWidth + 20, drawn + 20);
    }
}

void MyLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const auto area = juce::Rectangle<int>(width, height).toFloat();
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(area, 5.0f);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(area, 5.0f, 1.0f);
}

// Draws one row by slicing its rectangle: the tick column comes off the left, a submenu arrow off
// the right, and text and shortcut use what remains. The order of these steps therefore matters.
void MyLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                      bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                      const juce::String& text, const juce::String& shortcutKeyText,
                                      const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        // Two lines of one point, dark above light, around the middle: in an item 10 high they lie
        // at offsets 4 and 5.
        auto line = area.reduced(5, 0);
        line.removeFromTop(area.getHeight() / 2 - 1);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(line.removeFromTop(1));
        g.setColour(juce::Colour(0x66ffffff));
        g.fillRect(line.removeFromTop(1));
        return;
    }

    // The highlight colour beats the item's own colour, and dimming comes last so that it applies
    // to whichever was chosen.
    juce::Colour colour = findColour(isHighlighted ? juce::PopupMenu::highlightedTextColourId : juce::PopupMenu::textColourId);
    if (textColour != nullptr && ! isHighlighted)
        colour = *textColour;
    // A disabled item is dimmed: the text (drawn in its own colour) as well as tick and arrow.
    if (! isActive)
        colour = colour.withMultipliedAlpha(0.3f);

    auto r = area.reduced(1);
    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
    }
    g.setColour(colour);

    const juce::Font font = ItemFont(getPopupMenuFont(), area.getHeight());

    // The tick or icon column, on every item so that the texts line up, the mark in its middle
    // half.
    auto column = r.removeFromLeft(std::min(TickColumnWidth(r.getHeight()), r.getWidth()));
    // For an item 31 high the column is 34 by 29, which leaves a mark area of 18 by 15.
    const auto iconArea = column.reduced(column.getWidth() / 4, r.getHeight() / 4).toFloat();
    // An icon takes the place of the tick and is scaled down if needed, never up. An empty area is
    // skipped for the tick, which could not be scaled into it.
    if (icon != nullptr)
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    else if (isTicked && ! iconArea.isEmpty())
        g.fillPath(getTickShape(1.0f), getTickShape(1.0f).getTransformToScaleToFit(iconArea, true));

    if (hasSubMenu)
    {
        // The arrow scales with the font: an ascent of 20 reserves 12 at the right, and the
        // triangle fills 7.2 of that. Taking the strip off r afterwards keeps the text clear of
        // it.
        const float ascent = font.getAscent();
        const int a = std::min(static_cast<int>(0.6f * ascent), r.getWidth());
        const float side = static_cast<float>(r.getRight() - a);
        const float centreY = static_cast<float>(r.getCentreY());
        juce::Path arrow;
        arrow.addTriangle(side, centreY - 0.3f * ascent, side + 0.36f * ascent, centreY, side, centreY + 0.3f * ascent);
        g.fillPath(arrow);
        r.removeFromRight(a);
    }

    juce::AttributedString attributed;
    attributed.append(text, font, colour);
    attributed.setJustification(juce::Justification::centredLeft);
    juce::TextLayout layout;
    // The width is clamped at 0 because a very narrow row may have less than 3 left. The draw call
    // below uses the same size, so the text lands where it was laid out.
    layout.createLayout(attributed, static_cast<float>(std::max(0, r.getWidth() - 3)), static_cast<float>(r.getHeight()));
    layout.draw(g, juce::Rectangle<float>(static_cast<float>(r.getX()), static_cast<float>(r.getY()),
                                          static_cast<float>(std::max(0, r.getWidth() - 3)), static_cast<float>(r.getHeight())));

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is drawn at three quarters of the row's font height and ends in an ellipsis
        // when it does not fit.
        juce::Font small = font.withHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void MyLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                  bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));
    // Without a thumb only the track is painted.
    if (thumbSize <= 0)
        return;
    g.setColour(bar.findColour(juce::ScrollBar::thumbColourId));
    // The thumb's start and size run along the scrolling direction; the other two values come from
    // the bar's own rectangle.
    if (isScrollbarVertical)
        g.fillRoundedRectangle(juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize).toFloat(), 2.0f);
    else
        g.fillRoundedRectangle(juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height).toFloat(), 2.0f);
}

juce::Rectangle<int> MyLookAndFeel::getPropertyComponentContentPosition(juce::PropertyComponent& component)
{
    const int width = component.getWidth();
    // The label gets the left third: at width 300 the content starts at 100 and is 199 wide,
    // leaving one point free at the right.
    return { width / 3, 1, width - width / 3 - 1, component.getHeight() - 3 };
}

void MyLookAndFeel::drawPropertyPanelSectionHeader(juce::Graphics& g, const juce::String& name, bool isOpen, int width,
                                                   int height)
{
    g.setColour(juce::Colour(sectionHeaderColour));
    g.fillRect(0, 0, width, height);
    // The open/close box is 0.4 of the height and centred vertically: a header 20 high gets a box
    // of 8 at y 6, and its name starts at x 24.
    const float side = static_cast<float>(height) * 0.4f;
    g.setColour(juce::Colour(sectionTextColour));
    drawTreeviewPlusMinusBox(g, juce::Rectangle<float>(6.0f, (static_cast<float>(height) - side) / 2.0f, side, side),
                             juce::Colour(sectionHeaderColour), isOpen, false);
    g.setFont(getDefaultFont().withHeight(static_cast<float>(height) * 0.75f).boldened());
    g.setColour(juce::Colour(sectionTextColour));
    g.drawText(name, juce::Rectangle<int>(static_cast<int>(side) + 16, 0, std::max(0, width - 20), height),
               juce::Justification::centredLeft, true);
}

void MyLookAndFeel::drawPropertyComponentBackground(juce::Graphics& g, int width, int height, juce::PropertyComponent&)
{
    g.setColour(juce::Colour(rowColour));
    // The bottom line of the row stays unpainted and separates it from the next.
    g.fillRect(0, 0, width, height - 1);
}

void MyLookAndFeel::drawPropertyComponentLabel(juce::Graphics& g, int, int height, juce::PropertyComponent& component)
{
    // Using the same rectangle as the editor keeps the name clear of it: at width 300 the name
    // runs from 3 to 95 and the content starts at 100.
    const auto content = getPropertyComponentContentPosition(component);
    g.setColour(juce::Colour(rowTextColour));
    g.setFont(getDefaultFont().withHeight(std::min(static_cast<float>(height) * 0.5f, 18.0f)));
    // A long name may wrap to two lines, and the scale of 1.0 keeps its letters from being
    // squeezed.
    g.drawFittedText(component.getName(), 3, 0, std::max(0, content.getX() - 8), height, juce::Justification::centredRight,
                     2, 1.0f);
}

ParamSlider* MyLookAndFeel::createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                              juce::Slider::SliderStyle style)
{
    // The new slider is handed out as a raw pointer and not kept here, so deleting it falls to the
    // receiving side.
    return new CustomParamSlider(proxy, path, parameterIndex, style);
}

} // namespace qel
