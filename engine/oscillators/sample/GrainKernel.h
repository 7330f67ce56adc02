#pragma once

// The resampling loop both grain engines add their grains into the output ring with: for their
// two sources only.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qel::grain
{

/** A grain's read position in buffer frames: integer part in the high 32 bits, fraction in the
    low 32 (a carry out of the fraction moves on one frame). */
using KernelPhase = std::uint64_t;

[[nodiscard]] inline KernelPhase PhaseOf(std::uint32_t whole, std::uint32_t fraction) noexcept
{
    return (static_cast<KernelPhase>(whole) << 32) | fraction;
}

/** Adds count frames of one grain (or of its first two channels at once, when Stereo) into rows,
    reading the interleaved buffer (stride floats a frame, channel offset `channel`) with the
    4-point weights of table, indexed by the fraction's top bits (fraction >> fractionShift).
    Output frame k gets gain x (w0 x[M-1] + w1 x[M] + w2 x[M+1] + w3 x[M+2]) with M the phase's
    frame after k steps. Returns the phase after the last frame. */
template <bool Stereo>
inline KernelPhase AddKernelFrames(const float* buffer, int stride, int channel, KernelPhase phase, KernelPhase step,
                                   const std::array<float, 4>* table, int fractionShift, float gain,
                                   float* __restrict row0, float* __restrict row1, int count) noexcept
{
    // The grain buffer and the ring rows never overlap.
    const float* __restrict const base = buffer + channel;
    for (int k = 0; k < count; ++k)
    {
        const std::array<float, 4>& w = table[static_cast<std::uint32_t>(phase) >> fractionShift];
        const float* const x = base + (static_cast<std::int64_t>(phase >> 32) - 1) * stride;
        row0[k] += (w[0] * x[0] + w[1] * x[stride] + w[2] * x[2 * stride] + w[3] * x[3 * stride]) * gain;
        if constexpr (Stereo)
            row1[k] += (w[0] * x[1] + w[1] * x[stride + 1] + w[2] * x[2 * stride + 1] + w[3] * x[3 * stride + 1]) * gain;
        phase += step;
    }
    return phase;
}

/** A kernel table entry with each weight twice, (w0 w0 w1 w1 w2 w2 w3 w3): the weights of a
    stereo frame's two channels side by side, as the vector loop multiplies them. */
using PairedWeights = std::array<float, 8>;

/** Fills paired[i] with the weights of table[i] for i in [0, count). */
inline void PairWeights(const std::array<float, 4>* table, int count, PairedWeights* paired) noexcept
{
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < 4; ++j)
            paired[i][2 * j] = paired[i][2 * j + 1] = table[i][j];
}

/** AddKernelFrames<true> (its scalar twin) in 4-lane vectors, table the twin's table paired: a
    frame's eight interleaved values are two vectors, each multiplied by its half of the paired
    weights, and the halves of the sum are the two channels. Four frames' sums at a time are
    regrouped into a vector of left and one of right values, added into the rows whole. The sums
    are formed in another order, so results differ from the twin's by rounding only. Where the
    processor has AVX2 a frame's values and weights are one register each, with the same sums. */
KernelPhase AddKernelFramesStereoVector(const float* buffer, KernelPhase phase, KernelPhase step,
                                        const PairedWeights* table, int fractionShift, float gain,
                                        float* __restrict row0, float* __restrict row1, int count) noexcept;

/** AddKernelFrames over a ring of ringLength frames per row, from writeIndex on, continuing at
    the row start past the end (paired: table paired, for the stereo vector loop). rowOf(c) gives
    the ring row of buffer channel c; channels 0 and 1 go in one pass when they land on different
    rows. */
template <typename RowOf>
inline void AddGrainToRing(const float* buffer, int channels, KernelPhase start, KernelPhase step,
                           const std::array<float, 4>* table, const PairedWeights* paired, int fractionShift,
                           float gain, int writeIndex, int ringLength, int count, RowOf&& rowOf) noexcept
{
    const int head = count < ringLength - writeIndex ? count : ringLength - writeIndex;
    const int tail = count - head;
    const auto run = [&](auto stereo, int first, float* row0, float* row1)
    {
        KernelPhase phase = start;
        if constexpr (decltype(stereo)::value)
        {
            if (channels == 2)
            {
                phase = AddKernelFramesStereoVector(buffer, phase, step, paired, fractionShift, gain,
                                                    row0 + writeIndex, row1 + writeIndex, head);
                if (tail > 0)
                    AddKernelFramesStereoVector(buffer, phase, step, paired, fractionShift, gain, row0, row1, tail);
                return;
            }
        }
        phase = AddKernelFrames<decltype(stereo)::value>(buffer, channels, first, phase, step, table, fractionShift,
                                                        gain, row0 + writeIndex, row1 + writeIndex, head);
        if (tail > 0)
            AddKernelFrames<decltype(stereo)::value>(buffer, channels, first, phase, step, table, fractionShift, gain,
                                                     row0, row1, tail);
    };
    int c = 0;
    if (channels >= 2 && rowOf(0) != rowOf(1))
    {
        run(std::true_type{}, 0, rowOf(0), rowOf(1));
        c = 2;
    }
    for (; c < channels; ++c)
        run(std::false_type{}, c, rowOf(c), rowOf(c));
}

} // namespace qel::grain

