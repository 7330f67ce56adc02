/*
 * Checks the resampler and, separately, the stage that turns a voice's ring into output. Each
 * resampler test designs a filter over 1,024 phases before it reads, then compares the result with
 * a fitted tone, the same input stored rotated, the scalar routine or a direct sum over the
 * phases. The output tests write known values straight into a voice's ring and render from it, so
 * that copying and the closing fade are checked without any stretching.
 */
#include "dsp/stretch/OmegaEngine.h"
#include "dsp/stretch/StretchResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

using namespace qel::vARuzur;

TEST(StretchResampler, DesignGivesOddPrototypeAndUnitPhases)
{
    Resampler resampler(1024);
    resampler.Design(4.0f);
    // A half width of 4 input frames at 1,024 phases spans 2 x 4 x 1024 + 1 = 8193 points. Taking
    // each 1,024th point, starting with the first, gives phase 0 its 9 taps.
    EXPECT_EQ(resampler.GetPrototypeLength(), 8193);
    EXPECT_EQ(resampler.GetPhaseZeroTapCount(), 9);
    for (int p = 0; p <= 1024; ++p)
    {
        const auto& taps = resampler.GetPhase(p);
        // Taps that add up to 1 give each phase the same gain for a constant input; otherwise the
        // level would ripple as the read position moves through the phases.
        EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-3) << "phase " << p;
    }
    // Phase L is phase 0 one input frame later.
    EXPECT_EQ(resampler.GetPhaseOffset(1024), resampler.GetPhaseOffset(0) - 1);
}

