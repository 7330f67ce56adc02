/*
 * Extends the JUCE slider with other ways to draw it, a value bubble and text entry in place. The
 * setters choose imageMode, and paint switches on it to draw the value as a film strip frame, a
 * rotated drawable, a moving handle or a gradient bar, or leaves the work to JUCE or a child
 * label. Mouse events create and drop the bubble, and valueChanged keeps its text current. A
 * double-click opens an editor whose text CommitEditBox turns into a value, for two-value styles
 * on the thumb that mouseDown recorded.
 */
#include "ui/widgets/Slider.h"

#include <algorithm>

#include "ui/views/WidgetGestures.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

namespace slider_detail
{
juce::Font DefaultFontFor(juce::Component& component)
{
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&component.getLookAndFeel()))
        return lf->getDefaultFont();
    return juce::Font(15.0f);
}
} // namespace slider_detail

QelSliderPopupDisplayComponent::QelSliderPopupDisplayComponent(Slider& s)
    : owner(s), font(slider_detail::DefaultFontFor(s))
{
    setAllowedPlacement(above | below);
    setOpaque(false);
    setAlwaysOnTop(true);
}

void QelSliderPopupDisplayComponent::Refresh()
{
    const juce::String t = owner.getTextFromValue(owner.getValue());
    if (t != text)
    {
        text = t;
        repaint();
    }
    // The text must be current by now, because setPosition asks getContentSize for the size. The
    // bubble keeps 15 pixels from the slider and its arrow is 10 long.
    setPosition(&owner, 15, 10);
    repaint();
}

void QelSliderPopupDisplayComponent::getContentSize(int& width, int& height)
{
    width = font.getStringWidth(text) + 18;
    height = static_cast<int>(font.getHeight() * 1.6f);
}

void QelSliderPopupDisplayComponent::paintContent(juce::Graphics& g, int width, int height)
{
    g.setFont(font);
    g.setColour(findColour(juce::TooltipWindow::textColourId, false));
    g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 1);
}

//==================================================================================================

Slider::Slider(SliderStyle style, bool hover) : bubbleOnHover(hover)
{
    setName("qel::Slider");
    setSliderStyle(style);
    setTextBoxStyle(NoTextBox, true, 0, 0);
    // Velocity mode is not switched on here; holding fineAdjustModifier swaps a drag into it, and
    // these settings then apply.
    setVelocityModeParameters(fineAdjustSensitivity, 1, 0.0, true, fineAdjustModifier);
}

Slider::~Slider()
{
    valueLabel.reset();
    editBox.reset();
    bubble.reset();
}

int Slider::ScaleFactorOf(const juce::Image& image) const
{
    const juce::var scale = image.getProperties() != nullptr ? image.getProperties()->getWithDefault("__ScaleFactor", 1)
                                                              : juce::var(1);
    // Never below 1, because callers divide by the result.
    return std::max(1, static_cast<int>(scale));
}

void Slider::setFilmstripImage(const juce::Image& image, int frames, int orientation)
{
    if (! image.isValid())
        return;
    imageMode = ImageMode::FilmStrip;
    handleImage = image;
    const int s = ScaleFactorOf(image);
    int w = image.getWidth() / s;
    int h = image.getHeight() / s;
    // A negative orientation means choose by shape: 1, frames stacked vertically, when the image
    // is at least as high as wide, else 0.
    stripOrientation = orientation >= 0 ? orientation : (w <= h ? 1 : 0);
    setSliderStyle(RotaryVerticalDrag);
    // With a count, the strip direction is divided by it: 64 x 640 with 10 frames gives a 64 x 64
    // slider. Without one, frames are taken as squares, so the same image yields 640 / 64 = 10
    // frames.
    if (frames > 0)
    {
        numFrames = frames;
        if (stripOrientation == 1)
            h /= frames;
        else
            w /= frames;
        setSize(w, h);
    }
    else
    {
        const int side = std::min(w, h);
        numFrames = side > 0 ? std::max(w, h) / side : 0;
        setSize(side, side);
    }
    repaint();
}

