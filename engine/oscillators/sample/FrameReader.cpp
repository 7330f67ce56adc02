/*
 * Turns stored sample frames into one float buffer per channel at a variable rate. A dispatcher
 * first tests for whole frames at rate 1.0 and copies them; otherwise it wraps the source in a
 * small layout type and hands it to ReadInMode, which picks one instance of Read. Read alternates
 * between planning a block of positions and running a kernel over that plan for the channels, so
 * the position arithmetic is shared between them. The window readers add a step in front: they
 * count how many frames lie below the limit, then read exactly that many. No state outlives a
 * call; the caller's position carries the progress from one call to the next.
 */
#include "engine/oscillators/sample/FrameReader.h"

#include "engine/oscillators/sample/FrameReaderKernels.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "foundation/SampleConversion.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>

namespace qel
{

namespace
{

using frame_kernels::FramePlan;

// A template argument for Read, so that the kernel choice inside its block loop is settled by if
// constexpr and costs no test per block. ReadInMode maps the public integer codes to it.
enum class Mode
{
    nearest,
    linear,
    cubic
};

// Whole frames at the stored speed: the dispatchers copy instead of interpolating.
bool IsCopyPath(double position, double rate) noexcept
{
    // Position 5.0 at rate 1.0 qualifies; 5.25 at rate 1.0 and 5.0 at rate 0.5 do not. Whole
    // negative positions qualify too, which is why the copy branches assert the lower bound
    // themselves.
    return rate == 1.0 && position == std::floor(position);
}

// The source must be readable from frame -1 on: the leading guard frame is the lowest there is.
[[maybe_unused]] bool FramesFromGuard(const FramePlan& plan, Mode mode) noexcept
{
    // The cubic read takes one frame before the selected one. A lowest frame of 0 gives -1 and
    // passes, while a lowest frame of -1 passes for nearest and linear but fails for cubic.
    return plan.lowestFrame - (mode == Mode::cubic ? 1 : 0) >= -1;
}

// Interleaved channel c: elements stride = channels apart, frame 0 at source.
template <typename T>
struct Interleaved
{
    // Read tests this flag to decide whether a two-channel source can go through the stereo
    // kernels, which need left and right side by side.
    static constexpr bool interleaved = true;
    const T* source;
    std::size_t channels;

    [[nodiscard]] std::size_t Stride() const noexcept { return channels; }
    [[nodiscard]] const T* Base(std::uint32_t c, std::int64_t frame) const noexcept
    {
        // The product is taken signed because frame may be negative: frame -1 of channel 1 in a
        // stereo source is source - 2 + 1, one element before frame 0.
        return source + static_cast<std::ptrdiff_t>(frame) * static_cast<std::ptrdiff_t>(channels) + c;
    }
};

// One buffer per channel.
template <typename T>
struct Planar
{
    // Keeps two planar channels out of the stereo kernels: they lie in separate buffers and cannot
    // come from one load.
    static constexpr bool interleaved = false;
    const T* const* sources;

