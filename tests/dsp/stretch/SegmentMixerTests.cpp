/*
 * Checks that a segment mixer's ring comes out bit for bit the same when the source layout changes
 * and when many segments share one mixer. Each run follows the same order: Setup binds the source,
 * the ring and the loop, AddSegment queues faded pieces, and Render mixes them block by block. The
 * mixer writes into rings owned by the test, which then compares them exactly, without a
 * tolerance.
 */
#include "dsp/stretch/SegmentMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

using namespace qel::vARuzur;

TEST(SegmentMixer, EverySourceLayoutMixesTheSameRing)
{
    // One source held three ways: planar floats, interleaved floats and interleaved 16-bit
    // values (the floats are the 16-bit values over 32768, exactly). Overlapping faded
    // segments, one across the loop end and one across the ring's end, must give the same
    // ring bit for bit whatever the layout and the channel count.
    const int frames = 3000, ringLength = 700;
    // The source goes on for 100 frames after the loop end, so a read that failed to wrap would
    // pick up real but different samples.
    const std::int64_t loopStart = 1000, loopEnd = 2900;
    std::vector<float> fadeIn(300), fadeOut(300);
    for (std::size_t i = 0; i < fadeIn.size(); ++i)
    {
        // Quarter sine and cosine taken at half steps: at each index the two squares add up to 1,
        // so a crossfade keeps its power.
        fadeIn[i] = float(std::sin(0.5 * std::numbers::pi * (double(i) + 0.5) / 300.0));
        fadeOut[i] = float(std::cos(0.5 * std::numbers::pi * (double(i) + 0.5) / 300.0));
    }
    for (int channels : { 1, 2, 3 })
    {
        std::vector<std::int16_t> int16(std::size_t(frames * channels));
        std::vector<float> interleaved(int16.size());
        std::vector<std::vector<float>> planar(std::size_t(channels), std::vector<float>(std::size_t(frames), 0.0f));
        std::vector<const float*> planarPointers;
        // The inner vectors are not resized after this, so the pointers stay valid; the samples
        // are filled in below.
        for (int c = 0; c < channels; ++c)
            planarPointers.push_back(planar[std::size_t(c)].data());
        for (int k = 0; k < frames; ++k)
            for (int c = 0; c < channels; ++c)
            {
                // Frequency and phase depend on the channel, so mixed-up channels would show. The
                // peak of 30000 fits in 16 bits.
                const auto value = std::int16_t(std::lround(30000.0 * std::sin(0.013 * k * (c + 1) + c)));
                int16[std::size_t(k * channels + c)] = value;
                // A 16-bit value fits a float's mantissa and 32768 is a power of two, so the
                // division loses nothing.
                interleaved[std::size_t(k * channels + c)] = float(value) / 32768.0f;
                planar[std::size_t(c)][std::size_t(k)] = float(value) / 32768.0f;
            }

        std::vector<std::vector<float>> rings[3];
        for (int layout = 0; layout < 3; ++layout)
        {
            auto& ring = rings[layout];
            ring.assign(std::size_t(channels), std::vector<float>(std::size_t(ringLength)));
            std::vector<float*> ringPointers;
            for (auto& r : ring)
                ringPointers.push_back(r.data());
            SegmentMixer mixer;
            // Exactly one of the three source pointers is set per layout; the others are null.
            mixer.Setup(8, layout == 0 ? planarPointers.data() : nullptr, layout == 1 ? interleaved.data() : nullptr,
                layout == 2 ? int16.data() : nullptr, channels, ringPointers.data(), ringLength, loopStart, loopEnd);
            mixer.SetSourceFrames(frames);
            mixer.AddSegment(0, 100, 600, 0, 0, nullptr, 300, 300, fadeOut.data(), 0.9f);
            mixer.AddSegment(300, 2700, 650, 0, 300, fadeIn.data(), 350, 300, fadeOut.data(), 1.1f);
            mixer.AddSegment(610, 1500, 200, 20, 150, fadeIn.data(), 200, 0, nullptr, 0.7f);
            // The two blocks make 813 samples, 113 more than the ring holds, so the second one
            // wraps.
            mixer.Render(333);
            mixer.Render(480); // past the ring's end
        }
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_EQ(rings[1][std::size_t(c)], rings[0][std::size_t(c)]) << channels << " channels, channel " << c;
            EXPECT_EQ(rings[2][std::size_t(c)], rings[0][std::size_t(c)]) << channels << " channels, channel " << c;
        }
        // Three silent rings would also be equal, so this makes sure that something was mixed.
        double energy = 0.0;
        for (float x : rings[0][0])
            energy += double(x) * x;
        EXPECT_GT(energy, 10.0) << "the segments were mixed";
    }
}

TEST(SegmentMixer, ManySegmentsSumAsEachMixedAlone)
{
    // More slots than one word of the active set holds: every segment sounds, in slot order,
    // as if mixed alone into a ring of its own and the rings added up.
    const int frames = 5000, ringLength = 4096, poolSize = 150, segmentCount = 140;
    std::vector<float> source(frames), fade(64);
    for (int k = 0; k < frames; ++k)
        source[std::size_t(k)] = float(std::sin(0.031 * k));
    for (std::size_t i = 0; i < fade.size(); ++i)
        fade[i] = float(i + 1) / 64.0f;
    const float* planar[] = { source.data() };
    const auto add = [&](SegmentMixer& mixer, int i)
    {
        // The last segment (i = 139) starts at 973 and is 128 long, so it ends at 1101. Its source
        // frames end at 1935, well before the loop end at 5000.
        mixer.AddSegment(7 * i, 13 * i, 100 + i % 37, 0, 32, fade.data(), 60, 32, fade.data(), 0.5f + 0.01f * float(i));
    };
    const auto render = [](SegmentMixer& mixer)
    {
        // Uneven blocks make segments start and end inside them. They add up to 1189 samples, past
        // the end of the last segment, so the active count has to drop to 0, and short of the
        // ring's 4096, so nothing wraps.
        for (int block : { 100, 333, 256, 500 })
            mixer.Render(block);
    };

    std::vector<float> together(ringLength);
    float* ringTogether[] = { together.data() };
    SegmentMixer all;
    all.Setup(poolSize, planar, nullptr, nullptr, 1, ringTogether, ringLength, 0, frames);
    for (int i = 0; i < segmentCount; ++i)
        add(all, i);
    EXPECT_EQ(all.GetActiveCount(), segmentCount);
    render(all);
    EXPECT_EQ(all.GetActiveCount(), 0);

    // One buffer serves all the single mixers in turn, so the sum holds only if nothing of the
    // previous segment remains in it.
    std::vector<float> expected(ringLength, 0.0f), alone(ringLength);
    float* ringAlone[] = { alone.data() };
    for (int i = 0; i < segmentCount; ++i)
    {
        SegmentMixer one;
        one.Setup(poolSize, planar, nullptr, nullptr, 1, ringAlone, ringLength, 0, frames);
        add(one, i);
        render(one);
        // Float addition depends on its order. Adding the rings by ascending segment repeats the
        // slot order of the shared mixer, which the exact comparison below relies on.
        for (int k = 0; k < ringLength; ++k)
            expected[std::size_t(k)] += alone[std::size_t(k)];
    }
    EXPECT_EQ(together, expected);
}
