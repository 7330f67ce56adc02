/*
 * Draws a panel's background and passes a viewport's colours on to its scroll bars. Both react to
 * changes made from outside: a new image triggers a repaint, and a colour change is handled in
 * colourChanged.
 */
#include "scriptui/PanelComponent.h"

#include "scriptui/Panel.h"
#include "scriptui/Viewport.h"
#include "ui/widgets/UiResources.h"

namespace qel::ScriptUI
{

void PanelComponent::SetBackgroundImage(const juce::Image& image)
{
    background = image;
    repaint();
}

void PanelComponent::paint(juce::Graphics& g)
{
    if (! background.isValid())
    {
        g.setColour(findColour(Panel::kBackgroundColourId));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
        return;
    }
    // The lower bound of 1 keeps the divisions valid. A 700 x 190 image with factor 2 is drawn at
    // 350 x 95.
    const int scale = std::max(1, GetImageScaleFactor(background));
    g.drawImage(background, 0, 0, background.getWidth() / scale, background.getHeight() / scale, 0, 0,
                background.getWidth(), background.getHeight());
}

void ViewportComponent::colourChanged()
{
    for (const int id : { ScriptUI::Viewport::kScrollBarBackgroundColourId, ScriptUI::Viewport::kScrollBarThumbColourId,
                          ScriptUI::Viewport::kScrollBarTrackColourId })
    {
        // Colours not set on this component are skipped, so the scroll bars keep their own lookup
        // for them.
        if (! isColourSpecified(id))
            continue;
        getVerticalScrollBar().setColour(id, findColour(id));
        getHorizontalScrollBar().setColour(id, findColour(id));
    }
    juce::Viewport::colourChanged();
}

} // namespace qel::ScriptUI
