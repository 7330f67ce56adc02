/*
 * Imports SFZ text and checks the resulting elements, from single opcodes up to whole instruments
 * with includes, groups and missing samples. Small tests parse one region and import it directly.
 * Larger ones write a file into the fixture's folder, import it as a program and walk its layers,
 * keygroups and event processors. What the importer rejects or limits is checked through the
 * program's load messages, whose wording is compared exactly in most places. Sample folders,
 * importers and the foreign import switch are global, so tests that touch them depend on their
 * being reset.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/import/ImportTestSetup.h"
#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/Error.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/events/Dimension.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/ProgramImport.h"
#include "import/SfzImport.h"
#include "tests/import/LoadMessages.h"
#include "tests/import/TestWav.h"
#include "support/AllocationCounter.h"
#include "support/ForwardingStream.h"
#include "support/SmallStackThread.h"
#include "tests/vfs/VfsTestSupport.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace
{

// Parameters are looked up by name on each call, so the tests don't depend on numeric ids.
int IntOf(const qel::Element& element, const char* name)
{
    return element.GetIntParameter(element.GetParameterIdByName(name));
}

float FloatOf(const qel::Element& element, const char* name)
{
    return element.GetFloatParameter(element.GetParameterIdByName(name));
}

// Casts to a reference, so an oscillator of another type throws std::bad_cast, and a keygroup
// without one throws from at(); either fails the test rather than going on with a bad pointer.
qel::SamplePlayer& PlayerOf(const qel::Keygroup& keygroup)
{
    return dynamic_cast<qel::SamplePlayer&>(*keygroup.GetOscillators().at(0));
}

// Returns null if no source has the name, so callers that cannot be sure assert on it first. The
// source stays the keygroup's.
const qel::Element* SourceNamed(const qel::Keygroup& keygroup, const char* name)
{
    for (auto* source : keygroup.GetControlSignalSources())
        if (source->GetName() == name)
            return source;
    return nullptr;
}

// The region of "<region> " + opcodes over the defaults, as the parser merges it.
qel::SfzOpcodes Region(const std::string& opcodes)
{
    // Returned by value: the parsed document is a temporary and is gone at the end of this
    // statement.
    return qel::ParseSfz("<region> " + opcodes).groups.at(0).regions.at(0);
}

class SfzImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::InstallImportTestTypes();
        ASSERT_TRUE(folder.createDirectory());
        // The configured folders are global, and one test below sets them. Clearing them here
        // keeps that test from making samples loadable in the next.
        qel::SetSfzSampleFolders({});
    }

    void TearDown() override { folder.deleteRecursively(); }

    std::string PathOf(const juce::File& file) const { return file.getFullPathName().toStdString(); }

    // Writes the text into the fixture's folder first, because the importer resolves samples and
    // includes from the file's location. The caller owns the program and must check it for null.
    std::unique_ptr<qel::Program> Import(const char* name, const std::string& text)
    {
        const juce::File file = folder.getChildFile(name);
        file.replaceWithText(text.c_str());
        return std::unique_ptr<qel::Program>(qel::ImportSfz(qel::Path(PathOf(file).c_str()), false, nullptr));
    }

    // GoogleTest builds a new fixture for each test, so each gets a folder of its own and files of
    // the same name cannot meet.
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_sfz_" + juce::Uuid().toString());
};

} // namespace

TEST_F(SfzImportTest, RegionOpcodesBecomeKeygroupSettings)
{
    struct Case
    {
        const char* opcodes;
        int lowKey, highKey, baseNote, lowVelocity, trigger;
        float ampDecay, ampSustain, pitchSustain;
    };
    // Note names count c4 as 60, so c-1 is 0, and G#4 and Ab4 are both 68. "key" sets low key,
    // high key and base note together; a readable pitch_keycenter then replaces the base note, an
    // unreadable one leaves it. A lokey of -1 becomes 127, which with a high key of 0 leaves a
    // range that no key falls in. A lovel of 0 is raised to 1.
    const Case cases[] = {
        {"lokey=c4 hikey=e4", 60, 64, 60, 1, 0, 0.0f, 1.0f, 1.0f},
        {"lokey=G#4 hikey=Ab4", 68, 68, 60, 1, 0, 0.0f, 1.0f, 1.0f},
        {"lokey=-1 hikey=c-1", 127, 0, 60, 1, 0, 0.0f, 1.0f, 1.0f},
        {"key=60 pitch_keycenter=62", 60, 60, 62, 1, 0, 0.0f, 1.0f, 1.0f},
        {"key=d4 pitch_keycenter=nonsense", 62, 62, 62, 1, 0, 0.0f, 1.0f, 1.0f},
        {"lovel=0 ampeg_decay=2", 0, 127, 60, 1, 0, 2.0f, 1.0f, 1.0f},
        {"trigger=release rt_decay=6", 0, 127, 60, 1, 2, 10.0f, 0.0f, 1.0f},
        {"trigger=release ampeg_decay=3 ampeg_sustain=40", 0, 127, 60, 1, 1, 3.0f, 0.4f, 1.0f},
        // A release decay of zero or below has no finite time: it is ignored.
        {"trigger=release rt_decay=0 ampeg_decay=3", 0, 127, 60, 1, 1, 3.0f, 1.0f, 1.0f},
        {"trigger=release rt_decay=-6", 0, 127, 60, 1, 1, 0.0f, 1.0f, 1.0f},
        // Values past a parameter's range are clamped to it, as a saved program reloads them.
        {"ampeg_sustain=150 pitcheg_sustain=150", 0, 127, 60, 1, 0, 0.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        // The region has no sample opcode, so these rows check the settings alone, without any
        // file.
        SCOPED_TRACE(c.opcodes);
        const auto keygroup = qel::ImportSfzRegion(Region(c.opcodes));
        EXPECT_EQ(IntOf(*keygroup, "LowKey"), c.lowKey);
        EXPECT_EQ(IntOf(*keygroup, "HighKey"), c.highKey);
        EXPECT_EQ(IntOf(PlayerOf(*keygroup), "BaseNote"), c.baseNote);
        EXPECT_EQ(IntOf(*keygroup, "LowVelocity"), c.lowVelocity);
        EXPECT_EQ(IntOf(*keygroup, "TriggerMode"), c.trigger);
        const auto* amp = SourceNamed(*keygroup, "Amp. Env");
        const auto* pitch = SourceNamed(*keygroup, "Pitch Env");
        ASSERT_NE(amp, nullptr);
        ASSERT_NE(pitch, nullptr);
        EXPECT_NEAR(FloatOf(*amp, "DecayTime"), c.ampDecay, 1e-4f);
        EXPECT_NEAR(FloatOf(*amp, "SustainLevel"), c.ampSustain, 1e-4f);
        EXPECT_NEAR(FloatOf(*pitch, "SustainLevel"), c.pitchSustain, 1e-4f);
        // Mode 2 is the release trigger with a usable rt_decay: 6 dB per second takes 10 s to fall
        // by 60 dB, which is the decay time expected above, with a sustain of 0. Only then does
        // the importer choose the decay curve, so only then is it checked.
        if (c.trigger == 2)
        {
            EXPECT_NEAR(FloatOf(*amp, "DecayCurve"), -0.97f, 1e-4f);
        }
        std::vector<std::string> sources;
        for (const auto* source : keygroup->GetControlSignalSources())
            sources.emplace_back(source->GetName().CStr());
        // All five sources must be there in this order for every row, also where the opcodes
        // mention neither filter nor LFO.
        EXPECT_EQ(sources, (std::vector<std::string>{"Amp. Env", "Pitch Env", "Filter Env", "Filter LFO", "Pitch LFO"}));
    }
}

TEST_F(SfzImportTest, FiltersNeedATypeAndACutoff)
{
    struct Case
    {
        const char* opcodes;
        const char* type; // nullptr: no filter
        int mode;
        float freq, q;
    };
    // Mode numbers belong to the filter type: low-pass is 1 in BiquadFilter but 0 in OnePole, and
    // high-pass the other way round. A q of -1 marks the OnePole rows, where Q is not compared.
    // Without a resonance opcode Q is 1/12. A type that is not supported, such as lpf_4p, leaves
    // the keygroup without a filter instead of putting a similar one in its place.
    const Case cases[] = {
        {"fil_type=lpf_2p cutoff=1000 resonance=6", "BiquadFilter", 1, 1000.0f, 0.249f},
        {"fil_type=hpf_2p cutoff=300", "BiquadFilter", 0, 300.0f, 1.0f / 12.0f},
        {"fil_type=bpf_2p cutoff=500 resonance=40", "BiquadFilter", 2, 500.0f, 1.0f},
        {"fil_type=brf_2p cutoff=700", "BiquadFilter", 3, 700.0f, 1.0f / 12.0f},
        {"fil_type=lpf_1p cutoff=2000", "OnePole", 0, 2000.0f, -1.0f},
        {"fil_type=hpf_1p cutoff=80", "OnePole", 1, 80.0f, -1.0f},
        {"fil_type=lpf_4p cutoff=1000", nullptr, 0, 0.0f, 0.0f},
        // A type without a cutoff would close a low-pass at 0 Hz: the sound stays unfiltered.
        {"fil_type=lpf_2p resonance=6", nullptr, 0, 0.0f, 0.0f},
        {"cutoff=1000", nullptr, 0, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        const auto keygroup = qel::ImportSfzRegion(Region(c.opcodes));
        const auto* filter = keygroup->GetInsert(0);
        // A row without a type ends here, since there is no filter whose parameters could be read.
        if (c.type == nullptr)
        {
            EXPECT_EQ(filter, nullptr);
            continue;
        }
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->GetTypeName(), c.type);
        EXPECT_EQ(filter->GetName(), "Filter");
        EXPECT_EQ(IntOf(*filter, "Mode"), c.mode);
        EXPECT_NEAR(FloatOf(*filter, "Freq"), c.freq, 1e-3f);
        if (c.q >= 0.0f)
        {
            EXPECT_NEAR(FloatOf(*filter, "Q"), c.q, 1e-3f);
        }
    }
}

TEST_F(SfzImportTest, LoopModesAndTheSampleRootKey)
{
    const juce::File looped = folder.getChildFile("looped.wav");
    // The numbers are frames, root key, loop start and loop end. The second file gets zeros for
    // the last three and so brings no loop of its own.
    qel::test::WriteTestWav(looped, 4000, 50, 1000, 3000);
    const juce::File plain = folder.getChildFile("plain.wav");
    qel::test::WriteTestWav(plain, 4000, 0, 0, 0);
    struct Case
    {
        const juce::File* sample;
        const char* opcodes;
        bool loop;
        int type;
        std::uint32_t start, end;
    };
    // Type 0 is the continuous loop and 2 the one-shot. Opcodes replace the file's loop points one
    // at a time: loop_start=1500 keeps the file's end of 3000. Without any points a one-shot spans
    // the whole file, 0 to 4000, while loop_continuous stays off. A negative start or a start
    // behind the end turns the loop off instead of being corrected.
    const Case cases[] = {
        // Without loop_mode the sample file's own loop stays as the player took it; "no_loop"
        // written plays the sample once.
        {&looped, "loop_mode=no_loop", false, 0, 0, 0},
        {&looped, "", true, 0, 1000, 3000},
        {&looped, "loop_mode=loop_continuous", true, 0, 1000, 3000},
        {&looped, "loop_mode=loop_continuous loop_start=1500", true, 0, 1500, 3000},
        // loop_end is the loop's last frame: the stored end is one past it.
        {&looped, "loop_mode=loop_continuous loop_end=2499", true, 0, 1000, 2500},
        {&plain, "loop_mode=loop_continuous", false, 0, 0, 0},
        {&plain, "loop_mode=one_shot loop_start=100 loop_end=2000", true, 2, 100, 2001},
        {&plain, "loop_mode=one_shot", true, 2, 0, 4000},
        {&plain, "loop_mode=loop_sustain loop_start=-5 loop_end=2000", false, 0, 0, 0},
        {&plain, "loop_mode=loop_sustain loop_start=3000 loop_end=2000", false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        const auto document = qel::ParseSfz("<region> sample=" + PathOf(*c.sample) + " " + c.opcodes);
        // This overload also takes the region's origin and the document, both of which must come
        // from the same parse as the region.
        const auto keygroup = qel::ImportSfzRegion(document.groups.at(0).regions.at(0),
                                                   document.groups.at(0).regionOrigins.at(0), document);
        auto& player = PlayerOf(*keygroup);
        ASSERT_NE(player.GetSampleRef(), nullptr);
        const auto& options = player.GetPlaybackOptions();
        EXPECT_EQ(options.loopEnabled, c.loop);
        // When looping is off the loop points mean nothing, and the zeros in those rows are only
        // fillers.
        if (c.loop)
        {
            EXPECT_EQ(options.loop, qel::SampleLoop(c.type, c.start, c.end));
        }
    }

    // "sample" as key centre takes the file's root key; without a sample the player keeps its own.
    const auto rooted = qel::ImportSfzRegion(Region("sample=" + PathOf(looped) + " key=70 pitch_keycenter=sample"));
    EXPECT_EQ(IntOf(PlayerOf(*rooted), "BaseNote"), 50);
    const auto unsampled = qel::ImportSfzRegion(Region("key=70 pitch_keycenter=sample"));
    EXPECT_EQ(IntOf(PlayerOf(*unsampled), "BaseNote"), 70);
}

// "sample" as key centre reads the unity note of the file's "smpl" chunk; a file without one
// gives 60.
TEST_F(SfzImportTest, TheSamplesKeyCentreIsItsSmplUnityNote)
{
    struct Case
    {
        int root;
        bool smpl;
        int baseNote;
    };
    // The third file is written for root 50 but without the chunk, so its root is lost. The
    // expected 60 also differs from key=70, which shows that the fallback is a fixed note and not
    // the region's key.
    for (const Case c : {Case{38, true, 38}, Case{62, true, 62}, Case{50, false, 60}})
    {
        SCOPED_TRACE(c.root);
        const juce::File wav = folder.getChildFile("root" + std::to_string(c.root) + ".wav");
        qel::test::WriteTestWav(wav, 2000, c.root, c.smpl ? 100 : 0, c.smpl ? 1500 : 0, 0.0, false);
        const auto keygroup = qel::ImportSfzRegion(Region("sample=" + PathOf(wav) + " key=70 pitch_keycenter=sample"));
        ASSERT_NE(PlayerOf(*keygroup).GetSampleRef(), nullptr);
        EXPECT_EQ(IntOf(PlayerOf(*keygroup), "BaseNote"), c.baseNote);
    }
}

namespace
{

// Counts the keygroups reported while a program is imported. Elements of other types fail the cast
// and add nothing. It returns true for each element it is told about.
struct KeygroupCounter final : qel::ElementLoadListener
{
    bool OnElementLoad(qel::Element& element, qel::ElementLoadContext&, int) override
    {
        keygroups += dynamic_cast<qel::Keygroup*>(&element) != nullptr ? 1 : 0;
        return true;
    }
    void OnDocumentElement(const tinyxml2::XMLElement&) override {}
    int keygroups = 0;
};

// Layer and keygroup are found with at(), so an index past the end throws and fails the test.
const qel::Keygroup& KeygroupAt(const qel::Program& program, std::size_t layer, std::size_t index)
{
    return dynamic_cast<const qel::Keygroup&>(*program.GetLayers().at(layer)->GetKeygroups().at(index));
}

std::string DisplayName(const qel::Element& element)
{
    return element.GetStringParameter(element.GetParameterIdByName("DisplayName")).CStr();
}

} // namespace

TEST_F(SfzImportTest, ARealisticInstrumentLoadsWhole)
{
    ASSERT_TRUE(folder.getChildFile("Samples/sub").createDirectory());
    qel::test::WriteTestWav(folder.getChildFile("Samples/Zezud A0.wav"), 2000, 21, 100, 1500);
    qel::test::WriteTestWav(folder.getChildFile("Samples/sub/C 4.wav"), 2000, 0, 0, 0);
    // The text packs in what real files contain: CRLF line ends, both comment styles, a
    // commented-out region that must not count, sample names with spaces that end only at the next
    // opcode, a backslash as folder separator, and a header with no space before its first opcode.
    // The curve and effect sections stand between headers and must not disturb what the regions
    // inherit.
    const std::string text = "// Zezud, two layers\r\n"
                             "<control>\r\ndefault_path=Samples/ // relative to this file\r\npolyphony=32\r\n"
                             "/* the whole instrument\r\n   <region> sample=ghost.wav */\r\n"
                             "<global> ampeg_release=0.4\r\n"
                             "<master> volume=-6\r\n"
                             "<curve> curve_index=1 v000=0 v127=1\r\n"
                             "<group> name=Soft\r\n"
                             "  <region> sample=Zezud A0.wav lokey=a0 hikey=b0 pitch_keycenter=sample\r\n"
                             "<region>sample=sub\\C 4.wav key=c4 // C4\r\n"
                             "<effect> type=reverb\r\n"
                             "<group> name=Loud tune=5\r\n<region> sample=sub/C 4.wav lovel=100\r\n";
    KeygroupCounter counter;
    const juce::File file = folder.getChildFile("Zezud.sfz");
    file.replaceWithText(text.c_str());
    const std::unique_ptr<qel::Program> program(qel::ImportSfz(qel::Path(PathOf(file).c_str()), false, &counter));
    ASSERT_NE(program, nullptr);
    // Two regions in "Soft" and one in "Loud"; a fourth would mean that the region inside the
    // block comment was read.
    EXPECT_EQ(counter.keygroups, 3);
    EXPECT_EQ(IntOf(*program, "Polyphony"), 32);
    ASSERT_EQ(program->GetLayers().size(), 2u);
    EXPECT_EQ(DisplayName(*program->GetLayers()[0]), "Soft");
    EXPECT_EQ(DisplayName(*program->GetLayers()[1]), "Loud");
    ASSERT_EQ(program->GetLayers()[0]->GetKeygroups().size(), 2u);
    ASSERT_EQ(program->GetLayers()[1]->GetKeygroups().size(), 1u);
    // Neither group has a position or controller condition, so nothing is needed to choose between
    // the layers.
    EXPECT_TRUE(program->GetEventProcessors().empty());

    const auto& a0 = KeygroupAt(*program, 0, 0);
    EXPECT_EQ(IntOf(a0, "LowKey"), 21);
    EXPECT_EQ(IntOf(a0, "HighKey"), 23);
    EXPECT_EQ(IntOf(PlayerOf(a0), "BaseNote"), 21);
    // The volume comes from the master section and the release from the global one, so this region
    // has both by inheritance: 10^(-6/20) is a gain of about 0.501.
    EXPECT_NEAR(FloatOf(a0, "Gain"), std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
    EXPECT_NEAR(FloatOf(*SourceNamed(a0, "Amp. Env"), "ReleaseTime"), 0.4f, 1e-4f);
    // default_path is joined in front of the sample's name, and the comment that follows it on the
    // same line is not part of the path.
    EXPECT_STREQ(PlayerOf(a0).GetSamplePath().GetString().CStr(),
                 PathOf(folder.getChildFile("Samples/Zezud A0.wav")).c_str());
    for (const auto* keygroup : {&a0, &KeygroupAt(*program, 0, 1), &KeygroupAt(*program, 1, 0)})
        EXPECT_NE(PlayerOf(*keygroup).GetSampleRef(), nullptr);
    EXPECT_EQ(IntOf(KeygroupAt(*program, 0, 1), "LowKey"), 60);
    // "tune" is written on the group and must reach the region below it; it does not touch the
    // first group's layer.
    EXPECT_EQ(IntOf(PlayerOf(KeygroupAt(*program, 1, 0)), "FineTune"), 5);
    EXPECT_EQ(IntOf(KeygroupAt(*program, 1, 0), "LowVelocity"), 100);
}

