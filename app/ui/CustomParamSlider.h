#pragma once

#include "ui/widgets/ParamSlider.h"

namespace qel
{

/** The app's parameter slider (script knobs and sliders, the header's volume): the engine
    slider whose value bubble has no drop shadow. Message thread. */
class CustomParamSlider : public ParamSlider
{
public:
    using ParamSlider::ParamSlider;

    void mouseEnter(const juce::MouseEvent& event) override;
};

} // namespace qel
