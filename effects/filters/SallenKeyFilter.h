#pragma once

#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** One channel of the Sallen-Key low-pass: an equal-component network around an amplifier of
    gain K = 3 - 1/Qf whose output clips at a positive and a negative level, integrated by the
    trapezoidal rule at twice the sample rate with the amplifier's effective gain (clipped output
    over input) held over each substep. Plain value type; audio-thread code. */
struct SallenKeyChannel
{
    enum Output : int
    {
        soft = 0, // the amplifier input, which the network smooths
        hard = 1, // the clipped amplifier output over K, with first-order antiderivative anti-aliasing
    };

    /** Quality factor 0.5 x 200^q (q held at 0..1), the levels, the cut-off (at most half the
        rate) and the output taken; the voltages carry over. */
    void SetCoefficients(double cutoff, double q, double positive, double negative, int output, float sampleRate) noexcept;
    void ClearState() noexcept { vc1 = vc2 = previousInput = 0.0; }
    [[nodiscard]] bool IsFinite() const noexcept;
    /** In place. */
    void Process(float* buffer, std::uint32_t count) noexcept;

    double qualityFactor = 1.0;
    double positiveLevel = 5.0;
    double negativeLevel = -5.0;
    int output = soft;
    double vc1 = 0.0; // from the resistors' junction to the amplifier output
    double vc2 = 0.0; // the amplifier input
    double previousInput = 0.0;
    double gain = 0.0; // K
    double step = 0.0; // pi x cut-off / sample rate
};

/** Values and one channel record per channel (inline, so a voice's clone takes nothing but its
    own arena bytes). */
class SallenKeyFilterState : public FilterEffectState
{
public:
    explicit SallenKeyFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    /** A copy of the values with channels at rest; it designs at its first block. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Voltages to 0; the design stays. */
    void Reset() noexcept override;

    RelaxedValue<float> range { 15.0f };
    RelaxedValue<float> bias { 0.0f };
    RelaxedValue<int> output { 0 };
    std::array<SallenKeyChannel, maxChannels> channels {};

protected:
    friend class ElementState;
    SallenKeyFilterState(const SallenKeyFilterState&) = default;
};

/** "Sallen-Key Filter": the clipping Sallen-Key low-pass per channel at the key-tracked "Freq",
    "Q" 0 to 1 giving a quality factor of 0.5 to 100. "SaturationRange" and "SaturationBias" set
    the clipping levels; "Output" takes the amplifier input ("Soft") or its anti-aliased clipped
    output ("Hard"). Documents without a version give the older "PositiveSaturation" and
    "NegativeSaturation" levels. The tail lasts until the network's ring has fallen 120 dB (at most
    three seconds); an idle filter clears its voltages. Audio thread: no allocation. */
class SallenKeyFilter : public FilterEffect
{
public:
    explicit SallenKeyFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t range, bias, output;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    /** The clipping levels of a range and a bias: the bias lowers one level toward 0. */
    struct Levels
    {
        float positive, negative;
    };
    [[nodiscard]] static Levels LevelsFor(float range, float bias) noexcept;

    void SetRange(SallenKeyFilterState& state, float value) noexcept;
    [[nodiscard]] float GetRange(const SallenKeyFilterState& state) const noexcept { return state.range.Load(); }
    void SetBias(SallenKeyFilterState& state, float value) noexcept;
    [[nodiscard]] float GetBias(const SallenKeyFilterState& state) const noexcept { return state.bias.Load(); }
    void SetOutput(SallenKeyFilterState& state, int value) noexcept;
    [[nodiscard]] int GetOutput(const SallenKeyFilterState& state) const noexcept { return state.output.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Version 1. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base, then for documents without a version the older saturation levels. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Every channel designed from the state's values. Audio thread. */
    void UpdateCoefficients(SallenKeyFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