TEST_F(SfzImportTest, GroupsSelectTheirLayersThroughDimensions)
{
    struct Node
    {
        int controller;
        double min, max;
        int index;
    };
    struct Case
    {
        const char* name;
        const char* text;
        std::size_t layers;
        std::vector<std::vector<Node>> dimensions; // per dimension, its nodes
    };
    // Each inner list is one dimension. Round robin makes nodes that all span 0 to 127 and differ
    // by index; a pedal condition makes nodes that differ by range and all have index 0. A missing
    // hicc64 counts as 127. The two kinds are not mixed: a pedal group followed by two round robin
    // groups makes two dimensions, with one and two nodes.
    const Case cases[] = {
        {"regions before groups", "<region> sample=a.wav\n<region> sample=b.wav\n", 1, {}},
        {"round robin",
         "<group> seq_position=1\n<region> sample=a.wav\n<group> seq_position=2\n<region> sample=b.wav\n",
         2,
         {{{7, 0, 127, 0}, {7, 0, 127, 1}}}},
        {"pedal",
         "<group> locc64=0 hicc64=63\n<region> sample=a.wav\n<group> locc64=64\n<region> sample=b.wav\n",
         2,
         {{{1, 0, 63, 0}, {1, 64, 127, 0}}}},
        {"pedal then round robin",
         "<group> locc64=64\n<region> sample=a.wav\n<group> seq_position=1\n<region> sample=b.wav\n"
         "<group> seq_position=2\n<region> sample=c.wav\n",
         3,
         {{{1, 64, 127, 0}}, {{7, 0, 127, 0}, {7, 0, 127, 1}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // None of the named samples exists in the folder. Layers and dimensions are built all the
        // same, as they depend on the groups and not on the files.
        const auto program = Import("groups.sfz", c.text);
        ASSERT_NE(program, nullptr);
        ASSERT_EQ(program->GetLayers().size(), c.layers);
        const auto& processors = program->GetEventProcessors();
        ASSERT_EQ(processors.size(), c.dimensions.size());
        for (std::size_t d = 0; d < c.dimensions.size(); ++d)
        {
            const auto* dimension = dynamic_cast<const qel::Dimension*>(processors[d]);
            ASSERT_NE(dimension, nullptr);
            EXPECT_EQ(dimension->GetControllerNumber(), std::optional<int>(64));
            ASSERT_EQ(dimension->GetNumChildNodes(), c.dimensions[d].size());
            for (std::size_t n = 0; n < c.dimensions[d].size(); ++n)
            {
                const auto& expected = c.dimensions[d][n];
                // The controller is a property of the dimension, not of the node, so the nodes of
                // one dimension repeat the same number in the table.
                EXPECT_EQ(dimension->GetController(), expected.controller);
                const auto* node = dimension->GetChildNode(n);
                ASSERT_NE(node->GetProperties(), nullptr);
                EXPECT_EQ(node->GetProperties()->min, expected.min);
                EXPECT_EQ(node->GetProperties()->max, expected.max);
                EXPECT_EQ(node->GetProperties()->index, expected.index);
                // Asserted rather than expected, because the loop below takes the first target of
                // each node without checking.
                ASSERT_EQ(node->GetTargets().size(), 1u);
            }
        }
        // Each group's layer is the target of its own node, in file order.
        std::vector<const qel::Element*> targets;
        for (const auto* processor : processors)
        {
            const auto* dimension = dynamic_cast<const qel::Dimension*>(processor);
            for (std::size_t n = 0; n < dimension->GetNumChildNodes(); ++n)
                targets.push_back(dimension->GetChildNode(n)->GetTargets()[0].element);
        }
        // Without dimensions there is no target to collect, though there is still one layer, so
        // the counts are compared only for files with selecting groups.
        if (! c.dimensions.empty())
        {
            EXPECT_EQ(targets.size(), c.layers);
        }
        for (std::size_t i = 0; i < targets.size(); ++i)
        {
            // A count of 1 shows that no layer is chosen by two nodes; the next check shows that
            // the targets follow the layers' order across all dimensions.
            EXPECT_EQ(std::count(targets.begin(), targets.end(), targets[i]), 1);
            EXPECT_EQ(targets[i], program->GetLayers().at(i));
        }
    }
}

// Samples come from the instrument's folder, the folder above it ("../Samples/") and the configured
// folders; neither an absolute path, a relative one climbing higher, nor a link inside the
// instrument's folder pointing outside reaches anything else.
TEST_F(SfzImportTest, SamplesOnlyFromTheInstrumentsAndTheConfiguredFolders)
{
    const juce::File outside = folder.getChildFile("outside");
    const juce::File samples = folder.getChildFile("samples");
    const juce::File library = folder.getChildFile("library");
    const juce::File programs = library.getChildFile("programs");
    for (const auto& made : {outside, samples, library.getChildFile("Samples"), programs})
        ASSERT_TRUE(made.createDirectory());
    for (const auto& wav : {outside.getChildFile("a.wav"), samples.getChildFile("a.wav"),
                            library.getChildFile("Samples").getChildFile("a.wav")})
        qel::test::WriteTestWav(wav, 500, 0, 0, 0);
    // The link lies inside the instrument's folder and its text has no "..", so a check of the
    // written path alone would accept it; only its destination is outside.
    ASSERT_TRUE(outside.createSymbolicLink(programs.getChildFile("link"), true));
    const juce::File file = programs.getChildFile("abs.sfz");
    // The control section comes last, so its default_path applies to the sixth region alone and
    // leaves the five before it as written.
    file.replaceWithText(("<region> sample=" + PathOf(outside.getChildFile("a.wav")) + "\n<region> sample=" +
                          PathOf(samples.getChildFile("a.wav")) +
                          "\n<region> sample=../../outside/a.wav\n<region> sample=../Samples/a.wav\n"
                          "<region> sample=link/a.wav\n<control> default_path=../../outside/\n<region> sample=a.wav\n")
                             .c_str());
    // This one folder is what makes the second region's absolute path acceptable; the first
    // region's path has the same form and is refused.
    qel::SetSfzSampleFolders({qel::Path(PathOf(samples).c_str())});
    const std::unique_ptr<qel::Program> program(qel::ImportSfz(qel::Path(PathOf(file).c_str()), false, nullptr));
    ASSERT_NE(program, nullptr);
    // A refused sample does not cost the region: all six keygroups exist, and only their sample
    // references differ.
    ASSERT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 6u);
    // In file order: absolute outside, absolute in the configured folder, two levels up, one level
    // up into "Samples", through the link, and two levels up by default_path.
    const bool loads[] = {false, true, false, true, false, false};
    for (std::size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(PlayerOf(KeygroupAt(*program, 0, i)).GetSampleRef() != nullptr, loads[i]);
    }
}

TEST_F(SfzImportTest, TheLoaderImportsSfzOnlyWhileForeignImportIsOn)
{
    // The importer list is global. It is emptied first so that the result depends only on what the
    // next call installs.
    qel::ProgramImporters::Set({});
    qel::InstallVolumeProgramLoader();
    qel::test::WriteTestWav(folder.getChildFile("a.wav"), 500, 0, 0, 0);
    folder.getChildFile("Zezud.sfz").replaceWithText("<region> sample=a.wav\n");
    folder.getChildFile("Upper.SFZ").replaceWithText("<region> sample=a.wav\n");
    struct Case
    {
        const char* file;
        bool foreignOn;
        bool loads;
    };
    // The same file loads or not by the switch alone. The third row shows that the extension is
    // compared with its case: ".SFZ" is not taken even with the switch on.
    const Case cases[] = {
        {"Zezud.sfz", true, true},
        {"Zezud.sfz", false, false},
        {"Upper.SFZ", true, false},
    };
    auto* volume = qel::VFSHolder::GetInstance().FindVolume("/");
    ASSERT_NE(volume, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + (c.foreignOn ? " on" : " off"));
        qel::ForeignProgramImportEnabled = c.foreignOn;
        const qel::Path path(PathOf(folder.getChildFile(c.file)).c_str());
        // The loader wants the path relative to the volume, here the one mounted at "/".
        const std::unique_ptr<qel::Program> program(
            qel::LoadVolumeProgram(*volume, path.GetRelativePath(), false, nullptr));
        ASSERT_EQ(program != nullptr, c.loads);
        if (c.loads)
        {
            EXPECT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 1u);
            // Nothing in the text names the program, so it shows its file name, extension
            // included.
            EXPECT_EQ(DisplayName(*program), c.file);
        }
    }
    // Switch and importer list outlive the test, so both are put back for the tests that run after
    // it.
    qel::ForeignProgramImportEnabled = false;
    qel::ProgramImporters::Set({});
}