// Reading at step 1.5 turns 1,000 Hz into 1,500 Hz. The read runs from 1000.25 to about 7143, and
// with 22 frames of filter on either side it stays well inside the 16,384 input frames, so
// wrapping plays no part.
TEST(StretchResampler, SineReadAtOneAndAHalfKeepsOnlyTheShiftedTone)
{
    Resampler resampler(1024);
    resampler.Design(22.0f);
    const double rate = 48000.0;
    const int E = 16384;
    std::vector<float> input(static_cast<std::size_t>(E));
    for (int i = 0; i < E; ++i)
        input[std::size_t(i)] = float(std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    const float* in[] = { input.data() };
    const int n = 4096;
    std::vector<float> output(static_cast<std::size_t>(n));
    float* out[] = { output.data() };
    resampler.Process(in, 1, E, out, 0, n, 1000.25, 1.5);

    // Least-squares fit of the expected 1.5 kHz tone; whatever is left is distortion or images.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int k = 0; k < n; ++k)
    {
        const double w = 2.0 * std::numbers::pi * 1500.0 * k / rate;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += output[std::size_t(k)] * c;
        xs += output[std::size_t(k)] * s;
    }
    // Solves the two normal equations for the cosine and sine weights, so the unknown phase of the
    // output does not matter. The 4,096 frames hold 128 whole cycles of 32 frames, which makes cs
    // nearly 0 and det about 2048 squared, far from zero.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double signal = 0, residual = 0;
    for (int k = 0; k < n; ++k)
    {
        const double w = 2.0 * std::numbers::pi * 1500.0 * k / rate;
        const double fit = a * std::cos(w) + b * std::sin(w);
        signal += fit * fit;
        residual += (output[std::size_t(k)] - fit) * (output[std::size_t(k)] - fit);
    }
    EXPECT_NEAR(std::hypot(a, b), 1.0, 1e-3);
    EXPECT_LT(10.0 * std::log10(residual / signal), -70.0);
}

TEST(StretchResampler, SpanAcrossTheSeamEqualsTheUnwrappedRead)
{
    Resampler resampler(1024);
    resampler.Design(4.0f);
    const int E = 257;
    std::vector<float> straight(static_cast<std::size_t>(E)), rotated(static_cast<std::size_t>(E));
    for (int i = 0; i < E; ++i)
        straight[std::size_t(i)] = float(std::sin(0.37 * i) + 0.1 * std::cos(1.9 * i));
    const int shift = 100;
    // Frame i of the rotated copy is frame i + 100 of the straight one, so reading it 100 frames
    // earlier must give the same output. From 101.5 the rotated read starts at 1.5, where a half
    // width of 4 reaches back past frame 0 to the end of the buffer.
    for (int i = 0; i < E; ++i)
        rotated[std::size_t(i)] = straight[std::size_t((i + shift) % E)];
    const float* a[] = { straight.data() };
    const float* b[] = { rotated.data() };
    struct Case
    {
        double position, step;
    };
    for (const Case c : { Case { 120.3, 0.7 }, Case { 150.9996, 1.3 }, Case { 101.5, 2.0 } })
    {
        std::vector<float> x(40), y(40);
        float* ox[] = { x.data() };
        float* oy[] = { y.data() };
        resampler.Process(a, 1, E, ox, 0, 40, c.position, c.step); // wholly inside the input
        resampler.Process(b, 1, E, oy, 0, 40, c.position - shift, c.step); // across the seam
        EXPECT_EQ(x, y) << "position " << c.position;
    }
}

TEST(StretchResampler, VectorReadsAgreeWithTheScalarTwin)
{
    // Odd lengths, unaligned inputs and outputs, one to three channels, reads inside the input,
    // across its seam and more than once around it; the fused multiply-adds of the wider clone round each
    // tap once instead of twice, well inside 1e-6 for inputs within +-1.
    struct Case
    {
        float halfWidth;
        int channels, E, n, offset;
        double position, step;
    };
    // With 333 input frames, 250 reads at step 3.99 cover about 1,000 frames, three times round
    // the buffer; the case starting at 1030.5 of 1037 reaches the seam after 13 output frames.
    const Case cases[] = {
        { 4.0f, 2, 1037, 257, 3, 10.25, 1.0 / 3.0 },
        { 4.0f, 2, 1037, 255, 1, 900.7, 1.7 },
        { 4.0f, 1, 1037, 131, 5, 1030.5, 0.5 },
        { 4.0f, 3, 501, 199, 2, 0.0, 2.3 },
        { 4.0f, 2, 333, 250, 0, 1.999, 3.99 },
        { 22.0f, 2, 1501, 301, 1, 1400.1, 1.25 },
        { 22.0f, 1, 1501, 97, 7, 3.3, 0.77 },
        { 13.0f, 2, 777, 211, 3, 512.6, 1.1 },
    };
    for (const Case& c : cases)
    {
        Resampler resampler(1024);
        resampler.Design(c.halfWidth);
        std::vector<std::vector<float>> input(std::size_t(c.channels), std::vector<float>(std::size_t(c.E + 1)));
        std::vector<const float*> in;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            auto& x = input[std::size_t(ch)];
            for (int i = 0; i <= c.E; ++i)
                x[std::size_t(i)] = float(0.6 * std::sin(0.21 * i + ch) + 0.35 * std::cos(2.7 * i * (ch + 1)));
            // Starting one float into the buffer moves the data off the allocation's own
            // alignment. The same is done for the outputs, where that first float also keeps its 9
            // as a guard.
            in.push_back(x.data() + 1);
        }
        const std::size_t size = std::size_t(c.offset + c.n + 1);
        std::vector<std::vector<float>> vector(std::size_t(c.channels), std::vector<float>(size, 9.0f));
        auto scalar = vector;
        std::vector<float*> ov, os;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            ov.push_back(vector[std::size_t(ch)].data() + 1);
            os.push_back(scalar[std::size_t(ch)].data() + 1);
        }
        const double end = resampler.Process(in.data(), c.channels, c.E, ov.data(), c.offset, c.n, c.position, c.step);
        EXPECT_EQ(end,
            resampler.ProcessScalar(in.data(), c.channels, c.E, os.data(), c.offset, c.n, c.position, c.step));
        for (int ch = 0; ch < c.channels; ++ch)
            for (std::size_t k = 0; k < size; ++k)
            {
                const float v = vector[std::size_t(ch)][k], s = scalar[std::size_t(ch)][k];
                ASSERT_NEAR(v, s, 1e-6)
                    << "W " << c.halfWidth << ", step " << c.step << ", channel " << ch << ", frame " << k;
                if (k < std::size_t(c.offset) + 1 || k >= std::size_t(c.offset + c.n) + 1)
                {
                    ASSERT_EQ(v, 9.0f) << "written outside the frames asked for, frame " << k;
                }
            }
    }
}