void Slider::setHandleImage(const juce::Image& image)
{
    // Film strips use the same field, so a valid image here replaces the strip. An invalid one
    // leaves the mode alone.
    handleImage = image;
    if (image.isValid())
        imageMode = ImageMode::HandleImage;
}

void Slider::setGradients(const juce::ColourGradient& value, const juce::ColourGradient& background)
{
    valueGradient = value;
    backgroundGradient = background;
    imageMode = ImageMode::Gradients;
    repaint();
}

void Slider::setValueLabelMode()
{
    imageMode = ImageMode::ValueLabel;
    setSliderStyle(RotaryVerticalDrag);
    bubbleOnHover = false;
    if (valueLabel == nullptr)
    {
        valueLabel = std::make_unique<juce::Label>();
        valueLabel->setFont(juce::Font(12.0f));
        valueLabel->setJustificationType(juce::Justification::centred);
        // The label covers the whole slider, so it must let mouse events through or it would
        // swallow the drags.
        valueLabel->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*valueLabel);
        valueLabel->setBounds(getLocalBounds());
    }
    valueLabel->setText(getTextFromValue(getValue()), juce::dontSendNotification);
}

void Slider::RefreshValueDisplays()
{
    if (valueLabel != nullptr)
        valueLabel->setText(getTextFromValue(getValue()), juce::dontSendNotification);
    if (bubble != nullptr)
        bubble->Refresh();
}

void Slider::valueChanged()
{
    RefreshValueDisplays();
}

void Slider::resized()
{
    juce::Slider::resized();
    if (valueLabel != nullptr)
        valueLabel->setBounds(getLocalBounds());
}

void Slider::ShowBubble()
{
    bubble = std::make_unique<QelSliderPopupDisplayComponent>(*this);
    // Parented to the top level so that the slider's bounds do not clip the bubble. It is added
    // before Refresh, since setPosition works in the parent's coordinates.
    if (juce::Component* top = getTopLevelComponent(); top != nullptr && top != this)
        top->addAndMakeVisible(*bubble);
    bubble->Refresh();
}

void Slider::mouseEnter(const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter(e);
    if (isEnabled() && bubbleOnHover)
        ShowBubble();
}

void Slider::mouseExit(const juce::MouseEvent& e)
{
    juce::Slider::mouseExit(e);
    bubble.reset();
}

void Slider::mouseDown(const juce::MouseEvent& e)
{
    juce::Slider::mouseDown(e);
    // Read after the base class has picked the thumb: 0 is the main value, 1 the minimum, 2 the
    // maximum. The double-click and the commit need it later.
    thumbAtMouseDown = getThumbBeingDragged();
    // mouseUp removes the bubble while the pointer may still be over the slider, and no new
    // mouseEnter comes then, so the next press has to bring it back.
    if (isEnabled() && bubbleOnHover && bubble == nullptr)
        ShowBubble();
}

void Slider::mouseUp(const juce::MouseEvent& e)
{
    juce::Slider::mouseUp(e);
    bubble.reset();
}

void Slider::mouseDoubleClick(const juce::MouseEvent& e)
{
    juce::Slider::mouseDoubleClick(e);
    if (! isEnabled() || ! editOnDoubleClick)
        return;

    double v = getValue();
    if (getSliderStyle() == TwoValueHorizontal || getSliderStyle() == TwoValueVertical)
        v = thumbAtMouseDown == 2 ? getMaxValue() : (thumbAtMouseDown == 1 ? getMinValue() : 0.0);
    v = static_cast<float>(v);

    editBox = std::make_unique<juce::TextEditor>("EditTextBox");
    editBox->addListener(this);
    editBox->setMultiLine(false, true);
    editBox->setJustification(juce::Justification::centred);
    editBox->setSelectAllWhenFocused(true);
    editBox->setKeyboardType(juce::TextInputTarget::decimalKeyboard);

    // While a component is modal, JUCE blocks input to those outside it, so the editor has to go
    // inside the modal one.
    juce::Component* parent = juce::Component::getCurrentlyModalComponent(0);
    if (parent == nullptr)
        parent = getTopLevelComponent();
    parent->addAndMakeVisible(*editBox);
    editBox->setAlwaysOnTop(true);
    editBox->setText(getTextFromValue(v), false);
    const int width = std::max(80, editBox->getTextWidth());
    editBox->setSize(width, std::max(editBox->getTextHeight(), 16));
    editBox->setCentrePosition(parent->getLocalPoint(this, getLocalBounds().getCentre()));
    editBox->grabKeyboardFocus();
}