namespace
{

using qel::test::LoadMessages;

// Compares the whole text, so a changed word or line number in a message fails the test.
bool HasMessage(const std::vector<std::string>& messages, const std::string& text)
{
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

} // namespace

// What the importer cannot read, bounds or does not find is in the program's load messages,
// and the setting stays at what an absent opcode gives.
TEST_F(SfzImportTest, ValuesNotReadSamplesNotFoundAndBoundsAreLoadMessages)
{
    qel::test::WriteTestWav(folder.getChildFile("a.wav"), 500, 0, 0, 0);
    const auto program = Import("messages.sfz", "<control> polyphony=2147483647\n"
                                                "<group> seq_position=-2147483648\n"
                                                "<region> sample=a.wav key=$X\n"
                                                "<region> sample=a.wav lovel=soft volume=1e30 hivel=90 "
                                                "ampeg_release=0,5\n"
                                                "<region> sample=gone1.wav\n<region> sample=gone2.wav\n"
                                                "<region> sample=sub/gone3.wav\n<region> sample=gone4.wav\n"
                                                "<region> sample=gone5.wav\n<region> sample=gone6.wav\n"
                                                "<curve>\n");
    ASSERT_NE(program, nullptr);
    const auto& layer = *program->GetLayers().at(0);
    // Two regions with a.wav and six with missing files: a bad value or a missing sample never
    // removes the keygroup.
    ASSERT_EQ(layer.GetKeygroups().size(), 8u);
    // key absent: the region keeps lokey and hikey; lovel absent: 1; volume clamped to the gain's range.
    EXPECT_EQ(IntOf(KeygroupAt(*program, 0, 0), "LowKey"), 0);
    EXPECT_EQ(IntOf(KeygroupAt(*program, 0, 0), "HighKey"), 127);
    EXPECT_EQ(IntOf(KeygroupAt(*program, 0, 1), "LowVelocity"), 1);
    EXPECT_EQ(IntOf(KeygroupAt(*program, 0, 1), "HighVelocity"), 90);
    // 10^(1e30/20) is infinite in floating point; without the clamp that gain would reach the
    // audio.
    EXPECT_TRUE(std::isfinite(FloatOf(KeygroupAt(*program, 0, 1), "Gain")));
    // "0,5" is not read as 0 up to the comma; the release keeps the 0.05 s of a region without the
    // opcode.
    EXPECT_FLOAT_EQ(FloatOf(*SourceNamed(KeygroupAt(*program, 0, 1), "Amp. Env"), "ReleaseTime"), 0.05f);
    EXPECT_EQ(IntOf(*program, "Polyphony"), 1024);
    EXPECT_TRUE(program->GetEventProcessors().empty()); // the group takes no turn

    const auto messages = LoadMessages(*program);
    const std::string sub = PathOf(folder.getChildFile("sub/gone3.wav"));
    // Missing samples share one message that gives the full count but lists five paths and then
    // "...", so a large broken instrument cannot flood the list.
    for (const std::string& expected :
         {std::string("File Format: opcode key (line 3): \"$X\" does not read as a number here; it is left out"),
          std::string("File Format: opcode lovel (line 4): \"soft\" does not read as a number here; it is left out"),
          std::string("File Format: opcode ampeg_release (line 4): \"0,5\" does not read as a number here; it is "
                      "left out"),
          std::string("File Format: opcode polyphony (line 1): 2147483647 voices is beyond the engine's 1 to 1024; "
                      "1024 is used"),
          std::string("File Format: opcode seq_position: -2147483648 is not a position from 1 to 16384; the group "
                      "takes no turn"),
          std::string("File Format: section <curve> skipped"),
          "Sample Not Found: 6 samples were not found: " + PathOf(folder.getChildFile("gone1.wav")) + ", " +
              PathOf(folder.getChildFile("gone2.wav")) + ", " + sub + ", " +
              PathOf(folder.getChildFile("gone4.wav")) + ", " + PathOf(folder.getChildFile("gone5.wav")) + ", ..."})
    {
        EXPECT_TRUE(HasMessage(messages, expected)) << expected;
    }
    // Only the start is compared here: the message must name the keygroup's gain, while the rest
    // of its wording is left open.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m)
                            { return m.rfind("File Format: Keygroup \"Gain\": ", 0) == 0; }));
}

