#include "engine/oscillators/synth/MipMap.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/FFT.h"

namespace qel
{

namespace mip_map_levels
{

std::uint64_t BaseLength(std::uint32_t count) noexcept
{
    std::uint64_t c = 1;
    while (c < count)
        c *= 2;
    return std::max<std::uint64_t>(c, 2048);
}

const std::map<String, std::vector<float>> builtInTables = []
{
    std::map<String, std::vector<float>> tables;
    std::vector<float> sine(4096);
    const float pi = 3.14159274f;
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin(static_cast<float>(i) * pi / 2048.0f);
    tables.emplace("sine", std::move(sine));
    return tables;
}();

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
    if (GetTableSamples(perWave, count) <= maxTableSamples)
        return true;
    error = String("too large: %1 waves of %2 samples, at most %3 samples in all")
                .Arg(static_cast<unsigned long long>(count))
                .Arg(perWave)
                .Arg(static_cast<unsigned long long>(maxTableSamples));
    return false;
}

void MipMap::AddWave(const float* samples, std::uint32_t count, bool append)
{
    if (! append)
        waves.clear();
    waves.emplace_back();
    if (count == 0)
        return;

    const auto c = static_cast<std::uint32_t>(mip_map_levels::BaseLength(count));
    Table work(samples, samples + count);
    if (count < c)
        ResampleCubic(work, c);

    std::vector<float> spectrum(c + 2, 0.0f);
    GetTransform(c).Forward(work.data(), spectrum.data());

    Wave& wave = waves.back();
    // log2(c) levels: the last keeps DC only.
    for (std::uint32_t i = 0; (c >> i) > 1; ++i)
        wave.push_back(BuildLevel(spectrum, c, i, GetTransform((16 * c) >> i)));
}

MipMap::Table MipMap::BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level)
{
    FFT fft;
    fft.SetMode((16 * n) >> level);
    return BuildLevel(spectrum, n, level, fft);
}

MipMap::Table MipMap::BuildLevel(const std::vector<float>& spectrum, std::uint32_t n, std::uint32_t level,
                                 const FFT& inverse)
{
    const std::uint32_t length = (16 * n) >> level;
    std::vector<float> bins(length + 2, 0.0f);
    const std::size_t kept = std::min<std::size_t>(n >> level, spectrum.size());
    std::copy_n(spectrum.begin(), kept, bins.begin());

    Table table(length);
    inverse.Inverse(bins.data(), table.data());
    const float scale = 16.0f / static_cast<float>(1u << level);
    for (float& v : table)
        v *= scale;
    return table;
}

const FFT& MipMap::GetTransform(std::uint32_t points)
{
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
        const float p = step * static_cast<float>(static_cast<std::uint64_t>(j) * m);
        const auto k = static_cast<std::uint32_t>(std::floor(p));
        const float f = p - static_cast<float>(k);
        const float ym1 = wave[(k + m - 1) % m];
        const float y0 = wave[k % m];
        const float y1 = wave[(k + 1) % m];
        const float y2 = wave[(k + 2) % m];
        out[j] = y0
               + f * (0.5f * (y1 - ym1)
                      + f * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2 + f * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
    }
    wave.swap(out);
}

void MipMap::AddGuardSamples()
{
    transforms.clear();
    for (Wave& wave : waves)
        for (Table& table : wave)
        {
            const std::size_t n = table.size();
            if (n < 3)
                continue;
            // Into a table of the exact size: growing the old one in place would double its
            // capacity, and the levels are most of a table's memory.
            Table guarded;
            guarded.reserve(n + 4);
            guarded.push_back(table[n - 1]);
            guarded.insert(guarded.end(), table.begin(), table.end());
            guarded.insert(guarded.end(), table.begin(), table.begin() + 3);
            table.swap(guarded);
        }
}

bool MipMap::HasFiniteTables() const noexcept
{
    for (const Wave& wave : waves)
        for (const Table& table : wave)
            for (const float v : table)
                if (! std::isfinite(v))
                    return false;
    return true;
}

double MipMap::GetBaseFrequency() const noexcept
{
    if (waves.empty() || waves.front().empty())
        return 0.0;
    const std::size_t stored = waves.front().front().size();
    const double points = static_cast<double>(stored / 16) - 4.0;
    return points > 0.0 ? 1.0 / points : 0.0;
}

void MipMap::ReadTable(float* out, const float* phases, std::uint32_t level, std::uint32_t wave,
                       std::uint32_t n) const noexcept
{
    if (level >= GetNumLevels() || wave >= GetNumWaves() || waves[wave].size() <= level
        || waves[wave][level].size() < 5)
    {
        std::fill_n(out, n, 0.0f);
        return;
    }
    const Table& table = waves[wave][level];
    const float* const t = table.data();
    const auto length = static_cast<float>(table.size() - 4);
    const auto last = static_cast<std::int32_t>(table.size() - 4);
    std::uint32_t j = 0;
#if defined(__SSE2__)
    // Positions and weights four at a time, the same operations as below; the reads one by one.
    const __m128 lengths = _mm_set1_ps(length);
    const __m128i lastIndex = _mm_set1_epi32(last);
    for (; j + 4 <= n; j += 4)
    {
        __m128 x = _mm_mul_ps(_mm_loadu_ps(phases + j), lengths);
        x = _mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), _mm_min_ps(x, lengths)); // NaN and below 0 give 0
        __m128i i = _mm_cvttps_epi32(x);
        const __m128i over = _mm_cmpgt_epi32(i, lastIndex);
        i = _mm_or_si128(_mm_and_si128(over, lastIndex), _mm_andnot_si128(over, i));
        const __m128 f = _mm_sub_ps(x, _mm_cvtepi32_ps(i));
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const __m128 y0 = _mm_setr_ps(t[at[0] + 1], t[at[1] + 1], t[at[2] + 1], t[at[3] + 1]);
        const __m128 y1 = _mm_setr_ps(t[at[0] + 2], t[at[1] + 2], t[at[2] + 2], t[at[3] + 2]);
        _mm_storeu_ps(out + j, _mm_add_ps(y0, _mm_mul_ps(f, _mm_sub_ps(y1, y0))));
    }
#endif
    for (; j < n; ++j)
    {
        // A phase outside [0, 1] (or NaN) would read beside the table.
        float x = phases[j] * length;
        x = x >= 0.0f ? std::min(x, length) : 0.0f;
        const auto i = std::min(static_cast<std::int32_t>(x), last);
        const float f = x - static_cast<float>(i);
        out[j] = t[i + 1] + f * (t[i + 2] - t[i + 1]);
    }
}

} // namespace qel