void Slider::CommitEditBox()
{
    if (editBox == nullptr)
        return;
    const double value = getValueFromText(editBox->getText());
    const auto style = getSliderStyle();
    if (style == TwoValueHorizontal || style == TwoValueVertical)
    {
        // The last argument keeps a typed value from pushing the other thumb: with the minimum at
        // 3, typing 1 for the maximum stores 3.
        if (thumbAtMouseDown == 2)
            setMaxValue(value, juce::sendNotificationAsync, false);
        else if (thumbAtMouseDown == 1)
            setMinValue(value, juce::sendNotificationAsync, false);
    }
    else
    {
        setValue(value, juce::sendNotificationAsync);
    }
    // Deleted after the editor's own callback has returned.
    juce::MessageManager::callAsync([box = std::shared_ptr<juce::TextEditor>(std::move(editBox))] {});
}

void Slider::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // The editor is still inside its own callback, so its deletion is deferred. The shared_ptr is
    // needed because callAsync stores a std::function, which must be copyable.
    juce::MessageManager::callAsync([box = std::shared_ptr<juce::TextEditor>(std::move(editBox))] {});
}

void Slider::inputAttemptWhenModal()
{
    if (editBox != nullptr)
        editBox.reset();
}

void Slider::setDrawables(std::unique_ptr<juce::Drawable> background, std::unique_ptr<juce::Drawable> rotating)
{
    backgroundDrawable = std::move(background);
    rotatingDrawable = std::move(rotating);
    imageMode = ImageMode::Drawables;
    repaint();
}

float Slider::GetRotationAngle(float proportion) const noexcept
{
    // Half travel is angle 0 and the ends are -pi and +pi times rotationRange: a range of 0.75
    // turns from -135 to +135 degrees.
    return (proportion * 6.2831854820251465f - 3.1415927410125732f) * rotationRange;
}

