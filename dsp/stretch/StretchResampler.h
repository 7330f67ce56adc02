#pragma once

#include <vector>

namespace qel::vARuzur
{

/** Polyphase windowed-sinc interpolator of the time-stretch engine: L + 1 phases of a
    Kaiser-windowed sinc (phase L is phase 0 one input frame later), nearest-phase selection,
    circular reads of its input. Design is set-up code; Process is audio-thread code, keeps no
    state and only reads the filter. */
class Resampler
{
public:
    explicit Resampler(int phaseCount);
    virtual ~Resampler() = default;

    /** Zero crossings per side the design takes at most (the phases fit maxStride taps). */
    static constexpr float maxHalfWidth = 60.0f;
    static constexpr int maxStride = 128;

    /** Builds the prototype and the phases for halfWidth zero crossings per side (held to
        0.5..maxHalfWidth). Allocates. */
    void Design(float halfWidth);

    /** Writes n frames per channel at outputs[c] + outputOffset, reading the inputLength-frame
        input circularly from `position` in steps of `step`; returns the position after the last
        frame. Vectorised, with fused multiply-adds where the processor has them; reads across the
        input's seam give exactly what the same span read whole gives. */
    double Process(const float* const* inputs, int channels, int inputLength, float* const* outputs,
        int outputOffset, int n, double position, double step) const noexcept;
    /** Process in plain scalar code: the same taps summed in the same order, each product and sum
        rounded on its own. Process gives exactly the same on processors without fused
        multiply-adds and differs by their rounding only (one per tap) on the others. */
    double ProcessScalar(const float* const* inputs, int channels, int inputLength, float* const* outputs,
        int outputOffset, int n, double position, double step) const noexcept;

    [[nodiscard]] int GetPhaseCount() const noexcept { return phaseCount; }
    [[nodiscard]] int GetPrototypeLength() const noexcept { return int(prototype.size()); }
    [[nodiscard]] const std::vector<float>& GetPhase(int index) const { return phases[std::size_t(index)]; }
    [[nodiscard]] int GetPhaseOffset(int index) const { return offsets[std::size_t(index)]; }
    /** Taps of phase 0 (0 before Design); sizes the voices' synthesis rings. */
    [[nodiscard]] int GetPhaseZeroTapCount() const noexcept { return phases.empty() ? 0 : int(phases[0].size()); }

private:
    int phaseCount;
    int stride = 0;            // taps per phase in the flat table, a multiple of four
    std::vector<float> table;  // every phase without its negligible end taps, zero-padded to stride
    std::vector<int> offsets;
    std::vector<int> tableOffsets; // the offsets of the phases in table
    int minOffset = 0;             // the extremes of tableOffsets
    int maxOffset = 0;
    std::vector<std::vector<float>> phases;
    std::vector<float> prototype;
};

} // namespace qel::vARuzur
