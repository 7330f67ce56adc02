#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class ColumnView;
class ColumnViewItem;

/** The drawing of column-view rows, as a look-and-feel provides it. The engine look-and-feel
    derives from this interface; a column view drawn under any other look-and-feel uses these
    defaults.

    Thread safety: message thread, like all drawing. */
class ColumnViewLookAndFeelMethods
{
public:
    virtual ~ColumnViewLookAndFeelMethods() = default;

    /** One row of the column listing the children of items: the selection fill, the child's own
        painting, and the arrow of children that can be opened. */
    virtual void drawColumnViewRow(ColumnView& view, ColumnViewItem* items, int row, juce::Graphics&, int width,
                                   int height, bool isSelected);
    /** The text of a row (and a star for a marked one); flags: marked in the low byte, selected in
        the next. */
    virtual void drawColumnViewItemText(ColumnView& view, const juce::String& text, juce::Graphics&, int width,
                                        int height, int itemHeight, const juce::Font& font, int flags);
    virtual int getColumnViewMinimumColumnWidth() { return 150; }
    virtual int getColumnViewMaximumColumnWidth(int) { return 300; }

    /** The methods of the component's look-and-feel, or the defaults. */
    static ColumnViewLookAndFeelMethods& For(juce::Component& component);

    /** The five-pointed star that marks favourites, in its own 50 x 47 box. */
    static juce::Path CreateStar();
};

} // namespace qel
