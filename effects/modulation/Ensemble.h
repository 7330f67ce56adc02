#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/OnePole.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qel
{

class BlockArena;

/** The ensemble's values as set, and its four lines (a ring each, the longest delay plus a
    chunk), their filters and LFOs held by value. The shared and template states keep their rings
    on the heap; a voice's copy takes values and LFO phases, and its rings from the voice arena. */
class EnsembleState : public ProcessingElementState
{
public:
    static constexpr int lineCount = 4;

    explicit EnsembleState(ProcessingElement& owner) noexcept;
    EnsembleState& operator=(const EnsembleState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Rings sized for the longest delay, cleared; filter coefficients from Tone; LFO rates. The
        LFO phases run on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Rings and filter states to 0; the LFOs run on. */
    void Reset() noexcept override;

    [[nodiscard]] float* GetRing(int line) const noexcept { return rings + static_cast<std::size_t>(line) * ringLength; }

    RelaxedValue<int> mode{0};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> tone{6000.0f};
    DirtyFlag toneDirty;

    // Audio thread after Prepare.
    std::array<OnePoleSection, 2> inputFilters{};
    std::array<std::array<OnePoleSection, 3>, lineCount> lineFilters{};
    std::array<LFOHelper, lineCount> lfos{};
    std::uint32_t ringLength = 0;
    std::uint32_t writeIndex = 0;
    std::uint32_t chunkOffset = 0; // frames into the current chunk of the fixed chunk grid

protected:
    friend class ElementState;
    /** Values and LFO phases: rings, filters and storage are the copy's own. */
    EnsembleState(const EnsembleState& other) noexcept;

private:
    float* rings = nullptr;
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
    std::vector<float> heapRings;
};

/** "Ensemble 505": four short lines fed with the mono sum, swept in opposite pairs by two slow
    triangles (with vibrato sines in mode "II", feedback in mode "III"), darkened by one-pole
    low-passes at "Tone"; lines 1 and 2 make the left output, 3 and 4 the right, crossfaded with
    the filtered mono input by "Mix". One-second tail. Audio thread: no allocation. */
class Ensemble : public BasicProcessingElement
{
public:
    explicit Ensemble(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t mode, tone, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    struct Line
    {
        WaveShape shape;
        float period;                // seconds
        float minimumMs, maximumMs;  // delay bounds
    };
    static constexpr std::array<Line, EnsembleState::lineCount> lines{{{WaveShape::Triangle, 6.0f, 1.93f, 10.0f},
                                                                       {WaveShape::Sine, 0.15f, 2.048f, 12.8f},
                                                                       {WaveShape::Triangle, 7.0f, 2.02f, 9.75f},
                                                                       {WaveShape::Sine, 0.14f, 2.48f, 11.0f}}};

    /** The longest chunk: 64 frames, or fewer where the shortest minimum delay is shorter. */
    [[nodiscard]] static std::uint32_t ChunkLimit(float sampleRate) noexcept;

    void SetMode(EnsembleState& state, int value) noexcept { state.mode.Store(value); }
    [[nodiscard]] int GetMode(const EnsembleState& state) const noexcept { return state.mode.Load(); }
    void SetMix(EnsembleState& state, float value) noexcept { state.mix.Store(value); }
    [[nodiscard]] float GetMix(const EnsembleState& state) const noexcept { return state.mix.Load(); }
    /** Stores and raises the flag: the next block sets the fourteen filters' coefficient. */
    void SetTone(EnsembleState& state, float value) noexcept;
    [[nodiscard]] float GetTone(const EnsembleState& state) const noexcept { return state.tone.Load(); }

    /** "Param0" to "Param2": Mode, Tone, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** One second of the rate. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
