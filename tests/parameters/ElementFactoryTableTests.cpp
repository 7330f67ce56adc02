/*
 * Checks the built-in element types and their old names against tables written out by hand,
 * through both the factory's lookups and the raw type table behind them. ExpectedTypes and
 * ExpectedAliases hold the expected data, and ExpectedByName flattens the first into maps keyed by
 * type name. Two tests walk these maps and ask the shared factory about each name, a third tallies
 * the raw table and compares the totals, and the last tries names that must not be found. The
 * tests do not depend on each other's order; what they share are the two constant tables, built on
 * first use.
 */
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel
{
namespace
{

// The built-in types as the product documents them, one group per family with the values its
// rows share. A null display name means the type name itself.
struct Row
{
    // The lookup key, compared exactly. It has to be unique over all groups, because
    // ExpectedByName uses it as a map key.
    const char* name;
    // Display names may repeat: "Rotary" and "Rotary2" both show as "Rotary", and "Redux" and
    // "Redux2" both as "Redux". They therefore cannot identify a type.
    const char* display;
    // The rows use 1 for modulation sources, 2 for event processors, 3 for oscillators, 6 for the
    // tree and sequencing group, and 0 or 4 for effects. One effect family can mix 0 and 4, which
    // is why the value sits on the row and not on the group.
    std::int32_t kind;
    // Two bits occur here, bit 8 (0x100) and bit 0 (0x001), in the combinations 0, 0x100 and
    // 0x101. Bit 0 does not appear without bit 8.
    std::uint16_t flags;
};

// Keeps the category in one place for all its rows. Two groups may carry the same category, as the
// first three do with 10.
struct Group
{
    // Has meaning only together with the kind: category 0 holds the sample-based oscillators of
    // kind 3 as well as the delays of kinds 0 and 4.
    std::int32_t category;
    std::vector<Row> rows;
};

// The order of groups and rows has no effect on the tests, since the rows end up in a sorted map.
// Adding a type here also means raising the three totals of 148, the tallies by kind and by flags
// in the totals test, and the name sets there if bit 8 is clear or bit 0 is set.
const std::vector<Group>& ExpectedTypes()
{
    // Static and constant, so the rows keep their addresses for the rest of the run.
    // ExpectedByName hands out pointers to them, which would dangle if this were a local copy.
    static const std::vector<Group> groups{
        // Tree, routing, sequencing and utility elements.
        {10,
         {{"Engine", nullptr, 6, 0x100},
          {"Synth", nullptr, 6, 0x100},
          {"Part", nullptr, 6, 0x100},
          {"Program", nullptr, 6, 0x100},
          {"Layer", nullptr, 6, 0x100},
          {"Keygroup", nullptr, 6, 0x100},
          {"PartsGroup", nullptr, 6, 0x101},
          {"AuxEffect", nullptr, 6, 0x100},
          {"BusRouter", nullptr, 6, 0x100},
          {"SamplingUnit", nullptr, 6, 0x101},
          {"Metronome", nullptr, 6, 0x101},
          {"SamplePlayback", nullptr, 6, 0x101},
          {"Dimension", nullptr, 6, 0x101},
          {"Groove", nullptr, 6, 0x101},
          {"StepSequencerEnvelope", nullptr, 6, 0x101},
          {"StepSequencer", nullptr, 6, 0x101},
          {"SequencerTrack", nullptr, 6, 0x101},
          {"SequenceableManager", nullptr, 6, 0x101}}},
        // Modulation sources.
        {10,
         {{"LFO", nullptr, 1, 0x100},
          {"Drunk", nullptr, 1, 0x100},
          {"DAHDSR", nullptr, 1, 0x100},
          {"AnalogADSR", "Analog ADSR", 1, 0x100},
          {"AttackDecayEnv", "Attack Decay", 1, 0x100},
          {"AHD", nullptr, 1, 0x100},
          {"MultiEnvelope", "Multi Envelope", 1, 0x100},
          {"StepEnvelope", "Step Envelope", 1, 0x100},
          {"ConstantModulation", "Macro", 1, 0x100},
          {"ParametricLFO", "Parametric LFO", 1, 0x100},
          {"StdRandom", "Smooth Random", 1, 0x100},
          {"MultiLFO", "Multi LFO", 1, 0x100},
          {"ScriptEventModulation", "Script Event Modulation", 1, 0x100}}},
        // Event processors.
        {10,
         {{"Arpeggiator", nullptr, 2, 0x100},
          {"MicroTuner", "Micro Tuner", 2, 0x100},
          {"MidiPlayer", "MIDI Player", 2, 0x100}}},
        // Sample-based oscillators.
        {0,
         {{"SamplePlayer", "Sample", 3, 0x100},
          {"RavoDadOscillator", "Slice", 3, 0x100},
          {"OmegaOscillator", "Stretch", 3, 0x100},
          {"GranularOscillator", "IRCAM Granular", 3, 0x100},
          {"MultiGrainOscillator", "IRCAM Multi Granular", 3, 0x100}}},
        // Synthetic oscillators.
        {1,
         {{"MinBlepGenerator", "Analog", 3, 0x100},
          {"MinBlepGeneratorStack", "Analog Stack", 3, 0x100},
          {"DrumOscillator", "Drum", 3, 0x100},
          {"WaveTableOscillator", "Wavetable", 3, 0x100},
          {"FmOscillator", "FM", 3, 0x100},
          {"Organ", nullptr, 3, 0x100},
          {"NoiseOscillator", "Noise", 3, 0x100},
          {"PluckOscillator", "Pluck", 3, 0x100},
          {"Additive", nullptr, 3, 0x100}}},
        // Delays.
        {0,
         {{"Buzz", "Analog Tape Delay", 0, 0},
          {"SimpleDelay", "Simple Delay", 4, 0},
          {"StereoDelay", "Stereo Delay", 4, 0},
          {"PingPongDelay", "Ping Pong Delay", 4, 0},
          {"FxDelay", "FX Delay", 4, 0},
          {"FatDelay", "Fat Delay", 4, 0},
          {"DualDelay", "Dual Delay", 0, 0},
          {"TrackDelay", "Track Delay", 0, 0},
          {"TapeEcho", "Tape Echo", 0, 0}}},
        // Reverbs.
        {1,
         {{"SampledReverb", "Plenora", 0, 0},
          {"PlainReverb", "Plain Reverb", 4, 0},
          {"FilteredReverb", "Simple Reverb", 4, 0},
          {"DelayedReverb", "Predelay Verb", 4, 0},
          {"GateReverb", "Gate Reverb", 4, 0},
          {"Nimbrel", nullptr, 0, 0},
          {"Diffusion", nullptr, 0, 0x100}}},
        // Chorus, flanger, phaser and rotary.
        {2,
         {{"AnalogFlanger", "Analog Flanger", 0, 0},
          {"AnalogChorus", "Analog Chorus", 0, 0},
          {"Chorus", nullptr, 4, 0},
          {"Flanger", nullptr, 0, 0},
          {"Phaser", nullptr, 4, 0},
          {"CrossPhaser", "Cross Phaser", 4, 0},
          {"Ensemble", "Ensemble 505", 0, 0},
          {"Rotary", nullptr, 4, 0},
          {"Rotary2", "Rotary", 0, 0},
          {"WhiteChorus", "Velmiro", 0, 0},
          {"Phasor", nullptr, 0, 0},
          {"FreqShifter", "Freq Shifter", 0, 0x100}}},
        // Filters.
        {3,
         {{"Retro", "Analog Filter", 0, 0x100},
          {"Rez", "Rez Filter", 0, 0x100},
          {"TalkBox", nullptr, 4, 0x100},
          {"BiquadFilter", "Biquad Filter", 0, 0x100},
          {"CombFilter", "Comb Filter", 0, 0x100},
          {"XpanderFilter", "Xpander Filter", 0, 0x100},
          {"AutoWah", "Auto Wah", 4, 0x100},
          {"WahWah", nullptr, 0, 0x100},
          {"MoogFilter", "LowPass 24", 0, 0x100},
          {"IIRLFOFilter", "LowPass 12", 0, 0x100},
          {"QelFilter", "QEL Filter", 0, 0x100},
          {"FxFilter", "FX Filter", 4, 0x100},
          {"OnePole", "One Pole", 0, 0x100},
          {"PhasorFilter", "Phasor Filter", 0, 0x100},
          {"SVF", nullptr, 0, 0x100},
          {"BrickwallFilter", "Brickwall Filter", 0, 0x100},
          {"CrossOverFilter", "Crossover Filter", 0, 0x100},
          {"VowelFilter", "Vowel Filter", 0, 0x100},
          {"DigitalFilter", "Digital Filter", 0, 0x100},
          {"FormantCrusher", "Formant Crusher", 0, 0x100},
          {"SKF", "Sallen-Key Filter", 0, 0x100},
          {"MS20", "VCF-20", 0, 0x100},
          {"MS20Dual", "VCF-20 Dual", 0, 0x100}}},
        // Equalisers and tone shaping.
        {4,
         {{"ParametricEQ", "8 Band EQ", 4, 0x100},
          {"TwoBandEq", "2 Band EQ", 4, 0x100},
          {"ThreeBandEq", "3 Band EQ", 4, 0x100},
          {"ThreeBandShelves", "3 Band Shelf", 0, 0x100},
          {"Convolver", nullptr, 0, 0x100},
          {"Tilt", nullptr, 0, 0x100},
          {"BigMuffTone", "Big Pi Tone", 0, 0x100},
          {"ToneStack", "Tone Stack", 0, 0x100},
          {"DigitalEq", "Digital Eq", 0, 0x100}}},
        // Gain, stereo and rotary speakers.
        {5,
         {{"Widener", "QEL Wide", 0, 0x100},
          {"Gain", nullptr, 0, 0x100},
          {"GainMatrix", "Gain Matrix", 0, 0x100},
          {"Tremolo", nullptr, 0, 0x100},
          {"Autopan", nullptr, 0, 0x100},
          {"TwoWayRotarySpeaker", "Rotary Speaker", 4, 0},
          {"OneWayRotarySpeaker", "Rotary Simple", 4, 0}}},
        // Drive and distortion.
        {6,
         {{"Exciter", nullptr, 0, 0x100},
          {"BoxModeler", "Guitar Boxes", 0, 0},
          {"SmoothOverdrive", "Overdrive", 0, 0x100},
          {"GarageFuzz", "Analog Crunch", 0, 0x100},
          {"StraightFuzz", "Fuzz", 0, 0x100},
          {"Drive", nullptr, 0, 0x100},
          {"QelDrive", "QEL Drive", 4, 0x100},
          {"DoubleDrive", "Double Drive", 4, 0x100},
          {"DiodeClipper", "Diode Clipper", 0, 0x100},
          {"WaveShaper", "Wave Shaper", 0, 0x100},
          {"HighpassFilterRL", "Magnetic Bass Shaper", 0, 0x100},
          {"TSDrive", "TS Overdrive", 0, 0x100}}},
        // Dynamics.
        {7,
         {{"CompExp", "Compressor Expander", 0, 0x100},
          {"BrickwallLimiter", "Studio Limiter", 0, 0x100},
          {"Compressor", nullptr, 4, 0x100},
          {"Gate", nullptr, 0, 0x100},
          {"Limiter", nullptr, 4, 0x100},
          {"ThreeBandComp", "3 Band Compressor", 0, 0x100},
          {"ThreeBandLimiter", "3 Band Limiter", 0, 0x100},
          {"QELMastering", "QEL Mastering", 4, 0x100},
          {"Maximizer", nullptr, 0, 0x100}}},
        // Analysis.
        {8,
         {{"SpectrumAnalyzer", "Spectrum Analyzer", 0, 0},
          {"Tuner", nullptr, 0, 0},
          {"PhaseMeter", "Phase Meter", 0, 0}}},
        // Effect racks.
        {9, {{"EffectRack", "Effect Rack", 0, 0x100}, {"FeedbackMachine", "Feedback Machine", 0, 0x100}}},
        // Other effects.
        {10,
         {{"Vinyl", "Grooverust", 0, 0x100},
          {"BeatRepeat", "Beat Repeat", 4, 0x100},
          {"Robotizer", nullptr, 4, 0x100},
          {"RingModulator", "Ring Modulator", 4, 0x100},
          {"BitCrusher", "QEL Destructor", 4, 0x100},
          {"Redux", nullptr, 4, 0x100},
          {"Redux2", "Redux", 0, 0x100}}},
    };
    return groups;
}

// Maps each old name to the type name that replaced it. Several old names may share a target, as
// the three BiQuad names do with "BiquadFilter", but a target must itself be a type name and not
// another alias. Similar names can part ways: "Leslie" leads to "Rotary", while "RotarySpeaker"
// leads to "TwoWayRotarySpeaker".
const std::map<std::string, std::string>& ExpectedAliases()
{
    static const std::map<std::string, std::string> aliases{
        {"LfoEnvelope", "LFO"},
        {"AHDSR", "DAHDSR"},
        {"Generator", "MinBlepGeneratorStack"},
        {"GranularPlayer", "OmegaOscillator"},
        {"Flanger2", "AnalogFlanger"},
        {"Chorus2", "AnalogChorus"},
        {"Parametric", "ParametricEQ"},
        {"EQ", "ParametricEQ"},
        {"PlusCombFilter", "CombFilter"},
        {"MinusCombFilter", "CombFilter"},
        {"LPFBiQuad", "BiquadFilter"},
        {"HPFBiQuad", "BiquadFilter"},
        {"BandBiQuad", "BiquadFilter"},
        {"AnalogDrive", "Drive"},
        {"MildDrive", "Drive"},
        {"StrongDrive", "Drive"},
        {"RotarySpeaker", "TwoWayRotarySpeaker"},
        {"RotarySimple", "OneWayRotarySpeaker"},
        {"FilteredDelay", "SimpleDelay"},
        {"Leslie", "Rotary"},
    };
    return aliases;
}

// Returns the rows by name and fills categories with the same keys, because a Row does not know
// the category of its group. For "Tuner" the result points to its row and categories["Tuner"]
// becomes 8.
std::map<std::string, const Row*> ExpectedByName(std::map<std::string, std::int32_t>& categories)
{
    std::map<std::string, const Row*> rows;
    for (const auto& group : ExpectedTypes())
        for (const auto& row : group.rows)
        {
            // A repeated name would overwrite the earlier row here without notice and leave the
            // map one short, which the caller's check of the size brings to light.
            rows[row.name] = &row;
            categories[row.name] = group.category;
        }
    return rows;
}

TEST(ElementFactoryTable, EveryBuiltInTypeHasItsEntry)
{
    const ElementFactory& factory = ElementFactory::Instance();
    std::map<std::string, std::int32_t> categories;
    const auto expected = ExpectedByName(categories);
    // Guards the expected table itself: a dropped or repeated row gives 147 and ends the test
    // before any lookup.
    ASSERT_EQ(expected.size(), 148u);

    for (const auto& [name, row] : expected)
    {
        // Adds the type name to every failure message below, which would otherwise not say which
        // of the 148 passes failed.
        SCOPED_TRACE(name);
        const ElementFactory::Entry* entry = factory.FindEntry(name);
        // Fatal, as the next lines dereference the entry. It ends the whole test, so types later
        // in the map go unchecked until this one is found.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->typeName, name.c_str());
        // Applies the null rule of the table: "Organ" expects "Organ", while "FmOscillator"
        // expects "FM".
        EXPECT_EQ(entry->displayName, String(row->display != nullptr ? row->display : name.c_str()));
        EXPECT_EQ(entry->kind, row->kind);
        // The subscript may insert a missing key with 0, but every name was filled in by
        // ExpectedByName, so it just reads here.
        EXPECT_EQ(entry->category, categories[name]);
        EXPECT_EQ(entry->flags, row->flags);

        // The getters that take a name must agree with the entry, and a current name must pass
        // through ResolveAlias unchanged.
        EXPECT_EQ(factory.GetDisplayName(name), entry->displayName);
        EXPECT_EQ(factory.GetKind(name), row->kind);
        EXPECT_EQ(factory.GetCategory(name), categories[name]);
        EXPECT_EQ(factory.ResolveAlias(name), name.c_str());
    }

    // Nothing beyond the table until the application adds its own types.
    ElementFactory fresh;
    // The loop above proves that no expected type is missing; the size proves that there is none
    // besides. A new factory is used because the shared one could hold types added elsewhere in
    // the process. It also shows that construction alone brings in the built-in types.
    EXPECT_EQ(fresh.GetTypeNames().size(), 148u);
    EXPECT_EQ(ElementTypeTable::GetTypes().size(), 148u);
}

TEST(ElementFactoryTable, EveryOldNameLeadsToItsCurrentEntry)
{
    const ElementFactory& factory = ElementFactory::Instance();
    // The loop below walks the expected aliases and would not notice an extra one in the table, so
    // the sizes are compared first.
    ASSERT_EQ(ElementTypeTable::GetAliases().size(), ExpectedAliases().size());

    for (const auto& [oldName, currentName] : ExpectedAliases())
    {
        SCOPED_TRACE(oldName);
        EXPECT_EQ(factory.ResolveAlias(oldName), currentName.c_str());

        const ElementFactory::Entry* entry = factory.FindEntry(oldName);
        ASSERT_NE(entry, nullptr);
        // Compares addresses: an old name must give the very same entry as the current name, not a
        // copy with equal values.
        EXPECT_EQ(entry, factory.FindEntry(currentName));
        EXPECT_EQ(entry->typeName, currentName.c_str());
        // Both sides come from the factory, so this proves agreement and not correctness. The
        // values of the current names are checked against the table in the test above.
        EXPECT_EQ(factory.GetDisplayName(oldName), factory.GetDisplayName(currentName));
        EXPECT_EQ(factory.GetKind(oldName), factory.GetKind(currentName));
        EXPECT_EQ(factory.GetCategory(oldName), factory.GetCategory(currentName));
    }

    // Fixed texts for two old names, followed through both steps: "Generator" resolves to
    // "MinBlepGeneratorStack", whose display name is "Analog Stack".
    EXPECT_EQ(factory.GetDisplayName("Generator"), "Analog Stack");
    EXPECT_EQ(factory.GetDisplayName("GranularPlayer"), "Stretch");
}

TEST(ElementFactoryTable, TotalsAndFlagSetsMatchTheFamilies)
{
    std::map<std::int32_t, int> kinds;
    std::map<std::uint16_t, int> flags;
    // Names are collected besides the counts, so that a mismatch shows which type moved. Two types
    // swapping their flags would leave the counts unchanged.
    std::set<std::string> bit8Clear;
    std::set<std::string> bit0Set;
    std::set<std::string> names;
    for (const auto& type : ElementTypeTable::GetTypes())
    {
        // insert reports false for a name already present. The set is used again at the end to
        // check both sides of the aliases.
        EXPECT_TRUE(names.insert(type.typeName).second) << "repeated " << type.typeName;
        ++kinds[type.kind];
        ++flags[type.flags];
        if ((type.flags & 0x100) == 0)
            bit8Clear.insert(type.typeName);
        if ((type.flags & 0x001) != 0)
            bit0Set.insert(type.typeName);
        // Leaves kinds 1, 2 and 6, which must all lie in category 10. The reverse does not hold:
        // "Vinyl" has kind 0 and "BeatRepeat" kind 4, and both are in category 10 too.
        if (type.kind != 0 && type.kind != 4 && type.kind != 3)
        {
            EXPECT_EQ(type.category, 10) << type.typeName;
        }
    }

    // A kind gets a key when it first occurs, so an unexpected kind fails the comparison even with
    // a single type. The counts add up to 148. The parentheses around the map keep the macro from
    // splitting its arguments at the commas.
    EXPECT_EQ(kinds, (std::map<std::int32_t, int>{{0, 69}, {1, 13}, {2, 3}, {3, 14}, {4, 31}, {6, 18}}));
    // Again 148 in total. The 32 types without flags are those listed in expectedClear, and the 10
    // with 0x0101 those in expectedBit0. Any other combination of bits would add a key and fail.
    EXPECT_EQ(flags, (std::map<std::uint16_t, int>{{0x0000, 32}, {0x0100, 106}, {0x0101, 10}}));

    // Bit 8 is clear for the delays, the reverbs but "Diffusion", the modulation effects but
    // "FreqShifter", the two rotary speakers, the analysers and "BoxModeler".
    const std::set<std::string> expectedClear{"Buzz",
                                              "SimpleDelay",
                                              "StereoDelay",
                                              "PingPongDelay",
                                              "FxDelay",
                                              "FatDelay",
                                              "DualDelay",
                                              "TrackDelay",
                                              "TapeEcho",
                                              "SampledReverb",
                                              "PlainReverb",
                                              "FilteredReverb",
                                              "DelayedReverb",
                                              "GateReverb",
                                              "Nimbrel",
                                              "AnalogFlanger",
                                              "AnalogChorus",
                                              "Chorus",
                                              "Flanger",
                                              "Phaser",
                                              "CrossPhaser",
                                              "Ensemble",
                                              "Rotary",
                                              "Rotary2",
                                              "WhiteChorus",
                                              "Phasor",
                                              "TwoWayRotarySpeaker",
                                              "OneWayRotarySpeaker",
                                              "SpectrumAnalyzer",
                                              "Tuner",
                                              "PhaseMeter",
                                              "BoxModeler"};
    EXPECT_EQ(bit8Clear, expectedClear);

    // All ten are of kind 6, but the bit does not follow from the kind: "Engine", "Layer" and five
    // others like them, as well as "BusRouter", have kind 6 with bit 0 clear.
    const std::set<std::string> expectedBit0{
        "PartsGroup", "SamplingUnit",          "Metronome",     "SamplePlayback", "Dimension",
        "Groove",     "StepSequencerEnvelope", "StepSequencer", "SequencerTrack", "SequenceableManager"};
    EXPECT_EQ(bit0Set, expectedBit0);

    for (const auto& alias : ElementTypeTable::GetAliases())
    {
        // Together these two checks rule out chains: a target is a type name and an old name is
        // not, so one step always reaches a type. They also keep an alias from competing with a
        // type of the same name.
        EXPECT_TRUE(names.contains(alias.currentName)) << alias.oldName;
        EXPECT_FALSE(names.contains(alias.oldName)) << alias.oldName;
    }
}

// Lookups neither fold case nor trim: "lfo" and "LFO " both miss "LFO", and "leslie" misses the
// alias "Leslie".
TEST(ElementFactoryTable, NamesAreExactAndCaseSensitive)
{
    const ElementFactory& factory = ElementFactory::Instance();

    // Class names, other spellings and the empty name are not type names.
    for (const char* name : {"lfo", "Lfo", "ChorusFlanger", "CompGate", "Reverb", "CryBaby", "TiltFilter",
                             "MultiBandComp", "HighpassFilterRLProcessor", "leslie", "LFO ", "", "ScriptProcessor"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(factory.FindEntry(name), nullptr);
        EXPECT_EQ(factory.GetDisplayName(name), "");
        // An unknown name gives -1 because 0 is a real value for both kind and category; "Buzz"
        // has 0 for each.
        EXPECT_EQ(factory.GetKind(name), -1);
        EXPECT_EQ(factory.GetCategory(name), -1);
        // An unknown name comes back unchanged, just as a current one does, so the result of
        // ResolveAlias does not tell whether a type exists. FindEntry does, by returning null.
        EXPECT_EQ(factory.ResolveAlias(name), name);
        EXPECT_EQ(factory.Create(name), nullptr);
    }

    // The loop passes character pointers; this covers a default-constructed String given directly.
    EXPECT_EQ(factory.ResolveAlias(String()), String());
    EXPECT_EQ(factory.Create(String()), nullptr);
}

} // namespace
} // namespace qel
