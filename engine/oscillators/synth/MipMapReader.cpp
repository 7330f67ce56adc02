/*
 * Turns a frequency, a wave position and optional per-frame modulation into blocks of wavetable
 * sound. SetFrequency and SetWavePosition pick the level, the wave and their fade weights ahead of
 * rendering; both consult the mip-map and a fade flag, so they must be called again after either
 * changes. The four public renders differ just in which pointers they hand to Render, which builds
 * plain phases, bends a copy of them and reads the tables at the bent ones. Rendering changes no
 * member but the phase, which BuildPhases moves on to where the next block starts.
 */
#include "engine/oscillators/synth/MipMapReader.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/element/BlockArena.h"
#include "engine/oscillators/synth/PhaseDistortion.h"

namespace qel
{

namespace mip_map_reading
{

constexpr int formantMode = 6;

/** Truncation toward zero, as an int. */
inline int Truncate(float y) noexcept
{
    // A value between -1 and 0 becomes 0, so SetFrequency still has to clamp the fraction it
    // derives from the result.
    return static_cast<int>(y);
}

// Room for n floats, rounded up to a multiple of 16 bytes: n = 5 needs 20, and (20 + 15) & ~15
// gives 32. The result can be null, which Render checks for. The memory stays the arena's and is
// given back when Render returns.
float* TakeScratch(BlockArena& arena, std::uint32_t n) noexcept
{
    const std::size_t bytes = (std::size_t { n } * sizeof(float) + 15) & ~std::size_t { 15 };
    return static_cast<float*>(arena.Allocate(bytes));
}

} // namespace mip_map_reading


void MipMapReader::SetPhaseDistortionAmount(float value) noexcept
{
    // NaN fails the comparison and becomes 0; std::clamp alone would let it through.
    amount = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
}

void MipMapReader::SetPhaseDistortionMode(int value) noexcept
{
    mode = phase_distortion::ClampMode(value);
}

void MipMapReader::SetFrequency(float cyclesPerSample) noexcept
{
    frequency = cyclesPerSample;
    const double base = mipMap != nullptr ? mipMap->GetBaseFrequency() : 0.0;
    if (base <= 0.0)
    {
        level = 0;
        return;
    }

    // Octaves above the base frequency: four times the base gives 2. A zero frequency gives minus
    // infinity and a negative one NaN; the negated test below sends both into its first branch.
    const auto b = static_cast<float>(std::log2(static_cast<double>(cyclesPerSample) / base));
    if (! (b > -64.0f))
    {
        // Zero, negative or no frequency: the longest level.
        level = 0;
        levelFraction = 0.0f;
    }
    else if (! fadeLevels)
    {
        // Rounds up to a whole octave: b = 2.3 reads level 3, b = 2 reads level 2. The cap comes
        // before the cast because converting an infinite or huge float to int is undefined.
        const float up = std::ceil(std::min(b, 64.0f));
        level = up < 0.0f ? 0 : static_cast<int>(up);
        levelFraction = 0.0f;
    }
    else
    {
        // Between whole octaves the added 1 makes truncation land where ceil does in the branch
        // above: b = 2.3 gives 3.3, so level 3 weighs 0.7 and level 4 weighs 0.3.
        const float above = std::min(b + 1.0f, 64.0f);
        const int t = mip_map_reading::Truncate(above);
        level = t < 0 ? 0 : t;
        // Below level 0's own range (about 5 to 11 Hz at 44.1 kHz for a 2048-sample wave) the
        // weight would come out negative and extrapolate away from level 1.
        levelFraction = t < 0 ? 0.0f : std::clamp(above - static_cast<float>(t), 0.0f, 1.0f);
    }
    levelChosen = true;
}

void MipMapReader::SetWavePosition(float position) noexcept
{
    if (mipMap == nullptr)
        return;
    const auto n = static_cast<int>(mipMap->GetNumWaves());
    if (n == 0)
        return;
    const float x = position >= 0.0f ? std::min(position, 1.0f) : 0.0f;
    if (! fadeWaves)
    {
        // Splits 0 .. 1 into n equal steps. With 4 waves, 0.5 gives wave 2; at 1, y = 4 is held at
        // wave 3 and the fraction becomes 1, which ReadAtPhases ignores while fadeWaves is off.
        const float y = static_cast<float>(n) * x;
        wave = std::min(mip_map_reading::Truncate(y), n - 1);
        waveFraction = y - static_cast<float>(wave);
    }
    else
    {
        // n waves have n - 1 gaps to fade across: with 4 waves, 0.5 gives y = 1.5, halfway between
        // waves 1 and 2, and 1 gives wave 3 with fraction 0.
        const float y = static_cast<float>(n - 1) * x;
        wave = mip_map_reading::Truncate(y);
        waveFraction = y - static_cast<float>(wave);
    }
}

void MipMapReader::BuildPhases(float* p, std::uint32_t n, const float* fm) noexcept
{
    // A plain multiply-add: std::fma is a library call on the baseline target.
    const float start = phase;
    // Each phase is worked out from the block's start, not from its neighbour, so rounding errors
    // do not pile up along the block.
    const float step = frequency;
    std::uint32_t j = 0;
#if defined(__SSE2__)
    // Four phases at a time through the same operations as WrapPhase.
    const __m128 starts = _mm_set1_ps(start);
    const __m128 steps = _mm_set1_ps(step);
    // From 2^23 on a float has no fraction bits, so its phase within the cycle is 0 anyway.
    // Masking such values and NaN to zero also keeps them out of the integer conversion, which
    // cannot hold the largest ones.
    const __m128 low = _mm_set1_ps(-8388608.0f);
    const __m128 high = _mm_set1_ps(8388608.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    for (; j + 4 <= n; j += 4)
    {
        __m128 x = _mm_add_ps(starts, _mm_mul_ps(steps, index));
        if (fm != nullptr)
            x = _mm_add_ps(x, _mm_loadu_ps(fm + j));
        const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(x, low), _mm_cmplt_ps(x, high));
        const __m128 kept = _mm_and_ps(x, inside);
        // Truncation leaves a negative fraction for negative input, and the next line adds 1
        // there: -1.25 gives -0.25, then 0.75.
        const __m128 f = _mm_sub_ps(kept, _mm_cvtepi32_ps(_mm_cvttps_epi32(kept)));
        _mm_storeu_ps(p + j, _mm_add_ps(f, _mm_and_ps(_mm_cmplt_ps(f, _mm_setzero_ps()), one)));
        index = _mm_add_ps(index, _mm_set1_ps(4.0f));
    }
#endif
    // Takes the last one to three frames, or the whole block without SSE2.
    for (; j < n; ++j)
        p[j] = phase_distortion::WrapPhase(start + step * static_cast<float>(j) + (fm != nullptr ? fm[j] : 0.0f));
    // Offsets far below zero wrap in one step; the modulation does not accumulate.
    phase = phase_distortion::WrapPhase(start + step * static_cast<float>(n));
    // Adding 1 to a tiny negative fraction such as -1e-9 rounds to exactly 1, which has to count
    // as the start of a cycle.
    if (phase >= 1.0f)
        phase = 0.0f;
}

void MipMapReader::RenderFixed(float* out, std::uint32_t n, const float* fm, BlockArena& arena) noexcept
{
    Render(out, n, nullptr, nullptr, fm, arena, 0.0f);
}

void MipMapReader::RenderAmountMod(float* out, std::uint32_t n, const float* amounts, const float* fm,
                                   BlockArena& arena) noexcept
{
    Render(out, n, nullptr, amounts, fm, arena, 0.0f);
}

void MipMapReader::RenderPositionMod(float* out, std::uint32_t n, const float* positions, const float* fm,
                                     BlockArena& arena, float offset) noexcept
{
    Render(out, n, positions, nullptr, fm, arena, offset);
}

void MipMapReader::RenderAmountPositionMod(float* out, std::uint32_t n, const float* positions,
                                           const float* amounts, const float* fm, BlockArena& arena,
                                           float offset) noexcept
{
    Render(out, n, positions, amounts, fm, arena, offset);
}

void MipMapReader::Render(float* out, std::uint32_t n, const float* positions, const float* amounts,
                          const float* fm, BlockArena& arena, float offset) noexcept
{
    const ScopedArenaPosition scratch(arena);
    float* const p = mip_map_reading::TakeScratch(arena, n);
    float* const q = mip_map_reading::TakeScratch(arena, n);
    float* const extra = mip_map_reading::TakeScratch(arena, n);
    // When the arena has no room the block is silent and the phase stands still, since BuildPhases
    // has not run yet.
    if (p == nullptr || q == nullptr || extra == nullptr)
    {
        std::fill_n(out, n, 0.0f);
        return;
    }

    BuildPhases(p, n, fm);
    std::copy_n(p, n, q);
    if (amounts != nullptr)
        phase_distortion::ShapeWithAmounts(mode, q, amounts, n);
    else
        phase_distortion::ShapeWithAmount(mode, q, n, amount);

    // Tested after BuildPhases, so the phase keeps running through the silence.
    if (mipMap == nullptr)
    {
        std::fill_n(out, n, 0.0f);
        return;
    }
    // With positions, the wave chosen by SetWavePosition is ignored and each frame picks its own.
    if (positions != nullptr)
        ReadAtPhasesAndPositions(out, q, p, positions, offset, n);
    else
        ReadAtPhases(out, q, p, extra, n);

    // The window follows the plain phase p, not the bent q: gain 0 at phase 0, 0.5 at 0.25 and 1
    // at 0.5. This is why p is kept apart from q.
    if (mode == mip_map_reading::formantMode)
        for (std::uint32_t j = 0; j < n; ++j)
            out[j] *= static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(p[j])));
}