namespace qel::grain
{

/** Scales every channel of buffer frame k by weight(k) for k in [first, end). */
template <typename Weight>
inline void ScaleFrames(float* buffer, int channels, int first, int end, Weight&& weight) noexcept
{
    if (channels == 2)
    {
        for (int k = first; k < end; ++k)
        {
            const float w = weight(k);
            buffer[2 * k] *= w;
            buffer[2 * k + 1] *= w;
        }
        return;
    }
    for (int k = first; k < end; ++k)
    {
        const float w = weight(k);
        for (int ch = 0; ch < channels; ++ch)
            buffer[k * channels + ch] *= w;
    }
}

/** The grain's fade-in over a and fade-out over b frames (scaled to fit when a + b exceeds the
    grain length c): buffer frame k lies at grain time k + e (e the start fraction). With both
    tables the weights come from them through a phaseBits-bit phase (the fade-out reading the
    table backwards; a phase of exactly one full turn reads the last entry), else both fades are
    linear. The engines fade as they copy, through GrainFades; this in-place form is its twin. */
inline void ApplyFades(float* buffer, int channels, int n, double c, double e, double a, double b,
                       const float* fadeInTable, const float* fadeOutTable, int tableBits, int phaseBits) noexcept
{
    if (n <= 0 || channels <= 0)
        return;
    if (a + b > c && a + b > 0.0)
    {
        a = c * a / (a + b);
        b = c - a;
    }
    const bool tables = fadeInTable != nullptr && fadeOutTable != nullptr;
    const double full = static_cast<double>(std::int64_t{1} << phaseBits);
    const int shift = phaseBits - tableBits;
    // A phase of a full turn or more reads the last entry, one below 0 the first.
    const std::int64_t top = (std::int64_t{1} << phaseBits) - 1;
    const auto indexOf = [&](std::int64_t phase) { return (phase < 0 ? 0 : phase > top ? top : phase) >> shift; };

    if (a > 0.0)
    {
        const double fadeFrames = std::ceil(a - e);
        const int count = fadeFrames < n ? static_cast<int>(fadeFrames) : n;
        if (tables)
        {
            const auto start = static_cast<std::int64_t>(e * full / a);
            const auto step = static_cast<std::int64_t>(full / a);
            ScaleFrames(buffer, channels, 0, count,
                        [&](int k) { return fadeInTable[indexOf(start + step * k)]; });
        }
        else
        {
            const double perFrame = 1.0 / a;
            ScaleFrames(buffer, channels, 0, count,
                        [&](int k) { return static_cast<float>((k + e) * perFrame); });
        }
    }
    if (b > 0.0)
    {
        const double cPrime = c - b - e;
        const int first = cPrime > 0.0 ? static_cast<int>(std::ceil(cPrime)) : 0;
        if (first >= n)
            return;
        if (tables)
        {
            const auto start = static_cast<std::int64_t>(full - (std::ceil(cPrime) - cPrime) * full / b);
            const auto step = static_cast<std::int64_t>(full / b);
            ScaleFrames(buffer, channels, first, n,
                        [&](int k) { return fadeOutTable[indexOf(start - step * (k - first))]; });
        }
        else
        {
            const double perFrame = 1.0 / b;
            ScaleFrames(buffer, channels, first, n,
                        [&](int k)
                        {
                            const double w = 1.0 - (k - cPrime) * perFrame;
                            return static_cast<float>(w > 0.0 ? w : 0.0);
                        });
        }
    }
}

/** One grain's fades as ApplyFades shapes them (the same weights, applied in the same order),
    worked out once for the grain so that CopyFaded can write the grain's frames already faded in
    the pass that copies them from the source. */
class GrainFades
{
public:
    /** The arguments as ApplyFades takes them. */
    GrainFades(int n, double c, double e, double a, double b, const float* fadeInTable, const float* fadeOutTable,
               int tableBits, int phaseBits) noexcept
        : frames(n > 0 ? n : 0), startFraction(e), inTable(fadeInTable), outTable(fadeOutTable),
          tables(fadeInTable != nullptr && fadeOutTable != nullptr), shift(phaseBits - tableBits),
          top((std::int64_t{1} << phaseBits) - 1)
    {
        inEnd = 0;
        outBegin = frames;
        if (frames == 0)
            return;
        if (a + b > c && a + b > 0.0)
        {
            a = c * a / (a + b);
            b = c - a;
        }
        const double full = static_cast<double>(std::int64_t{1} << phaseBits);
        if (a > 0.0)
        {
            const double fadeFrames = std::ceil(a - e);
            inEnd = fadeFrames < frames ? static_cast<int>(fadeFrames) : frames;
            inStart = static_cast<std::int64_t>(e * full / a);
            inStep = static_cast<std::int64_t>(full / a);
            inPerFrame = 1.0 / a;
        }
        if (b > 0.0)
        {
            cPrime = c - b - e;
            const int first = cPrime > 0.0 ? static_cast<int>(std::ceil(cPrime)) : 0;
            if (first < frames)
            {
                outBegin = first;
                outStart = static_cast<std::int64_t>(full - (std::ceil(cPrime) - cPrime) * full / b);
                outStep = static_cast<std::int64_t>(full / b);
                outPerFrame = 1.0 / b;
            }
        }
    }