void Slider::paint(juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    const auto p = static_cast<float>(valueToProportionOfLength(getValue()));

    switch (imageMode)
    {
        case ImageMode::None: juce::Slider::paint(g); break;

        case ImageMode::FilmStrip:
        {
            if (! handleImage.isValid() || numFrames <= 0)
                break;
            // The clamp catches the top end: with 10 frames, p = 0.55 gives frame 5, but p = 1
            // gives 10, which is cut to 9.
            const int i = std::clamp(static_cast<int>(p * static_cast<float>(numFrames)), 0, numFrames - 1);
            const int iw = handleImage.getWidth(), ih = handleImage.getHeight();
            const int fw = stripOrientation == 0 ? iw / numFrames : iw;
            const int fh = stripOrientation == 0 ? ih : ih / numFrames;
            const int sx = stripOrientation == 0 ? i * iw / numFrames : 0;
            const int sy = stripOrientation == 0 ? 0 : i * ih / numFrames;
            // A larger frame is shrunk to the slider; a smaller one keeps its size and is centred,
            // so 48 pixels in 64 start at 8.
            const int dw = std::min(fw, W), dh = std::min(fh, H);
            const int dx = fw < W ? (W - fw) / 2 : 0, dy = fh < H ? (H - fh) / 2 : 0;
            g.drawImage(handleImage, dx, dy, dw, dh, sx, sy, fw, fh);
            break;
        }

        case ImageMode::Drawables:
        {
            const float opacity = isEnabled() ? 1.0f : 0.5f;
            const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
            if (backgroundDrawable != nullptr)
                backgroundDrawable->drawWithin(g, bounds, juce::RectanglePlacement::centred, opacity);
            if (rotatingDrawable != nullptr)
            {
                // Fitted first and rotated second, so the turn is about the slider's centre and
                // not a point in the drawable's own coordinates.
                const juce::AffineTransform placed = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                                                         .getTransformToFit(rotatingDrawable->getDrawableBounds(), bounds);
                rotatingDrawable->draw(g, opacity,
                                       placed.rotated(GetRotationAngle(p), bounds.getCentreX(), bounds.getCentreY()));
            }
            break;
        }

        case ImageMode::HandleImage:
        {
            const auto placement = juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize;
            if (backgroundImage.isValid())
                g.drawImageWithin(backgroundImage, 0, 0, W, H, placement);
            if (! handleImage.isValid())
                break;
            const auto s = static_cast<float>(ScaleFactorOf(handleImage));
            const auto style = getSliderStyle();
            if (style == LinearHorizontal || style == LinearBar)
            {
                // The travel leaves out the handle's width so that it stays inside: a 40-pixel
                // image at scale 2 is 20 wide, and in 200 pixels p = 0.5 puts it at 90.
                const float hw = static_cast<float>(handleImage.getWidth()) / s;
                const int x = static_cast<int>(p * (static_cast<float>(W) - hw));
                g.drawImageWithin(handleImage, x, 0, static_cast<int>(hw), H, placement);
            }
            else if (style == LinearVertical)
            {
                const float hh = static_cast<float>(handleImage.getHeight()) / s;
                const float travel = static_cast<float>(H) - hh;
                const int y = static_cast<int>(travel - static_cast<float>(static_cast<int>(p * travel)));
                g.drawImageWithin(handleImage, 0, y, W, static_cast<int>(hh), placement);
            }
            break;
        }

        case ImageMode::ValueLabel: break;

        case ImageMode::Gradients:
        {
            // Stored gradient points are fractions of the slider's size; scaling a copy keeps them
            // valid after a resize.
            const auto scaled = [W, H](juce::ColourGradient gradient) {
                gradient.point1 = { gradient.point1.x * static_cast<float>(W), gradient.point1.y * static_cast<float>(H) };
                gradient.point2 = { gradient.point2.x * static_cast<float>(W), gradient.point2.y * static_cast<float>(H) };
                return gradient;
            };
            g.setGradientFill(scaled(backgroundGradient));
            g.fillRect(0, 0, W, H);

            float origin = 0.0f;
            // The bar grows from zero, or from the end nearer to it when zero is out of range.
            // Without skew, -10 to 10 starts at 0.5, 5 to 10 at 0 and -10 to -2 at 1.
            if (getMinimum() < getMaximum())
                origin = static_cast<float>(valueToProportionOfLength(getMinimum() > 0.0 ? getMinimum()
                                                                                         : std::min(getMaximum(), 0.0)));
            const float lo = std::min(p, origin), hi = std::max(p, origin);
            const bool vertical = getSliderStyle() == LinearVertical || getSliderStyle() == LinearBarVertical;
            const int length = vertical ? H : W;
            const int thickness = vertical ? W : H;
            // With p = 0.25, origin 0.5 and a length of 200, the bar covers 50 to 100. A vertical
            // one counts from the bottom, so it fills y 100 to 150.
            const int a = static_cast<int>(lo * static_cast<float>(length));
            const int b = static_cast<int>(hi * static_cast<float>(length));
            g.setGradientFill(scaled(valueGradient));
            if (vertical)
                g.fillRect(0, H - b, thickness, b - a); // grows upward from the bottom
            else
                g.fillRect(a, 0, b - a, thickness);
            break;
        }
    }
}

} // namespace qel
