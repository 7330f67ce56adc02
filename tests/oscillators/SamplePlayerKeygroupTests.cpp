// The sample player inside a keygroup of a layer: notes start its voices, the voice ends at the
// sample's stop, one-shot samples ignore note-off, and replacing the sample stops the voices.

#include "SamplePlayerTestSupport.h"

#include "tests/synth/KeygroupTestSupport.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{

using test::KeygroupInLayer;
using test::NoteOff;
using test::NoteOn;
using test::RampValue;

class SamplePlayerInKeygroup : public test::SamplePlayerFixture
{
protected:
    static float Peak(const std::vector<float>& block)
    {
        float peak = 0.0f;
        for (const float v : block)
            peak = std::max(peak, std::abs(v));
        return peak;
    }
};

TEST_F(SamplePlayerInKeygroup, ANoteSoundsFromItsOffsetUntilTheSampleStops)
{
    const Path path = WriteWav("dc.wav", 3000, 1, 48000.0f, [](std::uint32_t, std::uint32_t) { return 0.5f; });
    KeygroupInLayer rig(48000.0f, 512);
    auto player = std::make_shared<SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(path));
    rig.keygroup->AddOscillator(player);
    rig.Start();

    const auto first = rig.Render({NoteOn(60, 127, 100)}, 512);
    EXPECT_EQ(*std::max_element(first.begin(), first.begin() + 100), 0.0f);
    EXPECT_GT(std::abs(first[100]), 0.0f);
    EXPECT_EQ(rig.CountVoices(), 1);

    // 3000 frames: the voice has ended within the seventh block.
    for (int block = 0; block < 6; ++block)
        rig.Render({}, 512);
    const auto later = rig.Render({}, 512);
    EXPECT_EQ(Peak(later), 0.0f);
    EXPECT_EQ(rig.CountVoices(), 0);
}

TEST_F(SamplePlayerInKeygroup, OneShotSamplesPlayOnAfterNoteOff)
{
    PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = SampleLoop(SampleLoop::oneShotType, 0, 100);
    const Path path = WriteWav("dc.wav", 20000, 1, 48000.0f, [](std::uint32_t, std::uint32_t) { return 0.5f; });
    KeygroupInLayer rig(48000.0f, 512);
    auto player = std::make_shared<SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(path));
    player->ApplyPlaybackOptions(options);
    ASSERT_FALSE(player->FollowsNoteOff());
    rig.keygroup->AddOscillator(player);
    rig.Start();

    rig.Render({NoteOn(60, 127)}, 512);
    rig.Render({NoteOff(60)}, 512);
    for (int block = 0; block < 10; ++block)
        rig.Render({}, 512);
    EXPECT_GT(Peak(rig.Render({}, 512)), 0.0f);
    EXPECT_EQ(rig.CountVoices(), 1);
}

TEST_F(SamplePlayerInKeygroup, ReplacingTheSampleStopsTheKeygroupsVoices)
{
    const Path first = WriteWav("first.wav", 48000, 1, 48000.0f, RampValue);
    const Path second = WriteWav("second.wav", 48000, 2, 48000.0f, RampValue);
    KeygroupInLayer rig(48000.0f, 256);
    auto player = std::make_shared<SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(first));
    rig.keygroup->AddOscillator(player);
    rig.Start();
    rig.Render({NoteOn(60, 100), NoteOn(64, 100)}, 256);
    ASSERT_EQ(rig.CountVoices(), 2);

    {
        const ScopedSpinLock hold(player->GetLock());
        ASSERT_TRUE(player->LoadSample(second));
    }
    EXPECT_EQ(rig.CountVoices(), 0);
    rig.Render({}, 256);
    EXPECT_EQ(rig.CountVoices(), 0);

    rig.Render({NoteOn(67, 100)}, 256);
    EXPECT_EQ(rig.CountVoices(), 1);
}

} // namespace
} // namespace qel
