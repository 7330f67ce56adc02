// The app's popup menu items as drawn: a ticked item shows its tick beside the text, and the item
// under the mouse stands out from the menu and stays legible, unlike a disabled one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/ui/MyLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel::test
{
namespace
{

constexpr int menuItemWidth = 220;
constexpr int menuItemHeight = 31; // the look's ideal row height

struct MenuItemLook
{
    bool active = true;
    bool highlighted = false;
    bool ticked = false;
};

/** One item painted as the menu paints it: the menu's background, then the item. */
juce::Image PaintMenuItem(MyLookAndFeel& look, const MenuItemLook& item, const juce::String& text = "2-Bright",
                          int width = menuItemWidth, int height = menuItemHeight)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    look.drawPopupMenuBackground(g, width, height);
    look.drawPopupMenuItem(g, { 0, 0, width, height }, false, item.active, item.highlighted, item.ticked, false, text, {},
                           nullptr, nullptr);
    return image;
}

/** WCAG's relative luminance and contrast ratio (1 to 21). */
double Luminance(juce::Colour c)
{
    const auto channel = [](juce::uint8 v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
}

double Contrast(juce::Colour a, juce::Colour b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/** The item's background: a point right of its text, halfway down. */
juce::Colour BackgroundOf(const juce::Image& item)
{
    return item.getPixelAt(menuItemWidth - 12, menuItemHeight / 2);
}

/** The pixel of the item that stands out most from its background: the ink of text and tick. */
juce::Colour InkOf(const juce::Image& item)
{
    const juce::Colour background = BackgroundOf(item);
    juce::Colour ink = background;
    for (int y = 3; y < menuItemHeight - 3; ++y)
        for (int x = 3; x < menuItemWidth - 3; ++x)
            if (Contrast(item.getPixelAt(x, y), background) > Contrast(ink, background))
                ink = item.getPixelAt(x, y);
    return ink;
}

/** Inked pixels (clearly apart from the background) in the columns [from, to). */
int InkedPixels(const juce::Image& item, int from, int to)
{
    const juce::Colour background = BackgroundOf(item);
    int count = 0;
    for (int y = 2; y < menuItemHeight - 2; ++y)
        for (int x = std::max(0, from); x < std::min(to, menuItemWidth); ++x)
            count += Contrast(item.getPixelAt(x, y), background) > 2.0 ? 1 : 0;
    return count;
}

/** The first column with ink, or the width when there is none. */
int FirstInkedColumn(const juce::Image& item)
{
    for (int x = 2; x < menuItemWidth; ++x)
        if (InkedPixels(item, x, x + 1) > 0)
            return x;
    return menuItemWidth;
}

TEST(MenuLook, ATickedItemShowsItsTickLeftOfItsText)
{
    MyLookAndFeel look;
    const juce::Image plain = PaintMenuItem(look, {});
    const int textLeft = FirstInkedColumn(plain);
    ASSERT_LT(textLeft, menuItemWidth) << "the text is drawn";

    for (const bool highlighted : { false, true })
    {
        SCOPED_TRACE(highlighted ? "under the mouse" : "plain");
        const juce::Image unticked = PaintMenuItem(look, { true, highlighted, false });
        const juce::Image ticked = PaintMenuItem(look, { true, highlighted, true });
        EXPECT_EQ(FirstInkedColumn(unticked), textLeft) << "the text keeps its place";
        EXPECT_EQ(InkedPixels(unticked, 2, textLeft - 1), 0);
        // The tick: a mark of some size in the column left of the text, in the text's ink.
        const int tick = InkedPixels(ticked, 2, textLeft - 1);
        EXPECT_GE(tick, 20) << "text starts at " << textLeft;
        EXPECT_GT(Contrast(InkOf(ticked), BackgroundOf(ticked)), 4.5);
        EXPECT_EQ(InkedPixels(ticked, textLeft, menuItemWidth), InkedPixels(unticked, textLeft, menuItemWidth))
            << "the same text";
    }
}

// The size a menu asks of an item (at the item height the app's menus pass) holds its text on
// one line beside the tick column, as the item draws it.
TEST(MenuLook, AnItemAtItsIdealSizeShowsItsTextOnOneLine)
{
    MyLookAndFeel look;
    const juce::Font font = look.getPopupMenuFont();
    for (const juce::String text : { "Audio/MIDI Preferences...", "Options...", "1-Classic" })
    {
        SCOPED_TRACE(text);
        int width = 0, height = 0;
        look.getIdealPopupMenuItemSize(text, false, 16, width, height);
        ASSERT_EQ(height, menuItemHeight);
        const juce::Image item = PaintMenuItem(look, {}, text, width, height);
        const juce::Colour background = item.getPixelAt(width - 4, height / 2);
        int top = height, bottom = -1, right = -1;
        for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < width - 2; ++x)
                if (Contrast(item.getPixelAt(x, y), background) > 2.0)
                {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    right = std::max(right, x);
                }
        ASSERT_GE(bottom, top) << "the text is drawn";
        EXPECT_LE(bottom - top, static_cast<int>(std::ceil(std::min(font.getHeight(), height / 1.3f)))) << "one line";
        EXPECT_LT(right, width - 10) << "room after the text";
    }
}

TEST(MenuLook, TheItemUnderTheMouseStandsOutAndStaysLegible)
{
    MyLookAndFeel look;
    const juce::Image plain = PaintMenuItem(look, {});
    const juce::Image highlighted = PaintMenuItem(look, { true, true, false });
    const juce::Image disabled = PaintMenuItem(look, { false, false, false });

    // Its row is set apart from the menu's background at a glance.
    EXPECT_GT(Contrast(BackgroundOf(highlighted), BackgroundOf(plain)), 3.0)
        << BackgroundOf(highlighted).toString() << " on " << BackgroundOf(plain).toString();
    // Its text reads at least as well as a plain item's should (WCAG's 4.5:1), and far better
    // than a disabled item's, so it never looks disabled.
    const double text = Contrast(InkOf(highlighted), BackgroundOf(highlighted));
    EXPECT_GT(text, 4.5) << InkOf(highlighted).toString() << " on " << BackgroundOf(highlighted).toString();
    EXPECT_GT(Contrast(InkOf(plain), BackgroundOf(plain)), 4.5);
    const double dim = Contrast(InkOf(disabled), BackgroundOf(disabled));
    EXPECT_GT(text, 2.0 * dim) << "disabled " << dim;
}

} // namespace
} // namespace qel::test
