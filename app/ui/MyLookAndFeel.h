#pragma once

#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

/** The app's look-and-feel: dark popup menus with 31-point rows (a tick column on every item,
    the item under the mouse in the accent colour), flat scroll bars without buttons, light
    "Helvetica Neue" texts, and the app's slider for script knobs and sliders.
    Construction makes it the toolkit's default look-and-feel; the editor root owns it.

    Thread safety: message thread only.
*/
class MyLookAndFeel : public QelLookAndFeel
{
public:
    MyLookAndFeel();
    ~MyLookAndFeel() override;

    juce::Font getDefaultFont() override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    bool areScrollbarButtonsVisible() override { return false; }
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int, int, int, bool, bool, bool) override {}
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getTabButtonOverlap(int) override { return 1; }
    juce::Rectangle<int> getPropertyComponentContentPosition(juce::PropertyComponent&) override;
    void drawPropertyPanelSectionHeader(juce::Graphics&, const juce::String& name, bool isOpen, int width, int height) override;
    void drawPropertyComponentBackground(juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    void drawPropertyComponentLabel(juce::Graphics&, int width, int height, juce::PropertyComponent&) override;

    /** The options panel's colours: light texts on dark rows, section headers lighter still. */
    static constexpr juce::uint32 sectionHeaderColour = 0xff2e2e2e;
    static constexpr juce::uint32 sectionTextColour = 0xffffffff;
    static constexpr juce::uint32 rowColour = 0xff3c3c3c;
    static constexpr juce::uint32 rowTextColour = 0xffeeeeee;
    /** The popup menus' item under the mouse: the app's accent behind dark text. */
    static constexpr juce::uint32 menuHighlightColour = 0xff09d4bb;
    static constexpr juce::uint32 menuHighlightTextColour = 0xff131313;
    /** The keyboards' marked key (the selected oscillators' base note): a light tint of the
        meter's green, never the darkening of a pressed key nor the red of a warning. */
    static constexpr juce::uint32 markedKeyColour = 0x6621c46a;
    ParamSlider* createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                   juce::Slider::SliderStyle style) override;

    /** Fonts of the app: family, style, size in points. */
    [[nodiscard]] static juce::Font AppFont(const char* family, const char* style, float points);
};

} // namespace qel
