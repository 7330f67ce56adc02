/*
 * Checks a unit that plays one sample on request, from the start of its sound to its end, its
 * release, a change of path and a load from XML. Each test builds a fixture in which the unit is a
 * child of an error-counting root, and the root is rendered block by block. A call to SetPlaying
 * takes effect in the blocks rendered after it, so the tests switch first, render next and then
 * look at the playing state, the voices and the recorded left channel. The recording is never
 * cleared within a test, so its counts cover everything rendered so far.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/Layer.h"
#include "engine/units/SamplePlayback.h"
#include "support/AllocationCounter.h"
#include "units/UnitTestSupport.h"

namespace qel::test
{
namespace
{

/** The unit's parent: counts every error that reaches it. */
class ErrorCatcher : public BasicSynthElement
{
public:
    ErrorCatcher() : BasicSynthElement("ErrorCatcher", "Root") {}
    // An error ends here: it is counted, and the unique_ptr destroys it on return.
    void ReportError(std::unique_ptr<Error>) override { ++errors; }
    int errors = 0;
};

// frames of a constant 0.5 at 48 kHz, mono.
std::shared_ptr<SampleRef> MakeConstant(std::uint32_t frames)
{
    // The properties must describe 32-bit floats before the memory is created, because the frames
    // are then written through a float pointer.
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(frames);
    properties.SetSampleRate(48000.0f);
    properties.SetBitsPerSample(32);
    properties.SetFloatingPoint(true);
    auto sample = MemorySample::Create(properties);
    auto* data = static_cast<float*>(sample->GetFirstFrame());
    for (std::uint32_t k = 0; k < frames; ++k)
        data[k] = 0.5f;
    // Comes after the writes, so the guard frames are brought up to date with the final data.
    sample->UpdateGuardFrames();
    return std::make_shared<SampleRef>(std::move(sample));
}

// The order of the members matters: the driver takes a reference to root and attaches it while the
// members are being built, so root has to be declared first. The constructor body runs afterwards
// and adds the playback unit to a root that is already attached.
struct PlaybackFixture
{
    PlaybackFixture()
    {
        auto unit = std::make_shared<SamplePlayback>();
        // The plain pointer is taken before the shared one is moved into the root. It stays usable
        // as long as root, which is destroyed with the fixture, keeps the child.
        playback = unit.get();
        root.AddSynthChild(std::move(unit));
        playback->GetPlayer().SetSample(MakeConstant(4800));
    }

    ErrorCatcher root;
    SamplePlayback* playback = nullptr;
    UnitDriver unit{root, 1.0, 48000.0f, 256};

    // A constant sample never crosses zero, so this count is close to the number of sample frames
    // played. Only frames faded below the threshold are missed.
    std::uint64_t SoundingFrames() const
    {
        std::uint64_t count = 0;
        for (std::uint64_t k = 0; k < unit.driver.rendered; ++k)
            count += std::fabs(unit.driver.left[k]) > 1e-4f ? 1 : 0;
        return count;
    }
};

TEST(SamplePlayback, PlaysTheSampleOnceThenReportsStopped)
{
    PlaybackFixture f;
    f.unit.RenderBlock(256, 120.0);
    EXPECT_EQ(f.SoundingFrames(), 0u);
    f.playback->SetPlaying(true);
    EXPECT_TRUE(f.playback->GetPlaying());
    for (int i = 0; i < 10; ++i)
        f.unit.RenderBlock(256, 120.0);
    // Ten blocks are 2560 of the sample's 4800 frames, so the sound must still be running. The 30
    // blocks that follow bring the total to 10240, well past its end.
    EXPECT_TRUE(f.playback->GetPlaying());
    EXPECT_EQ(f.unit.Onsets(1e-4f, 100).front(), 256u) << "the queued note starts the next block";
    for (int i = 0; i < 30; ++i)
        f.unit.RenderBlock(256, 120.0);
    EXPECT_FALSE(f.playback->GetPlaying()) << "the sound ended by itself";
    EXPECT_NEAR(static_cast<double>(f.SoundingFrames()), 4800.0, 64.0) << "the whole sample, once";
    EXPECT_EQ(f.unit.Onsets(1e-4f, 100).size(), 1u);
}

