/*
 * Checks IRConvolver against a direct convolution in double precision, then its handling of
 * resampled, refused and missing impulses, of copies and of WAV files. Tests that convolve call
 * Prepare for the channel count and rate, then give an impulse, and send signals through in place.
 * Several read the held impulse back by sending a single 1 followed by zeros. The noise comes from
 * fixed seeds, so a failure repeats on the next run.
 */
#include "effects/support/IRConvolver.h"

#include "dsp/ResampleSignal.h"
#include "effects/delay-reverb/ImpulseWavFile.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleRef.h"
#include "vfs/VFSHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

namespace qel::ir_convolver_tests
{

namespace
{
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

/** The impulse as the convolver must use it: resampled, then unit energy (double reference). */
std::vector<double> NormalisedReference(const std::vector<float>& h, std::uint32_t from, std::uint32_t to)
{
    std::vector<float> r;
    ResampleSignal(from, to, static_cast<std::uint32_t>(h.size()), h.data(), r);
    // Summed in double so that the reference adds almost no rounding of its own. The samples 3 and
    // 4 give e = 25 and the output 0.6 and 0.8. The impulse must not be silent, since e = 0 would
    // turn the result into NaN.
    double e = 0.0;
    for (const float v : r)
        e += static_cast<double>(v) * v;
    std::vector<double> out(r.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        out[i] = r[i] / std::sqrt(e);
    return out;
}

/** Runs mono input through one channel in uneven blocks. */
std::vector<float> Convolve(IRConvolver& convolver, const std::vector<float>& input)
{
    std::vector<float> buffer = input;
    // One round covers 897 frames with edges at 1, 8, 72, 372, 385 and 897, so blocks rarely end
    // on a partition edge of the engine.
    const std::uint32_t blocks[] = {1, 7, 64, 300, 13, 512};
    std::size_t p = 0;
    for (std::size_t k = 0; p < buffer.size(); ++k)
    {
        // The last block takes what is left: with 601 frames the first five blocks use 385, and
        // the sixth gets 216 instead of 512.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[k % 6], buffer.size() - p));
        // Input and output are the same pointers, so every test here also relies on Process
        // working in place.
        float* ch[] = {buffer.data() + p};
        convolver.Process(ch, ch, n);
        p += n;
    }
    return buffer;
}

// LoadImpulse reads through the sample hooks and the mounted file system, so both are set up
// before a path is handed out. An existing folder is accepted.
std::filesystem::path TestFolder()
{
    InstallSampleReaderHooks();
    VFSHolder::GetInstance().MountNativeRoot();
    const auto folder = std::filesystem::temp_directory_path() / "ir_convolver_test";
    std::filesystem::create_directories(folder);
    return folder;
}
} // namespace

TEST(IRConvolver, OutputIsTheDirectConvolutionWithTheNormalisedImpulse)
{
    // Lengths inside the direct head, the 256-sample partitions and the 8,192-sample tail.
    for (const std::uint32_t frames : {1u, 64u, 300u, 10000u})
    {
        SCOPED_TRACE(frames);
        const auto h = Noise(frames, frames);
        IRConvolver convolver;
        convolver.Prepare(1, 44100.0f);
        ASSERT_TRUE(convolver.SetImpulse(h.data(), frames, 44100.0f));
        const auto reference = NormalisedReference(h, 44100, 44100);
        // The input is 600 frames longer than the impulse, so the later outputs use every
        // coefficient.
        const auto x = Noise(frames + 600, 99);
        const auto y = Convolve(convolver, x);
        double worst = 0.0;
        for (std::size_t n = 0; n < y.size(); ++n)
        {
            // Input before frame 0 counts as zero, hence k <= n: for n = 2 the sum is r0*x2 +
            // r1*x1 + r2*x0. Comparing with y[n] at the same index also means that the engine may
            // add no delay.
            double s = 0.0;
            for (std::size_t k = 0; k < reference.size() && k <= n; ++k)
                s += reference[k] * x[n - k];
            worst = std::max(worst, std::abs(s - y[n]));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(IRConvolver, ResampledImpulseHasUnitEnergyAndTheTargetLength)
{
    const auto h = Noise(4410, 3);
    IRConvolver convolver;
    convolver.Prepare(1, 48000.0f);
    ASSERT_TRUE(convolver.SetImpulse(h.data(), 4410, 44100.0f));
    // The engine's response to a unit impulse is the impulse it holds.
    std::vector<float> x(6000, 0.0f);
    x[0] = 1.0f;
    const auto y = Convolve(convolver, x);
    double energy = 0.0;
    for (const float v : y)
        energy += static_cast<double>(v) * v;
    EXPECT_NEAR(energy, 1.0, 1e-4);
    // Finds the last frame that is not practically zero. The index counts from 0, so last + 1 is
    // the length, expected near 4410 * 48000 / 44100 = 4800 with 30 frames of slack.
    std::size_t last = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::abs(y[i]) > 1e-6f)
            last = i;
    EXPECT_NEAR(static_cast<double>(last + 1), 4410.0 * 48000.0 / 44100.0, 30.0);
}

TEST(IRConvolver, RefusedImpulsesKeepTheCurrentEngine)
{
    const std::vector<float> silent(256, 0.0f);
    const std::vector<float> one{1.0f, 0.5f};
    {
        IRConvolver unprepared; // rate 0: no conversion is possible
        EXPECT_FALSE(unprepared.SetImpulse(one.data(), 2, 44100.0f));
        EXPECT_FALSE(unprepared.HasImpulse());
    }
    IRConvolver convolver;
    convolver.Prepare(2, 44100.0f);
    ASSERT_TRUE(convolver.SetImpulse(one.data(), 2, 44100.0f));
    // Comparing the address, not the sound, also catches an engine that was needlessly rebuilt
    // with equal contents.
    const ConvolutionEngine* kept = convolver.GetEngine();
    struct Case
    {
        const char* what;
        const float* samples;
        std::uint32_t frames;
        float rate;
    };
    // Each case fails for one reason: no energy to scale to one, no data, or no rate to convert
    // from.
    const Case cases[] = {{"zero energy", silent.data(), 256, 44100.0f},
                          {"no samples", nullptr, 0, 44100.0f},
                          {"source rate 0", one.data(), 2, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(convolver.SetImpulse(c.samples, c.frames, c.rate));
        EXPECT_EQ(convolver.GetEngine(), kept);
    }
}

TEST(IRConvolver, WithoutImpulseTheBuffersStayAndCopiesNeverShareAnEngine)
{
    IRConvolver convolver;
    convolver.Prepare(2, 48000.0f);
    std::array<float, 8> l{1, 2, 3, 4, 5, 6, 7, 8}, r = l;
    float* ch[] = {l.data(), r.data()};
    // With no impulse set, Process and Reset must both accept the call and leave the samples as
    // they are.
    convolver.Process(ch, ch, 8);
    convolver.Reset();
    EXPECT_EQ(l[3], 4.0f);
    EXPECT_EQ(r[7], 8.0f);

    const std::vector<float> h{1.0f, 0.25f, -0.5f};
    ASSERT_TRUE(convolver.SetImpulse(h.data(), 3, 48000.0f));
    convolver.Process(ch, ch, 8);
    EXPECT_EQ(l, r); // identical inputs, the same impulse on both channels
    // A copy takes over the channel count and rate but not the impulse, so it needs its own
    // SetImpulse before it convolves.
    IRConvolver copy = convolver;
    EXPECT_FALSE(copy.HasImpulse());
    EXPECT_EQ(copy.GetChannelCount(), 2u);
    EXPECT_EQ(copy.GetTargetRate(), 48000.0f);
    IRConvolver assigned;
    assigned = convolver;
    EXPECT_FALSE(assigned.HasImpulse());
}

TEST(IRConvolver, StereoFileGivesItsFirstChannelAndReleasesTheSample)
{
    const auto folder = TestFolder();
    const auto file = folder / "Stereo.wav";
    std::vector<std::vector<float>> channels{Noise(3000, 5), Noise(3000, 6)};
    for (auto& ch : channels)
        for (float& v : ch)
            v *= 0.5f;
    // The direct convolver below is fed the returned frames, not `channels`, so a change made
    // while storing cannot count as a loading error.
    const auto stored = WriteImpulseWav(file.string(), channels, 48000);
    ASSERT_EQ(stored.size(), 2u);
    // Counted before loading: an equal count afterwards shows that LoadImpulse leaves no sample
    // registered once it returns.
    const std::size_t before = SampleRef::GetRegisteredCount();

    IRConvolver fromFile;
    fromFile.Prepare(1, 48000.0f);
    ASSERT_TRUE(fromFile.LoadImpulse(Path(String(file.string().c_str()))));
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
    IRConvolver direct;
    direct.Prepare(1, 48000.0f);
    // The two channels come from different seeds, so a mix or the second channel would not match
    // stored[0].
    ASSERT_TRUE(direct.SetImpulse(stored[0].data(), 3000, 48000.0f));
    std::vector<float> x(4000, 0.0f);
    x[0] = 1.0f;
    const auto a = Convolve(fromFile, x);
    const auto b = Convolve(direct, x);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6f) << i;

    // A missing file keeps the engine and is released too.
    EXPECT_FALSE(fromFile.LoadImpulse(Path(String((folder / "Missing.wav").string().c_str()))));
    EXPECT_TRUE(fromFile.HasImpulse());
    EXPECT_EQ(SampleRef::GetRegisteredCount(), before);
}

} // namespace qel::ir_convolver_tests
