#pragma once

#include "dsp/SosCascade.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The frequency shifter's values as set and, per output channel (at most 12), the quadrature
    network, the pre high-pass and crossover filters and the carrier phases, all by value with
    fixed-size sections: designs never allocate and a voice's copy carries no heap storage. */
class FreqShifterState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    struct Channel
    {
        SosCascade10 inPhase, quadrature;
        SosCascade2 preHighPass, crossoverLow, crossoverHigh;
        float shiftPhase = 0.0f, pathOffset = 0.0f;
        // The carriers turn by exact quarter turns: counts modulo 4 (entry up, exit down).
        std::uint32_t entryQuarter = 0, exitQuarter = 0;
        bool postPath = false;
        float increment = 0.0f;     // shift phase step of the next sample
        float targetIncrement = 0.0f;
        float incrementStep = 0.0f;
        std::uint32_t glideLeft = 0; // samples until the step reaches its target
        bool fresh = true;           // after a reset the first shift starts without a glide
    };

    /** Samples over which a change of the shift glides, whatever the host's blocks. */
    static constexpr std::uint32_t shiftGlide = 32;

    explicit FreqShifterState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    FreqShifterState& operator=(const FreqShifterState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Loads the half-band network into every channel, then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Filter memories and phases to 0; the high-pass and crossover are designed at the next block. */
    void Reset() noexcept override;

    RelaxedValue<float> coarse{0.0f};
    RelaxedValue<float> fine{0.0f};
    RelaxedValue<float> spread{0.0f};
    RelaxedValue<float> preHighPassFreq{20.0f};
    RelaxedValue<float> crossoverFreq{20.0f};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> wetGain{0.0f};
    RelaxedValue<bool> mirror{false};
    RelaxedValue<bool> preHighPassEnabled{false};
    RelaxedValue<bool> crossoverEnabled{false};

    // Audio thread after Prepare.
    float designedPreHighPass = -1.0f;
    float designedCrossover = -1.0f;
    std::uint32_t channelCount = 0;
    std::array<Channel, maxChannels> channels{};

protected:
    friend class ElementState;
    FreqShifterState(const FreqShifterState&) = default;
};

/** Moves every component of each channel by a number of hertz (coarse + fine, spread across the
    channels): a Weaver single-sideband modulator around a 20th-order elliptic half-band low-pass.
    "Mirror" keeps components that cross 0 Hz, reflected. Optional pre high-pass (4th-order
    Butterworth) and crossover below which the input passes unshifted (4th-order
    Linkwitz-Riley pair); equal-power mix with a wet gain. Audio thread: no allocation. */
class FreqShifter : public BasicProcessingElement
{
public:
    explicit FreqShifter(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t coarse, fine, spread, crossoverFreq, preHighPassFreq, mix, wetGain, mirror, preHighPassEnabled,
            crossoverEnabled;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <auto Field> void Set(FreqShifterState& state, decltype((state.*Field).Load()) value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <auto Field> [[nodiscard]] auto Get(const FreqShifterState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** The shift of channel c of n in Hz: coarse + fine, plus (c / (n - 1) - 0.5) spread. */
    [[nodiscard]] static float ChannelShift(float coarse, float fine, float spread, std::uint32_t c,
                                            std::uint32_t n) noexcept;

    /** "Param0" to "Param9" in the order CoarseFreq, FineFreq, ChannelSpread, PreHighPassFreq,
        CrossoverFreq, Mix, WetGain, Mirror, PreHighPassEnabled, CrossoverEnabled. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 32768; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    /** The shift phases restart; nothing else. */
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
