#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ColumnViewLookAndFeelMethods.h"

namespace qel
{

class EngineProxy;
class KeyboardComponent;
class MultiSlider;
class ParamButton;
class ParamComboBox;
class ParamSlider;
class ParamSpinnerLabel;
class String;

/** The engine's look: flat rounded shapes over the engine colour scheme. Engine widgets never
    draw in a fixed style; they call these operations on the look-and-feel in force for their
    component and read colours with findColour, which falls back to this scheme.

    Thread safety: message thread, like all drawing.
*/
class QelLookAndFeel : public juce::LookAndFeel_V2, public ColumnViewLookAndFeelMethods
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
    void drawPropertyPanelSectionHeader(juce::Graphics&, const juce::String& name, bool isOpen, int width,
                                        int height) override;
    void drawPropertyComponentLabel(juce::Graphics&, int width, int height, juce::PropertyComponent&) override;

    std::unique_ptr<juce::DropShadower> createDropShadowerForComponent(juce::Component&) override;
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;

    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;
    void changeToggleButtonWidthToFitText(juce::ToggleButton&) override;
    void drawTreeviewPlusMinusBox(juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour background,
                                  bool isOpen, bool isMouseOver) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth(juce::TabBarButton&, int tabDepth) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void createTabButtonShape(juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton&, juce::Graphics&, const juce::Path&, bool isMouseOver,
                            bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    juce::Button* createTabBarExtrasButton() override;

    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;

    //==============================================================================================
    // Engine operations.

    virtual ParamSpinnerLabel* createParamSpinnerLabel(EngineProxy& proxy, const String& path, unsigned parameterIndex);
    virtual ParamSlider* createParamSlider(EngineProxy& proxy, const String& path, unsigned parameterIndex,
                                           juce::Slider::SliderStyle style);
    virtual ParamButton* createParamButton(EngineProxy* proxy, const String& path, unsigned parameterIndex);
    virtual ParamComboBox* createParamComboBox(EngineProxy* proxy, const String& path, unsigned parameterIndex);

    /** A plain font of height 15: every engine widget that writes text starts from it. */
    virtual juce::Font getDefaultFont();

    /** The one rule for the base colour of pressable widgets: saturation x1.3 with the keyboard
        focus (else x0.9), a slight contrast when highlighted. Pressing changes nothing. */
    virtual juce::Colour createBaseColour(juce::Colour colour, bool hasKeyboardFocus, bool isHighlighted,
                                          bool isDown);

    /** The multi-slider: background, then one bar per value (width / n wide, as floats), then
        the hovered bar's number and value when its pop-up is on. */
    virtual void drawMultiSlider(juce::Graphics&, MultiSlider&, int width, int height);
    virtual void drawMultiSliderBackground(juce::Graphics&, MultiSlider&);
    /** One bar from the zero line (or the nearer edge when 0 is outside the range) to its value;
        a bar of no height is a line only when the range spans 0. */
    virtual void drawMultiSliderBar(juce::Graphics&, MultiSlider&, unsigned index, bool isHighlighted, float x,
                                    float y, float w, float h);

    /** Keys of the engine keyboard; flags: isDown in the low byte, isOver in the next. */
    virtual void drawKeyboardWhiteNote(KeyboardComponent& keyboard, int note, juce::Graphics&, int x, int y, int w,
                                       int h, int flags, juce::Colour lineColour, juce::Colour textColour);
    virtual void drawKeyboardBlackNote(KeyboardComponent& keyboard, int note, juce::Graphics&, int x, int y, int w,
                                       int h, int flags, juce::Colour noteFillColour);
    /** The note name on every C, nothing on the other keys. */
    virtual juce::String getKeyboardWhiteNoteText(KeyboardComponent& keyboard, int note);

    /** Kinds 0 and 1: the pointing hand; any other kind: the normal cursor. */
    virtual juce::MouseCursor getWidgetMouseCursor(int kind);
    virtual void drawRoundedPanel(juce::Graphics&, juce::Component&, int width, int height);
    virtual void drawPanel(juce::Graphics&, juce::Component&, int ignored, int width, int height);
    virtual int getStandardHeight() { return 15; }
    /** The default font at min(0.7 x height, 12). */
    virtual juce::Font getTextFontForHeight(int height);
    virtual juce::Font getValueFontForHeight(int height);
    virtual void drawRoundedFrame(juce::Graphics&, juce::Component&);

    /** One row of a file list; flags: isDirectory in the low byte, isSelected in the next. The icon
        may be null: the look's folder or document image stands in. */
    virtual void drawFileRow(juce::Graphics&, int width, int height, const juce::String& fileName,
                             const juce::Drawable* icon, const juce::String& sizeText, const juce::String& dateText,
                             int flags);

    //==============================================================================================
    // Shapes shared by the drawings.

    /** min(w, h) x 0.15, at most 3, and 1 when below 1. */
    [[nodiscard]] static float ScaledEdgeSize(float width, float height) noexcept;

    static void drawRoundedLozenge(juce::Graphics&, juce::Colour fill, juce::Colour outline, bool flatOnLeft,
                                   bool flatOnRight, bool flatOnTop, bool flatOnBottom, float x, float y, float w,
                                   float h, float outlineThickness, float cornerSize);

    /** The lozenge's outline: a corner is rounded unless one of its edges is flat. */
    static void createRoundedBoxPath(juce::Path&, bool roundTopLeft, bool roundTopRight, bool roundBottomLeft,
                                     bool roundBottomRight, float x, float y, float w, float h, float radius);

    /** The tick box of toggles and tick-box widgets; flags: isHighlighted in the low byte, isDown
        in the next. */
    void drawToggleTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                           int flags);

    /** Direction of a disclosure triangle: closed items point right, open ones down. */
    enum class Disclosure
    {
        right,
        down
    };
    static void drawDisclosureTriangle(juce::Graphics&, float x, float y, float w, float h, Disclosure direction,
                                       juce::Colour colour);
};

} // namespace qel
