/*
 * Supplies the fixed data from which ElementFactory builds its registry: a table of built-in
 * element types and a table of old type names, both built at compile time and handed out as
 * read-only spans. The factory's constructor turns each type row into an entry without creator and
 * each alias row into a pair in its alias map. A type row is therefore the precondition for
 * QEL_REGISTER_ELEMENT, because SetBuiltInCreator refuses a name that has no entry.
 */
#include "engine/parameters/ElementTypeTable.h"

#include <array>

namespace qel
{
namespace
{

// Shared column values, named so the rows read as the families they belong to.
constexpr std::int32_t effect = 0;
// Effects are split over two kinds, even within one family: SimpleDelay has kind 4 and DualDelay
// kind 0, both in delays. ElementFactory::GetKind returns the number unchanged, so code that wants
// every effect has to accept both.
constexpr std::int32_t effect4 = 4;
constexpr std::int32_t modulationSource = 1;
constexpr std::int32_t eventProcessor = 2;
// Rows of this kind take their category from sampleBased and synthetic below, not from the list
// that starts with delays.
constexpr std::int32_t oscillator = 3;
// No row has kind 5, so the kinds in this table are 0 to 4 and 6. None of them collides with the
// -1 that ElementFactory::GetKind returns for an unknown name.
constexpr std::int32_t utility = 6;

// From here on the constants are categories, the fourth column of a row. This first group numbers
// the families of the effect and effect4 rows.
constexpr std::int32_t delays = 0;
constexpr std::int32_t reverbs = 1;
constexpr std::int32_t modulationEffects = 2;
constexpr std::int32_t filters = 3;
constexpr std::int32_t equalisers = 4;
// Both rotary speaker types are filed here, while Rotary and Rotary2 are in modulationEffects, so
// similar names do not imply the same category.
constexpr std::int32_t gainAndStereo = 5;
constexpr std::int32_t drives = 6;
constexpr std::int32_t dynamics = 7;
constexpr std::int32_t analysis = 8;
constexpr std::int32_t racks = 9;
// Also the category of the utility, modulation source and event processor rows, so 10 alone does
// not identify an effect: Vinyl and LFO both have it and differ only in kind, 0 against 1.
constexpr std::int32_t other = 10;

// Numbering starts at 0 again, so a category has a meaning only together with its kind.
// SamplePlayer and StereoDelay both have category 0, the first as an oscillator (kind 3), the
// second as a delay (kind 4).
constexpr std::int32_t sampleBased = 0;
constexpr std::int32_t synthetic = 1;

// Only effect rows use none; the other kinds have at least standard. The flags do not follow from
// the category and must be set row by row: Diffusion has standard among reverbs that otherwise
// have none, and BoxModeler has none among drives that otherwise have standard.
constexpr std::uint16_t none = 0x0000;
constexpr std::uint16_t standard = 0x0100;
// This is standard with the lowest bit added, so a test for the 0x0100 bit has to mask the flags,
// not compare them for equality. Only utility rows use it, and not all of them: PartsGroup does,
// Program does not.
constexpr std::uint16_t standardAndBit0 = 0x0101;

using Type = ElementTypeTable::Type;

// Columns are type name, display name, kind, category and flags. The kind and category constants
// share one integer type, so swapping them still compiles and files the type wrongly. The type
// name is the case-sensitive lookup key and must equal the first argument of QEL_REGISTER_ELEMENT;
// renaming a type means changing both and adding an alias for documents that hold the old name.
// Display names need not be unique and cannot serve as keys: Redux and Redux2 both show "Redux".
// Row order has no effect on the factory, whose map sorts by type name.
constexpr std::array types{
    // Tree, routing, sequencing and utility elements.
    Type{"Engine", "Engine", utility, other, standard},
    Type{"Synth", "Synth", utility, other, standard},
    Type{"Part", "Part", utility, other, standard},
    Type{"Program", "Program", utility, other, standard},
    Type{"Layer", "Layer", utility, other, standard},
    Type{"Keygroup", "Keygroup", utility, other, standard},
    Type{"PartsGroup", "PartsGroup", utility, other, standardAndBit0},
    Type{"AuxEffect", "AuxEffect", utility, other, standard},
    Type{"BusRouter", "BusRouter", utility, other, standard},
    Type{"SamplingUnit", "SamplingUnit", utility, other, standardAndBit0},
    Type{"Metronome", "Metronome", utility, other, standardAndBit0},
    Type{"SamplePlayback", "SamplePlayback", utility, other, standardAndBit0},
    Type{"Dimension", "Dimension", utility, other, standardAndBit0},
    Type{"Groove", "Groove", utility, other, standardAndBit0},
    Type{"StepSequencerEnvelope", "StepSequencerEnvelope", utility, other, standardAndBit0},
    Type{"StepSequencer", "StepSequencer", utility, other, standardAndBit0},
    Type{"SequencerTrack", "SequencerTrack", utility, other, standardAndBit0},
    Type{"SequenceableManager", "SequenceableManager", utility, other, standardAndBit0},

    // Modulation sources.
    Type{"LFO", "LFO", modulationSource, other, standard},
    Type{"Drunk", "Drunk", modulationSource, other, standard},
    Type{"DAHDSR", "DAHDSR", modulationSource, other, standard},
    Type{"AnalogADSR", "Analog ADSR", modulationSource, other, standard},
    Type{"AttackDecayEnv", "Attack Decay", modulationSource, other, standard},
    Type{"AHD", "AHD", modulationSource, other, standard},
    Type{"MultiEnvelope", "Multi Envelope", modulationSource, other, standard},
    Type{"StepEnvelope", "Step Envelope", modulationSource, other, standard},
    Type{"ConstantModulation", "Macro", modulationSource, other, standard},
    Type{"ParametricLFO", "Parametric LFO", modulationSource, other, standard},
    Type{"StdRandom", "Smooth Random", modulationSource, other, standard},
    Type{"MultiLFO", "Multi LFO", modulationSource, other, standard},
    Type{"ScriptEventModulation", "Script Event Modulation", modulationSource, other, standard},

    // Event processors.
    Type{"Arpeggiator", "Arpeggiator", eventProcessor, other, standard},
    Type{"MicroTuner", "Micro Tuner", eventProcessor, other, standard},
    Type{"MidiPlayer", "MIDI Player", eventProcessor, other, standard},

    // Oscillators.
    Type{"SamplePlayer", "Sample", oscillator, sampleBased, standard},
    Type{"RavoDadOscillator", "Slice", oscillator, sampleBased, standard},
    Type{"OmegaOscillator", "Stretch", oscillator, sampleBased, standard},
    Type{"GranularOscillator", "IRCAM Granular", oscillator, sampleBased, standard},
    Type{"MultiGrainOscillator", "IRCAM Multi Granular", oscillator, sampleBased, standard},
    Type{"MinBlepGenerator", "Analog", oscillator, synthetic, standard},
    Type{"MinBlepGeneratorStack", "Analog Stack", oscillator, synthetic, standard},
    Type{"DrumOscillator", "Drum", oscillator, synthetic, standard},
    Type{"WaveTableOscillator", "Wavetable", oscillator, synthetic, standard},
    Type{"FmOscillator", "FM", oscillator, synthetic, standard},
    Type{"Organ", "Organ", oscillator, synthetic, standard},
    Type{"NoiseOscillator", "Noise", oscillator, synthetic, standard},
    Type{"PluckOscillator", "Pluck", oscillator, synthetic, standard},
    Type{"Additive", "Additive", oscillator, synthetic, standard},

    // Effects: delays.
    Type{"Buzz", "Analog Tape Delay", effect, delays, none},
    Type{"SimpleDelay", "Simple Delay", effect4, delays, none},
    Type{"StereoDelay", "Stereo Delay", effect4, delays, none},
    Type{"PingPongDelay", "Ping Pong Delay", effect4, delays, none},
    Type{"FxDelay", "FX Delay", effect4, delays, none},
    Type{"FatDelay", "Fat Delay", effect4, delays, none},
    Type{"DualDelay", "Dual Delay", effect, delays, none},
    Type{"TrackDelay", "Track Delay", effect, delays, none},
    Type{"TapeEcho", "Tape Echo", effect, delays, none},

    // Effects: reverbs.
    Type{"SampledReverb", "Plenora", effect, reverbs, none},
    Type{"PlainReverb", "Plain Reverb", effect4, reverbs, none},
    Type{"FilteredReverb", "Simple Reverb", effect4, reverbs, none},
    Type{"DelayedReverb", "Predelay Verb", effect4, reverbs, none},
    Type{"GateReverb", "Gate Reverb", effect4, reverbs, none},
    Type{"Nimbrel", "Nimbrel", effect, reverbs, none},
    Type{"Diffusion", "Diffusion", effect, reverbs, standard},

    // Effects: chorus, flanger, phaser and rotary.
    Type{"AnalogFlanger", "Analog Flanger", effect, modulationEffects, none},
    Type{"AnalogChorus", "Analog Chorus", effect, modulationEffects, none},
    Type{"Chorus", "Chorus", effect4, modulationEffects, none},
    Type{"Flanger", "Flanger", effect, modulationEffects, none},
    Type{"Phaser", "Phaser", effect4, modulationEffects, none},
    Type{"CrossPhaser", "Cross Phaser", effect4, modulationEffects, none},
    Type{"Ensemble", "Ensemble 505", effect, modulationEffects, none},
    Type{"Rotary", "Rotary", effect4, modulationEffects, none},
    Type{"Rotary2", "Rotary", effect, modulationEffects, none},
    Type{"WhiteChorus", "Velmiro", effect, modulationEffects, none},
    Type{"Phasor", "Phasor", effect, modulationEffects, none},
    Type{"FreqShifter", "Freq Shifter", effect, modulationEffects, standard},

    // Effects: filters.
    Type{"Retro", "Analog Filter", effect, filters, standard},
    Type{"Rez", "Rez Filter", effect, filters, standard},
    Type{"TalkBox", "TalkBox", effect4, filters, standard},
    Type{"BiquadFilter", "Biquad Filter", effect, filters, standard},
    Type{"CombFilter", "Comb Filter", effect, filters, standard},
    Type{"XpanderFilter", "Xpander Filter", effect, filters, standard},
    Type{"AutoWah", "Auto Wah", effect4, filters, standard},
    Type{"WahWah", "WahWah", effect, filters, standard},
    Type{"MoogFilter", "LowPass 24", effect, filters, standard},
    Type{"IIRLFOFilter", "LowPass 12", effect, filters, standard},
    Type{"QelFilter", "QEL Filter", effect, filters, standard},
    Type{"FxFilter", "FX Filter", effect4, filters, standard},
    Type{"OnePole", "One Pole", effect, filters, standard},
    Type{"PhasorFilter", "Phasor Filter", effect, filters, standard},
    Type{"SVF", "SVF", effect, filters, standard},
    Type{"BrickwallFilter", "Brickwall Filter", effect, filters, standard},
    Type{"CrossOverFilter", "Crossover Filter", effect, filters, standard},
    Type{"VowelFilter", "Vowel Filter", effect, filters, standard},
    Type{"DigitalFilter", "Digital Filter", effect, filters, standard},
    Type{"FormantCrusher", "Formant Crusher", effect, filters, standard},
    Type{"SKF", "Sallen-Key Filter", effect, filters, standard},
    Type{"MS20", "VCF-20", effect, filters, standard},
    Type{"MS20Dual", "VCF-20 Dual", effect, filters, standard},

    // Effects: equalisers and tone shaping.
    Type{"ParametricEQ", "8 Band EQ", effect4, equalisers, standard},
    Type{"TwoBandEq", "2 Band EQ", effect4, equalisers, standard},
    Type{"ThreeBandEq", "3 Band EQ", effect4, equalisers, standard},
    Type{"ThreeBandShelves", "3 Band Shelf", effect, equalisers, standard},
    Type{"Convolver", "Convolver", effect, equalisers, standard},
    Type{"Tilt", "Tilt", effect, equalisers, standard},
    Type{"BigMuffTone", "Big Pi Tone", effect, equalisers, standard},
    Type{"ToneStack", "Tone Stack", effect, equalisers, standard},
    Type{"DigitalEq", "Digital Eq", effect, equalisers, standard},

    // Effects: gain, stereo and rotary speakers.
    Type{"Widener", "QEL Wide", effect, gainAndStereo, standard},
    Type{"Gain", "Gain", effect, gainAndStereo, standard},
    Type{"GainMatrix", "Gain Matrix", effect, gainAndStereo, standard},
    Type{"Tremolo", "Tremolo", effect, gainAndStereo, standard},
    Type{"Autopan", "Autopan", effect, gainAndStereo, standard},
    Type{"TwoWayRotarySpeaker", "Rotary Speaker", effect4, gainAndStereo, none},
    Type{"OneWayRotarySpeaker", "Rotary Simple", effect4, gainAndStereo, none},

    // Effects: drive and distortion.
    Type{"Exciter", "Exciter", effect, drives, standard},
    Type{"BoxModeler", "Guitar Boxes", effect, drives, none},
    Type{"SmoothOverdrive", "Overdrive", effect, drives, standard},
    Type{"GarageFuzz", "Analog Crunch", effect, drives, standard},
    Type{"StraightFuzz", "Fuzz", effect, drives, standard},
    Type{"Drive", "Drive", effect, drives, standard},
    Type{"QelDrive", "QEL Drive", effect4, drives, standard},
    Type{"DoubleDrive", "Double Drive", effect4, drives, standard},
    Type{"DiodeClipper", "Diode Clipper", effect, drives, standard},
    Type{"WaveShaper", "Wave Shaper", effect, drives, standard},
    Type{"HighpassFilterRL", "Magnetic Bass Shaper", effect, drives, standard},
    Type{"TSDrive", "TS Overdrive", effect, drives, standard},

    // Effects: dynamics.
    Type{"CompExp", "Compressor Expander", effect, dynamics, standard},
    Type{"BrickwallLimiter", "Studio Limiter", effect, dynamics, standard},
    Type{"Compressor", "Compressor", effect4, dynamics, standard},
    Type{"Gate", "Gate", effect, dynamics, standard},
    Type{"Limiter", "Limiter", effect4, dynamics, standard},
    Type{"ThreeBandComp", "3 Band Compressor", effect, dynamics, standard},
    Type{"ThreeBandLimiter", "3 Band Limiter", effect, dynamics, standard},
    Type{"QELMastering", "QEL Mastering", effect4, dynamics, standard},
    Type{"Maximizer", "Maximizer", effect, dynamics, standard},

    // Effects: analysis.
    Type{"SpectrumAnalyzer", "Spectrum Analyzer", effect, analysis, none},
    Type{"Tuner", "Tuner", effect, analysis, none},
    Type{"PhaseMeter", "Phase Meter", effect, analysis, none},

    // Effects: racks.
    Type{"EffectRack", "Effect Rack", effect, racks, standard},
    Type{"FeedbackMachine", "Feedback Machine", effect, racks, standard},

    // Effects: other.
    Type{"Vinyl", "Grooverust", effect, other, standard},
    Type{"BeatRepeat", "Beat Repeat", effect4, other, standard},
    Type{"Robotizer", "Robotizer", effect4, other, standard},
    Type{"RingModulator", "Ring Modulator", effect4, other, standard},
    Type{"BitCrusher", "QEL Destructor", effect4, other, standard},
    Type{"Redux", "Redux", effect4, other, standard},
    Type{"Redux2", "Redux", effect, other, standard},
};

// The array takes its size from the rows, so adding or removing one stops the build until this
// number is changed too, which exposes a row lost by accident. Only the count is checked: a type
// name listed twice would pass, and ElementFactory::Register would keep the first of the two rows.
static_assert(types.size() == 148);

// Old names kept so documents written with them still load. The creator of the current type is
// called with the old name; "Flanger2", "Chorus2" and the three drive names depend on that.
constexpr std::array aliases{
    ElementTypeTable::Alias{"LfoEnvelope", "LFO"},
    ElementTypeTable::Alias{"AHDSR", "DAHDSR"},
    ElementTypeTable::Alias{"Generator", "MinBlepGeneratorStack"},
    ElementTypeTable::Alias{"GranularPlayer", "OmegaOscillator"},
    ElementTypeTable::Alias{"Flanger2", "AnalogFlanger"},
    ElementTypeTable::Alias{"Chorus2", "AnalogChorus"},
    ElementTypeTable::Alias{"Parametric", "ParametricEQ"},
    ElementTypeTable::Alias{"EQ", "ParametricEQ"},
    ElementTypeTable::Alias{"PlusCombFilter", "CombFilter"},
    ElementTypeTable::Alias{"MinusCombFilter", "CombFilter"},
    ElementTypeTable::Alias{"LPFBiQuad", "BiquadFilter"},
    ElementTypeTable::Alias{"HPFBiQuad", "BiquadFilter"},
    ElementTypeTable::Alias{"BandBiQuad", "BiquadFilter"},
    ElementTypeTable::Alias{"AnalogDrive", "Drive"},
    ElementTypeTable::Alias{"MildDrive", "Drive"},
    ElementTypeTable::Alias{"StrongDrive", "Drive"},
    ElementTypeTable::Alias{"RotarySpeaker", "TwoWayRotarySpeaker"},
    ElementTypeTable::Alias{"RotarySimple", "OneWayRotarySpeaker"},
    ElementTypeTable::Alias{"FilteredDelay", "SimpleDelay"},
    ElementTypeTable::Alias{"Leslie", "Rotary"},
};

// Guards the count only, so three rules are left to whoever adds a row. The current name must be a
// row of types, or FindEntry returns null. It must not be another old name, because Resolve takes
// a single step. And an old name must not equal a current type name, because aliases are consulted
// first and would hide that type.
static_assert(aliases.size() == 20);

} // namespace

// The span points into a constexpr array with static storage, so it stays valid for the whole
// program and copies nothing. As the array is initialised at compile time, the factory can be
// built even while other static objects are still being initialised.
std::span<const ElementTypeTable::Type> ElementTypeTable::GetTypes() noexcept
{
    return types;
}

// Several old names may lead to one type, as AnalogDrive, MildDrive and StrongDrive all lead to
// Drive. Each old name can have just one target: the factory stores the rows by assignment, so a
// later row with the same old name would replace the earlier one.
std::span<const ElementTypeTable::Alias> ElementTypeTable::GetAliases() noexcept
{
    return aliases;
}

} // namespace qel