    /** Writes count frames of channels values read from in (inStride floats from one frame to the
        next, at least channels of them; negative reads backwards) to buffer frames [to, to + count)
        (channels floats a frame), each frame scaled as ApplyFades would scale it there. The ranges
        must not overlap. */
    void CopyFaded(float* __restrict buffer, int channels, int to, const float* __restrict in, int inStride,
                   int count) const noexcept
    {
        const int end = std::min(to + count, frames);
        if (channels <= 0 || to >= end)
            return;
        // Pointers at frame k of the buffer and of in.
        const auto out = [=](int k) { return buffer + static_cast<std::ptrdiff_t>(k) * channels; };
        const auto from = [=](int k) { return in + static_cast<std::ptrdiff_t>(k - to) * inStride; };
        // Fade-in only, then either plain copies or both fades, then fade-out only.
        const int first = std::min(inEnd, outBegin);
        const int second = std::max(inEnd, outBegin);
        int k = to;
        if (k < first)
        {
            const int stop = std::min(first, end);
            ScaleIn(out(k), channels, from(k), inStride, k, stop);
            k = stop;
        }
        if (k < second && k < end)
        {
            const int stop = std::min(second, end);
            if (inEnd <= outBegin)
            {
                CopyPlain(out(k), channels, from(k), inStride, stop - k);
            }
            else
            {
                // A frame under both fades takes the fade-in first, then the fade-out.
                ScaleIn(out(k), channels, from(k), inStride, k, stop);
                ScaleOut(out(k), channels, out(k), channels, k, stop);
            }
            k = stop;
        }
        if (k < end)
            ScaleOut(out(k), channels, from(k), inStride, k, end);
    }

private:
    /** Frame i of out = frame i of in x weight(k0 + i), for the frames k0 + i in [k0, k1). */
    template <typename Weight>
    static void Scale(float* out, int channels, const float* in, int inStride, int k0, int k1, Weight&& weight) noexcept
    {
        const int count = k1 - k0;
        if (channels == 2 && inStride == 2)
        {
            for (int i = 0; i < count; ++i)
            {
                const float w = weight(k0 + i);
                out[2 * i] = in[2 * i] * w;
                out[2 * i + 1] = in[2 * i + 1] * w;
            }
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            const float w = weight(k0 + i);
            for (int ch = 0; ch < channels; ++ch)
                out[static_cast<std::ptrdiff_t>(i) * channels + ch] = in[static_cast<std::ptrdiff_t>(i) * inStride + ch] * w;
        }
    }

    static void CopyPlain(float* out, int channels, const float* in, int inStride, int count) noexcept
    {
        if (inStride == channels)
        {
            std::memcpy(out, in, static_cast<std::size_t>(count) * static_cast<std::size_t>(channels) * sizeof(float));
            return;
        }
        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < channels; ++ch)
                out[static_cast<std::ptrdiff_t>(i) * channels + ch] = in[static_cast<std::ptrdiff_t>(i) * inStride + ch];
    }

