#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class EngineProxy;

/** Shown over the main view while a program loads: the logo and a progress bar of the loading
    thread's progress, repainted at 15 Hz while attached. Message thread; reads the progress
    without a lock (an atomic written by the loading thread). */
class ProgramLoaderView final : public juce::Component, public juce::Timer
{
public:
    explicit ProgramLoaderView(EngineProxy& proxy);

    void timerCallback() override { repaint(); }
    void paint(juce::Graphics& g) override;

    /** The progress bar's line: 5/14 of the height below the top quarter, raised on iPhones. */
    [[nodiscard]] static double BarY(int height, bool iPhone) noexcept;

private:
    [[nodiscard]] double Progress() const;

    EngineProxy& proxy;
};

} // namespace qel
