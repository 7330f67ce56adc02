#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

class CpuLoadMeter;

/** The header's one-pixel CPU strip: a black track and a bar as long as the smoothed block load,
    orange, or red when the peak since the last paint reached 99 %. Repaints at 15 Hz; every
    paint consumes the meter's peak. Message thread; the meter is read without a lock. */
class CpuLoadUI final : public juce::Component, public juce::Timer
{
public:
    static constexpr juce::uint32 warningColour = 0xffff991a;  // (1.0, 0.6, 0.1)
    static constexpr juce::uint32 overloadColour = 0xffff331a; // (1.0, 0.2, 0.1)

    /** The meter is not owned; null draws only the track. */
    explicit CpuLoadUI(CpuLoadMeter* meter);
    ~CpuLoadUI() override;

    void timerCallback() override { repaint(); }
    void paint(juce::Graphics& g) override;

private:
    CpuLoadMeter* meter;
};

} // namespace qel