// A sample of many missing folders ("a/a/.../a/tone.wav", 30,000 parts), named by its value, by
// default_path or absolutely: past the system's limit the path is refused by its length, with a
// load message naming the limit, and costs what any missing sample costs, also on a 1 MiB stack
// (the toolkit's write-access check took a frame and a copy of the path per missing folder there).
TEST_F(SfzImportTest, ASamplePathPastTheSystemsLimitIsRefusedWithAMessage)
{
    std::string parts;
    std::string folding;
    // "parts" becomes 60,000 characters of nested folders. "folding" becomes 150,000 characters
    // that would fold to nothing, so it tells a limit on the written text from one on the resolved
    // path.
    for (int i = 0; i < 30000; ++i)
    {
        parts += "a/";
        folding += "a/../";
    }
    struct Case
    {
        const char* what;
        std::string text;
        int line;
    };
    const Case cases[] = {
        {"value", "<region> sample=" + parts + "tone.wav\n", 1},
        {"default path", "<control> default_path=" + parts + "\n<region> sample=tone.wav\n", 2},
        {"absolute", "<region> sample=" + PathOf(folder) + "/" + parts + "tone.wav\n", 1},
        // As the system reads it: the text is too long before anything folds it.
        {"folding", "<region> sample=" + folding + "tone.wav\n", 1},
    };
    // The yardstick is a missing sample whose name is just as long, 60,000 characters, but has a
    // single part. It is measured the same way as the cases, so the difference shows what the
    // number of parts costs.
    std::size_t missingAllocations = 0;
    qel::test::RunOnSmallStack(qel::test::smallThreadStackBytes, [&] {
        const qel::test::ScopedAllocationCounter allocations;
        (void)Import("missing.sfz", "<region> sample=" + std::string(60000, 'x') + "\n");
        missingAllocations = allocations.GetCount();
    });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<qel::Program> program;
        std::size_t count = 0;
        // Work that recurses once per folder would overflow this stack with 30,000 parts, so
        // getting through the import is already part of the test.
        qel::test::RunOnSmallStack(qel::test::smallThreadStackBytes, [&] {
            const qel::test::ScopedAllocationCounter allocations;
            program = Import("long.sfz", c.text);
            count = allocations.GetCount();
        });
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(PlayerOf(KeygroupAt(*program, 0, 0)).GetSampleRef(), nullptr);
        // 100 allocations are room for the different message; one allocation per part would exceed
        // it 300 times over.
        EXPECT_LT(count, missingAllocations + 100);
        const auto messages = LoadMessages(*program);
        EXPECT_TRUE(HasMessage(messages, "File Format: opcode sample (line " + std::to_string(c.line) +
                                             "): the path is past the system's limit of 4096 bytes (PATH_MAX) or "
                                             "2048 parts; the sample is not read"))
            << (messages.empty() ? "" : messages.back().substr(0, 200));
        // A path refused for its length was never looked up, so it must not also be reported as
        // not found.
        EXPECT_FALSE(std::any_of(messages.begin(), messages.end(),
                                 [](const std::string& m) { return m.rfind("Sample Not Found", 0) == 0; }));
    }
}

