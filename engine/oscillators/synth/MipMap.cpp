/*
 * Turns single-cycle waves into band-limited level tables and reads those tables back at given
 * phases. On the building side a wave is stretched or shrunk to a common base length, transformed
 * once, and inverse transformed once per level with fewer bins each time; the levels then go onto
 * the end of one shared buffer. The first wave fixes the level layout that later waves must match,
 * and the cached transforms live until Finish. On the reading side, blocks of phases pass through
 * an eight-wide, a four-wide and a scalar loop, each taking up where the previous one stopped. The
 * wide loops keep the scalar kernel's order of operations, so a change to one path must be made in
 * the others too.
 */
#include "engine/oscillators/synth/MipMap.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The target attribute below enables AVX2 for one function alone, so the rest of the file
    // still runs on processors without it. A function marked this way may be called only after
    // hasAvx2 has been tested.
    #define QEL_MIP_MAP_AVX2 1
    #include <immintrin.h>
    // Plain AVX2 without FMA: a fused multiply-add would round differently from the scalar twin.
    #define QEL_MIP_MAP_AVX2_TARGET __attribute__((target("avx2")))
#else
    #define QEL_MIP_MAP_AVX2 0
#endif

#include "dsp/FFT.h"
#include "engine/oscillators/synth/MipMapKernel.h"

namespace qel
{

namespace mip_map_levels
{

// Doubles from 1 until count fits, with a floor of 2048: 100 gives 2048 and 3000 gives 4096. The
// 64-bit result lets the doubling end for any 32-bit count.
std::uint64_t BaseLength(std::uint32_t count) noexcept
{
    std::uint64_t c = 1;
    while (c < count)
        c *= 2;
    return std::max<std::uint64_t>(c, 2048);
}

/** Values of all levels of a wave of base length c: 2c + c + ... + 4. */
std::uint64_t WaveValues(std::uint64_t c) noexcept
{
    // For c = 2048 the levels hold 4096 + 2048 + ... + 4 = 8188 values, the same lengths that the
    // loop in AddWave produces.
    return 4 * c - 4;
}

// Zero needs its own test because 0 & (0 - 1) is 0 and would pass as a power of two.
bool IsPowerOfTwo(std::size_t n) noexcept
{
    return n != 0 && (n & (n - 1)) == 0;
}

const std::map<String, std::vector<float>> builtInTables = []
{
    std::map<String, std::vector<float>> tables;
    std::vector<float> sine(4096);
    const float pi = 3.14159274f;
    // 2048 steps make half a cycle, so the 4096 values span exactly one and the wrap from last to
    // first is seamless.
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin(static_cast<float>(i) * pi / 2048.0f);
    tables.emplace("sine", std::move(sine));
    return tables;
}();

#if QEL_MIP_MAP_AVX2
bool DetectAvx2() noexcept
{
    // Needed because this runs during static initialization, when the compiler runtime may not
    // have filled in its processor data yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const bool hasAvx2 = DetectAvx2();

/** Reads eight values at a time through the same operations as mip_map_kernel::Read; returns
    how many it read. */
QEL_MIP_MAP_AVX2_TARGET std::uint32_t ReadEights(const float* t, std::uint32_t length, const float* phases,
                                                 float* out, std::uint32_t n) noexcept
{
    namespace k = mip_map_kernel;
    const __m256 lengths = _mm256_set1_ps(static_cast<float>(length));
    // The highest index is length, not length - 1, because phase 1 lands exactly there; Neighbours
    // gets that index along with a buffer for wrapped values.
    const __m256i lastIndex = _mm256_set1_epi32(static_cast<std::int32_t>(length));
    std::uint32_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        __m256 x = _mm256_mul_ps(_mm256_loadu_ps(phases + j), lengths);
        // The ordered comparison is false for NaN, so NaN and negative positions are masked to 0,
        // while phases above 1 are held at length.
        x = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GE_OQ), _mm256_min_ps(x, lengths));
        // Positions are not negative here, so truncation equals rounding down.
        __m256i i = _mm256_cvttps_epi32(x);
        const __m256i over = _mm256_cmpgt_epi32(i, lastIndex);
        i = _mm256_or_si256(_mm256_and_si256(over, lastIndex), _mm256_andnot_si256(over, i));
        const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(i));
        // Measuring the fraction from the middle, -0.5 to 0.5, makes the taps on both sides mirror
        // images, so four polynomial pairs yield all eight weights.
        const __m256 c = _mm256_sub_ps(f, _mm256_set1_ps(0.5f));
        const __m256 s = _mm256_mul_ps(c, c);

