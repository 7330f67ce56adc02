/*
 * Lays out a control below its caption and links it to the script side. A control's change is
 * posted through its parent wrapper, and the shared pointer sent with the record keeps the view
 * alive meanwhile. Geometry and flags cross threads as one captured snapshot, so the script thread
 * need not touch the component itself. The deleter brings destruction back to the message thread.
 */
#include "scriptui/WidgetWrapper.h"

#include "scriptui/Widget.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

namespace
{
constexpr int kLabelHeight = 20;
constexpr int kInnerTop = 25;
constexpr juce::uint32 kLabelTextColour = 0xFFE3D7CA;
} // namespace

WidgetWrapper::WidgetWrapper(const String& name) : juce::Component(name.ToJuce())
{
    label.setName("Label");
    label.setText(name.ToJuce(), juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centredLeft);
    // No parent yet: this is the process's default look-and-feel.
    if (auto* look = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        label.setFont(look->getDefaultFont());
    label.setColour(juce::Label::textColourId, juce::Colour(kLabelTextColour));
    addAndMakeVisible(label);
    // The wrapper lets clicks through its own empty area, such as the gap under the label, while
    // its children still receive them.
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(false);
    setRepaintsOnMouseActivity(false);
}

WidgetWrapper::WidgetWrapper(const String& name, std::shared_ptr<juce::Component> component) : WidgetWrapper(name)
{
    SetInner(std::move(component));
}

WidgetWrapper::~WidgetWrapper()
{
    // The inner control is shared and can outlive the wrapper, so it is detached before the
    // members go.
    removeAllChildren();
}

void WidgetWrapper::SetInner(std::shared_ptr<juce::Component> component)
{
    // The old control leaves the component tree while inner still holds it; the assignment below
    // may destroy it.
    if (inner != nullptr)
        removeChildComponent(inner.get());
    inner = std::move(component);
    if (inner != nullptr)
    {
        addAndMakeVisible(*inner);
        label.setSize(inner->getWidth(), kLabelHeight);
        inner->setInterceptsMouseClicks(true, true);
    }
    label.setInterceptsMouseClicks(true, true);
    setInterceptsMouseClicks(false, true);
    setWantsKeyboardFocus(false);
    setRepaintsOnMouseActivity(false);
    // Called by hand because swapping the control does not change the wrapper's size, so JUCE
    // would not trigger a layout.
    resized();
    repaint();
}

void WidgetWrapper::SetDisplayName(const String& text)
{
    label.setText(text.ToJuce(), juce::dontSendNotification);
}

void WidgetWrapper::SetDisplayText(const String& text)
{
    displayText = text;
    if (inner != nullptr)
        inner->repaint();
}

void WidgetWrapper::resized()
{
    if (label.isVisible())
    {
        // In a 100 x 80 view the label takes the top 20 pixels and the control starts at 25 with
        // height 55. With the label hidden the control gets all 80.
        label.setBounds(0, 0, getWidth(), kLabelHeight);
        if (inner != nullptr)
            inner->setBounds(0, kInnerTop, getWidth(), getHeight() - kInnerTop);
    }
    else if (inner != nullptr)
        inner->setBounds(0, 0, getWidth(), getHeight());
}

void WidgetWrapper::CaptureState()
{
    bool selfClicks = false;
    bool childClicks = false;
    getInterceptsMouseClicks(selfClicks, childClicks);
    captured.Set(ViewState { getX(), getY(), getWidth(), getHeight(), isEnabled(), isVisible(), childClicks,
                             label.isVisible() });
}

bool WidgetWrapper::PostChangeFromControl(juce::Component& control, Widget& widget, int value)
{
    return PostChangeFromControl(control, widget, ChangeKind::Action, value);
}

bool WidgetWrapper::PostChangeFromControl(juce::Component& control, Widget& widget, std::int32_t kind, int value)
{
    // Only a direct child of a wrapper qualifies; a detached or more deeply nested control posts
    // nothing and returns false.
    auto* wrapper = dynamic_cast<WidgetWrapper*>(control.getParentComponent());
    if (wrapper == nullptr)
        return false;
    const std::weak_ptr<WidgetWrapper> self = wrapper->weak_from_this();
    // Locking the weak pointer gives null when no shared pointer owns the wrapper, where
    // shared_from_this would throw.
    const std::shared_ptr<WidgetWrapper> held = self.lock();
    return held != nullptr && widget.PostChange(kind, held, value);
}

void WidgetWrapper::Deleter::operator()(WidgetWrapper* wrapper) const noexcept
{
    if (wrapper == nullptr)
        return;
    // Without a message manager there is no message thread to hand the wrapper to, so it is
    // deleted on the calling thread.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->isThisTheMessageThread())
    {
        delete wrapper;
        return;
    }
    juce::MessageManager::callAsync([wrapper] { delete wrapper; });
}

} // namespace qel::ScriptUI
