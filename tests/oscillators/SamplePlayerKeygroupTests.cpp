// The sample player inside a keygroup of a layer: notes start its voices, the voice ends at the
// sample's stop, one-shot samples ignore note-off, replacing the sample stops the voices, and a
// voice in long calls through an insert ends where calls of one sub-block would have ended it.

#include "SamplePlayerTestSupport.h"

#include "tests/synth/KeygroupTestSupport.h"
#include "tests/synth/SmoothingInsert.h"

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
    // A constant 0.5 is non-zero in every frame, so silence in the output can't come from the
    // sample itself.
    const Path path = WriteWav("dc.wav", 3000, 1, 48000.0f, [](std::uint32_t, std::uint32_t) { return 0.5f; });
    KeygroupInLayer rig(48000.0f, 512);
    auto player = std::make_shared<SamplePlayer>();
    ASSERT_TRUE(player->LoadSample(path));
    rig.keygroup->AddOscillator(player);
    rig.Start();

    const auto first = rig.Render({NoteOn(60, 127, 100)}, 512);
    EXPECT_EQ(*std::max_element(first.begin(), first.begin() + 100), 0.0f);
    // The note sounds in the very frame of its offset, without a silent first frame.
    EXPECT_GT(std::abs(first[100]), 0.0f);
    EXPECT_EQ(rig.CountVoices(), 1);

    // 3000 frames: the voice has ended within the seventh block.
    for (int block = 0; block < 6; ++block)
        rig.Render({}, 512);
    // The note begins at frame 100 and its 3000 frames end at 3100, inside the seventh block (3072
    // to 3583). This is the eighth block, so it must be silent throughout.
    const auto later = rig.Render({}, 512);
    EXPECT_EQ(Peak(later), 0.0f);
    EXPECT_EQ(rig.CountVoices(), 0);
}

TEST_F(SamplePlayerInKeygroup, OneShotSamplesPlayOnAfterNoteOff)
{
    // Whatever the loop's points: importers give a one-shot 0..0.
    for (const std::uint32_t loopEnd : {100u, 0u})
    {
        PlaybackOptions options;
        options.loopEnabled = true;
        options.loop = SampleLoop(SampleLoop::oneShotType, 0, loopEnd);
        // 20000 frames outlast the 13 rendered blocks of 512 (6656 frames), so a voice that is
        // gone at the end was stopped by the note-off and did not run out.
        const Path path = WriteWav("dc.wav", 20000, 1, 48000.0f, [](std::uint32_t, std::uint32_t) { return 0.5f; });
        KeygroupInLayer rig(48000.0f, 512);
        auto player = std::make_shared<SamplePlayer>();
        ASSERT_TRUE(player->LoadSample(path));
        player->ApplyPlaybackOptions(options);
        EXPECT_FALSE(player->FollowsNoteOff()) << "loop end " << loopEnd;
        rig.keygroup->AddOscillator(player);
        rig.Start();

        rig.Render({NoteOn(60, 127)}, 512);
        rig.Render({NoteOff(60)}, 512);
        for (int block = 0; block < 10; ++block)
            rig.Render({}, 512);
        EXPECT_GT(Peak(rig.Render({}, 512)), 0.0f) << "loop end " << loopEnd;
        EXPECT_EQ(rig.CountVoices(), 1) << "loop end " << loopEnd;
    }
}

TEST_F(SamplePlayerInKeygroup, ReplacingTheSampleStopsTheKeygroupsVoices)
{
    // One second each, against a few blocks of 256 frames: the voices can't end by themselves,
    // only through the replacement.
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
        // Loading happens under the player's lock, and the lock is released before the next
        // Render. The voices have to be gone at once, not just after the next block.
        const ScopedSpinLock hold(player->GetLock());
        ASSERT_TRUE(player->LoadSample(second));
    }
    EXPECT_EQ(rig.CountVoices(), 0);
    rig.Render({}, 256);
    EXPECT_EQ(rig.CountVoices(), 0);

    rig.Render({NoteOn(67, 100)}, 256);
    EXPECT_EQ(rig.CountVoices(), 1);
}

TEST_F(SamplePlayerInKeygroup, AVoiceInLongCallsThroughAnInsertEndsWhereSubBlockCallsWouldEndIt)
{
    struct Case
    {
        std::uint32_t sampleFrames;
        int key; // 60 plays at the file's rate; others read fractional positions
        std::uint32_t offset;
    };
    // Sample ends inside a sub-block, on a sub-block's last and first frame, on a block's last.
    const Case cases[] = { { 3000, 60, 100 }, { 2924, 60, 100 }, { 2925, 60, 100 }, { 3484, 60, 100 },
                           { 3000, 67, 7 },   { 3000, 55, 0 },   { 40, 60, 3 } };
    // Offset plus length is where the voice ends at key 60: 100 + 3484 = 3584, which is 7 times
    // 512, so the last frame closes a block; 3 + 40 = 43 lies in the note's own first block. Key
    // 67 reads about 1.5 frames per output frame and ends near 2009, key 55 about 0.75 and ends
    // near 4005, so ten blocks suffice for every case.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleFrames << " frames, key " << c.key);
        const Path path = WriteWav("ramp.wav", c.sampleFrames, 2, 48000.0f, RampValue);
        std::vector<float> renders[2];
        int insertCalls[2] {};
        for (const bool anySplit : { false, true })
        {
            KeygroupInLayer rig(48000.0f, 512);
            auto player = std::make_shared<SamplePlayer>();
            ASSERT_TRUE(player->LoadSample(path));
            rig.keygroup->AddOscillator(player);
            // False keeps the insert to sub-block calls, true lets calls be longer; the flag also
            // indexes renders and insertCalls, with 0 as the reference.
            auto insert = std::make_shared<test::SmoothingInsert>(anySplit);
            rig.keygroup->AddInsert(insert);
            rig.Start();
            for (int block = 0; block < 10; ++block)
            {
                const auto out = rig.Render(block == 0 ? std::vector<RenderEvent> { NoteOn(c.key, 127, c.offset) }
                                                       : std::vector<RenderEvent> {},
                                            512);
                renders[anySplit].insert(renders[anySplit].end(), out.begin(), out.end());
            }
            EXPECT_EQ(rig.CountVoices(), 0);
            insertCalls[anySplit] = insert->calls;
        }
        // Exact equality, with no tolerance: the size of the calls must not change a single frame.
        for (std::size_t k = 0; k < renders[0].size(); ++k)
            ASSERT_EQ(renders[1][k], renders[0][k]) << "frame " << k;
        // The 40-frame case is left out because its voice ends in the first block and leaves few
        // calls to save.
        if (c.sampleFrames > 2000)
        {
            EXPECT_LT(insertCalls[1], insertCalls[0] / 4) << "long calls";
        }
    }
}

} // namespace
} // namespace qel