        __m256 w[k::taps];
        for (int p = 0; p < 4; ++p)
        {
            const float* e = k::even[p];
            const float* o = k::odd[p];
            const __m256 ev = _mm256_add_ps(
                _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(e[2]), s), _mm256_set1_ps(e[1])), s),
                _mm256_set1_ps(e[0]));
            const __m256 od = _mm256_mul_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(o[2]), s), _mm256_set1_ps(o[1])), s),
                              _mm256_set1_ps(o[0])),
                c);
            // The left tap of pair p is even + odd and its mirror on the right is even - odd,
            // since changing the sign of c flips the odd part alone. The pairs fill w from the two
            // middle taps outwards.
            w[k::tapsBefore - p] = _mm256_add_ps(ev, od);
            w[k::tapsBefore + 1 + p] = _mm256_sub_ps(ev, od);
        }
        // Each value's eight neighbours as one row, then turned: r[m] holds neighbour m of all.
        alignas(32) std::int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
        float wrapped[8][k::taps];
        __m256 r[8];
        for (int lane = 0; lane < 8; ++lane)
            r[lane] = _mm256_loadu_ps(k::Neighbours(t, length, at[lane], wrapped[lane]));
        // An 8 by 8 transpose in three steps: unpack interleaves two rows, shuffle joins groups of
        // four, and the permutes join the 128-bit halves. For example u0 starts with neighbour 0
        // of lanes 0 to 3 and u4 with that of lanes 4 to 7; selector 0x20 joins these low halves
        // into r[0], and 0x31 joins the high halves into r[4].
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
        const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
        const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
        const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
        const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);

        // The products are added from neighbour 0 upwards, as in the four-wide loop; another
        // grouping could round differently and make a value depend on its place in the block.
        __m256 sum = _mm256_mul_ps(w[0], r[0]);
        for (int m = 1; m < k::taps; ++m)
            sum = _mm256_add_ps(sum, _mm256_mul_ps(w[m], r[m]));
        _mm256_storeu_ps(out + j, sum);
    }
    return j;
}
#endif

} // namespace mip_map_levels


const std::map<String, std::vector<float>>& MipMap::GetBuiltInTables()
{
    return mip_map_levels::builtInTables;
}

std::uint64_t MipMap::GetTableSamples(std::uint32_t perWave, std::uint64_t count) noexcept
{
    return count * mip_map_levels::BaseLength(perWave);
}

bool MipMap::CheckTableSize(std::uint32_t perWave, std::uint64_t count)
{
    // Waves count at their base length: 128 waves of 3000 samples take 128 * 4096 = 524288 and
    // just fit, while 129 are refused. A passing check leaves error as it was.
    if (GetTableSamples(perWave, count) <= maxTableSamples)
        return true;
    error = String("too large: %1 waves of %2 samples, at most %3 samples in all")
                .Arg(static_cast<unsigned long long>(count))
                .Arg(perWave)
                .Arg(static_cast<unsigned long long>(maxTableSamples));
    return false;
}

