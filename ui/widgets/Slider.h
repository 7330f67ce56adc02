#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class Slider;

/** The value bubble: one line of text pointing at its slider. */
class QelSliderPopupDisplayComponent : public juce::BubbleComponent
{
public:
    explicit QelSliderPopupDisplayComponent(Slider& owner);

    /** Takes the slider's current text and moves next to the slider. */
    void Refresh();
    [[nodiscard]] const juce::String& GetText() const noexcept { return text; }

    void getContentSize(int& width, int& height) override;
    void paintContent(juce::Graphics& g, int width, int height) override;

private:
    Slider& owner;
    juce::Font font;
    juce::String text;
};

/** The engine's slider: never shows the toolkit text box; shows its value in a bubble while the
    mouse is on it; may draw itself from a film strip, a handle image or two gradients instead of
    the look-and-feel, show its value as centred text, or open a numeric edit box on a double
    click. Subclasses give the texts through getTextFromValue. Message thread. */
class Slider : public juce::Slider, private juce::TextEditor::Listener
{
public:
    enum class ImageMode
    {
        None = 0,
        FilmStrip = 1,
        Drawables = 2,
        HandleImage = 3,
        ValueLabel = 4,
        Gradients = 5,
    };

    Slider(SliderStyle style, bool bubbleOnHover);
    ~Slider() override;

    /** A film strip of frames stacked (orientation 1) or side by side (0); without a count the
        frames are square. A null image changes nothing. */
    virtual void setFilmstripImage(const juce::Image& image, int numFrames = 0, int orientation = -1);
    void setHandleImage(const juce::Image& image);
    void setBackgroundImage(const juce::Image& image) { backgroundImage = image; }
    /** Gradient points are proportions of the slider's size (0 to 1 on both axes). */
    void setGradients(const juce::ColourGradient& value, const juce::ColourGradient& background);
    /** A background and a pointer rotated with the value, rotationRange of a full turn on each
        side of upright (0.75 by default: -135 to +135 degrees). Takes ownership; either may be
        null. */
    void setDrawables(std::unique_ptr<juce::Drawable> background, std::unique_ptr<juce::Drawable> rotating);
    void setRotationRange(float range) noexcept { rotationRange = range; }
    [[nodiscard]] float getRotationRange() const noexcept { return rotationRange; }
    /** The pointer's angle in radians for a proportion of the travel (0 to 1). */
    [[nodiscard]] float GetRotationAngle(float proportion) const noexcept;
    /** Shows the value as centred text only; vertical dragging still changes it. */
    void setValueLabelMode();
    void setEditOnDoubleClick(bool on) noexcept { editOnDoubleClick = on; }
    [[nodiscard]] bool isEditOnDoubleClick() const noexcept { return editOnDoubleClick; }
    void setBubbleOnHover(bool on) noexcept { bubbleOnHover = on; }

    [[nodiscard]] ImageMode getImageMode() const noexcept { return imageMode; }
    [[nodiscard]] QelSliderPopupDisplayComponent* getBubble() const noexcept { return bubble.get(); }
    [[nodiscard]] juce::TextEditor* getEditBox() const noexcept { return editBox.get(); }
    [[nodiscard]] juce::Label* getValueLabel() const noexcept { return valueLabel.get(); }
    [[nodiscard]] int getNumFrames() const noexcept { return numFrames; }

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void inputAttemptWhenModal() override;
    void valueChanged() override;

    /** Label and bubble show the current text (values set without notification call this, and
        so does a new display text: it writes nothing, where valueChanged may write the value on). */
    void RefreshValueDisplays();

private:
    void ShowBubble();
    void CommitEditBox();
    [[nodiscard]] int ScaleFactorOf(const juce::Image& image) const;

    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override { CommitEditBox(); }
    void textEditorReturnKeyPressed(juce::TextEditor&) override { CommitEditBox(); }

    ImageMode imageMode = ImageMode::None;
    int stripOrientation = 1;
    juce::Image handleImage;
    juce::Image backgroundImage;
    int numFrames = 0;
    int thumbAtMouseDown = -1;
    std::unique_ptr<juce::Drawable> backgroundDrawable;
    std::unique_ptr<juce::Drawable> rotatingDrawable;
    float rotationRange = 0.75f;
    juce::ColourGradient valueGradient;
    juce::ColourGradient backgroundGradient;
    std::unique_ptr<juce::Label> valueLabel;
    bool bubbleOnHover;
    bool editOnDoubleClick = false;
    std::unique_ptr<QelSliderPopupDisplayComponent> bubble;
    std::unique_ptr<juce::TextEditor> editBox;
};

} // namespace qel