    [[nodiscard]] static std::size_t Stride() noexcept { return 1; }
    [[nodiscard]] const T* Base(std::uint32_t c, std::int64_t frame) const noexcept
    {
        return sources[c] + static_cast<std::ptrdiff_t>(frame);
    }
};

// The readers proper: plans of up to 64 frames, then each channel along the plan.
template <Mode M, typename Layout>
void Read(const Layout& layout, double& position, std::uint32_t count, float* const* outputs, std::uint32_t channels,
          double rate) noexcept
{
    const bool vectorKernels = frame_kernels::HasVectorKernels();
    const std::size_t stride = layout.Stride();
    FramePlan plan;
    // The running position stays in a local until the whole read is done, then goes back to the
    // caller once.
    double p = position;
    for (std::uint32_t done = 0; done < count;)
    {
        // With 64 frames per plan, a count of 150 runs as 64, 64 and 22.
        const std::uint32_t n = std::min(frame_kernels::planFrames, count - done);
        // The planner returns the position after its last frame. Feeding that into the next plan
        // continues the same running sum, so block borders leave no trace in the positions.
        p = M == Mode::nearest ? frame_kernels::PlanNearest(plan, p, rate, n)
                               : frame_kernels::PlanInterpolated(plan, p, rate, n);
        // Without channels the plan is still made, because making it is what advances the
        // position.
        if (channels != 0)
        {
            assert(FramesFromGuard(plan, M));
            // Decided per plan, since the span of frames depends on the rate. One far-reaching
            // plan falls back to scalar without affecting the next.
            const bool vector = vectorKernels && frame_kernels::FitsVectorOffsets(plan, stride);
            if (Layout::interleaved && channels == 2)
            {
                // Both channels from the same loads.
                const auto* base = layout.Base(0, plan.firstFrame);
                float* left = outputs[0] + done;
                float* right = outputs[1] + done;
                if constexpr (M == Mode::nearest)
                    frame_kernels::ReadStereoNearest(base, plan, n, left, right, vector);
                else if constexpr (M == Mode::linear)
                    frame_kernels::ReadStereoLinear(base, plan, n, left, right, vector);
                else
                    frame_kernels::ReadStereoCubic(base, plan, n, left, right, vector);
                done += n;
                continue;
            }
            for (std::uint32_t c = 0; c < channels; ++c)
            {
                // The plan holds offsets relative to its first frame, so only the base pointer
                // differs from channel to channel.
                const auto* base = layout.Base(c, plan.firstFrame);
                float* out = outputs[c] + done;
                if constexpr (M == Mode::nearest)
                    frame_kernels::ReadNearest(base, stride, plan, n, out, vector);
                else if constexpr (M == Mode::linear)
                    frame_kernels::ReadLinear(base, stride, plan, n, out, vector);
                else
                    frame_kernels::ReadCubic(base, stride, plan, n, out, vector);
            }
        }
        done += n;
    }
    position = p;
}

// An unknown code returns false before Read is entered, which leaves both the outputs and the
// position untouched.
template <typename Layout>
bool ReadInMode(const Layout& layout, double& position, std::uint32_t count, float* const* outputs,
                std::uint32_t channels, std::int32_t mode, double rate) noexcept
{
    switch (mode)
    {
        case frame_reader_modes::nearest:
            Read<Mode::nearest>(layout, position, count, outputs, channels, rate);
            return true;
        case frame_reader_modes::linear:
            Read<Mode::linear>(layout, position, count, outputs, channels, rate);
            return true;
        case frame_reader_modes::cubic:
            Read<Mode::cubic>(layout, position, count, outputs, channels, rate);
            return true;
        default:
            return false;
    }
}

// The cast truncates toward zero and equals the floor only for whole numbers, so callers go
// through IsCopyPath first.
std::int64_t WholeFrame(double position) noexcept
{
    return static_cast<std::int64_t>(position);
}

// Interleaved rows of a window of a longer sample: row 0 is frame firstFrame.
template <typename T>
struct Window
{
    static constexpr bool interleaved = true;
    const T* rows;
    std::int64_t firstFrame;
    std::size_t channels;