// With append false and count 0 the old waves are still removed and none is added.
void MipMap::AddWave(const float* samples, std::uint32_t count, bool append)
{
    if (! append)
        Clear();
    if (count == 0)
        return;

    if (numWaves == 0)
    {
        // Only the first wave sets the base length; Clear resets numWaves, so the next wave
        // chooses again.
        baseLength = static_cast<std::uint32_t>(mip_map_levels::BaseLength(count));
        basePeriod = static_cast<double>(baseLength) - 4.0;
    }
    const std::uint32_t c = baseLength;
    Table work(samples, samples + count);
    // ResampleCubic rather than Resample, because a longer appended wave has to shrink: the
    // spectrum and the transform are both sized for c.
    if (count != c)
        ResampleCubic(work, c);

    std::vector<float> spectrum(c + 2, 0.0f);
    GetTransform(c).Forward(work.data(), spectrum.data());

    // log2(c) levels: the last keeps DC only.
    std::vector<Table> waveLevels;
    // For c = 2048 this makes 11 levels with transforms of 4096, 2048, ... 4 points; the
    // 2048-point one is the cached transform that the forward pass already used.
    for (std::uint32_t i = 0; (c >> i) > 1; ++i)
        waveLevels.push_back(BuildLevel(spectrum, c, i, GetTransform((2 * c) >> i)));
    AppendWave(waveLevels);
}

// Plans a transform for this single call; AddWave uses the other overload with cached ones.
MipMap::Table MipMap::BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level)
{
    FFT fft;
    fft.SetMode((2 * n) >> level);
    return BuildLevel(spectrum, n, level, fft);
}

// The inverse must be planned for (2 * n) >> level points, the size that bins and table are laid
// out for.
MipMap::Table MipMap::BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level,
                                 const FFT& inverse)
{
    const std::uint32_t length = (2 * n) >> level;
    std::vector<float> bins(length + 2, 0.0f);
    // Two floats make a bin: n = 2048 at level 3 keeps 256 floats, bins 0 to 127, in a table of
    // 512 values. The remaining bins stay zero, which gives the table twice the rate its band
    // needs.
    const std::size_t kept = std::min<std::size_t>(n >> level, spectrum.size());
    std::copy_n(spectrum.begin(), kept, bins.begin());

    Table table(length);
    inverse.Inverse(bins.data(), table.data());
    // This is length / n, so 2 at level 0, 1 at level 1 and 0.5 at level 2; it makes up for the
    // forward and inverse transforms having different sizes.
    const float scale = 2.0f / static_cast<float>(1u << level);
    for (float& v : table)
        v *= scale;
    return table;
}

// Counts levels by the same condition as AddWave, so the two must change together.
void MipMap::Reserve(std::uint32_t perWave, std::uint64_t count)
{
    const std::uint64_t c = mip_map_levels::BaseLength(perWave);
    levelValues.reserve(static_cast<std::size_t>(count * mip_map_levels::WaveValues(c)));
    std::uint32_t perWaveLevels = 0;
    while ((c >> perWaveLevels) > 1)
        ++perWaveLevels;
    levels.reserve(perWaveLevels);
}

bool MipMap::AppendWave(std::vector<Table>& waveLevels)
{
    // Stretches odd lengths in the caller's tables, 1000 to 1024 for example. Empty tables stay
    // empty and mark a level that has no values.
    for (Table& table : waveLevels)
        if (! table.empty() && ! mip_map_levels::IsPowerOfTwo(table.size()))
        {
            std::size_t length = 1;
            while (length < table.size())
                length *= 2;
            ResampleCubic(table, static_cast<std::uint32_t>(length));
        }

    if (numWaves == 0)
    {
        levels.clear();
        waveValues = 0;
        for (const Table& table : waveLevels)
        {
            // Offsets are running sums: lengths 4096, 2048 and 1024 give 0, 4096 and 6144. The
            // final sum, waveValues, is the stride from one wave to the next in GetTable.
            levels.push_back({ waveValues, table.size() });
            waveValues += table.size();
        }
    }
    else if (waveLevels.size() != levels.size()
             || ! std::equal(waveLevels.begin(), waveLevels.end(), levels.begin(),
                             [](const Table& t, const Level& l) { return t.size() == l.length; }))
    {
        // Refused before anything is inserted, so the stored waves stay intact. The level counts
        // are compared first because std::equal gets no end for levels.
        return false;
    }
    for (const Table& table : waveLevels)
        levelValues.insert(levelValues.end(), table.begin(), table.end());
    ++numWaves;
    return true;
}

