/*
 * Times the qel frame readers and their kernels on random stereo samples, stepping through the
 * source and wrapping near its end. Stereo<T> owns the source and output buffers; each benchmark
 * template reads from it in the state loop, carrying one position from call to call. BM_ReadFrames
 * and BM_ReadPlanar go through the readers, while BM_Kernels builds the frame plans itself and
 * chooses the kernel path. Thin non-template functions fix the sample type, and the registrations
 * at the end pick mode, rate and block size.
 */
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/FrameReaderKernels.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

// Frames per second of the frame readers on stereo, interleaved and one buffer per channel,
// 16-bit and float, per mode, the way sample voices call them: sub-blocks of 32 frames (and 256
// for comparison) at a rate a little above a semitone up, so that positions are fractional.
// items_per_second counts output frames. The "Scalar" cases run the same plans through the scalar
// kernels: the vector kernels' gain.

namespace
{

constexpr std::uint32_t sourceFrames = 1 << 16; // 256 KiB of 16-bit stereo: cache-resident
constexpr std::uint32_t channels = 2;
// Source frames advanced per output frame: 32 output frames use about 33.9 source frames.
constexpr double rate = 1.0594630943592953 * 1.0001;

// The outputs pointers refer to the buffers of the out vectors, so those must not be resized after
// construction, and a copied object would still point at the original's buffers.
template <typename T>
struct Stereo
{
    std::vector<T> buffer;
    std::array<std::vector<float>, 2> out;
    std::array<float*, 2> outputs {};

    // The three extra frames are guards, one ahead of frame 0 and two past the last, so that
    // interpolation can touch neighbours at the edges.
    explicit Stereo(std::uint32_t count) : buffer((sourceFrames + 3) * channels)
    {
        // The fixed seed gives each case of a sample type the same source, so their times compare.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        // Scaling by 32767 keeps integer samples within -32767 to 32767, so the cast cannot
        // overflow 16 bits.
        for (auto& v : buffer)
            v = static_cast<T>(std::is_same_v<T, float> ? dist(rng) : dist(rng) * 32767.0f);
        for (std::size_t c = 0; c < 2; ++c)
        {
            out[c].assign(count, 0.0f);
            outputs[c] = out[c].data();
        }
    }

