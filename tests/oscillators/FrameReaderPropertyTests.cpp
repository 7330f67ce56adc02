/*
 * Checks the frame readers by running generated and hand-picked cases through them and through a
 * slow scalar model that serves as the truth. For each case the window of frames it may touch is
 * worked out first, then random data is made for just that window, and then model and reader both
 * run on it. Outputs and end positions must match exactly, with no tolerance. A separate test
 * leaves the model out and compares the vector and scalar variants of the low-level kernels with
 * each other. Random choices come from generators seeded from one base seed, so a reported seed is
 * enough to repeat a failure.
 */
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/FrameReaderKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Randomised comparison of the readers (vector kernels where the processor has them) with a plain
// per-frame reading of the same rules. Sources hold exactly the frames the mode may read, so the
// address sanitizer catches any read outside them; outputs hold exactly count values.

namespace qel
{
namespace
{

// Lies outside the -1 to 1 range of the generated data, so a slot the reader left alone, or wrote
// when it should not have, shows up as a difference. Model and reader outputs both start out
// filled with it.
constexpr float sentinel = -1234.5f;

// To repeat a failure of the random case test, set the variable to the reported seed: that case
// then runs as iteration 0. For the kernel test, subtract 1000000 from the reported seed first.
// Text that does not start with a number gives seed 0.
std::uint32_t BaseSeed()
{
    if (const char* text = std::getenv("QEL_FRAME_READER_SEED"))
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    return 20261217u;
}

enum class Layout
{
    interleaved,
    planar
};

enum class Entry
{
    dispatcher,
    named // the per-mode readers (interleaved only)
};

// The defaults matter: RunningSumEdges sets only some fields and relies on getting interleaved
// data and the dispatcher for the rest.
struct Case
{
    std::uint32_t seed = 0;
    bool int16 = false;
    Layout layout = Layout::interleaved;
    Entry entry = Entry::dispatcher;
    std::uint32_t channels = 1;
    std::uint32_t count = 1;
    std::int32_t mode = 0;
    double start = 0.0;
    double rate = 1.0;

    [[nodiscard]] std::string Describe() const
    {
        std::ostringstream s;
        // 17 significant digits are enough to read a double back exactly, so a printed start and
        // rate reproduce the same running sum.
        s.precision(17);
        s << "seed " << seed << (int16 ? " int16" : " float")
          << (layout == Layout::interleaved ? " interleaved" : " planar")
          << (entry == Entry::dispatcher ? " dispatcher" : " named") << " channels " << channels << " count " << count
          << " mode " << mode << " start " << start << " rate " << rate;
        return s.str();
    }
};

// The mode plays no part here: through the dispatcher, a whole start at rate 1 is a plain copy
// even for mode 3 or -1. The named readers are modelled without this shortcut.
[[nodiscard]] bool Copies(const Case& c)
{
    return c.entry == Entry::dispatcher && c.rate == 1.0 && c.start == std::floor(c.start);
}

// When false, the reader must leave both the outputs and the position as they were.
[[nodiscard]] bool Reads(const Case& c)
{
    return Copies(c) || (c.mode >= 0 && c.mode <= 2);
}

// The frames a case may read: [first, last].
void FrameWindow(const Case& c, std::int64_t& first, std::int64_t& last)
{
    if (Copies(c))
    {
        first = static_cast<std::int64_t>(c.start);
        last = first + c.count - 1;
        return;
    }
    // Walks by repeated addition, just as Reference does. Computing start + k * rate instead could
    // round differently and put a frame on the other side of a whole number, outside the stored
    // window.
    double p = c.start;
    // The extremes make the first frame set both ends. That needs a count of at least 1, which the
    // cases here have.
    first = std::numeric_limits<std::int64_t>::max();
    last = std::numeric_limits<std::int64_t>::min();
    for (std::uint32_t k = 0; k < c.count; ++k, p += c.rate)
    {
        const auto frame = static_cast<std::int64_t>(std::floor(c.mode == 0 ? p + 0.5 : p));
        first = std::min(first, frame);
        last = std::max(last, frame);
    }
    // Nearest and linear read one frame on; four-point one back and two on.
    if (c.mode == 2)
    {
        // Example: start 10.25, rate 0.5 and count 4 give floors 10, 10, 11, 11, so the window
        // becomes 9 to 13.
        first -= 1;
        last += 2;
    }
    else
    {
        // Unsupported modes also land here. Nothing should be read for them, but the window still
        // has to be a valid range for MakeSource.
        last += 1;
    }
}

// Frame values of one case, addressed by absolute frame.
struct Source
{
    // Absolute number of the first stored frame; it is -1 when the window includes the guard
    // frame.
    std::int64_t first = 0;
    std::uint32_t channels = 0;
    std::vector<std::int16_t> int16;
    std::vector<float> floats;
    std::vector<std::vector<std::int16_t>> planes16;
    std::vector<std::vector<float>> planesFloat;