void MipMap::Clear() noexcept
{
    // Clearing a vector keeps its capacity, so room made by Reserve survives an AddWave that
    // replaces the waves.
    levelValues.clear();
    levels.clear();
    waveValues = 0;
    numWaves = 0;
    baseLength = 0;
    basePeriod = 0.0;
}

std::size_t MipMap::GetMemoryUsage() const noexcept
{
    // Counts capacity, not size, so before Finish the figure can include spare room; the cached
    // transforms are left out.
    return levelValues.capacity() * sizeof(float) + levels.capacity() * sizeof(Level);
}

const FFT& MipMap::GetTransform(std::uint32_t points)
{
    // Indexing creates an empty entry for a new size, recognised by its transform size of 0. Map
    // entries do not move, so the returned reference holds until Finish clears the map.
    FFT& fft = transforms[points];
    if (fft.GetTransformSize() == 0)
        fft.SetMode(points);
    return fft;
}

void MipMap::Resample(Table& wave, std::uint32_t length)
{
    if (wave.size() < length)
        ResampleCubic(wave, length);
}

void MipMap::ResampleCubic(Table& wave, std::uint32_t length)
{
    const auto m = static_cast<std::uint32_t>(wave.size());
    if (m == 0 || length == 0)
        return;
    Table out(length);
    const float step = 1.0f / static_cast<float>(length);
    for (std::uint32_t j = 0; j < length; ++j)
    {
        // The product is formed in 64 bits because 65536 * 65536 no longer fits in 32. Stretching
        // 1000 values to 2048, j = 3 gives p = 1.46, so k = 1 and f = 0.46.
        const float p = step * static_cast<float>(static_cast<std::uint64_t>(j) * m);
        const auto k = static_cast<std::uint32_t>(std::floor(p));
        const float f = p - static_cast<float>(k);
        // Adding m before subtracting 1 keeps the unsigned index from going below zero at k = 0.
        // At the other end, m = 1000 and k = 999 read samples 998, 999, 0 and 1.
        const float ym1 = wave[(k + m - 1) % m];
        const float y0 = wave[k % m];
        const float y1 = wave[(k + 1) % m];
        const float y2 = wave[(k + 2) % m];
        // The cubic gives y0 at f = 0 and reaches y1 at f = 1, so the curve passes through the
        // original samples.
        out[j] = y0
               + f * (0.5f * (y1 - ym1)
                      + f * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2 + f * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
    }
    wave.swap(out);
}

void MipMap::Finish()
{
    // A wave added after this has to plan its transforms again.
    transforms.clear();
    // The levels are most of a table's memory: no spare capacity (a no-op after Reserve).
    levelValues.shrink_to_fit();
    // Trimming may move the buffers, so a view taken from GetTable before Finish must not be used
    // after it.
    levels.shrink_to_fit();
}

bool MipMap::HasFiniteTables() const noexcept
{
    // Also true when there are no values at all, so it does not show that a wave was loaded.
    return std::all_of(levelValues.begin(), levelValues.end(), [](float v) { return std::isfinite(v); });
}

float MipMap::ReadValue(int level, int wave, float phase) const noexcept
{
    if (level < 0 || wave < 0 || static_cast<std::uint32_t>(wave) >= GetNumWaves()
        || static_cast<std::uint32_t>(level) >= GetNumLevels())
        return 0.0f;
    const TableView t = GetTable(static_cast<std::uint32_t>(level), static_cast<std::uint32_t>(wave));
    if (t.empty())
        return 0.0f;
    return mip_map_kernel::Read(t.data(), static_cast<std::uint32_t>(t.size()), phase);
}

void MipMap::ReadTable(float* out, const float* phases, std::uint32_t level, std::uint32_t wave,
                       std::uint32_t n) const noexcept
{
    // The range tests must come first, since GetTable indexes without checking.
    if (wave >= GetNumWaves() || level >= GetNumLevels() || GetTable(level, wave).empty())
    {
        std::fill_n(out, n, 0.0f);
        return;
    }
    const TableView table = GetTable(level, wave);
    const float* const t = table.data();
    const auto length = static_cast<std::uint32_t>(table.size());
    std::uint32_t j = 0;
#if QEL_MIP_MAP_AVX2
    // With n = 23 the eight-wide loop reads 16 values, the four-wide loop 4 and the scalar loop
    // the last 3.
    if (mip_map_levels::hasAvx2)
        j = mip_map_levels::ReadEights(t, length, phases, out, n);
#endif
#if defined(__SSE2__)
    // Four values at a time through the same operations as mip_map_kernel::Read: positions and
    // weights side by side, each value's neighbours loaded as two vectors and turned.
    namespace k = mip_map_kernel;
    const __m128 lengths = _mm_set1_ps(static_cast<float>(length));
    const __m128i lastIndex = _mm_set1_epi32(static_cast<std::int32_t>(length));
    for (; j + 4 <= n; j += 4)
    {
        __m128 x = _mm_mul_ps(_mm_loadu_ps(phases + j), lengths);
        x = _mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), _mm_min_ps(x, lengths)); // NaN and below 0 give 0
        __m128i i = _mm_cvttps_epi32(x);
        // SSE2 has no signed 32-bit minimum, so a compare and a blend pick the smaller of i and
        // lastIndex.
        const __m128i over = _mm_cmpgt_epi32(i, lastIndex);
        i = _mm_or_si128(_mm_and_si128(over, lastIndex), _mm_andnot_si128(over, i));
        const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
        const __m128 t4 = _mm_sub_ps(f, _mm_set1_ps(0.5f));
        const __m128 s4 = _mm_mul_ps(t4, t4);

        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        float wrapped[4][k::taps];
        __m128 x4[k::taps];
        for (int lane = 0; lane < 4; ++lane)
        {
            const float* v = k::Neighbours(t, length, at[lane], wrapped[lane]);
            x4[lane] = _mm_loadu_ps(v);
            x4[4 + lane] = _mm_loadu_ps(v + 4);
        }
        // Now x4[m] holds neighbour m of the four values.
        _MM_TRANSPOSE4_PS(x4[0], x4[1], x4[2], x4[3]);
        _MM_TRANSPOSE4_PS(x4[4], x4[5], x4[6], x4[7]);

        __m128 w4[k::taps];
        for (int p = 0; p < 4; ++p)
        {
            const float* e = k::even[p];
            const float* o = k::odd[p];
            const __m128 ev = _mm_add_ps(
                _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(e[2]), s4), _mm_set1_ps(e[1])), s4), _mm_set1_ps(e[0]));
            const __m128 od = _mm_mul_ps(
                _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(o[2]), s4), _mm_set1_ps(o[1])), s4),
                           _mm_set1_ps(o[0])),
                t4);
            w4[k::tapsBefore - p] = _mm_add_ps(ev, od);
            w4[k::tapsBefore + 1 + p] = _mm_sub_ps(ev, od);
        }
        __m128 sum = _mm_mul_ps(w4[0], x4[0]);
        for (int m = 1; m < k::taps; ++m)
            sum = _mm_add_ps(sum, _mm_mul_ps(w4[m], x4[m]));
        _mm_storeu_ps(out + j, sum);
    }
#endif
    for (; j < n; ++j)
        out[j] = mip_map_kernel::Read(t, length, phases[j]);
}

} // namespace qel