TEST_F(SfzImportTest, AGroupTheFileEndsWithSelectsNothingAndNamesNothing)
{
    // The second group has a turn and a name but no region. Its position must not add an empty
    // node to the round robin, and its name must not end up on the first layer.
    const auto program = Import("last.sfz", "<group> seq_position=1 name=First\n<region> sample=a.wav\n"
                                            "<group> seq_position=2 name=Last\n");
    ASSERT_NE(program, nullptr);
    // The last group has no region: it makes no layer.
    ASSERT_EQ(program->GetLayers().size(), 1u);
    EXPECT_EQ(DisplayName(*program->GetLayers()[0]), "First");
    ASSERT_EQ(program->GetEventProcessors().size(), 1u);
    const auto* dimension = dynamic_cast<const qel::Dimension*>(program->GetEventProcessors()[0]);
    ASSERT_NE(dimension, nullptr);
    // One node remains, and it points to the only layer.
    ASSERT_EQ(dimension->GetNumChildNodes(), 1u);
    EXPECT_EQ(dimension->GetChildNode(0)->GetTargets().at(0).element, program->GetLayers()[0]);
}

TEST_F(SfzImportTest, RegionsPastTheLimitAreLeftOutWithAMessage)
{
    const qel::SfzDocument document = qel::ParseSfz("<region> key=1\n<region> key=2\n<group>\n<region> key=3\n");
    // The last argument caps the regions over the whole file, not per group: keys 1 and 2, which
    // stand before any group header, use it up, and nothing is left for the second group.
    const std::unique_ptr<qel::Program> program(
        qel::BuildSfzProgram(document, qel::Path(PathOf(folder).c_str()), nullptr, 2));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 2u);
    EXPECT_EQ(program->GetLayers().size(), 1u); // the group left without regions makes no layer
    EXPECT_TRUE(HasMessage(LoadMessages(*program), "File Format: the file has 3 regions; only the first 2 are read"));
}

