// The two-pole recursion v += g (x - y); y += v; v *= r2 in its look-ahead form, with either
// kernel: the output stays with the recursion computed in double, the fused kernel with the plain
// one, every call split gives the same bits within a kernel, a non-finite input reaches no
// earlier frame, and memories carried through a design change every frame never grow.

#include "dsp/PolePairLowpass.h"
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pole_pair_lowpass_tests
{

using qel::PolePairLowpass;
using Kernel = PolePairLowpass::Kernel;

/** A pole pair at angle w and radius r, g set for unity gain at 0 Hz. */
struct Poles
{
    double w;
    double r;
    [[nodiscard]] float G() const { return static_cast<float>(1.0 - 2.0 * r * std::cos(w) + r * r); }
    [[nodiscard]] float R2() const { return static_cast<float>(r * r); }
};

// The 12 dB filter's range: poles near 1 (20 Hz at 96 kHz, damped and at full resonance), the
// middle, a quarter of the rate and near half of it (full resonance there is about r 0.89).
constexpr double twoPi = 6.283185307179586;
const Poles corners[] = { { twoPi * 20.0 / 96000.0, 1.0 - twoPi * 20.0 / 96000.0 },
                          { twoPi * 20.0 / 96000.0, 1.0 - twoPi * 20.0 / 96000.0 / 26.0 },
                          { twoPi * 2000.0 / 48000.0, 0.95 },
                          { twoPi * 500.0 / 48000.0, 1.0 - twoPi * 500.0 / 48000.0 / 26.0 },
                          { 1.5, 0.942 },
                          { 3.1, 0.9 } };

std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::minstd_rand random(seed);
    std::vector<float> x(n);
    for (float& s : x)
        s = static_cast<float>(random()) / static_cast<float>(std::minstd_rand::max()) * 2.0f - 1.0f;
    return x;
}

/** Two channels through ProcessPair in calls of the given lengths (cycled), each channel one
    float past an aligned start. */
struct Rendered
{
    std::vector<float> left, right;
};

Rendered RenderPair(const PolePairLowpass::Coefficients& k, const std::vector<float>& left,
                    const std::vector<float>& right, const std::vector<std::uint32_t>& calls, Kernel kernel)
{
    std::vector<float> a(left.size() + 1), b(right.size() + 1);
    std::copy(left.begin(), left.end(), a.begin() + 1);
    std::copy(right.begin(), right.end(), b.begin() + 1);
    PolePairLowpass::Channel first, second;
    std::size_t done = 0;
    for (std::size_t c = 0; done < left.size(); ++c)
    {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::size_t>(calls[c % calls.size()], left.size() - done));
        PolePairLowpass::ProcessPair(k, first, second, a.data() + 1 + done, b.data() + 1 + done, count, kernel);
        done += count;
    }
    return { { a.begin() + 1, a.end() }, { b.begin() + 1, b.end() } };
}

std::vector<float> RenderOne(const PolePairLowpass::Coefficients& k, const std::vector<float>& x,
                             const std::vector<std::uint32_t>& calls, Kernel kernel)
{
    std::vector<float> a(x.begin(), x.end());
    PolePairLowpass::Channel channel;
    std::size_t done = 0;
    for (std::size_t c = 0; done < x.size(); ++c)
    {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(calls[c % calls.size()], x.size() - done));
        PolePairLowpass::Process(k, channel, a.data() + done, count, kernel);
        done += count;
    }
    return a;
}

std::vector<Kernel> Kernels()
{
    std::vector<Kernel> kernels { Kernel::plain };
    if (PolePairLowpass::HasFusedKernel())
        kernels.push_back(Kernel::automatic);
    return kernels;
}

const char* Name(Kernel kernel)
{
    return kernel == Kernel::plain ? "plain" : "fused";
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(double(a[i]) - double(b[i])));
    return largest;
}

// Each kernel within 2e-5 of the peak of the double recursion at every corner (the plain
// recursion in float strays about 4e-6), and the fused kernel within that of the plain one, on an
// odd length in calls that split groups.
TEST(PolePairLowpass, EachKernelStaysWithTheRecursionInDouble)
{
    const auto left = Noise(4801, 3);
    const auto right = Noise(4801, 4);
    const std::vector<std::uint32_t> calls { 256, 13, 8, 1, 101, 64 };
    for (const Poles& poles : corners)
    {
        SCOPED_TRACE(testing::Message() << "w " << poles.w << ", r " << poles.r);
        const auto k = PolePairLowpass::Design(poles.G(), poles.R2());
        const auto expected = qel::test::PolePairRecursionInDouble(left, poles.G(), poles.R2());
        double peak = 0.0;
        for (const double y : expected)
            peak = std::max(peak, std::abs(y));
        ASSERT_GT(peak, 0.0);
        const auto plain = RenderPair(k, left, right, calls, Kernel::plain);
        for (const Kernel kernel : Kernels())
        {
            SCOPED_TRACE(Name(kernel));
            const auto out = RenderPair(k, left, right, calls, kernel);
            double error = 0.0;
            for (std::size_t i = 0; i < out.left.size(); ++i)
                error = std::max(error, std::abs(out.left[i] - expected[i]));
            EXPECT_LT(error / peak, 2.0e-5) << "error " << error << " of a peak of " << peak;
            EXPECT_LT(LargestDifference(out.left, plain.left) / peak, 2.0e-5);
            EXPECT_LT(LargestDifference(out.right, plain.right) / peak, 2.0e-5);
        }
    }
}