    [[nodiscard]] float Value(std::int64_t frame, std::uint32_t c, bool isInt16) const
    {
        // The frame must not lie before the window, as a negative difference would turn into a
        // huge index. With first 9 and two channels, frame 11 channel 1 is element (11 - 9) * 2 +
        // 1 = 5.
        const auto i = static_cast<std::size_t>((frame - first) * channels + c);
        // Scaling by a power of two is exact for 16-bit values in float, so it adds no rounding
        // that could upset the exact comparison.
        return isInt16 ? static_cast<float>(int16[i]) * (1.0f / 32768.0f) : floats[i];
    }
};

// Fills both sample types and both layouts whatever the case uses. The planes are copies of the
// interleaved data, so Value can serve as the truth for planar reads as well.
Source MakeSource(const Case& c, std::int64_t first, std::int64_t last, std::mt19937& rng)
{
    Source s;
    s.first = first;
    s.channels = c.channels;
    const auto frames = static_cast<std::size_t>(last - first + 1);
    std::uniform_int_distribution<int> int16Values(-32768, 32767);
    std::uniform_real_distribution<float> floatValues(-1.0f, 1.0f);
    s.int16.resize(frames * c.channels);
    s.floats.resize(frames * c.channels);
    for (std::size_t i = 0; i < s.int16.size(); ++i)
    {
        s.int16[i] = static_cast<std::int16_t>(int16Values(rng));
        s.floats[i] = floatValues(rng);
    }
    for (std::uint32_t ch = 0; ch < c.channels; ++ch)
    {
        s.planes16.emplace_back(frames);
        s.planesFloat.emplace_back(frames);
        for (std::size_t f = 0; f < frames; ++f)
        {
            // Splits the interleaved frames by channel. Each plane has exactly as many values as
            // there are frames in the window, which keeps its bounds as tight as those of the
            // interleaved buffer.
            s.planes16.back()[f] = s.int16[f * c.channels + ch];
            s.planesFloat.back()[f] = s.floats[f * c.channels + ch];
        }
    }
    return s;
}

// The rules read frame by frame: copy path, then nearest floor(p + 0.5), linear and four-point
// from floor(p) with the fraction rounded to float; p grows by the rate after each frame.
std::vector<std::vector<float>> Reference(const Case& c, const Source& s, double& position)
{
    std::vector<std::vector<float>> out(c.channels, std::vector<float>(c.count, sentinel));
    position = c.start;
    // Returns with the sentinels in place and the position at the start, which is what an
    // unsupported mode has to give.
    if (! Reads(c))
        return out;
    if (Copies(c))
    {
        const auto frame = static_cast<std::int64_t>(c.start);
        for (std::uint32_t k = 0; k < c.count; ++k)
            for (std::uint32_t ch = 0; ch < c.channels; ++ch)
                out[ch][k] = s.Value(frame + k, ch, c.int16);
        position = c.start + c.count;
        return out;
    }
    double p = c.start;
    for (std::uint32_t k = 0; k < c.count; ++k, p += c.rate)
    {
        const auto i = static_cast<std::int64_t>(std::floor(p));
        // The fraction is taken in double and only then rounded to float, so it can become exactly
        // 1.0f just below a whole position. The frame index still comes from floor(p) and does not
        // move on with it.
        const auto t = static_cast<float>(p - std::floor(p));
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        {
            auto x = [&](std::int64_t frame) { return s.Value(frame, ch, c.int16); };
            float y = 0.0f;
            if (c.mode == 0)
            {
                // Halves round up, also below zero: 2.5 gives frame 3 and -0.5 gives frame 0.
                y = x(static_cast<std::int64_t>(std::floor(p + 0.5)));
            }
            else if (c.mode == 1)
            {
                // The form of the expression counts, not just its algebra: weighting the two
                // frames by 1 - t and t could round differently and fail the exact comparison.
                y = x(i) + (x(i + 1) - x(i)) * t;
            }
            else
            {
                const float a = x(i - 1);
                const float b = x(i);
                const float cc = x(i + 1);
                const float d = x(i + 2);
                // Catmull-Rom coefficients, evaluated below by Horner's scheme. For frames 1, -2,
                // 4, 8 and t = 0.5 they are c1 = 1.5, c2 = 10 and c3 = -5.5, which gives y =
                // 0.5625. At t = 0 the result is the stored frame b.
                const float c1 = 0.5f * (cc - a);
                const float c2 = a - 2.5f * b + 2.0f * cc - 0.5f * d;
                const float c3 = 0.5f * (d - a) + 1.5f * (b - cc);
                y = ((c3 * t + c2) * t + c1) * t + b;
            }
            out[ch][k] = y;
        }
    }
    // The sum after the last step, with all its accumulated rounding; the reader must end on the
    // same double.
    position = p;
    return out;
}

// Calls the entry point the case asks for. The position is set to the start here and then advanced
// by the reader, so the caller's initial value does not matter.
std::vector<std::vector<float>> RunReader(const Case& c, const Source& s, double& position)
{
    std::vector<std::vector<float>> out(c.channels, std::vector<float>(c.count, sentinel));
    // The pointers stay valid because the output vectors are not resized after this.
    std::vector<float*> outputs;
    for (auto& o : out)
        outputs.push_back(o.data());
    position = c.start;

    // The sources address frame 0, which may lie far before the stored window.
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(s.first);
    if (c.layout == Layout::planar)
    {
        std::vector<const std::int16_t*> planes16;
        std::vector<const float*> planesFloat;
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        {
            planes16.push_back(s.planes16[ch].data() - shift);
            planesFloat.push_back(s.planesFloat[ch].data() - shift);
        }
        if (c.int16)
            ReadPlanarInt16(planes16.data(), position, c.count, outputs.data(), c.channels, c.mode, c.rate);
        else
            ReadPlanarFloat(planesFloat.data(), position, c.count, outputs.data(), c.channels, c.mode, c.rate);
        return out;
    }

    // The shift is in frames, while interleaved pointers move by elements. With first = -1 and two
    // channels it is -2, so the source pointer ends up two elements into the buffer, just past the
    // guard frame.
    const std::ptrdiff_t elementShift = shift * static_cast<std::ptrdiff_t>(c.channels);
    const std::int16_t* source16 = s.int16.data() - elementShift;
    const float* sourceFloat = s.floats.data() - elementShift;
    if (c.entry == Entry::dispatcher)
    {
        if (c.int16)
            ReadFramesInt16(source16, position, c.count, outputs.data(), c.channels, c.mode, c.rate);
        else
            ReadFramesFloat(sourceFloat, position, c.count, outputs.data(), c.channels, c.mode, c.rate);
        return out;
    }
    using Int16Reader = void (*)(const std::int16_t*, double&, std::uint32_t, float* const*, std::uint32_t,
                                 double) noexcept;
    using FloatReader = void (*)(const float*, double&, std::uint32_t, float* const*, std::uint32_t, double) noexcept;
    // Indexed by mode, so the order must stay nearest, linear, cubic for 0, 1, 2. RandomCase gives
    // unsupported modes only to the dispatcher, which keeps the index in range.
    constexpr Int16Reader int16Readers[] = { ReadFramesInt16Nearest, ReadFramesInt16Linear, ReadFramesInt16Cubic };
    constexpr FloatReader floatReaders[] = { ReadFramesFloatNearest, ReadFramesFloatLinear, ReadFramesFloatCubic };
    if (c.int16)
        int16Readers[c.mode](source16, position, c.count, outputs.data(), c.channels, c.rate);
    else
        floatReaders[c.mode](sourceFloat, position, c.count, outputs.data(), c.channels, c.rate);
    return out;
}

// The order and number of draws decide which case a seed stands for: adding, removing or moving
// one changes the cases of existing seeds.
Case RandomCase(std::uint32_t seed, std::mt19937& rng)
{
    Case c;
    c.seed = seed;
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    c.int16 = integer(0, 1) == 1;
    c.layout = integer(0, 3) == 0 ? Layout::planar : Layout::interleaved;
    // Planar cases always use the dispatcher, as there are no named planar readers to call.
    c.entry = c.layout == Layout::interleaved && integer(0, 3) == 0 ? Entry::named : Entry::dispatcher;
    // Mostly one or two channels, with counts up to ten mixed in.
    c.channels = static_cast<std::uint32_t>(integer(0, 9) < 6 ? integer(1, 2) : integer(1, 10));
    // Mostly sub-block sizes; now and then reads that span several of the readers' internal chunks.
    c.count = static_cast<std::uint32_t>(integer(0, 7) == 0 ? integer(38, 200) : integer(1, 37));
    c.mode = integer(0, 2);
    // About one dispatcher case in twenty gets an unsupported mode. It expects untouched outputs,
    // unless the start and rate make it a copy.
    if (c.entry == Entry::dispatcher && integer(0, 19) == 0)
        c.mode = integer(0, 1) == 0 ? 3 : -1;

    // Rates from -2 to 4, with the special values that have paths or exact sums of their own.
    const double specialRates[] = { 1.0, 0.0, -1.0, 0.5, 2.0, 4.0, -2.0 };
    // The index range must match the length of the table above.
    c.rate = integer(0, 3) == 0 ? specialRates[integer(0, 6)] : uniform(-2.0, 4.0);

    // Starts near the beginning (negative ones included), deep in long samples, or whole frames.
    switch (integer(0, 3))
    {
        case 0: c.start = uniform(-1.5, 80.0); break;
        // Whole part and fraction are drawn separately, so large positions still get varied
        // fractions.
        case 1: c.start = std::floor(uniform(0.0, 2.0e9)) + uniform(0.0, 1.0); break;
        // Around 2^24, beyond which a float can no longer hold every whole number; a position kept
        // in float would go wrong here.
        case 2: c.start = uniform(16777216.0 - 100.0, 16777216.0 + 100.0); break;
        // Whole starts, which become copies when the rate is also 1 and the dispatcher is used.
        default: c.start = std::floor(uniform(0.0, 1.0e8)); break;
    }

    // Keep every frame read from the leading guard frame on, as memory samples do.
    std::int64_t first = 0;
    std::int64_t last = 0;
    FrameWindow(c, first, last);
    // Moves the start up by whole frames. A reverse walk whose window begins at -5 is raised by 4,
    // so that it begins at -1. Check works out the window again from the moved start.
    if (first < -1)
        c.start += static_cast<double>(-1 - first);
    return c;
}

// Runs one case against the reference; reports and returns false on a difference.
bool Check(const Case& c, std::mt19937& rng)
{
    std::int64_t first = 0;
    std::int64_t last = 0;
    FrameWindow(c, first, last);
    // Draws on from the generator that made the case, so the one seed fixes the sample data as
    // well.
    const Source source = MakeSource(c, first, last, rng);

    double expectedPosition = 0.0;
    const auto expected = Reference(c, source, expectedPosition);
    double position = 0.0;
    const auto actual = RunReader(c, source, position);
    // Exact equality on purpose. It also covers sentinels, so a value missing from the output
    // fails as surely as a wrong one.
    if (actual == expected && position == expectedPosition)
        return true;

    ADD_FAILURE() << c.Describe() << ": position " << position << " expected " << expectedPosition;
    for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        for (std::uint32_t k = 0; k < c.count; ++k)
            if (actual[ch][k] != expected[ch][k])
            {
                ADD_FAILURE() << "  channel " << ch << " frame " << k << ": " << actual[ch][k] << " expected "
                              << expected[ch][k];
                // Ends the inner loop, so each channel reports only its first difference.
                k = c.count;
            }
    return false;
}

TEST(FrameReaderPropertyTest, MatchesFrameByFrameReadingOfTheRules)
{
    const std::uint32_t baseSeed = BaseSeed();
    std::cout << "[          ] frame reader seed " << baseSeed << " (QEL_FRAME_READER_SEED), vector kernels "
              << (FrameReadersUseVectorKernels() ? "on" : "off") << '\n';
    int failures = 0;
    // Stops after five failing cases, so that a broad fault does not flood the log.
    for (std::uint32_t iteration = 0; iteration < 6000 && failures < 5; ++iteration)
    {
        // A fresh generator for each iteration makes every case independent of those before it.
        const std::uint32_t seed = baseSeed + iteration;
        std::mt19937 rng(seed);
        if (! Check(RandomCase(seed, rng), rng))
            ++failures;
    }
}

// Fixed cases where a running sum stops being start + k x (rounded rate): the rate lies exactly
// halfway between two doubles of the position's magnitude (each step then rounds to even, which
// depends on the position), the walk crosses a power of two, or the rate vanishes against the
// position; and reverse walks through frame 0.
TEST(FrameReaderPropertyTest, RunningSumEdges)
{
    const double tieAtTwo = std::ldexp(1.0, -52);    // half the spacing of doubles in [2, 4)
    const double tieAt4096 = std::ldexp(1.0, -41);   // half the spacing in [4096, 8192)
    struct Edge
    {
        double start;
        double rate;
        std::uint32_t count;
    };
    // Worked example for the second entry: doubles near 5000 are 2^-40 apart and the start is an
    // odd multiple of that. Adding half a spacing is a tie, which rounds up to the even neighbour;
    // from there every further tie rounds back to the same value, so the position stays put.
    const Edge edges[] = {
        { 2.0 + 2.0 * tieAtTwo, 0.25 + tieAtTwo, 7 },        // ties alternate up and down
        { 5000.5 + 2.0 * tieAt4096, tieAt4096, 37 },          // a tie that moves once, then never
        { 5000.5, 1.0e-13, 37 },                              // a rate below half the spacing
        { 1024.0, -0.3, 37 },                                 // down across a power of two at once
        { 1024.25, -0.01, 30 },
        { 16777215.75, 0.5, 20 },                             // up across 2^24
        { 3.0e9 + 0.7, 3.99, 37 },
        { 0.75, -0.5, 4 },                                    // reverse through frame 0
        { 1.2, -0.7, 4 },
    };
    std::mt19937 rng(BaseSeed());
    for (const Edge& edge : edges)
        for (const std::int32_t mode : { 0, 1, 2 })
            for (const std::uint32_t channels : { 1u, 2u, 3u })
                for (const bool int16 : { false, true })
                {
                    Case c;
                    c.int16 = int16;
                    c.channels = channels;
                    c.count = edge.count;
                    c.mode = mode;
                    c.start = edge.start;
                    c.rate = edge.rate;
                    std::int64_t first = 0;
                    std::int64_t last = 0;
                    FrameWindow(c, first, last);
                    // Start 0.75 at rate -0.5 for 4 frames ends at -0.75, whose floor is -1.
                    // Nearest and linear then start at frame -1 and run, while the cubic window
                    // starts at -2 and is skipped.
                    if (first < -1)
                        continue; // the cubic read of a reverse walk through frame 0 needs frame -2
                    // The result can be ignored: Check records its own failures, and the remaining
                    // edges still run.
                    Check(c, rng);
                }
}

// The vector kernels and their scalar twins agree bit for bit, whatever the stride and direction.
TEST(FrameReaderPropertyTest, VectorKernelsMatchScalarTwins)
{
    if (! frame_kernels::HasVectorKernels())
        GTEST_SKIP() << "no vector kernels on this processor";

    const std::uint32_t baseSeed = BaseSeed();
    for (std::uint32_t iteration = 0; iteration < 800; ++iteration)
    {
        // The offset keeps these seeds apart from the 6000 that the random case test takes from
        // the same base.
        const std::uint32_t seed = baseSeed + 1000000u + iteration;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const auto stride = static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 10)(rng));
        const double rate = std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
        const auto n = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(1, 64)(rng));
        // Keeps the walk inside the 800 frames allocated below. At most 63 steps of size 4 move it
        // by 252, so positions stay between 48 and 652, and the four-point read between frames 47
        // and 654.
        const double start = std::uniform_real_distribution<double>(300.0, 400.0)(rng);