TEST(SamplePlayback, StopSendsTheNoteIntoItsReleaseAndNotesFromOutsideNeverSound)
{
    PlaybackFixture f;
    // The longer sample needs 187.5 blocks to play out. At most 120 are rendered after the start,
    // so voices that reach zero were ended by the stop and not by the end of the data.
    f.playback->GetPlayer().SetSample(MakeConstant(48000));
    RenderEvent note{};
    note.type = EventType::NoteOn;
    note.data1 = 60;
    note.data2 = 100;
    note.vol = 1.0f;
    f.unit.driver.Queue(note);
    for (int i = 0; i < 4; ++i)
        f.unit.RenderBlock(256, 120.0);
    EXPECT_EQ(f.SoundingFrames(), 0u);

    f.playback->SetPlaying(true);
    for (int i = 0; i < 20; ++i)
        f.unit.RenderBlock(256, 120.0);
    f.playback->SetPlaying(false);
    // The limit of 100 blocks keeps the loop finite, and the output within its channels, should a
    // voice never end.
    for (int i = 0; i < 100 && f.playback->GetLayers().front()->GetActiveVoiceCount() > 0; ++i)
        f.unit.RenderBlock(256, 120.0);
    EXPECT_EQ(f.playback->GetInternalLayer().GetActiveVoiceCount(), 0u);
    EXPECT_LT(f.unit.driver.rendered, 48000u) << "released before the sample's end";
    EXPECT_FALSE(f.playback->GetPlaying());
}

TEST(SamplePlayback, APathThatDoesNotLoadReportsNothingAndPlaysNothing)
{
    PlaybackFixture f;
    f.playback->SetSamplePath("/no/such/folder/missing.wav");
    EXPECT_EQ(f.root.errors, 0);
    // The fixture had already set a playable sample, so a failed path also drops the one held
    // before.
    EXPECT_FALSE(f.playback->GetPlayer().CanPlay());
    f.playback->SetPlaying(true);
    for (int i = 0; i < 10; ++i)
        f.unit.RenderBlock(256, 120.0);
    EXPECT_EQ(f.SoundingFrames(), 0u);

    // A playable sample is put back before each further path, or CanPlay would be false already
    // and the check would prove nothing.
    f.playback->GetPlayer().SetSample(MakeConstant(100));
    f.playback->SetSamplePath("");
    EXPECT_FALSE(f.playback->GetPlayer().CanPlay()) << "an empty path releases the sample";
    f.playback->GetPlayer().SetSample(MakeConstant(100));
    f.playback->SetSamplePath("?????");
    EXPECT_FALSE(f.playback->GetPlayer().CanPlay()) << "so does the no-sample mark";
    EXPECT_EQ(f.root.errors, 0);
}

// A program load used to destroy the internal layer the unit points to.
TEST(SamplePlayback, ALoadKeepsTheInternalSound)
{
    PlaybackFixture f;
    Layer* const layer = &f.playback->GetInternalLayer();
    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    f.playback->SaveToXml(document, saveContext);
    const tinyxml2::XMLElement* saved = document.FirstChildElement();
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->FirstChildElement("Layer"), nullptr) << "the internal layer is not written";

    ElementLoadContext loadContext;
    ASSERT_TRUE(f.playback->LoadFromXml(*saved, loadContext, 0));
    ASSERT_EQ(f.playback->GetLayers().size(), 1u);
    // Compares addresses: an equal layer built anew by the load would not do.
    EXPECT_EQ(f.playback->GetLayers().front(), layer);

    f.playback->GetPlayer().SetSample(MakeConstant(2000));
    f.playback->SetPlaying(true);
    for (int i = 0; i < 20; ++i)
        f.unit.RenderBlock(256, 120.0);
    EXPECT_GT(f.SoundingFrames(), 1900u);
}

TEST(SamplePlayback, PlayingAndStoppingDoNotAllocateOnTheAudioThread)
{
    PlaybackFixture f;
    f.playback->SetPlaying(true); // warm: one voice through its whole life
    for (int i = 0; i < 40; ++i)
        f.unit.RenderBlock(256, 120.0);
    std::size_t allocations = 0;
    for (int round = 0; round < 3; ++round)
    {
        f.playback->SetPlaying(true);
        // Starts after SetPlaying, so only the rendering is counted. Ten blocks are 2560 of 4800
        // frames, so the second round's call arrives while the first sound is still running.
        ScopedAllocationCounter counter;
        for (int i = 0; i < 10; ++i)
            f.unit.RenderBlock(256, 120.0);
        allocations += counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
}

} // namespace
} // namespace qel::test
