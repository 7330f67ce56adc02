// The piano's generated content that needs no fetched samples: pedal noises, FLAC writing, the
// key and velocity mapping, and the factory presets made from the control script.

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <FLAC/metadata.h>

#include <cmath>
#include <numeric>

#include "app/AudioFileTranscoding.h"
#include "app/PedalNoiseGenerator.h"
#include "app/PianoFactoryPresets.h"
#include "app/PianoSoundbank.h"
#include "engine/sample/SampleReader.h"
#include "foundation/DefaultInputStream.h"
#include "script/ScriptElementTypes.h"
#include "tests/app/PluginStartupSupport.h"

namespace
{

juce::String PianoScript() { return juce::File(QEL_PIANO_SCRIPT).loadFileAsString(); }

} // namespace

TEST(PianoContent, PedalNoisesAreDeterministicPeakAtTheirLevelAndEndSilent)
{
    for (const auto movement : { qel::PedalMovement::Down, qel::PedalMovement::Up })
    {
        const qel::DecodedAudio noise = qel::GeneratePedalNoise(movement);
        EXPECT_EQ(noise.interleaved, qel::GeneratePedalNoise(movement).interleaved);
        ASSERT_EQ(noise.channels, 2u);
        EXPECT_EQ(noise.GetFrameCount(), 24000u);
        float peak = 0.0f;
        for (const float value : noise.interleaved)
            peak = std::max(peak, std::abs(value));
        EXPECT_NEAR(peak, qel::pedalNoisePeak, 1e-5f);
        EXPECT_EQ(noise.interleaved.back(), 0.0f);
    }
    EXPECT_NE(qel::GeneratePedalNoise(qel::PedalMovement::Down).interleaved,
              qel::GeneratePedalNoise(qel::PedalMovement::Up).interleaved);
}

TEST(PianoContent, FlacFilesReadBackWithinOneStepAndBadInputIsRefused)
{
    const juce::File folder = juce::File::createTempFile("pianoflac");
    ASSERT_TRUE(folder.createDirectory());
    qel::DecodedAudio audio;
    audio.sampleRate = 48000;
    audio.channels = 2;
    for (int k = 0; k < 10000; ++k)
    {
        audio.interleaved.push_back(0.5f * std::sin(0.01f * static_cast<float>(k)));
        audio.interleaved.push_back(k % 2 == 0 ? 1.5f : -1.5f); // clipped, not wrapped
    }
    const juce::File file = folder.getChildFile("tone.flac");
    std::string error;
    ASSERT_TRUE(qel::WriteFlacFile(file.getFullPathName().toStdString(), audio, error)) << error;

    auto reader = qel::SampleReader::Open("tone.flac", new qel::DefaultInputStream(file.createInputStream().release(), true), 0, true);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetProperties().GetChannelCount(), 2u);
    ASSERT_EQ(reader->GetProperties().GetFrameCount(), 10000u);
    std::vector<float> frames(20000);
    ASSERT_EQ(reader->ReadFrames(0, 10000, frames.data()), 10000u);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_NEAR(frames[i], std::clamp(audio.interleaved[i], -1.0f, 1.0f), 1.5f / 32768.0f) << i;

    // A seek table point at every frame, each filled in with the frame's place.
    FLAC__Metadata_SimpleIterator* blocks = FLAC__metadata_simple_iterator_new();
    ASSERT_TRUE(FLAC__metadata_simple_iterator_init(blocks, file.getFullPathName().toRawUTF8(), true, false));
    std::vector<std::pair<std::uint64_t, unsigned>> points; // first frame, frames
    do
        if (FLAC__metadata_simple_iterator_get_block_type(blocks) == FLAC__METADATA_TYPE_SEEKTABLE)
        {
            FLAC__StreamMetadata* table = FLAC__metadata_simple_iterator_get_block(blocks);
            for (unsigned i = 0; i < table->data.seek_table.num_points; ++i)
                points.emplace_back(table->data.seek_table.points[i].sample_number, table->data.seek_table.points[i].frame_samples);
            FLAC__metadata_object_delete(table);
        }
    while (FLAC__metadata_simple_iterator_next(blocks));
    FLAC__metadata_simple_iterator_delete(blocks);
    EXPECT_EQ(points, (std::vector<std::pair<std::uint64_t, unsigned>> { { 0, 4096 }, { 4096, 4096 }, { 8192, 1808 } }));

    qel::DecodedAudio decoded;
    EXPECT_FALSE(qel::DecodeOggVorbisFile(file.getFullPathName().toStdString(), decoded, error)); // FLAC, not Ogg
    EXPECT_NE(error.find("not an Ogg Vorbis file"), std::string::npos) << error;
    EXPECT_FALSE(qel::DecodeOggVorbisFile(folder.getChildFile("missing.ogg").getFullPathName().toStdString(), decoded, error));
    EXPECT_FALSE(qel::WriteFlacFile(folder.getChildFile("empty.flac").getFullPathName().toStdString(), qel::DecodedAudio {}, error));
    (void) folder.deleteRecursively();
}

