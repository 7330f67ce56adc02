// Release regions played through a layer: imported from SFZ text and built by hand as the piano's
// release keygroups are, each sounds from the note-off on, whatever its envelope.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/import/ImportTestSetup.h"
#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/DAHDSR.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/SfzImport.h"
#include "tests/import/TestWav.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"

namespace
{

// Every frame count in these tests derives from this rate; at 44,100 frames per second the 0.005 s
// of a case truncates to 220 frames.
constexpr float releaseRegionRate = 44100.0f;
constexpr std::uint32_t releaseRegionBlock = 512;
// 8 * 512 = 4096 frames, about 93 ms. It has to stay a multiple of the block: Play compares the
// start of each block with it for equality, so a value inside a block would send no note-off at
// all.
constexpr std::uint32_t releaseRegionNoteOff = 8 * releaseRegionBlock;

// Each test gets its own folder with two noise files. ImportRegions turns opcode strings into a
// layer, or a test builds one by hand, and Play renders it to one channel whose frame indices the
// assertions use directly.
class ReleaseRegionRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qel::test::InstallImportTestTypes();
        ASSERT_TRUE(folder.createDirectory());
        // Two seconds are 88,200 frames, more than the longest render here (4096 + 44,100, rounded
        // up to whole blocks), so silence in the output comes from the envelope or the trigger and
        // not from the end of the file.
        qel::test::WriteTestWav(Sample(), 2 * static_cast<int>(releaseRegionRate), 60, 0, 0);
        // 2000 frames last about 45 ms, so an attack region that starts at frame 0 has run out
        // well before the note-off at frame 4096.
        qel::test::WriteTestWav(folder.getChildFile("short.wav"), 2000, 60, 0, 0);
    }

    void TearDown() override { folder.deleteRecursively(); }

    [[nodiscard]] juce::File Sample() const { return folder.getChildFile("noise.wav"); }

    /** The layer of the regions of the SFZ text: each plays the long noise unless it names
        short.wav, which ends long before the note-off. */
    [[nodiscard]] std::shared_ptr<qel::Layer> ImportRegions(const std::vector<std::string>& regions) const
    {
        std::string text;
        for (const std::string& opcodes : regions)
        {
            // "short " is a marker of this test and no SFZ opcode: it selects the file and its six
            // characters are cut off before the text reaches the parser.
            const bool isShort = opcodes.starts_with("short ");
            const juce::File sample = isShort ? folder.getChildFile("short.wav") : Sample();
            text += "<region> sample=" + sample.getFullPathName().toStdString() + " " +
                    opcodes.substr(isShort ? 6 : 0) + "\n";
        }
        auto layer = std::make_shared<qel::Layer>(qel::String("Layer"));
        const auto document = qel::ParseSfz(text);
        // The text has no group header, so all its regions are in the first group. at() throws if
        // the parser returned none, which fails the test instead of rendering an empty layer.
        for (const auto& region : document.groups.at(0).regions)
            layer->AddKeygroup(qel::ImportSfzRegion(region));
        return layer;
    }

    /** Note 60 held for eight blocks, then released by a note-off without a note gain, as test
        harnesses, event processors and the pedal send them; the left channel. */
    static std::vector<float> Play(const std::shared_ptr<qel::Layer>& layer, std::uint32_t frames)
    {
        qel::test::NodeHarness harness(layer, releaseRegionRate, releaseRegionBlock);
        std::vector<float> out;
        // Whole blocks are rendered, so the result can be longer than asked for: 48,196 frames
        // become 95 blocks, or 48,640 frames.
        for (std::uint32_t done = 0; done < frames; done += releaseRegionBlock)
        {
            std::vector<qel::RenderEvent> events;
            if (done == 0)
                events.push_back(qel::test::NoteOn(60, 100));
            // The note-off goes in with the block that starts at frame 4096, so everything before
            // that index was rendered without knowledge of it.
            if (done == releaseRegionNoteOff)
                events.push_back(qel::test::NoteOff(60));
            const auto rendered = harness.Render(events, releaseRegionBlock);
            out.insert(out.end(), rendered.begin(), rendered.end());
        }
        return out;
    }

    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_release_region_" + juce::Uuid().toString());
};

// Largest absolute value in the half-open range [from, to). The end is cut to the signal's length,
// and a range that starts past it gives 0, so callers must render enough frames for a silence
// check to mean something.
double ReleaseRegionPeak(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, signal.size()); ++i)
        peak = std::max(peak, std::abs(signal[i]));
    return peak;
}

// Truncates to whole frames: 0.001 s gives 44 frames, not 44.1.
std::size_t ReleaseRegionSeconds(double seconds)
{
    return static_cast<std::size_t>(seconds * releaseRegionRate);
}

} // namespace