void MipMapReader::ReadAtPhases(float* out, const float* q, const float* p, float* extra,
                                std::uint32_t n) const noexcept
{
    (void) p;
    const MipMap& m = *mipMap;
    const auto levels = static_cast<int>(m.GetNumLevels());
    const auto waves = static_cast<int>(m.GetNumWaves());
    const auto l0 = static_cast<std::uint32_t>(std::max(level, 0));
    // At the last level l1 equals l0, so a fade blends the table with itself. w1 does the same at
    // the last wave.
    const auto l1 = static_cast<std::uint32_t>(std::max(std::min(level + 1, levels - 1), 0));
    const auto w0 = static_cast<std::uint32_t>(std::max(wave, 0));
    const auto w1 = static_cast<std::uint32_t>(std::max(std::min(wave + 1, waves - 1), 0));
    const float a = levelFraction;
    const float u = waveFraction;

    auto addWeighted = [&](std::uint32_t l, std::uint32_t w, float weight)
    {
        m.ReadTable(extra, q, l, w, n);
        for (std::uint32_t j = 0; j < n; ++j)
            out[j] += weight * extra[j];
    };
    auto scale = [&](float weight)
    {
        for (std::uint32_t j = 0; j < n; ++j)
            out[j] *= weight;
    };

    m.ReadTable(out, q, l0, w0, n);
    // The four weights sum to 1: a = 0.3 and u = 0.5 give 0.35, 0.15, 0.35 and 0.15. out already
    // holds the first table, so it must be scaled before the others are added.
    if (fadeLevels && fadeWaves)
    {
        scale((1.0f - a) * (1.0f - u));
        addWeighted(l1, w0, a * (1.0f - u));
        addWeighted(l0, w1, u * (1.0f - a));
        addWeighted(l1, w1, u * a);
    }
    else if (fadeLevels)
    {
        scale(1.0f - a);
        addWeighted(l1, w0, a);
    }
    else if (fadeWaves && u != 0.0f)
    {
        scale(1.0f - u);
        addWeighted(l0, w1, u);
    }
}

