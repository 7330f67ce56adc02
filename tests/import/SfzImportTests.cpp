#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementLoadListener.h"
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
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace
{

int IntOf(const qel::Element& element, const char* name)
{
    return element.GetIntParameter(element.GetParameterIdByName(name));
}

float FloatOf(const qel::Element& element, const char* name)
{
    return element.GetFloatParameter(element.GetParameterIdByName(name));
}

qel::SamplePlayer& PlayerOf(const qel::Keygroup& keygroup)
{
    return dynamic_cast<qel::SamplePlayer&>(*keygroup.GetOscillators().at(0));
}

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
    return qel::ParseSfz("<region> " + opcodes).groups.at(0).regions.at(0);
}

// A 16-bit mono WAV of frames frames, with an "inst" chunk (the root key) and a "smpl" chunk (one
// forward loop) when loopEnd is above 0.
void WriteWav(const juce::File& file, int frames, int rootKey, std::uint32_t loopStart, std::uint32_t loopEnd)
{
    juce::MemoryOutputStream out;
    const auto u32 = [&](std::uint32_t v) { out.writeInt(static_cast<int>(v)); };
    const auto u16 = [&](std::uint16_t v) { out.writeShort(static_cast<short>(v)); };
    const bool smpl = loopEnd > 0;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames) * 2;
    out.write("RIFF", 4);
    u32(4 + 24 + (smpl ? 8 + 60 + 8 + 8 : 0) + 8 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    if (smpl)
    {
        out.write("smpl", 4);
        u32(60);
        for (std::uint32_t v : { 0u, 0u, 22675u, static_cast<std::uint32_t>(rootKey), 0u, 0u, 0u, 1u, 0u, 0u, 0u,
                                 loopStart, loopEnd - 1, 0u, 0u })
            u32(v);
        out.write("inst", 4);
        u32(7);
        for (int v : { rootKey, 0, 0, 0, 127, 1, 127, 0 }) // the last byte pads the chunk
            out.writeByte(static_cast<char>(v));
    }
    out.write("data", 4);
    u32(dataBytes);
    juce::Random random(7);
    for (int i = 0; i < frames; ++i)
        u16(static_cast<std::uint16_t>(random.nextInt(20000) - 10000));
    ASSERT_TRUE(file.replaceWithData(out.getData(), out.getDataSize()));
}

class SfzImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool once = [] {
            qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                               &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                               &qel::RegisterModulationElementTypes, &qel::RegisterFilterElementTypes });
            qel::InstallSampleReaderHooks();
            qel::InstallModulationSources();
            qel::VFSHolder::GetInstance().MountNativeRoot();
            return true;
        }();
        (void) once;
        ASSERT_TRUE(folder.createDirectory());
        qel::SetSfzSampleFolders({});
    }

    void TearDown() override { folder.deleteRecursively(); }

    std::string PathOf(const juce::File& file) const { return file.getFullPathName().toStdString(); }

    std::unique_ptr<qel::Program> Import(const char* name, const std::string& text)
    {
        const juce::File file = folder.getChildFile(name);
        file.replaceWithText(text.c_str());
        return std::unique_ptr<qel::Program>(qel::ImportSfz(qel::Path(PathOf(file).c_str()), false, nullptr));
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_sfz_" + juce::Uuid().toString());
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
    const Case cases[] = {
        { "lokey=c4 hikey=e4", 60, 64, 60, 1, 0, 0.0f, 1.0f, 1.0f },
        { "lokey=G#4 hikey=Ab4", 68, 68, 60, 1, 0, 0.0f, 1.0f, 1.0f },
        { "lokey=-1 hikey=c-1", 127, 0, 60, 1, 0, 0.0f, 1.0f, 1.0f },
        { "key=60 pitch_keycenter=62", 60, 60, 62, 1, 0, 0.0f, 1.0f, 1.0f },
        { "key=d4 pitch_keycenter=nonsense", 62, 62, 62, 1, 0, 0.0f, 1.0f, 1.0f },
        { "lovel=0 ampeg_decay=2", 0, 127, 60, 1, 0, 2.0f, 1.0f, 1.0f },
        { "trigger=release rt_decay=6", 0, 127, 60, 1, 2, 10.0f, 0.0f, 1.0f },
        { "trigger=release ampeg_decay=3 ampeg_sustain=40", 0, 127, 60, 1, 1, 3.0f, 0.4f, 1.0f },
        // A release decay of zero or below has no finite time: it is ignored.
        { "trigger=release rt_decay=0 ampeg_decay=3", 0, 127, 60, 1, 1, 3.0f, 1.0f, 1.0f },
        { "trigger=release rt_decay=-6", 0, 127, 60, 1, 1, 0.0f, 1.0f, 1.0f },
        { "ampeg_sustain=150 pitcheg_sustain=150", 0, 127, 60, 1, 0, 0.0f, 1.0f, 1.5f },
    };
    for (const auto& c : cases)
    {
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
        if (c.trigger == 2)
        {
            EXPECT_NEAR(FloatOf(*amp, "DecayCurve"), -0.97f, 1e-4f);
        }
        // The filter envelope and the LFOs are not built (no depth connects them).
        EXPECT_EQ(keygroup->GetControlSignalSources().size(), 2u);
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
    const Case cases[] = {
        { "fil_type=lpf_2p cutoff=1000 resonance=6", "BiquadFilter", 1, 1000.0f, 0.249f },
        { "fil_type=hpf_2p cutoff=300", "BiquadFilter", 0, 300.0f, 1.0f / 12.0f },
        { "fil_type=bpf_2p cutoff=500 resonance=40", "BiquadFilter", 2, 500.0f, 1.0f },
        { "fil_type=brf_2p cutoff=700", "BiquadFilter", 3, 700.0f, 1.0f / 12.0f },
        { "fil_type=lpf_1p cutoff=2000", "OnePole", 0, 2000.0f, -1.0f },
        { "fil_type=hpf_1p cutoff=80", "OnePole", 1, 80.0f, -1.0f },
        { "fil_type=lpf_4p cutoff=1000", nullptr, 0, 0.0f, 0.0f },
        // A type without a cutoff would close a low-pass at 0 Hz: the sound stays unfiltered.
        { "fil_type=lpf_2p resonance=6", nullptr, 0, 0.0f, 0.0f },
        { "cutoff=1000", nullptr, 0, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        const auto keygroup = qel::ImportSfzRegion(Region(c.opcodes));
        const auto* filter = keygroup->GetInsert(0);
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
    WriteWav(looped, 4000, 50, 1000, 3000);
    const juce::File plain = folder.getChildFile("plain.wav");
    WriteWav(plain, 4000, 0, 0, 0);
    struct Case
    {
        const juce::File* sample;
        const char* opcodes;
        bool loop;
        int type;
        std::uint32_t start, end;
    };
    const Case cases[] = {
        // The file's own loop is cleared: the region plays once.
        { &looped, "loop_mode=no_loop", false, 0, 0, 0 },
        { &looped, "", false, 0, 0, 0 },
        { &looped, "loop_mode=loop_continuous", true, 0, 1000, 3000 },
        { &looped, "loop_mode=loop_continuous loop_start=1500", true, 0, 1500, 3000 },
        { &plain, "loop_mode=loop_continuous", false, 0, 0, 0 },
        { &plain, "loop_mode=one_shot loop_start=100 loop_end=2000", true, 2, 100, 2000 },
        { &plain, "loop_mode=loop_sustain loop_start=-5 loop_end=2000", false, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opcodes);
        const auto keygroup = qel::ImportSfzRegion(Region("sample=" + PathOf(*c.sample) + " " + c.opcodes));
        auto& player = PlayerOf(*keygroup);
        ASSERT_NE(player.GetSampleRef(), nullptr);
        const auto& options = player.GetPlaybackOptions();
        EXPECT_EQ(options.loopEnabled, c.loop);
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
