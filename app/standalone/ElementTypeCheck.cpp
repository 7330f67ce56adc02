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
    "Arpeggiator", "MicroTuner", "MidiPlayer", "SequencerTrack", "StepSequencer", "SequenceableManager",
    // Oscillators
    "SamplePlayer", "MinBlepGenerator", "MinBlepGeneratorStack", "NoiseOscillator", "Organ", "DrumOscillator",
    "PluckOscillator", "WaveTableOscillator", "FmOscillator", "Additive", "GranularOscillator", "MultiGrainOscillator",
    "RavoDadOscillator", "OmegaOscillator", "GranularPlayer",
    // Filters and equalisers
    "BiquadFilter", "OnePole", "IIRLFOFilter", "MoogFilter", "CombFilter", "BrickwallFilter", "DigitalFilter",
    "FxFilter", "CrossOverFilter", "DigitalEq", "ParametricEQ", "MS20", "MS20Dual", "SKF", "Retro", "SVF",
    "ThreeBandEq", "ThreeBandShelves", "Tilt", "ToneStack", "TwoBandEq", "PhasorFilter", "Rez", "QelFilter",
    "XpanderFilter", "VowelFilter", "TalkBox", "WahWah",
    // Drives, lo-fi, vinyl and cabinet
    "Drive", "GarageFuzz", "SmoothOverdrive", "StraightFuzz", "WaveShaper", "Exciter", "DoubleDrive", "QelDrive",
    "DiodeClipper", "BigMuffTone", "HighpassFilterRL", "TSDrive", "Redux", "Redux2", "BitCrusher", "FormantCrusher",
    "Vinyl", "BoxModeler",
    // Modulation effects
    "AnalogChorus", "AnalogFlanger", "Chorus", "Flanger", "Ensemble", "Autopan", "AutoWah", "CrossPhaser",
    "Tremolo", "RingModulator", "Widener", "Phaser", "Phasor", "FreqShifter", "Robotizer", "WhiteChorus",
    "TwoWayRotarySpeaker", "OneWayRotarySpeaker", "Rotary", "Rotary2",
    // Reverbs and other effects
    "SampledReverb", "Convolver", "PlainReverb", "FilteredReverb", "DelayedReverb", "GateReverb", "Diffusion",
    "Nimbrel", "Gain", "SimpleDelay", "StereoDelay", "TrackDelay", "FatDelay", "PingPongDelay",
    "FxDelay", "DualDelay", "BeatRepeat", "Buzz", "TapeEcho",
    // Dynamics, routing and analysis
    "GainMatrix", "EffectRack", "FeedbackMachine", "PhaseMeter", "SpectrumAnalyzer", "Tuner", "CompExp",
    "Compressor", "Gate", "BrickwallLimiter", "Limiter", "Maximizer", "ThreeBandComp", "ThreeBandLimiter", "QELMastering",
    // Old names
    "LfoEnvelope", "AHDSR", "LPFBiQuad", "HPFBiQuad", "BandBiQuad", "PlusCombFilter", "MinusCombFilter",
    "Parametric", "EQ", "Chorus2", "Flanger2",
};
} // namespace

int CheckElementTypes()
{
    return CheckElementTypes(ElementFactory::Instance(), typesThisProgramBuilds, std::cout) ? 0 : 1;
}

} // namespace qel
