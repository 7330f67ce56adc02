#include "ElementTypeCheck.h"

#include "engine/element/ElementTypeCheck.h"
#include "engine/parameters/ElementFactory.h"

#include <array>
#include <iostream>

namespace qel
{
namespace
{
/** The types and old names this program builds. A type the program gains is added here, so one
    that later drops out of the registration fails the check. */
constexpr std::array typesThisProgramBuilds{
    // Tree, routing and utility elements
    "Engine", "Synth", "Part", "Program", "Layer", "Keygroup", "PartsGroup", "AuxEffect", "BusRouter",
    "SamplingUnit", "Metronome", "SamplePlayback", "Dimension", "Groove", "StepSequencerEnvelope",
    // Modulation sources
    "LFO", "Drunk", "DAHDSR", "AnalogADSR", "AttackDecayEnv", "AHD", "MultiEnvelope", "StepEnvelope",
    "ConstantModulation", "ParametricLFO", "StdRandom", "MultiLFO", "ScriptEventModulation",
    // Event processors
    "Arpeggiator", "MicroTuner", "MidiPlayer",
    // Oscillators
    "SamplePlayer",
    // Effects
    "SampledReverb", "Gain",
    // Old names
    "LfoEnvelope", "AHDSR",
};
} // namespace

int CheckElementTypes()
{
    return CheckElementTypes(ElementFactory::Instance(), typesThisProgramBuilds, std::cout) ? 0 : 1;
}

} // namespace qel
