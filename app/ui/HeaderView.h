#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** The main view's header strip: a container of the preferences button, preset bar, level meter,
    volume slider and CPU strip; draws nothing itself. Message thread. */
class HeaderView final : public juce::Component
{
public:
    HeaderView() : juce::Component("HeaderView") {}
    void paint(juce::Graphics&) override {}
};

} // namespace qel