        frame_kernels::FramePlan nearest;
        frame_kernels::FramePlan interpolated;
        // Each plan is built once and handed to both variants, so a difference can only come from
        // the kernels and not from the positions.
        frame_kernels::PlanNearest(nearest, start, rate, n);
        frame_kernels::PlanInterpolated(interpolated, start, rate, n);

        // At least two elements per frame even when the stride is 1, because the stereo reads
        // further down use the same buffers with two channels.
        std::vector<std::int16_t> int16(800 * std::max<std::size_t>(stride, 2));
        std::vector<float> floats(800 * std::max<std::size_t>(stride, 2));
        for (std::size_t i = 0; i < int16.size(); ++i)
        {
            int16[i] = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
            floats[i] = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        }
        // Picks one channel within the frame; it has to be below the stride.
        const auto c = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, static_cast<int>(stride) - 1)(rng));
        // The kernels get a pointer to the plan's own first frame. The nearest and interpolated
        // plans each carry their own, so a base pointer must not be used with the other plan.
        const std::int16_t* base16 = int16.data() + nearest.firstFrame * stride + c;
        const float* baseFloat = floats.data() + nearest.firstFrame * stride + c;
        const std::int16_t* base16i = int16.data() + interpolated.firstFrame * stride + c;
        const float* baseFloati = floats.data() + interpolated.firstFrame * stride + c;

        std::vector<float> v(n);
        std::vector<float> s(n);
        // The last argument chooses the variant: true for the vector kernel, false for its scalar
        // twin. The same pairing repeats for each mode and sample type below.
        frame_kernels::ReadNearest(base16, stride, nearest, n, v.data(), true);
        frame_kernels::ReadNearest(base16, stride, nearest, n, s.data(), false);
        EXPECT_EQ(v, s) << "nearest 16-bit";
        frame_kernels::ReadNearest(baseFloat, stride, nearest, n, v.data(), true);
        frame_kernels::ReadNearest(baseFloat, stride, nearest, n, s.data(), false);
        EXPECT_EQ(v, s) << "nearest float";
        frame_kernels::ReadLinear(base16i, stride, interpolated, n, v.data(), true);
        frame_kernels::ReadLinear(base16i, stride, interpolated, n, s.data(), false);
        EXPECT_EQ(v, s) << "linear 16-bit";
        frame_kernels::ReadLinear(baseFloati, stride, interpolated, n, v.data(), true);
        frame_kernels::ReadLinear(baseFloati, stride, interpolated, n, s.data(), false);
        EXPECT_EQ(v, s) << "linear float";
        frame_kernels::ReadCubic(base16i, stride, interpolated, n, v.data(), true);
        frame_kernels::ReadCubic(base16i, stride, interpolated, n, s.data(), false);
        EXPECT_EQ(v, s) << "cubic 16-bit";
        frame_kernels::ReadCubic(baseFloati, stride, interpolated, n, v.data(), true);
        frame_kernels::ReadCubic(baseFloati, stride, interpolated, n, s.data(), false);
        EXPECT_EQ(v, s) << "cubic float";

        // Interleaved stereo, both channels at once.
        std::vector<float> v2(n);
        std::vector<float> s2(n);
        // Frames are two elements wide here whatever stride was drawn. The contents are random, so
        // the buffers can simply be read as stereo.
        const std::int16_t* stereo16 = int16.data() + nearest.firstFrame * 2;
        const float* stereoFloat = floats.data() + nearest.firstFrame * 2;
        frame_kernels::ReadStereoNearest(stereo16, nearest, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoNearest(stereo16, nearest, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo nearest 16-bit";
        frame_kernels::ReadStereoNearest(stereoFloat, nearest, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoNearest(stereoFloat, nearest, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo nearest float";
        // The linear and cubic stereo reads share these pointers, as both use the interpolated
        // plan.
        const std::int16_t* stereo16i = int16.data() + interpolated.firstFrame * 2;
        const float* stereoFloati = floats.data() + interpolated.firstFrame * 2;
        frame_kernels::ReadStereoLinear(stereo16i, interpolated, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoLinear(stereo16i, interpolated, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo linear 16-bit";
        frame_kernels::ReadStereoLinear(stereoFloati, interpolated, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoLinear(stereoFloati, interpolated, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo linear float";
        frame_kernels::ReadStereoCubic(stereo16i, interpolated, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoCubic(stereo16i, interpolated, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo cubic 16-bit";
        frame_kernels::ReadStereoCubic(stereoFloati, interpolated, n, v.data(), v2.data(), true);
        frame_kernels::ReadStereoCubic(stereoFloati, interpolated, n, s.data(), s2.data(), false);
        EXPECT_TRUE(v == s && v2 == s2) << "stereo cubic float";
    }
}

} // namespace
} // namespace qel
