/*
 * Clears the bubble's component effect on each mouse enter, after the base handler.
 */
#include "app/ui/CustomParamSlider.h"

namespace qel
{

void CustomParamSlider::mouseEnter(const juce::MouseEvent& event)
{
    ParamSlider::mouseEnter(event);
    if (auto* bubble = getBubble())
        bubble->setComponentEffect(nullptr);
}

} // namespace qel
