#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{
class TableEditor;
}

/** The look of a script page: a dark scheme, a bold default face, glazed rounded buttons and combo
    boxes, ringed knobs, rounded slider tracks filled from zero, and the table widget's bars.

    Components tune it through their properties: "DisplayArrow", "UseCustomFont", "CustomFont",
    "CustomFontSize" and "MinimumHorizontalScale" on combo boxes; "fillStyle" (0 gloss, 1 solid)
    and "drawInnerEdge" on tables; "solidFill" on any ancestor of a scroll bar makes it flat.

    Thread safety: message thread, like all drawing. */
class ScriptUILnF : public qel::QelLookAndFeel
{
public:
    /** Applies the script colour scheme and loads the default face from the resources; a face
        that does not load falls back to the toolkit's bold sans-serif. */
    ScriptUILnF();
    ~ScriptUILnF() override;

    /** The resource path of the default face, relative to the resource folder. */
    static constexpr const char* DefaultFontResource = "fonts/MyriadPro-Bold.jucefont";

    bool areScrollbarButtonsVisible() override { return false; }
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                               juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;

    /** The default face at height 14. */
    juce::Font getDefaultFont() override;

    /** The table widget: background, bars, separators and the value popup while editing. */
    virtual void drawMultiSlider(juce::Graphics&, qel::ScriptUI::TableEditor&, int width, int height);
    virtual void drawMultiSliderBackground(juce::Graphics&, qel::ScriptUI::TableEditor&, int width, int height);

    /** Fill of a table's background or bars in its "fillStyle". */
    [[nodiscard]] juce::FillType getMultiSliderFill(juce::Component&, int height, bool background);
    /** The "gloss" gradient: lightened above the middle, towards the shade colour below it. */
    [[nodiscard]] static juce::ColourGradient createGlossGradient(juce::Colour colour, juce::Point<int> start,
                                                                  juce::Point<int> end);
    [[nodiscard]] static juce::Colour getGlossShadeColour(juce::Colour colour);
    /** The table's value popup text: "#" + (index + 1) + " - " + the value (an integer in integer
        mode, else with two decimals). */
    [[nodiscard]] static juce::String TablePopupText(int index, double value, bool integerMode);

    /** Whether the default face came from the resources (false: the fallback sans-serif). */
    [[nodiscard]] bool HasResourceFont() const noexcept { return resourceFont; }

private:
    juce::Font defaultFont;
    bool resourceFont = false;
};
