#pragma once

#include <cstdint>

/** Variable-rate frame readers: stored sample frames in, one float buffer per channel out.

    Each reader starts at a fractional read position (in frames, double) and moves by rate source
    frames per output frame, writing exactly count values to every channel's output from index 0.
    On return the position is the one that follows the last output frame. Positions advance as a
    running sum (position += rate after each frame), so a read split into pieces lands on exactly
    the positions of one whole read; any rate is accepted, zero and negative ones included.

    Frame selection, for an output position p and i = floor(p):
      nearest (mode 0): frame floor(p + 0.5), halves rounding up (2.5 reads frame 3, -2.5 frame -2);
      linear  (mode 1): frames i and i + 1, fraction f = p - i taken in double, rounded to float;
      cubic   (mode 2): frames i - 1 .. i + 2, four-point Catmull-Rom in single precision (returns
                        frame i exactly where the fraction is 0).
    16-bit elements read as v x 2^-15 (-32768 is -1.0).

    Source layouts: interleaved (channel c of frame k is element k x channels + c) or planar (one
    pointer per channel). Source pointers address frame 0. The caller guarantees that the source
    is readable one frame before and two frames after every frame the positions cover (memory
    samples keep those guard frames); the readers read nothing outside that range and check no
    bounds (debug builds assert that no frame below -1 is touched).

    The dispatchers (the functions with a mode argument) copy without interpolating when the
    position is a whole number and the rate exactly 1.0, whatever the mode; otherwise any mode but
    0, 1 and 2 writes nothing and leaves the position as it was. With 0 channels nothing is written
    and the position still advances; with count 0 nothing happens.

    Thread safety: audio thread (or any thread): stateless, reentrant, no lock, no heap allocation.
*/
namespace qel
{

class BlockArena;

/** Interpolation modes of sample reading. Any other code reads nothing (outside the copy path). */
namespace frame_reader_modes
{
constexpr std::int32_t nearest = 0;
constexpr std::int32_t linear = 1;
constexpr std::int32_t cubic = 2;
} // namespace frame_reader_modes

//==================================================================================================
// Dispatchers. Audio thread.

/** Interleaved 16-bit frames, any mode. */
void ReadFramesInt16(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept;

/** Interleaved float frames, any mode. */
void ReadFramesFloat(const float* source, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept;

/** One 16-bit buffer per channel (sources[c] addresses frame 0 of channel c), any mode. */
void ReadPlanarInt16(const std::int16_t* const* sources, double& position, std::uint32_t count,
                     float* const* outputs, std::uint32_t channels, std::int32_t mode, double rate) noexcept;

/** One float buffer per channel, any mode. */
void ReadPlanarFloat(const float* const* sources, double& position, std::uint32_t count, float* const* outputs,
                     std::uint32_t channels, std::int32_t mode, double rate) noexcept;

/** A window of a longer interleaved sample: rows holds channels values per frame, row 0 being
    frame firstRowFrame (a streamed block with its guard frames). From position on, at most count
    frames go to outputs[c][outputOffset + k], stopping before the first frame whose position
    reaches limit; mode is clamped to 0..2. The same positions and values as
    StreamedSampleCursor::ReadInterleaved, through the vector kernels. Returns the frames
    written. Audio thread. */
std::uint32_t ReadWindowInt16(const std::int16_t* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                              double& position, double rate, double limit, std::int32_t mode, float* const* outputs,
                              std::uint32_t outputOffset, std::uint32_t count) noexcept;
std::uint32_t ReadWindowFloat(const float* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                              double& position, double rate, double limit, std::int32_t mode, float* const* outputs,
                              std::uint32_t outputOffset, std::uint32_t count) noexcept;

//==================================================================================================
// One reader per mode and format, interleaved. They never take the copy path (an integral position
// at rate 1 gives the same values through them). Audio thread.

void ReadFramesInt16Nearest(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                            std::uint32_t channels, double rate) noexcept;
void ReadFramesInt16Linear(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                           std::uint32_t channels, double rate) noexcept;
void ReadFramesInt16Cubic(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                          std::uint32_t channels, double rate) noexcept;

void ReadFramesFloatNearest(const float* source, double& position, std::uint32_t count, float* const* outputs,
                            std::uint32_t channels, double rate) noexcept;
void ReadFramesFloatLinear(const float* source, double& position, std::uint32_t count, float* const* outputs,
                           std::uint32_t channels, double rate) noexcept;
void ReadFramesFloatCubic(const float* source, double& position, std::uint32_t count, float* const* outputs,
                          std::uint32_t channels, double rate) noexcept;

//==================================================================================================
// Loop cross-fade readers, for play positions inside a loop's cross-fade zone (from crossFadeStart
// up to the loop end). Output = read(position - loopLength) x fadeIn[j] + read(position) x
// fadeOut[j], j = floor(q) where q starts at position - crossFadeStart and grows by rate per frame.
// The tables hold one entry per frame of the zone (SampleLoop's rising then falling curve); every
// index the zone's positions give must be inside both, and position - loopLength must keep the
// read inside the source. The position advances exactly as a plain read of count frames would.
// Scratch comes from the arena and is given back before returning; when the arena cannot supply it
// the read falls back to a plain read at the position. An unknown mode writes nothing, as for the
// dispatchers. Audio thread (the arena is the rendering voice's).

void ResampleFloatFrames(const float* source, double& position, std::uint32_t count, float* const* outputs,
                         std::uint32_t channels, const float* fadeIn, const float* fadeOut, std::int32_t loopLength,
                         double rate, std::uint32_t crossFadeStart, std::int32_t mode, BlockArena& arena) noexcept;
void ResampleInt16Frames(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                         std::uint32_t channels, const float* fadeIn, const float* fadeOut, std::int32_t loopLength,
                         double rate, std::uint32_t crossFadeStart, std::int32_t mode, BlockArena& arena) noexcept;

//==================================================================================================

/** True when this processor runs the vectorised interpolation kernels (AVX2); the scalar twins
    give the same values bit for bit. Any thread. */
[[nodiscard]] bool FrameReadersUseVectorKernels() noexcept;

} // namespace qel
