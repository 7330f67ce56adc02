#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ElementView.h"

namespace qel
{

/** A button that steps through a list of text states, one per click, drawn as text or as one frame
    of a vertical image strip (one frame per state). Message thread only. */
class MultiStateButton : public juce::Button
{
public:
    /** At most this many states; more are refused (a strip or menu of more is no button). */
    static constexpr std::size_t maxStates = 1024;

    MultiStateButton();

    /** Appends a state (the first also becomes the button text). False when full. */
    bool addState(const juce::String& text);
    void clearStates();
    /** index modulo the state count; 0 without states. */
    void setState(unsigned index);
    [[nodiscard]] unsigned getState() const noexcept { return currentState; }
    [[nodiscard]] std::size_t getNumStates() const noexcept { return states.size(); }
    void setImage(const juce::Image& strip);

protected:
    void clicked(const juce::ModifierKeys& modifiers) override;
    void paintButton(juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    unsigned currentState = 0;
    std::vector<juce::String> states;
    juce::Image image;
};

/** A multi-state button bound to an int parameter: one state per value of the parameter's range,
    named by the parameter's value texts; a click writes minimum + state. A range wider than
    maxStates values is shown with the first maxStates states. */
class ParamMultiStateButton : public MultiStateButton, public SimpleElementParameterView
{
public:
    ParamMultiStateButton(EngineProxy* proxy, const String& path, unsigned parameterIndex);

protected:
    void clicked(const juce::ModifierKeys& modifiers) override;
    void ElementChanged(const ElementChange& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;

private:
    int minimum = 0;
};

} // namespace qel