    [[nodiscard]] std::size_t Stride() const noexcept { return channels; }
    [[nodiscard]] const T* Base(std::uint32_t c, std::int64_t frame) const noexcept
    {
        // The window's first frame is subtracted in 64 bits before scaling, so a position deep in
        // a long sample still gives a small index. With firstFrame 1000 and 2 channels, channel 1
        // of frame 1003 is element 3 x 2 + 1 = 7.
        return rows + static_cast<std::ptrdiff_t>(frame - firstFrame) * static_cast<std::ptrdiff_t>(channels) + c;
    }
};

// Output pointers this many channels wide are shifted on the stack; wider windows (rare) go
// through the cursor's own scalar kernels.
constexpr std::uint32_t windowChannelsAtOnce = 16;

// The two overloads give ReadWindow one name for the copy, with the element type choosing the
// conversion.
void CopyWindow(const float* source, std::uint32_t channels, std::uint32_t count, float* const* outputs) noexcept
{
    DeinterleaveChannels(channels, count, source, outputs);
}

void CopyWindow(const std::int16_t* source, std::uint32_t channels, std::uint32_t count, float* const* outputs) noexcept
{
    DeinterleaveInt16ToFloat(source, outputs, channels, count);
}

// How many of count frames lie below limit, the position running from position on as a sum
// stepping by rate. Far from it (the summing's rounding stays far below a frame) all of them. Up to a
// limit inside the position's binade [2^E, 2^(E+1)) the sum steps exactly by the rate rounded to
// the binade's grid (see PlanAvx2 in FrameReaderKernels.cpp), so the count is the least k with
// k x step >= limit - position, all of it exact in double: found from the quotient and checked on
// both sides. Anywhere else (positions below 1, a limit past the binade, a rate halfway between
// grid points, a step rounded to nothing) the sum is walked frame by frame.
std::uint32_t FramesBelowLimit(double position, double rate, double limit, std::uint32_t count) noexcept
{
    // The one-frame margin absorbs the difference between this product and the true running sum.
    // Position 10, rate 1.5 and count 64 end near 106, so a limit of 200 returns 64 at once.
    if (rate >= 0.0 && position + static_cast<double>(count) * rate < limit - 1.0)
        return count;
    // The upper bound lies below 2^52, so the grid of doubles here is no coarser than half a
    // frame. The lower bound keeps the exponent large enough for the subtraction of 52 below.
    if (rate > 0.0 && position >= 1.0 && position < limit && position < 4.0e15)
    {
        // Keeping only the exponent bits yields the power of two at or below the position: 10.0
        // gives 8.0, so high is 16.0 and grid is 8 x 2^-52.
        const std::uint64_t exponentBits = std::bit_cast<std::uint64_t>(position) & 0x7ff0000000000000ull;
        const double high = 2.0 * std::bit_cast<double>(exponentBits);
        const double grid = std::bit_cast<double>(exponentBits - (std::uint64_t { 52 } << 52));
        // Adding and subtracting the position leaves the rate as the running sum really applies
        // it, rounded to the grid.
        const double step = (position + rate) - position;
        if (limit <= high && position + rate < high && step > 0.0 && std::fabs(rate - step) != 0.5 * grid)
        {
            const double distance = limit - position; // exact: both on the grid
            // Position 10, step 1.5 and limit 15 give 5 / 1.5 = 3.33, so k is 4: the frames at 10,
            // 11.5, 13 and 14.5. With limit 16 the quotient is exactly 4 and the frame at 16 stays
            // out.
            const double quotient = distance / step;
            // Leaving here keeps k small, so the cast and the products below stay exact even for a
            // tiny step.
            if (quotient > static_cast<double>(count) + 1.0)
                return count;
            auto k = static_cast<std::uint64_t>(std::ceil(quotient));
            // The division is rounded, so its ceiling can miss by one either way. The first loop
            // steps down while a smaller k already reaches the limit, the second steps up while k
            // falls short.
            while (k > 0 && static_cast<double>(k - 1) * step >= distance)
                --k;
            while (static_cast<double>(k) * step < distance)
                ++k;
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(k, count));
        }
    }
    // A position already at or past the limit gives 0. A zero or negative rate does not climb
    // toward the limit, so count is what ends the walk.
    std::uint32_t n = 0;
    for (double q = position; n < count && q < limit; q += rate)
        ++n;
    return n;
}

// Shared body of the window readers. Settling the frame count first lets the plain kernels run
// without a limit test per frame, and the count returned is also the number of frames the position
// moved.
template <typename T>
std::uint32_t ReadWindow(const T* rows, std::int64_t firstRowFrame, std::uint32_t channels, double& position,
                         double rate, double limit, std::int32_t mode, float* const* outputs, std::uint32_t offset,
                         std::uint32_t count) noexcept
{
    if (channels > windowChannelsAtOnce)
        return StreamedSampleCursor::ReadInterleaved(rows, firstRowFrame, channels, position, rate, limit, mode,
                                                     outputs, offset, count);

    const std::uint32_t n = FramesBelowLimit(position, rate, limit, count);
    // Nothing is read and the position stays put, also with 0 channels; the dispatchers, by
    // contrast, still advance in that case.
    if (n == 0 || channels == 0)
        return 0;

    float* shifted[windowChannelsAtOnce];
    // The readers write from index 0, so the offset has to go into the pointers. Only the first
    // channels entries are filled and used.
    for (std::uint32_t c = 0; c < channels; ++c)
        shifted[c] = outputs[c] + offset;
    if (IsCopyPath(position, rate))
    {
        // Position 1010 in a window starting at frame 1000 with 2 channels copies from element 20.
        CopyWindow(rows + static_cast<std::ptrdiff_t>(WholeFrame(position) - firstRowFrame) * channels, channels, n,
                   shifted);
        position += static_cast<double>(n);
        return n;
    }
    // Clamping makes the mode one that ReadInMode knows, so the read cannot be refused and n is
    // what was written.
    ReadInMode(Window<T> { rows, firstRowFrame, channels }, position, n, shifted, channels, std::clamp(mode, 0, 2),
               rate);
    return n;
}

} // namespace

std::uint32_t ReadWindowInt16(const std::int16_t* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                              double& position, double rate, double limit, std::int32_t mode, float* const* outputs,
                              std::uint32_t outputOffset, std::uint32_t count) noexcept
{
    return ReadWindow(rows, firstRowFrame, channels, position, rate, limit, mode, outputs, outputOffset, count);
}

