#pragma once

#include "dsp/SvfSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** One band of the shelf and peak equalisers: its values, its cookbook design run as a
    trapezoidal state-variable filter in double (the same response; the direct form's memories,
    met by another design every block, rang twenty times louder than either held) and its states
    for up to 12 channels, inline. The gain's amplitude is A = 10^(gain/40): a shelf's plateau and
    a peak's centre are at the gain. */
struct EqBiquadBand
{
    enum class Kind
    {
        lowShelf,
        highShelf,
        peak
    };

    explicit EqBiquadBand(Kind bandKind, float initialFrequency) noexcept
        : kind(bandKind), frequency(initialFrequency)
    {
    }

    /** Designs from the values at a rate (the frequency kept below half of it); the states
        stay. Audio thread (or Prepare). */
    void Design(float sampleRate) noexcept;
    /** A channel's samples in place. */
    void Process(std::uint32_t channel, float* buffer, std::uint32_t count) noexcept
    {
        ProcessSvf(section, s1[channel], s2[channel], buffer, count);
    }
    void ClearChannel(std::uint32_t channel) noexcept { s1[channel] = s2[channel] = 0.0; }

    static constexpr std::uint32_t channelCapacity = 12;

    Kind kind;
    RelaxedValue<float> frequency;
    RelaxedValue<float> gain { 0.0f }; // dB
    RelaxedValue<float> q { 0.0f };    // 0..1, the peak's width: quality factor (1 + 8q) / 2
    SvfCoeffs section { .highPass = 0.0, .bandPass = 0.0, .lowPass = 0.0 }; // silent until designed
    std::array<double, channelCapacity> s1 {}, s2 {};
};

/** The bands of a shelf and peak equaliser in processing order (low shelf, peak, high shelf). */
class ShelfPeakEqState : public FilterEffectState
{
public:
    ShelfPeakEqState(ProcessingElement& owner, bool withPeak) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Designs every band for the new rate; the histories stay (Reset clears nothing either). */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    void Reset() noexcept override {}

    /** Redesigns when dirty. Audio thread (or Prepare). */
    void Update() noexcept;

    EqBiquadBand lowShelf { EqBiquadBand::Kind::lowShelf, 80.0f };
    EqBiquadBand peak { EqBiquadBand::Kind::peak, 2500.0f };
    EqBiquadBand highShelf { EqBiquadBand::Kind::highShelf, 10000.0f };
    bool hasPeak;

protected:
    friend class ElementState;
    ShelfPeakEqState(const ShelfPeakEqState&) = default;
};

/** The common part of "3 Band EQ" and "2 Band EQ": setters that store and raise the dirty flag,
    the design at the next block, the bands run per channel (at most 12). Tail 100 ms. Audio
    thread: no allocation. */
class ShelfPeakEq : public FilterEffect
{
public:
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    void SetLowGain(ShelfPeakEqState& state, float value) noexcept { Store(state, state.lowShelf.gain, value); }
    void SetLowFreq(ShelfPeakEqState& state, float value) noexcept { Store(state, state.lowShelf.frequency, value); }
    void SetMidGain(ShelfPeakEqState& state, float value) noexcept { Store(state, state.peak.gain, value); }
    void SetMidFreq(ShelfPeakEqState& state, float value) noexcept { Store(state, state.peak.frequency, value); }
    void SetMidQ(ShelfPeakEqState& state, float value) noexcept { Store(state, state.peak.q, value); }
    void SetHighGain(ShelfPeakEqState& state, float value) noexcept { Store(state, state.highShelf.gain, value); }
    void SetHighFreq(ShelfPeakEqState& state, float value) noexcept { Store(state, state.highShelf.frequency, value); }
    [[nodiscard]] float GetLowGain(const ShelfPeakEqState& s) const noexcept { return s.lowShelf.gain.Load(); }
    [[nodiscard]] float GetLowFreq(const ShelfPeakEqState& s) const noexcept { return s.lowShelf.frequency.Load(); }
    [[nodiscard]] float GetMidGain(const ShelfPeakEqState& s) const noexcept { return s.peak.gain.Load(); }
    [[nodiscard]] float GetMidFreq(const ShelfPeakEqState& s) const noexcept { return s.peak.frequency.Load(); }
    [[nodiscard]] float GetMidQ(const ShelfPeakEqState& s) const noexcept { return s.peak.q.Load(); }
    [[nodiscard]] float GetHighGain(const ShelfPeakEqState& s) const noexcept { return s.highShelf.gain.Load(); }
    [[nodiscard]] float GetHighFreq(const ShelfPeakEqState& s) const noexcept { return s.highShelf.frequency.Load(); }

protected:
    ShelfPeakEq(const char* typeName, const String& instanceName, bool withPeak);

    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    static void Store(ShelfPeakEqState& state, RelaxedValue<float>& field, float value) noexcept
    {
        field.Store(value);
        state.dirty.Raise();
    }
};

/** A low shelf at 80 Hz ("LowGain"), a peak ("MidFreq", "MidGain", "MidQ") and a high shelf at
    10 kHz ("HighGain"). */
class ThreeBandEq : public ShelfPeakEq
{
public:
    explicit ThreeBandEq(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t lowGain, midFreq, midGain, midQ, highGain;
    };
    [[nodiscard]] static const ParameterIds& Ids();
};

/** A low shelf ("LowFreq", "LowGain") and a high shelf ("HighFreq", "HighGain"); documents of
    the older format ("EQLowFreq" and so on) load at version -1, the old names winning. */
class TwoBandEq : public ShelfPeakEq
{
public:
    explicit TwoBandEq(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t lowFreq, lowGain, highFreq, highGain;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
};

} // namespace qel