TEST_F(ReleaseRegionRender, ReleaseRegionsSoundFromTheNoteOff)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> regions;
        double attack;      // seconds after the note-off to full level
        double soundsUntil; // seconds after the note-off that still sound
    };
    // The attack region's sample ends long before the note-off: what follows is the release
    // region's.
    const Case cases[] {
        {"alone", {"trigger=release"}, 0.0, 0.005},
        {"beside an attack region", {"short trigger=attack", "trigger=release"}, 0.0, 0.005},
        {"with a long release", {"trigger=release ampeg_release=2"}, 0.0, 0.5},
        {"with a short attack", {"trigger=release ampeg_attack=0.001"}, 0.001, 0.005},
        {"with an attack and a release", {"trigger=release ampeg_attack=0.1 ampeg_release=0.5"}, 0.1, 0.3},
        {"decaying while held (rt_decay)", {"trigger=release rt_decay=6 ampeg_release=1"}, 0.0, 0.2},
    };
    for (const Case& c : cases)
    {
        auto layer = ImportRegions(c.regions);
        // One second after the note-off covers the latest window checked below, which ends at 0.5
        // s.
        const std::vector<float> out = Play(layer, releaseRegionNoteOff + ReleaseRegionSeconds(1.0));
        const std::size_t off = releaseRegionNoteOff;
        // With an attack region beside it the layer sounds from the note-on, so silence before the
        // note-off can only be asked of a release region on its own.
        if (c.regions.size() == 1)
        {
            EXPECT_EQ(ReleaseRegionPeak(out, 0, off), 0.0) << c.name << ": nothing before the note-off";
        }
        // With an attack of 0.1 s, full level is expected 4410 frames after the note-off, in
        // frames 8506 to 8569; without one the window starts on the note-off itself.
        const std::size_t full = off + ReleaseRegionSeconds(c.attack);
        EXPECT_GT(ReleaseRegionPeak(out, full, full + 64), 0.05) << c.name << ": at full level after its attack";
        // The 64 frames that end at soundsUntil must still carry signal. A release region that was
        // started and at once released again would have faded here. For 0.005 s these are frames
        // 156 to 219 after the note-off.
        EXPECT_GT(ReleaseRegionPeak(out, off + ReleaseRegionSeconds(c.soundsUntil) - 64,
                                    off + ReleaseRegionSeconds(c.soundsUntil)),
                  1e-4)
            << c.name << ": still at " << c.soundsUntil << " s";
    }
}

TEST_F(ReleaseRegionRender, AKeygroupBuiltAsThePianosReleaseKeygroupsSounds)
{
    // A sample player, a DAHDSR on the gain (no attack, full sustain, 0.3 s release, level from
    // velocity) and TriggerMode 1.
    auto keygroup = std::make_shared<qel::Keygroup>(qel::String("Release 60"));
    auto player = std::make_shared<qel::SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(qel::Path(Sample().getFullPathName().toRawUTF8())));
    keygroup->SetOscillator(player);
    // The name given here is what the connection's sourcePath below refers to, so the two strings
    // must stay equal.
    auto envelope = qel::DAHDSR::CreateWithLegacyDefaults("Amp. Env");
    for (const auto& [name, value] : {std::pair{"AttackTime", 0.0f}, std::pair{"SustainLevel", 1.0f},
                                      std::pair{"ReleaseTime", 0.3f}, std::pair{"VelocityAmount", 1.0f},
                                      std::pair{"VelocitySens", 0.75f}})
        envelope->SetFloatParameter(envelope->GetParameterIdByName(name), value);
    // The envelope joins the keygroup before the connection is requested, since the request
    // carries no pointer to it, only its path.
    keygroup->AddControlSignalSource(envelope);
    qel::ConnectionRequest request;
    request.name = "AmpEnvMod";
    request.parameterId = keygroup->GetParameterIdByName("Gain");
    request.sourcePath = "Amp. Env";
    request.ratio = 1.0f;
    // A null result would leave the gain without its envelope, and the level checks below would
    // then test nothing of the release.
    ASSERT_NE(keygroup->AddParameterConnection(request, false), nullptr);
    // Mode 1 is also what the SFZ importer sets for trigger=release without rt_decay; with a
    // usable rt_decay it sets 2.
    keygroup->SetTriggerMode(1);
    auto layer = std::make_shared<qel::Layer>(qel::String("Release"));
    layer->AddKeygroup(keygroup);

    const std::vector<float> out = Play(layer, releaseRegionNoteOff + ReleaseRegionSeconds(0.5));
    const std::size_t off = releaseRegionNoteOff;
    EXPECT_EQ(ReleaseRegionPeak(out, 0, off), 0.0);
    // Velocity 100 with VelocitySens 0.75: (100 / 127)^3, about half of the noise's 0.3 peak.
    EXPECT_GT(ReleaseRegionPeak(out, off, off + 64), 0.05);
    // A third of the way into the 0.3 s release the sound must still be there, though the limit is
    // far lower than at the start because the level is falling.
    EXPECT_GT(ReleaseRegionPeak(out, off + ReleaseRegionSeconds(0.1), off + ReleaseRegionSeconds(0.11)), 1e-3);
    // 10 ms after the release time the output must be exactly zero, not merely quiet, up to the
    // end of the render at a little over 0.5 s.
    EXPECT_EQ(ReleaseRegionPeak(out, off + ReleaseRegionSeconds(0.31), out.size()), 0.0) << "over with its release";
}
