// Reads of one wavetable level against the linear reads the levels used to have, in the same run:
// a saw of 2048 samples, the level a voice at 440 Hz and 48 kHz plays, blocks of 32 phases. The
// table's own read (MipMap::ReadTable) takes the level as stored, at twice its band's rate,
// through eight neighbours; the reference holds the same band sixteen times oversampled with
// four guard values and reads it linearly, as the levels were stored and read before.
// "ns_per_value" is the table read's time per value, "x_linear16" its ratio to the reference,
// "bytes_x_linear16" the level's size over the reference's.

#include "engine/oscillators/synth/MipMap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mip_map_read_bench
{

constexpr std::uint32_t waveLength = 2048;
constexpr std::uint32_t level = 5;
constexpr std::uint32_t blockFrames = 32;
constexpr float frequency = 440.0f / 48000.0f;

/** The saw of harmonics 1 .. highest, n values of one cycle. */
std::vector<float> Saw(std::uint32_t n, std::uint32_t highest)
{
    std::vector<float> out(n);
    for (std::uint32_t j = 0; j < n; ++j)
    {
        double sum = 0.0;
        for (std::uint32_t k = 1; k <= highest; ++k)
            sum += std::sin(2.0 * std::numbers::pi * k * j / n) / k;
        out[j] = static_cast<float>(sum);
    }
    return out;
}

/** The linear read of a table with one guard value before and three after. */
void LinearRead(const std::vector<float>& table, const float* phases, float* out, std::uint32_t n)
{
    const float* const t = table.data();
    const auto length = static_cast<float>(table.size() - 4);
    const auto last = static_cast<std::int32_t>(table.size() - 4);
    std::uint32_t j = 0;
#if defined(__SSE2__)
    const __m128 lengths = _mm_set1_ps(length);
    const __m128i lastIndex = _mm_set1_epi32(last);
    for (; j + 4 <= n; j += 4)
    {
        __m128 x = _mm_mul_ps(_mm_loadu_ps(phases + j), lengths);
        x = _mm_and_ps(_mm_cmpge_ps(x, _mm_setzero_ps()), _mm_min_ps(x, lengths));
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
        float x = phases[j] * length;
        x = x >= 0.0f ? std::min(x, length) : 0.0f;
        const auto i = std::min(static_cast<std::int32_t>(x), last);
        const float f = x - static_cast<float>(i);
        out[j] = t[i + 1] + f * (t[i + 2] - t[i + 1]);
    }
}

void BM_MipMapLevelRead(benchmark::State& state)
{
    const std::vector<float> saw = Saw(waveLength, waveLength / 2 - 1);
    qel::MipMap table;
    table.AddWave(saw.data(), waveLength, false);
    table.Finish();

    // The reference level: harmonics below 2048 / 2^(level + 1), 16 x 2048 / 2^level values.
    const std::vector<float> dense = Saw((16 * waveLength) >> level, (waveLength >> (level + 1)) - 1);
    std::vector<float> guarded { dense.back() };
    guarded.insert(guarded.end(), dense.begin(), dense.end());
    guarded.insert(guarded.end(), dense.begin(), dense.begin() + 3);

    constexpr std::uint32_t blocks = 512;
    std::vector<float> phases(blockFrames * blocks);
    float phase = 0.123f;
    for (float& p : phases)
    {
        p = phase;
        phase += frequency;
        phase -= std::floor(phase);
    }
    std::vector<float> out(blockFrames);

    double kernelSeconds = 0.0, linearSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint32_t b = 0; b < blocks; ++b)
        {
            table.ReadTable(out.data(), phases.data() + b * blockFrames, level, 0, blockFrames);
            benchmark::DoNotOptimize(out.data());
        }
        const auto middle = std::chrono::steady_clock::now();
        for (std::uint32_t b = 0; b < blocks; ++b)
        {
            LinearRead(guarded, phases.data() + b * blockFrames, out.data(), blockFrames);
            benchmark::DoNotOptimize(out.data());
        }
        const auto end = std::chrono::steady_clock::now();
        const double kernel = std::chrono::duration<double>(middle - start).count();
        kernelSeconds += kernel;
        linearSeconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(kernel);
    }
    state.counters["ns_per_value"] = 1e9 * kernelSeconds / (static_cast<double>(state.iterations()) * blocks * blockFrames);
    state.counters["x_linear16"] = kernelSeconds / linearSeconds;
    state.counters["bytes_x_linear16"] =
        static_cast<double>(table.GetTable(level, 0).size()) / static_cast<double>(guarded.size());
}
BENCHMARK(BM_MipMapLevelRead)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace mip_map_read_bench
