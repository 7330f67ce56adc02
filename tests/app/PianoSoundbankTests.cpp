// End to end on the real sampled piano: the program packed from the fetched samples, played
// through the plugin's MIDI and audio interface.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/AudioFileTranscoding.h"
#include "app/PianoFactoryPresets.h"
#include "engine/synth/VoiceSource.h"
#include "tests/app/RealPianoSupport.h"

namespace
{

using qel::MyPlugin;

using qel::test::Frames;
using qel::test::PeakCents;
using qel::test::Rms;

class RealPiano : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! piano.available)
            GTEST_SKIP() << qel::test::missingBankMessage;
        plugin = piano.Start();
        ASSERT_NE(plugin, nullptr) << "the piano program did not load";
        // A dry piano with the plain velocity curve, so the output can be compared with its samples.
        SetWidget("Reverb", 0.0f);
        SetWidget("Touch", 0.0f);
        (void) qel::test::RenderLeft(*plugin, Frames(0.25));
    }

    void SetWidget(const char* name, float value) { qel::test::SetPianoWidget(*plugin, name, value); }

    void Midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) { plugin->onMidiDispatch(0, 0, status, data1, data2, 0); }

    qel::test::RealPianoStartup piano;
    std::unique_ptr<MyPlugin> plugin;
};

TEST_F(RealPiano, TheProgramStreamsAndHoldsEveryLayerAndKeygroup)
{
    qel::Program* program = qel::test::FindProgram(*plugin);
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->GetStreaming());
    const std::size_t velocityLayers = qel::PianoSoundbank::FindVelocityLayers(juce::File(QEL_PIANO_SAMPLES)).size();
    const std::pair<const char*, std::size_t> expected[] = {
        { "Piano", velocityLayers * qel::PianoSoundbank::rootCount }, { "Release", 88u }, { "Pedal", 2u } };
    for (const auto& [name, keygroups] : expected)
    {
        qel::Layer* layer = qel::test::FindLayer(*plugin, name);
        ASSERT_NE(layer, nullptr) << name;
        EXPECT_EQ(layer->GetKeygroups().size(), keygroups) << name;
    }
    EXPECT_EQ(program->GetPolyphony(), qel::GetPianoFactoryPresets()[0].polyphony * 20);
}

TEST_F(RealPiano, NotesAreInTuneAndPlayTheirVelocityLayer)
{
    const std::vector<int> layers = qel::PianoSoundbank::FindVelocityLayers(juce::File(QEL_PIANO_SAMPLES));
    qel::Layer* pianoLayer = qel::test::FindLayer(*plugin, "Piano");
    ASSERT_NE(pianoLayer, nullptr);
    struct Case
    {
        int key;
        int velocity;
    };
    // Roots and keys a semitone either side of one (played transposed), across the range.
    for (const Case c : { Case { 45, 100 }, Case { 48, 5 }, Case { 57, 40 }, Case { 60, 10 }, Case { 60, 127 }, Case { 61, 80 },
                          Case { 68, 90 }, Case { 69, 64 }, Case { 76, 110 }, Case { 84, 70 } })
    {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " velocity " << c.velocity);
        Midi(0x90, static_cast<std::uint8_t>(c.key), static_cast<std::uint8_t>(c.velocity));
        const std::vector<float> out = qel::test::RenderLeft(*plugin, Frames(1.2));

        const double hz = 440.0 * std::pow(2.0, (c.key - 69) / 12.0);
        const std::vector<float> window(out.begin() + static_cast<std::ptrdiff_t>(Frames(0.1)), out.end());
        EXPECT_NEAR(PeakCents(window, hz), 0.0, 3.0);

        // The sounding keygroup is the root's in the layer whose velocity zone holds the velocity.
        const int root = qel::PianoSoundbank::RootForKey(c.key);
        std::size_t expected = 0;
        while (qel::PianoSoundbank::VelocityZone(static_cast<int>(expected), static_cast<int>(layers.size())).second < c.velocity)
            ++expected;
        const std::string keygroup = qel::PianoSoundbank::RootName(root) + " v" + std::to_string(layers[expected]);
        std::string sounding;
        for (const auto& voice : pianoLayer->GetVoices())
            if (voice.key == c.key && voice.counted && voice.source != nullptr)
                sounding = voice.source->GetName().ToStdString();
        EXPECT_EQ(sounding, keygroup);
        Midi(0x80, static_cast<std::uint8_t>(c.key), 0);
        (void) qel::test::RenderLeft(*plugin, Frames(1.0));
    }
}

