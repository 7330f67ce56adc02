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
    const std::int64_t loopStart = 1000, loopEnd = 2900;
    std::vector<float> fadeIn(300), fadeOut(300);
    for (std::size_t i = 0; i < fadeIn.size(); ++i)
    {
        fadeIn[i] = float(std::sin(0.5 * std::numbers::pi * (double(i) + 0.5) / 300.0));
        fadeOut[i] = float(std::cos(0.5 * std::numbers::pi * (double(i) + 0.5) / 300.0));
    }
    for (int channels : { 1, 2, 3 })
    {
        std::vector<std::int16_t> int16(std::size_t(frames * channels));
        std::vector<float> interleaved(int16.size());
        std::vector<std::vector<float>> planar(std::size_t(channels), std::vector<float>(std::size_t(frames), 0.0f));
        std::vector<const float*> planarPointers;
        for (int c = 0; c < channels; ++c)
            planarPointers.push_back(planar[std::size_t(c)].data());
        for (int k = 0; k < frames; ++k)
            for (int c = 0; c < channels; ++c)
            {
                const auto value = std::int16_t(std::lround(30000.0 * std::sin(0.013 * k * (c + 1) + c)));
                int16[std::size_t(k * channels + c)] = value;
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
            mixer.Setup(8, layout == 0 ? planarPointers.data() : nullptr, layout == 1 ? interleaved.data() : nullptr,
                layout == 2 ? int16.data() : nullptr, channels, ringPointers.data(), ringLength, loopStart, loopEnd);
            mixer.SetSourceFrames(frames);
            mixer.AddSegment(0, 100, 600, 0, 0, nullptr, 300, 300, fadeOut.data(), 0.9f);
            mixer.AddSegment(300, 2700, 650, 0, 300, fadeIn.data(), 350, 300, fadeOut.data(), 1.1f);
            mixer.AddSegment(610, 1500, 200, 20, 150, fadeIn.data(), 200, 0, nullptr, 0.7f);
            mixer.Render(333);
            mixer.Render(480); // past the ring's end
        }
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_EQ(rings[1][std::size_t(c)], rings[0][std::size_t(c)]) << channels << " channels, channel " << c;
            EXPECT_EQ(rings[2][std::size_t(c)], rings[0][std::size_t(c)]) << channels << " channels, channel " << c;
        }
        double energy = 0.0;
        for (float x : rings[0][0])
            energy += double(x) * x;
        EXPECT_GT(energy, 10.0) << "the segments were mixed";
    }
}