    // Skips the leading guard frame: frame -1 relative to this pointer is still inside the buffer.
    [[nodiscard]] const T* Source() const { return buffer.data() + channels; }
};

template <typename T>
void Read(const T* source, double& position, std::uint32_t count, float* const* outputs, std::int32_t mode,
          double r)
{
    if constexpr (std::is_same_v<T, float>)
        qel::ReadFramesFloat(source, position, count, outputs, channels, mode, r);
    else
        qel::ReadFramesInt16(source, position, count, outputs, channels, mode, r);
}

template <typename T>
void BM_ReadFrames(benchmark::State& state, std::int32_t mode, double r)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    Stereo<T> data(count);
    // Last position from which a read may start. One read advances count * r frames, so starting
    // here still leaves count * r + 4 frames before sourceFrames. With count 32 and r 1.0 the
    // limit is 65468.
    const double end = sourceFrames - 2.0 * count * r - 4.0;
    // At r = 1.0 both the start and the wrap distance are whole numbers, so positions stay whole;
    // otherwise the start is already fractional.
    double position = r == 1.0 ? 1.0 : 1.25;
    for (auto _ : state)
    {
        Read(data.Source(), position, count, data.outputs.data(), mode, r);
        // The overshoot past end is kept, landing just after frame 1: with count 32 and r 1.0,
        // 65473 exceeds 65468 and becomes 6.
        if (position > end)
            position -= end - 1.0;
        benchmark::DoNotOptimize(data.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The same reads from one buffer per channel (as the streaming engine keeps its cached blocks).
template <typename T>
void BM_ReadPlanar(benchmark::State& state, std::int32_t mode, double r)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    Stereo<T> data(count);
    std::array<std::vector<T>, 2> planes;
    // Copies the guard frames as well, so each plane has the same margins as the interleaved
    // buffer.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t k = 0; k < sourceFrames + 3; ++k)
            planes[c].push_back(data.buffer[k * channels + c]);
    // The + 1 steps over the guard frame, so positions mean the same frames as with Source().
    const std::array<const T*, 2> sources { planes[0].data() + 1, planes[1].data() + 1 };
    const double end = sourceFrames - 2.0 * count * r - 4.0;
    double position = r == 1.0 ? 1.0 : 1.25;
    for (auto _ : state)
    {
        if constexpr (std::is_same_v<T, float>)
            qel::ReadPlanarFloat(sources.data(), position, count, data.outputs.data(), channels, mode, r);
        else
            qel::ReadPlanarInt16(sources.data(), position, count, data.outputs.data(), channels, mode, r);
        if (position > end)
            position -= end - 1.0;
        benchmark::DoNotOptimize(data.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// The plan and channel loop of the readers with the vector kernels switched on or off.
template <typename T>
void BM_Kernels(benchmark::State& state, std::int32_t mode, bool vector)
{
    namespace fk = qel::frame_kernels;
    const auto count = static_cast<std::uint32_t>(state.range(0));
    Stereo<T> data(count);
    const double end = sourceFrames - 2.0 * count * rate - 4.0;
    // The vector path needs both the request and kernels that report themselves available;
    // otherwise the scalar one runs.
    const bool useVector = vector && fk::HasVectorKernels();
    double position = 1.25;
    fk::FramePlan plan;
    for (auto _ : state)
    {
        // Splits the block into plans of at most planFrames frames, the last one possibly shorter.
        // The position returned by each plan starts the next.
        for (std::uint32_t done = 0; done < count;)
        {
            const std::uint32_t n = std::min(fk::planFrames, count - done);
            position = mode == 0 ? fk::PlanNearest(plan, position, rate, n) : fk::PlanInterpolated(plan, position, rate, n);
            // firstFrame counts frames, so it is multiplied by the channel count to step through
            // interleaved samples.
            const T* base = data.Source() + plan.firstFrame * channels;
            float* left = data.outputs[0] + done;
            float* right = data.outputs[1] + done;
            // This choice must agree with the planning call above: mode 0 pairs with PlanNearest,
            // the others with PlanInterpolated.
            if (mode == 0)
                fk::ReadStereoNearest(base, plan, n, left, right, useVector);
            else if (mode == 1)
                fk::ReadStereoLinear(base, plan, n, left, right, useVector);
            else
                fk::ReadStereoCubic(base, plan, n, left, right, useVector);
            done += n;
        }
        if (position > end)
            position -= end - 1.0;
        benchmark::DoNotOptimize(data.out[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Has no template arguments, so the reported benchmark names start plainly with BM_ReadInt16; the
// wrappers below do the same for theirs.
void BM_ReadInt16(benchmark::State& state, std::int32_t mode, double r)
{
    BM_ReadFrames<std::int16_t>(state, mode, r);
}

void BM_ReadFloat(benchmark::State& state, std::int32_t mode, double r)
{
    BM_ReadFrames<float>(state, mode, r);
}

void BM_PlanarInt16(benchmark::State& state, std::int32_t mode, double r)
{
    BM_ReadPlanar<std::int16_t>(state, mode, r);
}

void BM_PlanarFloat(benchmark::State& state, std::int32_t mode, double r)
{
    BM_ReadPlanar<float>(state, mode, r);
}

void BM_KernelsInt16(benchmark::State& state, std::int32_t mode, bool vector)
{
    BM_Kernels<std::int16_t>(state, mode, vector);
}

void BM_KernelsFloat(benchmark::State& state, std::int32_t mode, bool vector)
{
    BM_Kernels<float>(state, mode, vector);
}

// Runs each registered case twice; the argument arrives as state.range(0), the frames per call.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(32)->Arg(256);
}

} // namespace

// Linear mode at rate 1.0 from a whole position: no output frame falls between two source frames.
BENCHMARK_CAPTURE(BM_ReadInt16, Int16StereoCopy, 1, 1.0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadInt16, Int16StereoNearest, 0, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadInt16, Int16StereoLinear, 1, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadInt16, Int16StereoCubic, 2, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadFloat, FloatStereoCopy, 1, 1.0)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadFloat, FloatStereoNearest, 0, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadFloat, FloatStereoLinear, 1, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ReadFloat, FloatStereoCubic, 2, rate)->Apply(Sizes);

BENCHMARK_CAPTURE(BM_PlanarInt16, Int16PlanarStereoNearest, 0, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlanarInt16, Int16PlanarStereoLinear, 1, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlanarInt16, Int16PlanarStereoCubic, 2, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlanarFloat, FloatPlanarStereoNearest, 0, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlanarFloat, FloatPlanarStereoLinear, 1, rate)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_PlanarFloat, FloatPlanarStereoCubic, 2, rate)->Apply(Sizes);

// These cases pass no rate, since BM_Kernels uses the rate constant throughout.
BENCHMARK_CAPTURE(BM_KernelsInt16, Int16StereoNearestScalar, 0, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_KernelsInt16, Int16StereoLinearScalar, 1, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_KernelsInt16, Int16StereoCubicScalar, 2, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_KernelsFloat, FloatStereoNearestScalar, 0, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_KernelsFloat, FloatStereoLinearScalar, 1, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_KernelsFloat, FloatStereoCubicScalar, 2, false)->Apply(Sizes);
