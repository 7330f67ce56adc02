/*
 * Draws the rows of a column view and their text through the look-and-feel in effect, or through
 * shared defaults when that one does not offer these methods. A row is built in layers: the
 * selection fill, the child's own Paint, then the arrow. File items come back here from their
 * Paint for the text and the star, with their state packed into one flags integer.
 */
#include "ui/views/ColumnViewLookAndFeelMethods.h"

#include "ui/views/ColumnView.h"
#include "ui/views/ColumnViewItem.h"

namespace qel
{

ColumnViewLookAndFeelMethods& ColumnViewLookAndFeelMethods::For(juce::Component& component)
{
    if (auto* methods = dynamic_cast<ColumnViewLookAndFeelMethods*>(&component.getLookAndFeel()))
        return *methods;
    // Shared by all components whose look-and-feel lacks the interface, so the defaults must hold
    // no state of a single view.
    static ColumnViewLookAndFeelMethods defaults;
    return defaults;
}

juce::Path ColumnViewLookAndFeelMethods::CreateStar()
{
    // Tips and notches alternate clockwise from the top tip: (25, 1) is a tip, (31, 18) the notch
    // after it.
    static constexpr float points[][2] = { { 25, 1 },  { 31, 18 }, { 49, 18 }, { 35, 29 }, { 40, 46 },
                                           { 25, 36 }, { 10, 46 }, { 15, 29 }, { 1, 18 },  { 19, 18 } };
    juce::Path star;
    star.startNewSubPath(points[0][0], points[0][1]);
    for (std::size_t i = 1; i < std::size(points); ++i)
        star.lineTo(points[i][0], points[i][1]);
    star.closeSubPath();
    star.setUsingNonZeroWinding(true);
    return star;
}

void ColumnViewLookAndFeelMethods::drawColumnViewRow(ColumnView& view, ColumnViewItem* items, int row,
                                                     juce::Graphics& g, int width, int height, bool isSelected)
{
    if (isSelected)
    {
        const juce::Graphics::ScopedSaveState state(g);
        const auto colour = view.findColour(juce::ListBox::outlineColourId, true);
        if (view.solidSelectionFill)
            g.setColour(colour);
        else
            g.setGradientFill(juce::ColourGradient(colour, 0.0f, 0.0f, colour.darker(1.0f), 0.0f,
                                                   static_cast<float>(height), false));
        g.fillRect(0, 0, width, height);
    }
    // With null items or no child for the row, only the selection fill is drawn.
    ColumnViewItem* child = items != nullptr ? items->GetChild(row) : nullptr;
    if (child == nullptr)
        return;
    // The arrow's square is at most 20 wide and the child gets the rest, but at least 40. Width
    // 200 and height 24 give 20 and 180; width 50 gives the child 40, not 30.
    const int arrowSize = std::min(height, 20);
    const int itemWidth = width - arrowSize > 40 ? width - arrowSize : 40;
    {
        // Whatever colour, font or clip the child's painting sets is undone before the arrow is
        // drawn.
        const juce::Graphics::ScopedSaveState state(g);
        child->Paint(g, itemWidth, height, isSelected);
    }
    if (! child->MightContainSubItems())
        return;
    auto colour = FindColumnViewColour(view, ColumnView::arrowColourId);
    if (isSelected && view.invertColourOnSelection)
        colour = colour.contrasting(1.0f);
    // The triangle fills the middle half of its square. With s = 20, x = 180 and y = 2 its corners
    // are (185, 7), (185, 17) and (195, 12).
    const float s = static_cast<float>(arrowSize);
    const float x = static_cast<float>(itemWidth);
    const float y = static_cast<float>(height - arrowSize) / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(x + s / 4.0f, y + s / 4.0f, x + s / 4.0f, y + 3.0f * s / 4.0f, x + 3.0f * s / 4.0f, y + s / 2.0f);
    g.setColour(colour);
    g.fillPath(arrow);
}

void ColumnViewLookAndFeelMethods::drawColumnViewItemText(ColumnView& view, const juce::String& text,
                                                          juce::Graphics& g, int width, int height, int itemHeight,
                                                          const juce::Font& font, int flags)
{
    const bool marked = (flags & 0xff) != 0;
    const bool isSelected = ((flags >> 8) & 0xff) != 0;
    auto colour = view.findColour(juce::ListBox::textColourId, true);
    if (isSelected && view.invertColourOnSelection)
        colour = colour.contrasting(1.0f);

    juce::AttributedString attributed;
    attributed.setWordWrap(juce::AttributedString::none);
    attributed.setJustification(juce::Justification::centredLeft);
    // The factor 0.7 must match FileColumnViewItem::GetPreferredWidth, which measures the name at
    // the same size; an itemHeight of 24 gives 16.8.
    attributed.append(text, font.withHeight(0.7f * static_cast<float>(itemHeight)), colour);
    juce::TextLayout layout;
    layout.createLayout(attributed, static_cast<float>(width), static_cast<float>(height));
    layout.draw(g, juce::Rectangle<float>(4.0f, 0.0f, static_cast<float>(width - 4), static_cast<float>(height)));

    if (marked && height > 4)
    {
        // The star starts at width, just right of the text area, in the space drawColumnViewRow
        // keeps for the arrow. Height 24 gives a side of 20; the height check keeps the side
        // positive.
        const auto side = static_cast<float>(height - 4);
        auto star = CreateStar();
        star.applyTransform(star.getTransformToScaleToFit(static_cast<float>(width), 2.0f, side, side, true));
        g.setColour(colour);
        g.fillPath(star);
    }
}

} // namespace qel
