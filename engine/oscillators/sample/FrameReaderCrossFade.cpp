/*
 * Plays the end of a loop while fading in the material one loop length earlier. Gains for the
 * block are looked up first, then the plain dispatcher runs twice into arena scratch, and the two
 * results are weighted and summed into the outputs. Only the read at the play position moves the
 * caller's position.
 */
#include "engine/oscillators/sample/FrameReader.h"

#include "engine/element/BlockArena.h"
#include "engine/oscillators/sample/FrameReaderKernels.h"
#include "foundation/VectorOps.h"

#include <cassert>
#include <cmath>

// The loop cross-fade readers: two plain reads, one at the position and one a loop length back,
// weighted per frame by the fade tables.

namespace qel
{

namespace
{

// Matches the signature of the interleaved dispatchers, so one body serves both sample formats.
template <typename T>
using PlainReader = void (*)(const T*, double&, std::uint32_t, float* const*, std::uint32_t, std::int32_t,
                             double) noexcept;

template <typename T>
void ReadCrossFaded(PlainReader<T> read, const T* source, double& position, std::uint32_t count,
                    float* const* outputs, std::uint32_t channels, const float* fadeIn, const float* fadeOut,
                    std::int32_t loopLength, double rate, std::uint32_t crossFadeStart, std::int32_t mode,
                    BlockArena& arena) noexcept
{
    if (count == 0)
        return;

    // The same test as the dispatchers use: on the copy path they accept any mode code, so an
    // unknown mode may go on only when this holds.
    const bool copies = rate == 1.0 && position == std::floor(position);
    const bool knownMode = mode == frame_reader_modes::nearest || mode == frame_reader_modes::linear
                           || mode == frame_reader_modes::cubic;
    // An unknown mode writes nothing, as the plain read does; mixing would read unwritten scratch.
    if (! copies && ! knownMode)
        return;

    // Nothing to mix, but the plain read still advances the position.
    if (channels == 0)
    {
        read(source, position, count, outputs, channels, mode, rate);
        return;
    }

    const ScopedArenaPosition scratch(arena);
    float* const gainIn = arena.AllocateArray<float>(count);
    float* const gainOut = arena.AllocateArray<float>(count);
    float** const readA = arena.AllocateArray<float*>(channels);
    float** const readB = arena.AllocateArray<float*>(channels);
    bool haveScratch = gainIn != nullptr && gainOut != nullptr && readA != nullptr && readB != nullptr;
    // Stops at the first failed allocation; the pointer arrays are only indexed once both are
    // known to exist.
    for (std::uint32_t c = 0; haveScratch && c < channels; ++c)
    {
        readA[c] = arena.AllocateArray<float>(count);
        readB[c] = arena.AllocateArray<float>(count);
        haveScratch = readA[c] != nullptr && readB[c] != nullptr;
    }
    if (! haveScratch)
    {
        // No memory for the second read: play on without the fade rather than fall silent.
        read(source, position, count, outputs, channels, mode, rate);
        return;
    }

    // Summed by rate per frame like the position itself. Position 1000.5, zone start 1000 and rate
    // 0.5 give q = 0.5, 1.0, 1.5 and table entries 0, 1, 1.
    double q = position - static_cast<double>(crossFadeStart);
    for (std::uint32_t k = 0; k < count; ++k)
    {
        const std::int64_t j = frame_kernels::FloorToInt(q);
        assert(j >= 0);
        gainIn[k] = fadeIn[j];
        gainOut[k] = fadeOut[j];
        q += rate;
    }

    // Must be taken before the first read, which advances position. Position 1000.5 with a loop of
    // 400 frames starts the second read at 600.5; where that one ends is discarded.
    double loopedBack = position - static_cast<double>(loopLength);
    read(source, position, count, readA, channels, mode, rate);
    read(source, loopedBack, count, readB, channels, mode, rate);

    for (std::uint32_t c = 0; c < channels; ++c)
    {
        // The order matters: the first call sets the output from the looped-back read, the second
        // adds the read at the position.
        VecMulCopy(count, readB[c], gainIn, outputs[c]);
        VecMulAdd(count, readA[c], gainOut, outputs[c]);
    }
}

} // namespace

void ResampleFloatFrames(const float* source, double& position, std::uint32_t count, float* const* outputs,
                         std::uint32_t channels, const float* fadeIn, const float* fadeOut, std::int32_t loopLength,
                         double rate, std::uint32_t crossFadeStart, std::int32_t mode, BlockArena& arena) noexcept
{
    ReadCrossFaded<float>(&ReadFramesFloat, source, position, count, outputs, channels, fadeIn, fadeOut, loopLength,
                          rate, crossFadeStart, mode, arena);
}

void ResampleInt16Frames(const std::int16_t* source, double& position, std::uint32_t count, float* const* outputs,
                         std::uint32_t channels, const float* fadeIn, const float* fadeOut, std::int32_t loopLength,
                         double rate, std::uint32_t crossFadeStart, std::int32_t mode, BlockArena& arena) noexcept
{
    ReadCrossFaded<std::int16_t>(&ReadFramesInt16, source, position, count, outputs, channels, fadeIn, fadeOut,
                                 loopLength, rate, crossFadeStart, mode, arena);
}

} // namespace qel
