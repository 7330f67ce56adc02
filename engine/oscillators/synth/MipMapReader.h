#pragma once

#include <cstdint>

#include "engine/oscillators/synth/MipMapFactory.h"

namespace qel
{

class BlockArena;

/** One unison copy of a wavetable voice: phase, frequency, the chosen octave level and wave, and
    the phase-distortion setting. It builds a phase ramp (plus the copy's phase modulation),
    bends it through the shaper of its mode and reads the band-limited tables with linear
    interpolation, fading between neighbouring levels (fadeLevels) and waves (fadeWaves).

    Plain record: copied with the voice state (each copy shares the mip-map). Audio thread;
    the renders take their scratch from the arena and give it back; without a mip-map they
    write silence.
*/
class MipMapReader
{
public:
    MipMapReader() = default;

    void SetMipMap(const MipMapHandle& table) noexcept { mipMap = table; }
    [[nodiscard]] const MipMapHandle& GetMipMap() const noexcept { return mipMap; }
    void SetSampleRate(float rate) noexcept { sampleRate = rate; }
    /** Kept within 0 .. 1. */
    void SetPhaseDistortionAmount(float value) noexcept;
    [[nodiscard]] float GetPhaseDistortionAmount() const noexcept { return amount; }
    /** Kept within 0 .. 9. */
    void SetPhaseDistortionMode(int value) noexcept;
    [[nodiscard]] int GetPhaseDistortionMode() const noexcept { return mode; }
    void SetPhase(float value) noexcept { phase = value; }
    [[nodiscard]] float GetPhase() const noexcept { return phase; }
    [[nodiscard]] float GetFrequency() const noexcept { return frequency; }
    /** Phase 0, level choice stale. */
    void Reset() noexcept
    {
        phase = 0.0f;
        levelChosen = false;
    }

    /** Stores the frequency (cycles per sample) and chooses the level: the lowest whose highest
        harmonic stays below half the sample rate, and with fadeLevels the weight of the next. */
    void SetFrequency(float cyclesPerSample) noexcept;
    /** Chooses wave and wave weight for a position in 0 .. 1 (clamped). */
    void SetWavePosition(float position) noexcept;

    /** n frames into out; fm is null or n phase offsets in cycles. */
    void RenderFixed(float* out, std::uint32_t n, const float* fm, BlockArena& arena) noexcept;
    void RenderAmountMod(float* out, std::uint32_t n, const float* amounts, const float* fm,
                         BlockArena& arena) noexcept;
    /** offset is added to every position. */
    void RenderPositionMod(float* out, std::uint32_t n, const float* positions, const float* fm, BlockArena& arena,
                           float offset) noexcept;
    void RenderAmountPositionMod(float* out, std::uint32_t n, const float* positions, const float* amounts,
                                 const float* fm, BlockArena& arena, float offset) noexcept;

    [[nodiscard]] int GetLevel() const noexcept { return level; }
    [[nodiscard]] float GetLevelFraction() const noexcept { return levelFraction; }
    [[nodiscard]] int GetWave() const noexcept { return wave; }
    [[nodiscard]] float GetWaveFraction() const noexcept { return waveFraction; }
    [[nodiscard]] bool IsLevelChosen() const noexcept { return levelChosen; }

    bool fadeLevels = false;
    bool fadeWaves = true;

private:
    void Render(float* out, std::uint32_t n, const float* positions, const float* amounts, const float* fm,
                BlockArena& arena, float offset) noexcept;
    /** Fills p with the plain phases of the block and advances the phase. */
    void BuildPhases(float* p, std::uint32_t n, const float* fm) noexcept;
    void ReadAtPhases(float* out, const float* q, const float* p, float* extra, std::uint32_t n) const noexcept;
    void ReadAtPhasesAndPositions(float* out, const float* q, const float* p, const float* positions, float offset,
                                  std::uint32_t n) const noexcept;

    MipMapHandle mipMap;
    int level = 0;
    bool levelChosen = false;
    float sampleRate = 0.0f;
    float phase = 0.0f;
    float frequency = 0.0f;
    float levelFraction = 0.0f;
    float amount = 0.5f;
    int mode = 0;
    int wave = 0;
    float waveFraction = 0.0f;
};

} // namespace qel