// The parser keeps no region past its cap, but the message counts every region and group the file
// has; regions left out for their opcodes' size give the number actually read.
TEST_F(SfzImportTest, RegionsTheParserLeavesOutAreCountedInTheMessages)
{
    // The first group holds exactly as many regions as the parser keeps. The three groups after it
    // hold one each, all past the cap, so they exist only in the counts.
    std::string text = "<group>\n";
    for (std::size_t i = 0; i < qel::maxSfzRegions; ++i)
        text += "<region>\n";
    text += "<group>\n<region>\n<group>\n<region>\n<group>\n<region>\n";
    const qel::SfzDocument capped = qel::ParseSfz(text);
    // The last two arguments cap regions and groups at 2 each. The totals in the messages, the cap
    // plus 3 regions and 4 groups, must come from the parser's counts and not from what is left in
    // the document.
    const std::unique_ptr<qel::Program> program(
        qel::BuildSfzProgram(capped, qel::Path(PathOf(folder).c_str()), nullptr, 2, 2));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 2u);
    const std::string regions = std::to_string(qel::maxSfzRegions + 3);
    EXPECT_TRUE(HasMessage(LoadMessages(*program), "File Format: the file has " + regions +
                                                       " regions; only the first 2 are read"));
    EXPECT_TRUE(HasMessage(LoadMessages(*program), "File Format: the file has 4 groups; only the first 2 are read"));

    // The group's name has 4 << 20 = 4,194,304 characters and is inherited by each of the 16
    // regions, about 64 MiB in all, so the bound on opcode size is reached before the region cap.
    const qel::SfzDocument bounded =
        qel::ParseSfz("<group> name=" + std::string(4u << 20, 'n') + "\n<region>\n<region>\n<region>\n<region>\n"
                      "<region>\n<region>\n<region>\n<region>\n<region>\n<region>\n<region>\n<region>\n"
                      "<region>\n<region>\n<region>\n<region>\n");
    const std::unique_ptr<qel::Program> some(qel::BuildSfzProgram(bounded, qel::Path(PathOf(folder).c_str()), nullptr));
    ASSERT_NE(some, nullptr);
    const std::size_t read = some->GetLayers().at(0)->GetKeygroups().size();
    // The exact number depends on the parser's bound, so the test only asks that some regions were
    // dropped and that the message gives the number really built.
    EXPECT_LT(read, 16u);
    EXPECT_TRUE(HasMessage(LoadMessages(*some), "File Format: the file has 16 regions; only the first " +
                                                    std::to_string(read) + " are read"));
}