    [[nodiscard]] std::int64_t Clamped(std::int64_t phase) const noexcept
    {
        // A phase of a full turn or more reads the last entry, one below 0 the first.
        return (phase < 0 ? 0 : phase > top ? top : phase) >> shift;
    }

    void ScaleIn(float* out, int channels, const float* in, int inStride, int k0, int k1) const noexcept
    {
        if (tables)
        {
            Scale(out, channels, in, inStride, k0, k1,
                  [this](int k) { return inTable[Clamped(inStart + inStep * k)]; });
            return;
        }
        Scale(out, channels, in, inStride, k0, k1,
              [this](int k) { return static_cast<float>((k + startFraction) * inPerFrame); });
    }

    void ScaleOut(float* out, int channels, const float* in, int inStride, int k0, int k1) const noexcept
    {
        if (tables)
        {
            Scale(out, channels, in, inStride, k0, k1,
                  [this](int k) { return outTable[Clamped(outStart - outStep * (k - outBegin))]; });
            return;
        }
        Scale(out, channels, in, inStride, k0, k1,
              [this](int k)
              {
                  const double w = 1.0 - (k - cPrime) * outPerFrame;
                  return static_cast<float>(w > 0.0 ? w : 0.0);
              });
    }

    int frames = 0;
    int inEnd = 0;    // frames [0, inEnd) take the fade-in
    int outBegin = 0; // frames [outBegin, frames) take the fade-out
    double startFraction = 0.0;
    const float* inTable = nullptr;
    const float* outTable = nullptr;
    bool tables = false;
    int shift = 0;
    std::int64_t top = 0;
    std::int64_t inStart = 0, inStep = 0, outStart = 0, outStep = 0;
    double inPerFrame = 0.0, cPrime = 0.0, outPerFrame = 0.0;
};

/** Zeroes frames [clearedMark, frame) of every row of a ring of ringLength frames per row (frame at
    most ringLength; rows rowStride floats apart) and moves clearedMark there; a ring cleared to its
    end stays so. */
inline void ClearRingUpTo(float* ring, int rows, int ringLength, std::size_t rowStride, int& clearedMark,
                          int frame) noexcept
{
    if (clearedMark >= ringLength)
        return;
    const int end = std::min(ringLength, frame);
    if (end <= clearedMark)
        return;
    for (int row = 0; row < rows; ++row)
        std::fill(ring + static_cast<std::size_t>(row) * rowStride + clearedMark,
                  ring + static_cast<std::size_t>(row) * rowStride + end, 0.0f);
    clearedMark = end;
}

/** Grows a ring that wraps early (at ringLength) to its full rows of rowStride frames, for good.
    Frames waiting past the early seam (from readPosition, pendingFrames of them) sit at the rows'
    start: they move to just after the seam, where the full ring has them. Every frame waiting was
    cleared first, so the ring up to the seam was cleared before any of them wrapped. */
inline void GrowRing(float* ring, int rows, std::size_t rowStride, int readPosition, int pendingFrames,
                     int& ringLength, int& clearedMark) noexcept
{
    const int wrapped = readPosition + pendingFrames - ringLength;
    if (wrapped > 0)
    {
        for (int row = 0; row < rows; ++row)
        {
            float* const base = ring + static_cast<std::size_t>(row) * rowStride;
            std::copy_n(base, wrapped, base + ringLength);
            std::fill_n(base, wrapped, 0.0f);
        }
        clearedMark = ringLength + wrapped;
    }
    ringLength = static_cast<int>(rowStride);
}

/** Moves numFrames (at most ringLength) of each row (rows rowStride floats apart) from readPosition
    on, wrapping at the ring's end, into outputs, leaving zeros behind; returns the read position
    after them. */
inline int ReadRingOut(float* ring, int rows, int ringLength, std::size_t rowStride, int& clearedMark,
                       int readPosition, float* const* outputs, int numFrames) noexcept
{
    const int k = std::min(ringLength - readPosition, numFrames);
    ClearRingUpTo(ring, rows, ringLength, rowStride, clearedMark, readPosition + k);
    for (int row = 0; row < rows; ++row)
    {
        float* const base = ring + static_cast<std::size_t>(row) * rowStride;
        std::copy_n(base + readPosition, k, outputs[row]);
        std::fill_n(base + readPosition, k, 0.0f);
        if (numFrames > k)
        {
            std::copy_n(base, numFrames - k, outputs[row] + k);
            std::fill_n(base, numFrames - k, 0.0f);
        }
    }
    readPosition += numFrames;
    if (readPosition >= ringLength)
        readPosition -= ringLength;
    return readPosition;
}

} // namespace qel::grain
