/*
 * Polls a load meter from a 15 Hz timer that only requests repaints; the meter is read in paint
 * alone.
 */
#include "app/ui/CpuLoadUI.h"

#include "app/CpuLoadMeter.h"

namespace qel
{

CpuLoadUI::CpuLoadUI(CpuLoadMeter* loadMeter) : juce::Component("CpuLoadUI"), meter(loadMeter)
{
    setOpaque(true);
    startTimerHz(15);
}

CpuLoadUI::~CpuLoadUI()
{
    stopTimer();
}

void CpuLoadUI::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    if (meter == nullptr)
        return;
    const double peakPercent = meter->ReadPeakPercent();
    // On a strip 200 pixels wide, an average of 0.25 gives a 50-pixel bar; the clamp keeps it
    // within the strip.
    const double average = std::clamp(meter->GetAverage(), 0.0, 1.0);
    g.setColour(juce::Colour(peakPercent * 0.01 >= 0.99 ? overloadColour : warningColour));
    g.fillRect(0, 0, static_cast<int>(average * getWidth()), getHeight());
}

} // namespace qel
