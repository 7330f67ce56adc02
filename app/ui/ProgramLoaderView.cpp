/*
 * Paints the loading screen: a black background, the logo and a bar filled up to the current
 * progress. No progress is stored here: each paint asks the plugin's program loader again, so a
 * repaint is all the bar needs to move.
 */
#include "app/ui/ProgramLoaderView.h"

#include "app/MyPlugin.h"
#include "plugin/framework/EngineProxy.h"
#include "app/ui/DrawingUtilities.h"

namespace qel
{

ProgramLoaderView::ProgramLoaderView(EngineProxy& engineProxy) : juce::Component("ProgramLoaderView"), proxy(engineProxy)
{
}

// 0 when the plugin is not a MyPlugin; the clamp keeps the fill within its track.
double ProgramLoaderView::Progress() const
{
    auto* plugin = dynamic_cast<MyPlugin*>(&proxy.GetPlugin());
    return plugin != nullptr ? std::clamp(plugin->GetProgramLoader().GetProgress(), 0.0, 1.0) : 0.0;
}

double ProgramLoaderView::BarY(int height, bool iPhone) noexcept
{
    // The quarter is an integer division: a height of 560 gives 140 + 200 = 340, or 320 on an
    // iPhone.
    return height / 4 + height * 0.35714285714285715 - (iPhone ? 20 : 0);
}

void ProgramLoaderView::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.fillAll(juce::Colours::black);

    const bool iPhone = ! DrawingUtilities::Instance().IsIpad();
    // Kept for the life of the process, as the loader is shown at every program load.
    static const juce::Image logo = DrawingUtilities::Instance().getCommonImage("kestrova-logo.png");
    if (logo.isValid())
        g.drawImageWithin(logo, w / 4, h / 4 - (iPhone ? 10 : 0), w / 2, h / 2,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);

    const auto y = static_cast<float>(BarY(h, iPhone));
    g.setColour(juce::Colour(0x33ffffff));
    g.fillRoundedRectangle(static_cast<float>(w / 4), y, static_cast<float>(w / 2), 3.0f, 1.0f);
    g.setColour(juce::Colours::white);
    g.fillRoundedRectangle(static_cast<float>(w / 4), y, static_cast<float>(Progress() * (w / 2)), 3.0f, 1.0f);
}

} // namespace qel