void MipMapReader::ReadAtPhasesAndPositions(float* out, const float* q, const float* p, const float* positions,
                                            float offset, std::uint32_t n) const noexcept
{
    (void) p;
    const MipMap& m = *mipMap;
    const auto levels = static_cast<int>(m.GetNumLevels());
    const auto waves = static_cast<int>(m.GetNumWaves());
    const int l1 = std::min(level + 1, levels - 1);
    // Zero skips the second level below, so a frame costs one, two or four table reads.
    const float a = fadeLevels ? levelFraction : 0.0f;

    for (std::uint32_t j = 0; j < n; ++j)
    {
        // A modulated position outside 0 .. 1 keeps to the first or last wave.
        const float g = std::clamp(positions[j] + offset, 0.0f, 1.0f);
        int w = 0;
        int w1 = 0;
        float u = 0.0f;
        if (fadeWaves)
        {
            const float y = g * static_cast<float>(waves - 1);
            w = mip_map_reading::Truncate(y);
            if (w >= waves)
                w = waves - 1;
            w1 = std::min(w + 1, waves - 1);
            u = y - static_cast<float>(w);
        }
        else
        {
            const float y = g * static_cast<float>(waves);
            w = std::min(mip_map_reading::Truncate(y), waves - 1);
            w1 = w;
        }
        float value = (1.0f - u) * m.ReadValue(level, w, q[j]);
        if (u != 0.0f)
            value += u * m.ReadValue(level, w1, q[j]);
        if (a != 0.0f)
        {
            float next = (1.0f - u) * m.ReadValue(l1, w, q[j]);
            if (u != 0.0f)
                next += u * m.ReadValue(l1, w1, q[j]);
            value = (1.0f - a) * value + a * next;
        }
        out[j] = value;
    }
}

} // namespace qel
