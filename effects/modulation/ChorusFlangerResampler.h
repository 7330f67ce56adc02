#pragma once

#include <vector>

namespace qel::ChorusFlangerModel
{

/** Reads multichannel rings at a fractional position through a polyphase windowed sinc: the
    fractional-delay reader of the analog chorus and flanger. It keeps no audio state, so one
    designed resampler serves every channel and every caller; Shared() is the one of the process.

    Design and BuildPhases allocate (set-up code); Interpolate allocates nothing (any thread). */
class Resampler
{
public:
    explicit Resampler(int phases);
    virtual ~Resampler() = default;

    /** The prototype for the given zero crossings per side, then BuildPhases(1). */
    void Design(float zeroCrossings);
    /** Splits the prototype into phases; a ratio above 1 gives fewer, scaled phases. */
    void BuildPhases(float ratio);

    /** out[c][column] = ring c read at the position, for c below channels; ring indices wrap
        once either way over ringLength. The ring must hold written samples from about
        position - 8 to position + 9. */
    void Interpolate(double position, const float* const* ring, int channels, int ringLength, float* const* out,
                     int column) const noexcept;

    [[nodiscard]] int GetPhaseCount() const noexcept { return phaseCount; }
    [[nodiscard]] int GetStartOffset(int phase) const noexcept { return offsets[static_cast<std::size_t>(phase)]; }
    [[nodiscard]] const std::vector<float>& GetTaps(int phase) const noexcept
    {
        return taps[static_cast<std::size_t>(phase)];
    }
    [[nodiscard]] int GetPrototypeLength() const noexcept { return prototypeLength; }

    /** The process's resampler, 1024 phases and 8 zero crossings, designed on first use
        (thread-safe, allocates once). */
    [[nodiscard]] static const Resampler& Shared();

private:
    int requestedPhases;
    int phaseCount = 0;
    std::vector<int> offsets;
    std::vector<std::vector<float>> taps;
    int prototypeLength = 0;
    std::vector<float> prototype;
};

} // namespace qel::ChorusFlangerModel
