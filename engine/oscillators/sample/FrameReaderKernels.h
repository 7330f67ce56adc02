#pragma once

#include <cstddef>
#include <cstdint>

/** The inner loops of the frame readers (FrameReader.h), in two passes per chunk of frames.

    The plan pass walks the positions as a running sum in double and turns each into a whole frame
    and, for the interpolating modes, a fraction (p - floor(p) in double, rounded to float). Frames
    are stored as 32-bit offsets from the chunk's first frame, never as absolute positions in
    float, so that long samples (beyond 2^24 frames) keep their sub-frame precision.

    The interpolation pass then reads one channel along the plan: the element of frame k is
    base[offset[k] x stride], where base addresses the chunk's first frame in that channel and
    stride is the channel count (interleaved) or 1 (planar). On processors with AVX2, mono and
    stereo read each frame's taps with one or two plain loads (stereo both channels at once):
    eight frames per step for the four-point reads and stereo linear, four for mono linear and
    stereo nearest; other channel counts gather eight frames per step for the four-point read and
    read plainly otherwise. The scalar twins give the same values bit for bit and read the tails.

    Thread safety: stateless; audio thread (any thread).
*/
namespace qel::frame_kernels
{

/** Frames per plan. */
constexpr std::uint32_t planFrames = 64;

/** The frames and fractions of up to planFrames output frames. */
struct FramePlan
{
    std::int64_t firstFrame = 0;  // frame of the first output frame; offsets are relative to it
    std::int64_t lowestFrame = 0; // lowest and highest frame selected (before the mode's neighbours)
    std::int64_t highestFrame = 0;
    alignas(32) std::int32_t offsets[planFrames];
    alignas(32) float fractions[planFrames];
};

/** floor(p) as an integer, for |p| < 2^63. */
[[nodiscard]] inline std::int64_t FloorToInt(double p) noexcept
{
    const auto t = static_cast<std::int64_t>(p);
    return static_cast<double>(t) > p ? t - 1 : t;
}

/** Fills the plan for n (1 .. planFrames) frames from position p, p += rate after each frame;
    returns the position after the last. Nearest selects floor(p + 0.5) and leaves the fractions
    alone; the other modes select floor(p). */
double PlanNearest(FramePlan& plan, double p, double rate, std::uint32_t n) noexcept;
double PlanInterpolated(FramePlan& plan, double p, double rate, std::uint32_t n) noexcept;

/** True when offsets x stride of the plan, with the cubic neighbours, fit the vector kernels'
    32-bit element offsets (they do for any sensible rate). */
[[nodiscard]] bool FitsVectorOffsets(const FramePlan& plan, std::size_t stride) noexcept;

/** One channel along the plan's first n frames into out[0 .. n - 1]. base addresses the plan's
    first frame in the channel; stride is the element distance between frames. The vector argument
    chooses the AVX2 kernels (only where the processor has them and FitsVectorOffsets holds). */
void ReadNearest(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                 bool vector) noexcept;
void ReadNearest(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                 bool vector) noexcept;
void ReadLinear(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                bool vector) noexcept;
void ReadLinear(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
                bool vector) noexcept;
void ReadCubic(const std::int16_t* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
               bool vector) noexcept;
void ReadCubic(const float* base, std::size_t stride, const FramePlan& plan, std::uint32_t n, float* out,
               bool vector) noexcept;

/** Both channels of interleaved stereo along the plan; base addresses channel 0 of the plan's
    first frame. The same values as the one-channel reads with stride 2. */
void ReadStereoNearest(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                       bool vector) noexcept;
void ReadStereoNearest(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                       bool vector) noexcept;
void ReadStereoLinear(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                      bool vector) noexcept;
void ReadStereoLinear(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                      bool vector) noexcept;
void ReadStereoCubic(const std::int16_t* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                     bool vector) noexcept;
void ReadStereoCubic(const float* base, const FramePlan& plan, std::uint32_t n, float* left, float* right,
                     bool vector) noexcept;

/** True when the processor has AVX2. Any thread. */
[[nodiscard]] bool HasVectorKernels() noexcept;

} // namespace qel::frame_kernels