std::uint32_t ReadWindowFloat(const float* rows, std::int64_t firstRowFrame, std::uint32_t channels, double& position,
                              double rate, double limit, std::int32_t mode, float* const* outputs,
                              std::uint32_t outputOffset, std::uint32_t count) noexcept
{
    return ReadWindow(rows, firstRowFrame, channels, position, rate, limit, mode, outputs, outputOffset, count);
}

//==================================================================================================

void ReadFramesInt16(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept
{
    if (count == 0)
        return;
    if (IsCopyPath(position, rate))
    {
        assert(position >= -1.0);
        // The copy is skipped without channels, but the position below still moves.
        if (channels != 0)
            DeinterleaveInt16ToFloat(source + WholeFrame(position) * static_cast<std::ptrdiff_t>(channels), outputs,
                                     channels, count);
        // One addition gives the same whole number as count additions of 1.0, so a copied stretch
        // and an interpolated one leave the position in step.
        position += static_cast<double>(count);
        return;
    }
    ReadInMode(Interleaved<std::int16_t> { source, channels }, position, count, outputs, channels, mode, rate);
}

void ReadFramesFloat(const float* source, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept
{
    if (count == 0)
        return;
    if (IsCopyPath(position, rate))
    {
        assert(position >= -1.0);
        if (channels != 0)
            DeinterleaveChannels(channels, count, source + WholeFrame(position) * static_cast<std::ptrdiff_t>(channels),
                                 outputs);
        position += static_cast<double>(count);
        return;
    }
    ReadInMode(Interleaved<float> { source, channels }, position, count, outputs, channels, mode, rate);
}

void ReadPlanarInt16(const std::int16_t* const* sources, double& position, std::uint32_t count,
                     float* const* outputs, std::uint32_t channels, std::int32_t mode, double rate) noexcept
{
    if (count == 0)
        return;
    if (IsCopyPath(position, rate))
    {
        assert(position >= -1.0);
        // Each channel is contiguous, so the frame number is the element index with no stride to
        // apply.
        for (std::uint32_t c = 0; c < channels; ++c)
            Int16ToFloatUnit(sources[c] + WholeFrame(position), outputs[c], count);
        position += static_cast<double>(count);
        return;
    }
    ReadInMode(Planar<std::int16_t> { sources }, position, count, outputs, channels, mode, rate);
}

void ReadPlanarFloat(const float* const* sources, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept
{
    if (count == 0)
        return;
    if (IsCopyPath(position, rate))
    {
        assert(position >= -1.0);
        for (std::uint32_t c = 0; c < channels; ++c)
            VecCopy(count, sources[c] + WholeFrame(position), outputs[c]);
        position += static_cast<double>(count);
        return;
    }
    ReadInMode(Planar<float> { sources }, position, count, outputs, channels, mode, rate);
}

//==================================================================================================

void ReadFramesInt16Nearest(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                            std::uint32_t channels, double rate) noexcept
{
    // The mode is fixed by the function, so neither the copy test nor the mode switch runs. A
    // count of 0 falls through Read's loop and stores the position back unchanged.
    Read<Mode::nearest>(Interleaved<std::int16_t> { source, channels }, position, count, outputs, channels, rate);
}

void ReadFramesInt16Linear(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                           std::uint32_t channels, double rate) noexcept
{
    Read<Mode::linear>(Interleaved<std::int16_t> { source, channels }, position, count, outputs, channels, rate);
}

void ReadFramesInt16Cubic(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                          std::uint32_t channels, double rate) noexcept
{
    Read<Mode::cubic>(Interleaved<std::int16_t> { source, channels }, position, count, outputs, channels, rate);
}

void ReadFramesFloatNearest(const float* source, double& position, std::uint32_t count, float* const* outputs,
                            std::uint32_t channels, double rate) noexcept
{
    Read<Mode::nearest>(Interleaved<float> { source, channels }, position, count, outputs, channels, rate);
}

void ReadFramesFloatLinear(const float* source, double& position, std::uint32_t count, float* const* outputs,
                           std::uint32_t channels, double rate) noexcept
{
    Read<Mode::linear>(Interleaved<float> { source, channels }, position, count, outputs, channels, rate);
}

void ReadFramesFloatCubic(const float* source, double& position, std::uint32_t count, float* const* outputs,
                          std::uint32_t channels, double rate) noexcept
{
    Read<Mode::cubic>(Interleaved<float> { source, channels }, position, count, outputs, channels, rate);
}

// Reports the same flag that Read consults. A single plan can still run scalar when its offsets do
// not fit the vector kernels.
bool FrameReadersUseVectorKernels() noexcept
{
    return frame_kernels::HasVectorKernels();
}

} // namespace qel
