// The band-limited drum waveforms: primed, they follow the naive shapes from the first sample; the
// triangle turns over only on a phase sum strictly above one.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/oscillators/synth/DpwWaveforms.h"

namespace
{

constexpr float kDpwRate = 48000.0f;

TEST(DpwWaveforms, PrimedWaveformsFollowTheNaiveShapesAndTheTriangleTurnsOnlyPastOne)
{
    // 100 Hz at 48 kHz: after priming, each output lies within a few increments of the naive
    // waveform one sample back.
    qel::DpwSaw saw(100.0f, 0.3f, kDpwRate);
    saw.Prime();
    float phase = 0.3f;
    for (int i = 0; i < 400; ++i)
    {
        const float naive = 2.0f * phase - 1.0f;
        const float y = saw.NextSample();
        phase = std::fmod(phase + saw.increment, 1.0f);
        if (phase > 0.01f && phase < 0.99f)
        {
            ASSERT_NEAR(y, naive, 0.01f) << i;
        }
    }

    // A phase that lands exactly on 1 wraps without turning the arch over.
    qel::DpwTri tri(kDpwRate / 4.0f, 0.5f, kDpwRate);
    ASSERT_FLOAT_EQ(tri.increment, 0.5f);
    (void)tri.NextSample();
    EXPECT_EQ(tri.sign, 1.0f);
    EXPECT_EQ(tri.phase, 0.0f);
}

} // namespace