TEST(StretchResampler, ReadsEqualADirectSumOverThePhases)
{
    // The table the reads use is the designed phases less their negligible end taps; a read
    // must equal the nearest phase summed over its input frames in double precision.
    for (float halfWidth : { 4.0f, 4.5f, 22.0f })
    {
        Resampler resampler(1024);
        resampler.Design(halfWidth);
        const int E = 2000, n = 300;
        std::vector<float> input(static_cast<std::size_t>(E));
        for (int i = 0; i < E; ++i)
            input[std::size_t(i)] = float(0.7 * std::sin(0.13 * i) + 0.25 * std::cos(1.7 * i));
        const float* in[] = { input.data() };
        std::vector<float> output(static_cast<std::size_t>(n));
        float* out[] = { output.data() };
        // Every frame on phase 0, every frame on phase L (one frame on), and all phases.
        for (const auto& [start, step] :
            { std::pair { 100.0, 2.0 }, std::pair { 100.9997, 1.0 }, std::pair { 100.37, 1.0 / 0.77 } })
        {
            // From 100.9997 the fraction gives 1023.7 and so phase 1024 each time. The farthest
            // read, 100 + 299 x 2 = 698, leaves room for 22 frames of filter, so the sum below
            // needs no wrapping.
            resampler.Process(in, 1, E, out, 0, n, start, step);
            for (int k = 0; k < n; ++k)
            {
                const double position = start + k * step;
                const double whole = std::floor(position);
                const int p = int(std::lround((position - whole) * 1024.0));
                const auto& taps = resampler.GetPhase(p);
                double expected = 0.0;
                for (std::size_t t = 0; t < taps.size(); ++t)
                    expected += double(taps[t]) * input[std::size_t(int(whole) - resampler.GetPhaseOffset(p) + int(t))];
                ASSERT_NEAR(output[std::size_t(k)], expected, 2e-6)
                    << "W " << halfWidth << ", step " << step << ", frame " << k;
            }
        }
    }
}

namespace
{

/** A voice over a ring of ones whose reported position follows the read position one to one. */
struct StretchFadeFixture
{
    OmegaEngineImpl engine { 256, 48000.0f, 0.0f };
    std::vector<float> source = std::vector<float>(4096, 1.0f);
    // Declared after the source because it takes its data pointer, which the description then
    // passes on; the fixture has to stay where it was built.
    const float* planar[1] = { source.data() };
    SampleInfo info;
    std::unique_ptr<StretchVoice> voice;

    StretchFadeFixture()
    {
        info.description = { 1, 4096, 48000.0f, nullptr, nullptr, planar };
        engine.CreateVoice(voice, &info, 48000.0f);
        for (auto& v : voice->ring)
            std::fill(v.begin(), v.end(), 1.0f);
    }
};

} // namespace

TEST(StretchOutput, StepOneCopiesTheRingExactlyAcrossItsEnd)
{
    StretchFadeFixture f;
    auto& ring = f.voice->ring[0];
    // Multiples of 0.25 are exact in a float and differ from frame to frame, so a misplaced frame
    // cannot pass. The 20 frames come from the last 5 of the ring and then its first 15.
    for (std::size_t i = 0; i < ring.size(); ++i)
        ring[i] = float(i) * 0.25f;
    const int E = f.voice->ringLength;
    f.voice->readPosition = E - 5;
    f.voice->end = 4096;
    f.voice->loopStart = 0;
    std::vector<float> out(20);
    float* o[] = { out.data() };
    RenderStretchOutput(f.engine, f.info, *f.voice, 20, o, 0);
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(out[std::size_t(k)], ring[std::size_t((E - 5 + k) % E)]) << k;
}

TEST(StretchOutput, EndInTheNextSliceStillEndsWithTheHalfCosine)
{
    const int n = 64;
    // The fade covers the 32 frames before the end, so it starts at frame 32 + q. For q = 1 that
    // is frame 33, in the first slice, which must begin fading although the end lies in the next
    // one; for q = 32 it is the slice boundary.
    for (int q : { 1, 10, 31, 32, 33, 63, 64 })
    {
        StretchFadeFixture f;
        f.voice->nextSource = 1000; // reported position = 1000 + read position
        f.voice->position = 1000;
        f.voice->end = std::uint32_t(1000 + n + q);
        f.voice->loopStart = f.voice->end; // not looping
        std::vector<float> out(std::size_t(2 * n));
        float* o[] = { out.data() };
        RenderStretchOutput(f.engine, f.info, *f.voice, n, o, 0);
        float* o2[] = { out.data() + n };
        RenderStretchOutput(f.engine, f.info, *f.voice, n, o2, 0);
        const int endFrame = n + q;
        for (int k = 0; k < 2 * n; ++k)
        {
            const int left = endFrame - k;
            // With 32 frames left the value is still 1, with 16 it is 0.5, and with 1 it is about
            // 0.002.
            const double expected = left > 32 ? 1.0 : left <= 0 ? 0.0 : 0.5 + 0.5 * std::cos((32 - left) * std::numbers::pi / 32);
            ASSERT_NEAR(out[std::size_t(k)], expected, 1e-6) << "end " << q << " into the next slice, frame " << k;
        }
    }
}