// Polyphony set past the engine's voices, however it is set, prepares within the voices there are.
TEST_F(SfzImportTest, PolyphonyBeyondTheVoiceLimitPrepares)
{
    auto program = Import("voices.sfz", "<region> sample=a.wav\n");
    ASSERT_NE(program, nullptr);
    // Setting the parameter directly goes round the importer's limit of 1024, so here Prepare has
    // to keep to the limit by itself.
    program->SetIntParameter(program->GetParameterIdByName("Polyphony"), 2147483647);
    program->Prepare(512, 44100.0f);
    EXPECT_LE(program->GetLayers().at(0)->GetVoiceLimit(), 1024u);
}

// Includes that come back to the instrument, or to a file on their chain, are refused by name.
TEST_F(SfzImportTest, TheInstrumentIsOnItsOwnIncludeChain)
{
    // b.sfz includes c.sfz, and c.sfz tries to go back to b.sfz and to the instrument. All include
    // paths are written from the instrument's folder, also inside files that lie in "inc".
    ASSERT_TRUE(folder.getChildFile("inc").createDirectory());
    folder.getChildFile("inc/b.sfz").replaceWithText("#include \"inc/c.sfz\"\n<region> key=61\n");
    folder.getChildFile("inc/c.sfz").replaceWithText("#include \"inc/b.sfz\"\n#include \"root.sfz\"\n<region> key=62\n");
    struct Case
    {
        const char* name;
        const char* text;
        std::vector<int> keys;
        std::vector<std::string> refused; // the includes named in the load messages
    };
    // In the second case the includes open down to c.sfz, where both of its own are refused. Its
    // region then comes first (62), followed by the rest of b.sfz (61) and of the root (60). A
    // refused include drops only itself, not the lines after it.
    const Case cases[] = {
        {"self.sfz", "<region> key=60\n#include \"self.sfz\"\n", {60}, {"self.sfz"}},
        {"root.sfz", "#include \"inc/b.sfz\"\n<region> key=60\n", {62, 61, 60}, {"inc/b.sfz", "root.sfz"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto program = Import(c.name, c.text);
        ASSERT_NE(program, nullptr);
        std::vector<int> keys;
        for (const auto& layer : program->GetLayers())
            for (const auto& keygroup : layer->GetKeygroups())
                keys.push_back(IntOf(*keygroup, "LowKey"));
        EXPECT_EQ(keys, c.keys);
        const auto messages = LoadMessages(*program);
        for (const auto& refused : c.refused)
            EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m)
                                    { return m.find("#include \"" + refused + "\" not read: it includes itself") !=
                                             std::string::npos; }))
                << refused;
    }
}

namespace
{

// A volume of files in memory that counts, for each file, the streams opened and the bytes read.
class CountingVolume : public vfstest::MemoryVolume
{
public:
    struct Reads
    {
        int opened = 0;
        std::int64_t bytes = 0;
    };

    explicit CountingVolume(const char* volumeName) : MemoryVolume(volumeName) {}

    std::unique_ptr<qel::InputStream> CreateInputStream(const qel::Path& relative) override
    {
        auto inner = MemoryVolume::CreateInputStream(relative);
        // A file that does not exist gets no entry and is not counted as opened.
        if (inner == nullptr)
            return nullptr;
        // The key is the path as the importer passes it. References into a std::map stay valid
        // while other entries are added, so the stream can keep the one to its byte count.
        Reads& counted = reads[relative.GetString().ToStdString()];
        ++counted.opened;
        return std::make_unique<Counted>(std::move(inner), counted.bytes);
    }

    std::map<std::string, Reads> reads;

private:
    class Counted : public qel::test::ForwardingStream
    {
    public:
        Counted(std::unique_ptr<qel::InputStream> inner, std::int64_t& total)
            : ForwardingStream(std::move(inner)), bytes(total)
        {
        }

        std::int32_t Read(void* buffer, std::int32_t count) override
        {
            const std::int32_t got = ForwardingStream::Read(buffer, count);
            // A negative result is not a number of bytes and must not lower the total, so it
            // counts as 0.
            bytes += std::max(got, 0);
            return got;
        }

    private:
        std::int64_t& bytes;
    };
};

std::string Repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

} // namespace

