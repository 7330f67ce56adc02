#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class EngineProxy;
class KeyboardComponent;
class ParamSlider;
class ParamSpinnerLabel;
class String;

/** The engine's look: flat rounded shapes over the engine colour scheme. Engine widgets never
    draw in a fixed style; they call these operations on the look-and-feel in force for their
    component and read colours with findColour, which falls back to this scheme.

    Thread safety: message thread, like all drawing.
*/
class QelLookAndFeel : public juce::LookAndFeel_V2
{
public:
    /** Applies the engine colour scheme. */
    QelLookAndFeel();
    ~QelLookAndFeel() override = default;

    //==============================================================================================
    // Toolkit operations drawn in the engine style.

    int getDefaultScrollbarWidth() override { return 10; }
    void playAlertSound() override {}
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawBubble(juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                    const juce::Rectangle<float>& body) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    int getTabButtonOverlap(int tabDepth) override { return tabDepth / 4 + 1; }
    void drawPropertyComponentBackground(juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    juce::Rectangle<int> getPropertyComponentContentPosition(juce::PropertyComponent&) override;

    //==============================================================================================
    // Engine operations.

    virtual ParamSpinnerLabel* createParamSpinnerLabel(EngineProxy& proxy, const String& path, unsigned parameterIndex);
    virtual ParamSlider* createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                           juce::Slider::SliderStyle style);

    /** A plain font of height 15: every engine widget that writes text starts from it. */
    virtual juce::Font getDefaultFont();

    /** The one rule for the base colour of pressable widgets: saturation x1.3 with the keyboard
        focus (else x0.9), a slight contrast when highlighted. Pressing changes nothing. */
    virtual juce::Colour createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isHighlighted,
                                          bool isDown);

    /** Keys of the engine keyboard; flags: isDown in the low byte, isOver in the next. */
    virtual void drawKeyboardWhiteNote(KeyboardComponent& keyboard, int note, juce::Graphics&, int x, int y, int w,
                                       int h, int flags, juce::Colour lineColour, juce::Colour textColour);
    virtual void drawKeyboardBlackNote(KeyboardComponent& keyboard, int note, juce::Graphics&, int x, int y, int w,
                                       int h, int flags, juce::Colour noteFillColour);
    /** The note name on every C, nothing on the other keys. */
    virtual juce::String getKeyboardWhiteNoteText(KeyboardComponent& keyboard, int note);

    virtual int getColumnViewMinimumColumnWidth() { return 150; }
    virtual int getColumnViewMaximumColumnWidth(int) { return 300; }

    //==============================================================================================
    // Shapes shared by the drawings.

    /** min(w, h) x 0.15, at most 3, and 1 when below 1. */
    [[nodiscard]] static float ScaledEdgeSize(float width, float height) noexcept;

    static void drawRoundedLozenge(juce::Graphics&, juce::Colour fill, juce::Colour outline, bool flatOnLeft,
                                   bool flatOnRight, bool flatOnTop, bool flatOnBottom, float x, float y, float w,
                                   float h, float outlineThickness, float cornerSize);
};

} // namespace qel