// Within one kernel: one long call, calls of every length that split groups, pairs whose channels
// stand at different phases (one channel run alone first), and single channels give the same bits.
TEST(PolePairLowpass, EveryCallSplitGivesTheSameBitsWithinAKernel)
{
    const auto left = Noise(1031, 5);
    const auto right = Noise(1031, 6);
    const Poles poles = corners[3];
    const auto k = PolePairLowpass::Design(poles.G(), poles.R2());
    const std::vector<std::vector<std::uint32_t>> splits { { 1 }, { 3 }, { 7, 9 }, { 8 }, { 5, 16, 2, 255 }, { 33 } };
    for (const Kernel kernel : Kernels())
    {
        SCOPED_TRACE(Name(kernel));
        const auto whole = RenderPair(k, left, right, { 1031 }, kernel);
        for (const auto& calls : splits)
        {
            SCOPED_TRACE(testing::Message() << "first call " << calls.front());
            const auto split = RenderPair(k, left, right, calls, kernel);
            EXPECT_EQ(split.left, whole.left);
            EXPECT_EQ(split.right, whole.right);
            EXPECT_EQ(RenderOne(k, left, calls, kernel), whole.left);
        }
        // The right channel three frames ahead of the left before they run as a pair.
        std::vector<float> a = left, b = right;
        PolePairLowpass::Channel first, second;
        PolePairLowpass::Process(k, second, b.data(), 3, kernel);
        PolePairLowpass::ProcessPair(k, first, second, a.data(), b.data() + 3, 500, kernel);
        PolePairLowpass::ProcessPair(k, first, second, a.data() + 500, b.data() + 503, 528, kernel);
        PolePairLowpass::Process(k, first, a.data() + 1028, 3, kernel);
        EXPECT_EQ(a, whole.left);
        EXPECT_EQ(b, whole.right);
    }
}

// A NaN at any frame of a group leaves every earlier frame as it was, with either kernel.
TEST(PolePairLowpass, ANonFiniteInputReachesNoEarlierFrame)
{
    const auto input = Noise(48, 7);
    const Poles poles = corners[2];
    const auto k = PolePairLowpass::Design(poles.G(), poles.R2());
    for (const Kernel kernel : Kernels())
    {
        const auto clean = RenderPair(k, input, input, { 48 }, kernel);
        for (std::size_t at = 16; at < 24; ++at)
        {
            SCOPED_TRACE(testing::Message() << Name(kernel) << ", frame " << at);
            auto hit = input;
            hit[at] = std::numeric_limits<float>::quiet_NaN();
            const auto out = RenderPair(k, hit, input, { 48 }, kernel);
            EXPECT_TRUE(std::isnan(out.left[at]));
            EXPECT_TRUE(std::equal(clean.left.begin(), clean.left.begin() + std::ptrdiff_t(at), out.left.begin()));
            EXPECT_EQ(out.right, clean.right);
            const auto one = RenderOne(k, hit, { 48 }, kernel);
            EXPECT_TRUE(std::equal(clean.left.begin(), clean.left.begin() + std::ptrdiff_t(at), one.begin()));
        }
    }
}

// Memories carried into the next design (DesignCarry) as the state-variable form's states: with
// zero input, a recursion whose design alternates between two corners every frame or every 16
// frames rings down as each does alone; carried as they are (a direct form's memories), 20 of
// these pairs multiply the swing without bound.
TEST(PolePairLowpass, MemoriesCarriedThroughEveryDesignChangeNeverGrow)
{
    for (const Poles& a : corners)
        for (const Poles& b : corners)
            for (const std::uint32_t every : { 1u, 16u })
            {
                SCOPED_TRACE(testing::Message() << "w " << a.w << " and " << b.w << ", every " << every);
                const Poles* designs[2] = { &a, &b };
                const PolePairLowpass::Coefficients k[2] = { PolePairLowpass::Design(a.G(), a.R2()),
                                                             PolePairLowpass::Design(b.G(), b.R2()) };
                const PolePairLowpass::Carry carry[2] = {
                    PolePairLowpass::DesignCarry(a.G(), a.R2(), a.w, b.G(), b.R2(), b.w),
                    PolePairLowpass::DesignCarry(b.G(), b.R2(), b.w, a.G(), a.R2(), a.w)
                };
                // A ringing of each design alone, from one frame of input, as the reference.
                float alone = 0.0f;
                for (const auto* d : designs)
                {
                    auto x = std::vector<float>(4000, 0.0f);
                    x[0] = 1.0f;
                    for (const float y : RenderOne(PolePairLowpass::Design(d->G(), d->R2()), x, { 4000 }, Kernel::plain))
                        alone = std::max(alone, std::abs(y));
                }
                PolePairLowpass::Channel channel;
                channel.StartAt(0);
                float impulse[1] = { 1.0f };
                PolePairLowpass::Process(k[0], channel, impulse, 1, Kernel::plain);
                float peak = std::abs(impulse[0]);
                for (std::uint32_t frame = 1; frame < 4000; ++frame)
                {
                    const std::uint32_t design = (frame / every) % 2;
                    if (frame % every == 0)
                        carry[1 - design].Apply(channel);
                    float silence[1] = { 0.0f };
                    PolePairLowpass::Process(k[design], channel, silence, 1, Kernel::plain);
                    peak = std::max(peak, std::abs(silence[0]));
                }
                EXPECT_LT(peak, 4.0f * alone);
            }
}

} // namespace pole_pair_lowpass_tests
