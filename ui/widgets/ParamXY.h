#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ElementView.h"
#include "ui/widgets/XYPad.h"

namespace qel
{

/** An XY pad bound to two parameters of the element at one path, one per axis: moving the handle
    writes both (deferred, in normalised form: bool above 0.5, int over its range, float through
    the description's control mapper), and a change of either moves the handle, coalesced into
    one update per message-loop turn and not while the pad is held. A press reports the gesture
    start of both parameters once, its release their ends; Alt with the left button resets both
    to their defaults. Message thread. */
class ParamXY : public juce::Component, private juce::AsyncUpdater
{
public:
    ParamXY(EngineProxy& proxy, const String& path, unsigned xParameterIndex, unsigned yParameterIndex);
    ~ParamXY() override;

    [[nodiscard]] XYPad& getPad() noexcept { return pad; }
    [[nodiscard]] bool IsGestureActive() const noexcept { return gestureActive; }

    /** Moves the handle to the parameters' values now (what the coalesced update does). */
    void handleAsyncUpdate() override;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void resized() override;

private:
    /** The binding of one axis to one parameter. */
    class Axis : public SimpleElementParameterView
    {
    public:
        Axis(EngineProxy& proxy, const String& path, unsigned parameterIndex, std::function<void()> changed);
        ~Axis() override;

        /** Writes the parameter from a proportion when it differs from the current value;
            unbound, only stores the proportion. */
        void SetNormalised(float proportion);
        /** The parameter's value as a proportion, limited to [0, 1]; unbound, the stored one. */
        [[nodiscard]] float GetNormalised() const;
        /** Writes the description's default (bound only). */
        void Reset();

    protected:
        /** A new or lost element moves the handle too. */
        void ElementChanged(const ElementChange& change) override
        {
            SimpleElementParameterView::ElementChanged(change);
            onChange();
        }
        void FloatParameterChanged(const ParameterChange<float>&) override { onChange(); }
        void IntParameterChanged(const ParameterChange<int>&) override { onChange(); }
        void BoolParameterChanged(const ParameterChange<bool>&) override { onChange(); }

    private:
        std::function<void()> onChange;
        float stored = 0.0f;
    };

    void ParameterMoved();

    XYPad pad;
    EngineProxy& proxy;
    bool gestureActive = false;
    Axis xValue;
    Axis yValue;
};

} // namespace qel