TEST(PianoContent, KeysMapToTheNearestRootAndVelocityZonesTileTheRange)
{
    struct Case
    {
        int key;
        int root;
        const char* name;
    };
    for (const Case& c : { Case { 21, 21, "A0" }, Case { 22, 21, "A0" }, Case { 23, 24, "C1" }, Case { 60, 60, "C4" },
                           Case { 61, 60, "C4" }, Case { 62, 63, "D#4" }, Case { 69, 69, "A4" }, Case { 107, 108, "C8" },
                           Case { 108, 108, "C8" } })
    {
        EXPECT_EQ(qel::PianoSoundbank::RootForKey(c.key), c.root) << c.key;
        EXPECT_EQ(qel::PianoSoundbank::RootName(c.root), c.name) << c.key;
    }
    for (const int count : { 1, 8, 16 })
    {
        int next = 1;
        for (int i = 0; i < count; ++i)
        {
            const auto [low, high] = qel::PianoSoundbank::VelocityZone(i, count);
            EXPECT_EQ(low, next);
            EXPECT_GE(high, low);
            next = high + 1;
        }
        EXPECT_EQ(next, 128) << count;
    }
}

// The presets load into the piano's script module and carry their table's values; the script
// runs here on the tone soundbank (no piano layers), which it must tolerate.
TEST(PianoContent, FactoryPresetsLoadIntoTheControlScriptWithTheirValues)
{
    qel::RegisterBuiltInElementTypes({ &qel::RegisterScriptElementTypes });
    const std::string script = PianoScript().toStdString();
    ASSERT_FALSE(script.empty());
    qel::test::PianoStartup startup(true, false, script.c_str());
    ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
    const juce::File presets = juce::File(QEL_PIANO_RESOURCES).getChildFile("resource/presets");
    // The plugin finds its default preset below the resource folder.
    const juce::File target = startup.roots.root.getChildFile("resources/resource/presets");
    ASSERT_TRUE(target.createDirectory());
    for (const auto& preset : qel::GetPianoFactoryPresets())
        ASSERT_TRUE(presets.getChildFile(preset.fileName).copyFileTo(target.getChildFile(preset.fileName))) << preset.fileName;

    auto plugin = startup.Start();
    ASSERT_TRUE(startup.LoadProgram(*plugin));
    qel::Element* module = plugin->FindScriptModule();
    ASSERT_NE(module, nullptr);
    const auto value = [module](const char* name) { return module->GetFloatParameter(module->GetParameterIdByName(name)); };
    EXPECT_EQ(plugin->GetInstalledScript().ToStdString(), script);

    // The default preset was applied after the program loaded.
    const auto& classic = qel::GetPianoFactoryPresets()[0];
    EXPECT_EQ(module->GetIntParameter(module->GetParameterIdByName("Polyphony")), classic.polyphony);
    EXPECT_FLOAT_EQ(value("Reverb"), classic.reverb);

    for (const auto& preset : qel::GetPianoFactoryPresets())
    {
        SCOPED_TRACE(preset.fileName);
        ASSERT_TRUE(plugin->loadPresetFromFile(qel::Path(target.getChildFile(preset.fileName).getFullPathName().toRawUTF8())));
        EXPECT_EQ(module->GetIntParameter(module->GetParameterIdByName("Polyphony")), preset.polyphony);
        EXPECT_FLOAT_EQ(value("Pedal_Noise"), preset.pedalNoise);
        EXPECT_FLOAT_EQ(value("Touch"), preset.touch);
        EXPECT_FLOAT_EQ(value("Reverb"), preset.reverb);
        EXPECT_FLOAT_EQ(value("Room"), preset.room);
        EXPECT_EQ(module->GetProperty("PresetPath").value.Get().ToStdString(),
                  juce::File(preset.fileName).getFileNameWithoutExtension().toStdString());
    }
}

// A preset says one thing: the widgets' stored values are the values of its attributes, so a
// state saved before the script has run a block carries the preset, not the script's defaults.
TEST(PianoContent, FactoryPresetsStoreTheirValuesInTheWidgetsToo)
{
    const juce::File presets = juce::File(QEL_PIANO_RESOURCES).getChildFile("resource/presets");
    for (const auto& preset : qel::GetPianoFactoryPresets())
    {
        SCOPED_TRACE(preset.fileName);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(presets.getChildFile(preset.fileName).getFullPathName().toRawUTF8()),
                  tinyxml2::XML_SUCCESS);
        const tinyxml2::XMLElement* module = document.RootElement()->FirstChildElement("ScriptProcessor");
        ASSERT_NE(module, nullptr);
        const tinyxml2::XMLElement* data = module->FirstChildElement("ScriptData");
        ASSERT_NE(data, nullptr);
        int checked = 0;
        for (const tinyxml2::XMLElement* entry = data->FirstChildElement("Value"); entry != nullptr;
             entry = entry->NextSiblingElement("Value"), ++checked)
        {
            const char* name = entry->Attribute("name");
            ASSERT_NE(name, nullptr);
            EXPECT_FLOAT_EQ(entry->FloatAttribute("value"), module->FloatAttribute(name, -1000.0f)) << name;
        }
        EXPECT_EQ(checked, 5);
    }
}

TEST(PianoContent, PresetsNeedTheWidgetsTheySet)
{
    qel::RegisterBuiltInElementTypes({ &qel::RegisterScriptElementTypes });
    const juce::File folder = juce::File::createTempFile("pianopresets");
    std::string error;
    EXPECT_FALSE(qel::WritePianoFactoryPresets("local polyphony = Knob(\"Polyphony\", 3, 1, 5, true)\n", folder, error));
    EXPECT_NE(error.find("Pedal_Noise"), std::string::npos) << error;
    EXPECT_FALSE(qel::WritePianoFactoryPresets("this is not lua", folder, error));
    EXPECT_EQ(error, "the control script does not run");
    (void) folder.deleteRecursively();
}
