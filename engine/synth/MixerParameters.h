#pragma once

#include <memory>

#include "engine/parameters/ParameterDescription.h"

namespace qel
{

class ParameterMapper;

/** The "Gain" of a mixer channel of the tree (a node's volume, an aux return, a send level):
    linear gain from 0 to BasicSynthElement::maxGain (+6 dB), unbounded, multiplying under
    modulation and across voices, with the given control and macro mappings. */
[[nodiscard]] ParameterDescription<float> MakeMixerGainDescription(const char* displayName, float defaultValue,
                                                                   std::shared_ptr<ParameterMapper> controlMapper,
                                                                   std::shared_ptr<ParameterMapper> macroMapper);

/** The "Pan" of a mixer channel: -1 (left) to 1 (right), centre 0, linear control and macro
    mappings, unbounded. */
[[nodiscard]] ParameterDescription<float> MakeMixerPanDescription();

} // namespace qel
