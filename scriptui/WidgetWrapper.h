#pragma once

#include <memory>
#include <utility>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"
#include "scriptui/SharedProperty.h"

namespace qel::ScriptUI
{

class Widget;

/** The view of one widget on the script page: the kind's inner control with an optional name
    label above it. Change records carry it back to the script.

    Wrappers are made with MakeView: their last reference may be dropped on any thread (a change
    record handled on the audio thread, a widget manager dying on the loading thread), and the
    deleter then hands the component to the message thread instead of destroying it there.

    Thread safety: message thread, except GetCapturedState (any thread). */
class WidgetWrapper : public juce::Component, public std::enable_shared_from_this<WidgetWrapper>
{
public:
    /** The view state a change record of kind 0 hands to the script thread. */
    struct ViewState
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool enabled = true;
        bool visible = true;
        bool childrenTakeClicks = true;
        bool labelVisible = true;
    };

    /** name: the caption (the widget's display name, or its name when that is empty). */
    WidgetWrapper(const String& name, std::shared_ptr<juce::Component> inner);
    explicit WidgetWrapper(const String& name);
    ~WidgetWrapper() override;

    void SetInner(std::shared_ptr<juce::Component> component);
    [[nodiscard]] juce::Component* GetInner() const noexcept { return inner.get(); }
    [[nodiscard]] juce::Label& GetLabel() noexcept { return label; }

    virtual void SetDisplayName(const String& text);
    virtual void SetDisplayText(const String& text);
    [[nodiscard]] const String& GetDisplayText() const noexcept { return displayText; }

    void resized() override;

    /** Message thread: records the view's current state for the script thread. */
    void CaptureState();
    /** Any thread: the state last captured. */
    [[nodiscard]] ViewState GetCapturedState() const noexcept { return captured.Get(); }

    /** For a control whose parent is a wrapper: posts change kind 1 with value for the widget,
        holding the wrapper alive until the script has handled it. False when nothing was sent. */
    static bool PostChangeFromControl(juce::Component& control, Widget& widget, int value);
    /** The same with a change kind of the widget's own (HandleViewEvent). */
    static bool PostChangeFromControl(juce::Component& control, Widget& widget, std::int32_t kind, int value);

    /** Destroys a wrapper on the message thread, whichever thread drops the last reference. */
    struct Deleter
    {
        void operator()(WidgetWrapper* wrapper) const noexcept;
    };

private:
    std::shared_ptr<juce::Component> inner;
    juce::Label label;
    String displayText;
    SharedProperty<ViewState> captured;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WidgetWrapper)
};

/** Makes a view (a WidgetWrapper or a subclass) owned through the message-thread deleter. */
template <typename View = WidgetWrapper, typename... Args>
std::shared_ptr<View> MakeView(Args&&... args)
{
    return std::shared_ptr<View>(new View(std::forward<Args>(args)...), WidgetWrapper::Deleter {});
}

} // namespace qel::ScriptUI
