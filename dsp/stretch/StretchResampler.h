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

    /** Builds the prototype and the phases for halfWidth zero crossings per side. Allocates. */
    void Design(float halfWidth);

    /** Writes n frames per channel at outputs[c] + outputOffset, reading the inputLength-frame
        input circularly from `position` in steps of `step`; returns the position after the last
        frame. */
    double Process(const float* const* inputs, int channels, int inputLength, float* const* outputs,
        int outputOffset, int n, double position, double step) const noexcept;

    [[nodiscard]] int GetPhaseCount() const noexcept { return phaseCount; }
    [[nodiscard]] int GetPrototypeLength() const noexcept { return int(prototype.size()); }
    [[nodiscard]] const std::vector<float>& GetPhase(int index) const { return phases[std::size_t(index)]; }
    [[nodiscard]] int GetPhaseOffset(int index) const { return offsets[std::size_t(index)]; }
    /** Taps of phase 0 (0 before Design); sizes the voices' synthesis rings. */
    [[nodiscard]] int GetPhaseZeroTapCount() const noexcept { return phases.empty() ? 0 : int(phases[0].size()); }

private:
    int phaseCount;
    int stride = 0;            // taps per phase in the flat table (the longest phase)
    std::vector<float> table;  // every phase zero-padded to stride, phase after phase
    std::vector<int> offsets;
    std::vector<std::vector<float>> phases;
    std::vector<float> prototype;
};

} // namespace qel::vARuzur