// Includes cost what their files hold, read once: an instrument that includes itself on 20,000
// lines, 200 includes of a file that never fits the document's bound (under three spellings), and
// one file included twice. A refused include is refused before its file is read, and counts
// toward the include cap.
TEST_F(SfzImportTest, EachFileIsReadAtMostOnceAndRefusedIncludesCount)
{
    // Part of a new Uuid makes the volume's name differ on each run, because the mount goes into
    // the process-wide holder.
    const std::string name = "SfzReads" + juce::Uuid().toString().substring(0, 8).toStdString();
    auto owned = std::make_unique<CountingVolume>(name.c_str());
    // Taken before the ownership is handed on. The object itself does not move when the unique_ptr
    // does, so the test can still add files and read the counts after mounting.
    CountingVolume& volume = *owned;
    std::unique_ptr<qel::Volume> base = std::move(owned);
    ASSERT_TRUE(qel::VFSHolder::GetInstance().Mount(base));
    volume.files["self.sfz"] = "<region> key=60\n" + Repeated("#include \"self.sfz\"\n", 20000);
    // Spaces only, and exactly the size of the bound: together with any text of the including file
    // it is too large, yet it would parse at once if it were read.
    volume.files["big.sfz"] = std::string(qel::maxSfzExpandedBytes, ' ');
    // 67 repetitions of three spellings are 201 includes of one file. Only if the importer folds
    // "./" and "sub/../" away does it see that they are the same.
    volume.files["uses-big.sfz"] = "<region> key=61\n" +
                                   Repeated("#include \"big.sfz\"\n#include \"./big.sfz\"\n#include \"sub/../big.sfz\"\n", 67);
    volume.files["keys.sfz"] = "<region> key=62\n";
    volume.files["twice.sfz"] = "#include \"keys.sfz\"\n#include \"keys.sfz\"\n";
    // Clears the counts first, so the numbers checked after each import belong to that import
    // alone.
    const auto import = [&](const char* file)
    {
        volume.reads.clear();
        return std::unique_ptr<qel::Program>(qel::ImportSfz(qel::Path(("$" + name + "/" + file).c_str()), false, nullptr));
    };
    const auto keys = [](const qel::Program& program)
    {
        std::vector<int> found;
        for (const auto& layer : program.GetLayers())
            for (const auto& keygroup : layer->GetKeygroups())
                found.push_back(IntOf(*keygroup, "LowKey"));
        return found;
    };

    auto program = import("self.sfz");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(keys(*program), std::vector<int>{60});
    EXPECT_EQ(volume.reads["self.sfz"].opened, 1);
    // One opening and exactly the file's size in bytes: the instrument is read once in full, and
    // its 20,000 includes of itself read nothing.
    EXPECT_EQ(volume.reads["self.sfz"].bytes, static_cast<std::int64_t>(volume.files["self.sfz"].size()));

    program = import("uses-big.sfz");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(keys(*program), std::vector<int>{61});
    // The file may be opened to learn its length, but only once for all spellings.
    EXPECT_LE(volume.reads["big.sfz"].opened, 1);
    EXPECT_EQ(volume.reads["big.sfz"].bytes, 0); // refused by its length
    EXPECT_TRUE(HasMessage(LoadMessages(*program),
                           "File Format: #include \"./big.sfz\" not read: the included text is too large (line 3)"));

    program = import("twice.sfz");
    ASSERT_NE(program, nullptr);
    // The second include still adds its region, so the text is used twice although the file was
    // opened once.
    EXPECT_EQ(keys(*program), (std::vector<int>{62, 62}));
    EXPECT_EQ(volume.reads["keys.sfz"].opened, 1);
}

// Each form of default_path: a prefix of the sample's name, a folder, reset by a new control
// section, and an absolute folder inside the instrument's.
TEST_F(SfzImportTest, EveryFormOfTheDefaultPathFindsItsSample)
{
    for (const char* wav : {"DefaultPath/SubPath1/sample1.wav", "Samples/b.wav", "c.wav", "Sub Dir/d.wav"})
    {
        folder.getChildFile(wav).getParentDirectory().createDirectory();
        qel::test::WriteTestWav(folder.getChildFile(wav), 500, 0, 0, 0);
    }
    // The first path ends in "sample" without a slash, and joined to "1.wav" it names sample1.wav,
    // so the two must be joined as plain text with no separator added. The third control section
    // is empty and must drop the "Samples/" before it, or c.wav would be sought there.
    const auto program = Import("paths.sfz", "<control> default_path=DefaultPath/SubPath1/sample\n<region> sample=1.wav\n"
                                             "<control> default_path=Samples/\n<region> sample=b.wav\n"
                                             "<control>\n<region> sample=c.wav\n"
                                             "<control> default_path=" +
                                                 PathOf(folder.getChildFile("Sub Dir")) + "/\n<region> sample=d.wav\n");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_NE(PlayerOf(KeygroupAt(*program, 0, i)).GetSampleRef(), nullptr);
    }
    // No message at all: finding the samples must not leave reports of places tried in vain.
    EXPECT_TRUE(LoadMessages(*program).empty());
}

// Groups without regions make no layer and are not kept; groups beyond their cap are left out
// with a message.
TEST_F(SfzImportTest, GroupsWithoutRegionsMakeNothingAndGroupsHaveACap)
{
    std::string empty;
    for (int i = 0; i < 1000; ++i)
        empty += "<group>\n";
    // The empty groups stand on both sides of the one with a region, so dropping them must not
    // depend on where they are.
    const qel::SfzDocument many = qel::ParseSfz(empty + "<group> name=G\n<region> key=1\n" + empty);
    // The bound is on the parsed document, not just on the program: 2000 empty headers must not
    // take up memory until the build.
    EXPECT_LE(many.groups.size(), 2u);
    const std::unique_ptr<qel::Program> one(qel::BuildSfzProgram(many, qel::Path(PathOf(folder).c_str()), nullptr));
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->GetLayers().size(), 1u);
    EXPECT_EQ(DisplayName(*one->GetLayers()[0]), "G");

    const qel::SfzDocument three = qel::ParseSfz("<group>\n<region> key=1\n<group>\n<region> key=2\n"
                                                 "<group>\n<region> key=3\n");
    // The region cap is passed at its full value so that only the group cap of 2 can take effect.
    // The third group is lost together with its region.
    const std::unique_ptr<qel::Program> capped(
        qel::BuildSfzProgram(three, qel::Path(PathOf(folder).c_str()), nullptr, qel::maxSfzRegions, 2));
    ASSERT_NE(capped, nullptr);
    EXPECT_EQ(capped->GetLayers().size(), 2u);
    EXPECT_TRUE(HasMessage(LoadMessages(*capped), "File Format: the file has 3 groups; only the first 2 are read"));
}
