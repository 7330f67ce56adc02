#include "dsp/stretch/StretchResampler.h"

#include "dsp/Windows.h"
#include "foundation/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace qel::vARuzur
{

Resampler::Resampler(int phases_) : phaseCount(std::max(1, phases_)) {}

void Resampler::Design(float halfWidth)
{
    const int L = phaseCount;
    halfWidth = std::clamp(halfWidth, 0.5f, maxHalfWidth);
    int N = int(std::floor(2.0 * L * double(halfWidth)));
    if (N % 2 == 0)
        ++N;
    const int c = N / 2;

    prototype.assign(std::size_t(N), 0.0f);
    for (int j = 0; j < N; ++j)
    {
        const double t = double(j - c) / L;
        prototype[std::size_t(j)] = j == c ? 1.0f : float(std::sin(std::numbers::pi * t) / (std::numbers::pi * t));
    }
    ApplyKaiserWindow(prototype.data(), N, 1, 12.0);
    double sum = 0.0;
    for (float h : prototype)
        sum += h;
    const double scale = sum != 0.0 ? L / sum : 0.0;
    for (float& h : prototype)
        h = float(h * scale);

    offsets.assign(std::size_t(L + 1), 0);
    phases.assign(std::size_t(L + 1), {});
    for (int i = 0; i <= L; ++i)
    {
        const int r = c - i;
        const int f = ((r % L) + L) % L;
        offsets[std::size_t(i)] = (r - f) / L;
        auto& taps = phases[std::size_t(i)];
        taps.assign(std::size_t((N - f) / L + 1), 0.0f);
        for (std::size_t k = 0; f + int(k) * L < N; ++k)
            taps[k] = prototype[std::size_t(f + int(k) * L)];
    }
    // The table Process reads leaves out end taps too small to change a sum of floats (the taps
    // on the design's outer zero crossings, about 1e-20), which can save a group of four taps a
    // frame; stride is the longest phase left, in whole groups of four with zero padding.
    constexpr float negligible = 1e-12f;
    std::vector<std::size_t> first(std::size_t(L + 1)), last(std::size_t(L + 1));
    tableOffsets.assign(std::size_t(L + 1), 0);
    stride = 0;
    for (std::size_t i = 0; i <= std::size_t(L); ++i)
    {
        const auto& taps = phases[i];
        std::size_t lo = 0, hi = taps.size();
        while (lo < hi && std::abs(taps[lo]) <= negligible)
            ++lo;
        while (hi > lo && std::abs(taps[hi - 1]) <= negligible)
            --hi;
        first[i] = lo;
        last[i] = hi;
        tableOffsets[i] = offsets[i] - int(lo);
        stride = std::max(stride, int(hi - lo));
    }
    stride = std::max(4, (stride + 3) & ~3);
    minOffset = *std::min_element(tableOffsets.begin(), tableOffsets.end());
    maxOffset = *std::max_element(tableOffsets.begin(), tableOffsets.end());
    table.assign(std::size_t(L + 1) * std::size_t(stride), 0.0f);
    for (std::size_t i = 0; i <= std::size_t(L); ++i)
        std::copy(phases[i].begin() + std::ptrdiff_t(first[i]), phases[i].begin() + std::ptrdiff_t(last[i]),
            table.begin() + std::ptrdiff_t(i) * stride);
}

namespace
{

// The kernel's pieces are inlined into each clone of ResampleInside, so that they are built for
// its instruction set.
#define STRETCH_KERNEL inline __attribute__((always_inline))

using Lanes4 = float __attribute__((vector_size(16)));

/** The read position in 32.32 fixed point: the phase of each frame without a floor per frame. */
struct Cursor
{
    std::int64_t whole = 0;
    std::uint64_t fraction = 0;
};

/** What every frame of one Process call shares. */
struct Walk
{
    const float* table = nullptr;
    const int* offsets = nullptr;
    std::uint64_t phaseCount = 0;
    int count = 0; // taps per phase, a multiple of 4
    int minOffset = 0;
    int maxOffset = 0;
    std::int64_t stepWhole = 0;
    std::uint64_t stepFraction = 0;

    [[nodiscard]] STRETCH_KERNEL int Phase(const Cursor& c) const noexcept
    {
        return int((c.fraction * phaseCount + (std::uint64_t(1) << 31)) >> 32);
    }
    STRETCH_KERNEL void Advance(Cursor& c) const noexcept
    {
        c.fraction += stepFraction;
        c.whole += stepWhole + std::int64_t(c.fraction >> 32);
        c.fraction &= 0xFFFFFFFFu;
    }
    /** Frames from c on whose spans lie within [0, E) for certain (a frame short of exact). */
    [[nodiscard]] STRETCH_KERNEL int FramesInside(const Cursor& c, int E) const noexcept
    {
        const double step = double(stepWhole) + double(stepFraction) * 0x1p-32;
        const double room = double(E - count + minOffset) - (double(c.whole) + double(c.fraction) * 0x1p-32);
        if (c.whole < maxOffset || !(step > 0.0) || room < 0.0)
            return 0;
        return int(std::min(room / step - 1.0, 1.0e9));
    }
};

STRETCH_KERNEL Lanes4 Load4(const float* x) noexcept
{
    Lanes4 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

STRETCH_KERNEL void Store4(float* y, Lanes4 v) noexcept { std::memcpy(y, &v, sizeof v); }

/** Lane l of sum adds taps[t] * x[t] over t = l mod 4, each product added to the lane as it
    comes. Blocks is the number of four-tap groups when the build knows it, 0 to read it from
    count. */
template <int Blocks>
STRETCH_KERNEL void Accumulate(const float* taps, const float* x, int count, Lanes4& sum) noexcept
{
    sum = Lanes4 {};
    const int blocks = Blocks > 0 ? Blocks : count / 4;
    for (int j = 0; j < blocks; ++j)
        sum += Load4(taps + 4 * j) * Load4(x + 4 * j);
}

/** The lanes of two channels read with the same taps. Two four-lane sums rather than one of
    eight: joining the channels' values into one register costs more than the second sum. */
struct StereoLanes
{
    Lanes4 first, second;
};

template <int Blocks>
STRETCH_KERNEL void Accumulate(const float* taps, const float* x0, const float* x1, int count,
    StereoLanes& sum) noexcept
{
    sum = StereoLanes {};
    const int blocks = Blocks > 0 ? Blocks : count / 4;
    for (int j = 0; j < blocks; ++j)
    {
        const Lanes4 t = Load4(taps + 4 * j);
        sum.first += t * Load4(x0 + 4 * j);
        sum.second += t * Load4(x1 + 4 * j);
    }
}

/** Pairwise lane sums of a and b, as a horizontal add does: a0+a1, a2+a3, b0+b1, b2+b3. */
STRETCH_KERNEL void PairSums(const Lanes4& a, const Lanes4& b, Lanes4& sums) noexcept
{
    sums = __builtin_shufflevector(a, b, 0, 2, 4, 6) + __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

STRETCH_KERNEL void PairSums(const StereoLanes& a, const StereoLanes& b, StereoLanes& sums) noexcept
{
    PairSums(a.first, b.first, sums.first);
    PairSums(a.second, b.second, sums.second);
}

STRETCH_KERNEL float LaneSum(const Lanes4& s) noexcept { return (s[0] + s[1]) + (s[2] + s[3]); }

/** Frames k.. of n while each frame's span lies within [0, E): four at a time, their lanes
    folded as (l0 + l1) + (l2 + l3) for every frame, and one at a time where the frames known to
    be inside end; returns the first frame not written (n, or one whose span leaves the input). */
template <bool Stereo, int Blocks>
STRETCH_KERNEL int ResampleRun(const Walk& walk, const float* x0, const float* x1, int E, float* y0, float* y1, int k,
    int n, Cursor& position) noexcept
{
    using Sum = std::conditional_t<Stereo, StereoLanes, Lanes4>;
    // Local copies stay in registers: the stores to the outputs could otherwise alias them.
    const Walk w = walk;
    Cursor cursor = position;
    const int count = w.count;
    // One frame's lanes, from the cursor, which moves on.
    const auto frame = [&](Sum& sum) __attribute__((always_inline))
    {
        const int p = w.Phase(cursor);
        const float* taps = w.table + std::ptrdiff_t(p) * count;
        const int b = int(cursor.whole) - w.offsets[p];
        if constexpr (Stereo)
            Accumulate<Blocks>(taps, x0 + b, x1 + b, count, sum);
        else
            Accumulate<Blocks>(taps, x0 + b, count, sum);
        w.Advance(cursor);
    };
    const auto store = [&](const Sum& s, int at) __attribute__((always_inline))
    {
        if constexpr (Stereo)
        {
            y0[at] = LaneSum(s.first);
            y1[at] = LaneSum(s.second);
        }
        else
            y0[at] = LaneSum(s);
    };

    const int known = k + std::min(n - k, w.FramesInside(cursor, E));
    for (; k + 4 <= known; k += 4)
    {
        Sum a[4], h01, h23, s;
        for (int i = 0; i < 4; ++i)
            frame(a[i]);
        PairSums(a[0], a[1], h01);
        PairSums(a[2], a[3], h23);
        PairSums(h01, h23, s);
        if constexpr (Stereo)
        {
            Store4(y0 + k, s.first);
            Store4(y1 + k, s.second);
        }
        else
            Store4(y0 + k, s);
    }
    for (; k < n; ++k)
    {
        const int p = w.Phase(cursor);
        const int b = int(cursor.whole) - w.offsets[p];
        if (b < 0 || b + count > E)
            break;
        Sum s;
        frame(s);
        store(s, k);
    }
    position = cursor;
    return k;
}

/** ResampleRun for one channel (x1 null) or two. Where the processor has fused multiply-adds its
    clone forms each lane's product and sum in one rounding; elsewhere the sums are the scalar
    twin's exactly. */
QEL_CLONES_FMA int ResampleInside(const Walk& w, const float* x0, const float* x1, int E, float* y0, float* y1, int k,
    int n, Cursor& cursor) noexcept
{
    if (x1 != nullptr)
        return w.count == 8 ? ResampleRun<true, 2>(w, x0, x1, E, y0, y1, k, n, cursor)
                            : ResampleRun<true, 0>(w, x0, x1, E, y0, y1, k, n, cursor);
    return w.count == 8 ? ResampleRun<false, 2>(w, x0, nullptr, E, y0, nullptr, k, n, cursor)
                        : ResampleRun<false, 0>(w, x0, nullptr, E, y0, nullptr, k, n, cursor);
}

/** The scalar twin of ResampleInside's sums: the same lanes in the same order, one product and
    one sum rounded at a time. */
float ScalarDot(const float* taps, const float* x, int count) noexcept
{
    float lanes[4] = {};
    for (int t = 0; t < count; t += 4)
        for (int l = 0; l < 4; ++l)
        {
            const float product = taps[t + l] * x[t + l];
            lanes[l] = lanes[l] + product;
        }
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

/** count values of the input from frame b on, read circularly. */
void Gather(const float* x, int E, int b, int count, float* span) noexcept
{
    int index = ((b % E) + E) % E;
    for (int t = 0; t < count; ++t)
    {
        span[t] = x[index];
        if (++index == E)
            index = 0;
    }
}

Walk MakeWalk(const std::vector<float>& table, const std::vector<int>& offsets, int L, int count, int minOffset,
    int maxOffset, double step) noexcept
{
    constexpr double unit = 4294967296.0;
    const double stepWhole = std::floor(step);
    return Walk { table.data(), offsets.data(), std::uint64_t(L), count, minOffset, maxOffset, std::int64_t(stepWhole),
        std::uint64_t((step - stepWhole) * unit) };
}

Cursor MakeCursor(double d) noexcept
{
    constexpr double unit = 4294967296.0;
    const double start = std::floor(d);
    return Cursor { std::int64_t(start), std::uint64_t((d - start) * unit) };
}

} // namespace

#undef STRETCH_KERNEL

double Resampler::Process(const float* const* inputs, int channels, int E, float* const* outputs,
    int outputOffset, int n, double d, double step) const noexcept
{
    if (table.empty() || E <= 0)
        return d + n * step;
    const Walk w = MakeWalk(table, tableOffsets, phaseCount, stride, minOffset, maxOffset, step);
    const Cursor first = MakeCursor(d);
    // A window of three spans across the seam (and the spread of the phases' offsets): frames
    // are read from it until their spans leave it, and the frame after that reads wholly inside
    // the input again, or wholly past its end.
    const int window = 3 * stride + (maxOffset - minOffset);
    alignas(32) float spans[2][4 * maxStride];
    const float* spanPointers[2] = { spans[0], spans[1] };
    // Channels in pairs: one walk of the phases serves both.
    for (int c = 0; c < channels; c += 2)
    {
        const bool pair = c + 1 < channels;
        const float* x0 = inputs[c];
        const float* x1 = pair ? inputs[c + 1] : nullptr;
        float* y0 = outputs[c] + outputOffset;
        float* y1 = pair ? outputs[c + 1] + outputOffset : nullptr;
        Cursor cursor = first;
        for (int k = ResampleInside(w, x0, x1, E, y0, y1, 0, n, cursor); k < n;
             k = ResampleInside(w, x0, x1, E, y0, y1, k, n, cursor))
        {
            const int p = w.Phase(cursor);
            const int b = int(cursor.whole) - tableOffsets[std::size_t(p)];
            if (b >= E)
            {
                // Wholly past the end: the same frames one turn of the input earlier.
                cursor.whole -= E;
                continue;
            }
            // Across the seam the spans are gathered first and summed by the same code, in the
            // same order.
            // The window starts early enough for its frames to be counted inside it at once.
            const int base = b - (maxOffset - minOffset);
            Gather(x0, E, base, window, spans[0]);
            if (pair)
                Gather(x1, E, base, window, spans[1]);
            Cursor local { cursor.whole - base, cursor.fraction };
            k = ResampleInside(w, spanPointers[0], pair ? spanPointers[1] : nullptr, window, y0, y1, k, n, local);
            cursor = Cursor { local.whole + base, local.fraction };
        }
    }
    return d + n * step;
}

double Resampler::ProcessScalar(const float* const* inputs, int channels, int E, float* const* outputs,
    int outputOffset, int n, double d, double step) const noexcept
{
    if (table.empty() || E <= 0)
        return d + n * step;
    const Walk w = MakeWalk(table, tableOffsets, phaseCount, stride, minOffset, maxOffset, step);
    float span[maxStride];
    Cursor cursor = MakeCursor(d);
    for (int k = 0; k < n; ++k)
    {
        const int p = w.Phase(cursor);
        const float* taps = table.data() + std::ptrdiff_t(p) * stride;
        int b = int(cursor.whole) - tableOffsets[std::size_t(p)];
        for (; b >= E; b -= E)
            cursor.whole -= E;
        const bool inside = b >= 0 && b + stride <= E;
        for (int c = 0; c < channels; ++c)
        {
            const float* x = inputs[c] + (inside ? b : 0);
            if (!inside)
            {
                Gather(inputs[c], E, b, stride, span);
                x = span;
            }
            outputs[c][outputOffset + k] = ScalarDot(taps, x, stride);
        }
        w.Advance(cursor);
    }
    return d + n * step;
}

} // namespace qel::vARuzur