TEST_F(RealPiano, NoteOffPlaysTheReleaseSampleAndTheSustainPedalHoldsTheNote)
{
    qel::Layer* pianoLayer = qel::test::FindLayer(*plugin, "Piano");
    qel::Layer* releaseLayer = qel::test::FindLayer(*plugin, "Release");
    ASSERT_NE(pianoLayer, nullptr);
    ASSERT_NE(releaseLayer, nullptr);

    // Returns the output level from 1.5 to 2 s after note-off.
    const auto playAndRelease = [&](int key) {
        Midi(0x90, static_cast<std::uint8_t>(key), 100);
        (void) qel::test::RenderLeft(*plugin, Frames(0.3));
        EXPECT_EQ(releaseLayer->GetActiveVoiceCount(), 0u);
        Midi(0x80, static_cast<std::uint8_t>(key), 0);
        const std::vector<float> after = qel::test::RenderLeft(*plugin, Frames(2.0));
        return Rms(after, Frames(1.5), Frames(2.0));
    };

    Midi(0x90, 60, 100);
    (void) qel::test::RenderLeft(*plugin, Frames(0.3));
    EXPECT_EQ(releaseLayer->GetActiveVoiceCount(), 0u);
    Midi(0x80, 60, 0);
    (void) qel::test::RenderLeft(*plugin, 512);
    EXPECT_EQ(releaseLayer->GetActiveVoiceCount(), 1u) << "a release sample starts at note-off";
    const std::vector<float> releaseSound = qel::test::RenderLeft(*plugin, Frames(0.2));
    EXPECT_GT(Rms(releaseSound, 0, releaseSound.size()), 1e-4);
    (void) qel::test::RenderLeft(*plugin, Frames(2.0));

    const double dry = playAndRelease(64);
    Midi(0xB0, 64, 127);
    const double sustained = playAndRelease(67);
    EXPECT_GT(pianoLayer->GetActiveVoiceCount(), 0u) << "the pedal keeps the voice";
    EXPECT_GT(sustained, 4.0 * dry) << "sustained " << sustained << " dry " << dry;
    Midi(0xB0, 64, 0);
}

TEST_F(RealPiano, PedalNoiseFollowsCrossingsOfTheSustainPedalAtItsLevel)
{
    const auto pedal = [&](std::uint8_t value) {
        Midi(0xB0, 64, value);
        const std::vector<float> out = qel::test::RenderLeft(*plugin, Frames(0.7));
        return static_cast<float>(Rms(out, 0, out.size()));
    };
    SetWidget("Pedal_Noise", 0.0f);
    const float loud = pedal(127);
    EXPECT_GT(pedal(0), 1e-3f) << "the pedal-up noise";
    SetWidget("Pedal_Noise", -12.0f);
    const float quiet = pedal(100);
    EXPECT_GT(loud, 1e-3f);
    EXPECT_NEAR(quiet / loud, std::pow(10.0f, -12.0f / 20.0f), 0.03f);
    // Moves that stay on one side of 64 make no noise.
    EXPECT_LT(pedal(127), 1e-5f);
    (void) pedal(0);
    EXPECT_LT(pedal(20), 1e-5f);
}

TEST_F(RealPiano, PolyphonyLimitsTheVoicesInStepsOfTwenty)
{
    qel::Layer* pianoLayer = qel::test::FindLayer(*plugin, "Piano");
    qel::Program* program = qel::test::FindProgram(*plugin);
    ASSERT_NE(pianoLayer, nullptr);
    for (const int polyphony : { 1, 2 })
    {
        SCOPED_TRACE(polyphony);
        SetWidget("Polyphony", static_cast<float>(polyphony));
        (void) qel::test::RenderLeft(*plugin, 512);
        EXPECT_EQ(program->GetPolyphony(), polyphony * 20);
        for (int key = 40; key < 90; ++key)
            Midi(0x90, static_cast<std::uint8_t>(key), 90);
        (void) qel::test::RenderLeft(*plugin, 1024);
        EXPECT_EQ(pianoLayer->GetCountedVoiceCount(), static_cast<std::uint32_t>(polyphony * 20));
        for (int key = 40; key < 90; ++key)
            Midi(0x80, static_cast<std::uint8_t>(key), 0);
        (void) qel::test::RenderLeft(*plugin, Frames(1.0));
    }
}

} // namespace
