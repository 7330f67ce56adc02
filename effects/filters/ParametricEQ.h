#pragma once

#include "dsp/SosCascade.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The eight bands' values (stored by the setters), their designs (made by the audio thread
    after the dirty flag) and one cascade of eight double-precision sections per channel, all
    inline: a voice's clone is one arena copy and Prepare makes nothing. */
class ParametricEQState : public FilterEffectState
{
public:
    explicit ParametricEQState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Every section from rest, the bands designed for the new rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    static constexpr std::uint32_t bandCount = 8;

    /** Band kinds, fixed per band. */
    enum BandType : int
    {
        peak = 0,
        lowShelf = 1,
        highShelf = 2,
        lowpass = 3,
        highpass = 4
    };

    struct Band
    {
        RelaxedValue<bool> enabled { false };
        RelaxedValue<float> frequency { 1000.0f };
        RelaxedValue<float> gain { 0.0f };
        RelaxedValue<float> q { 0.7f };
    };

    std::array<Band, bandCount> bands {};
    // The audio thread's copy of the design: each band's section (the identity for a band that is
    // off or flat), whether any band runs, and the eight sections of every channel in one cascade.
    std::array<BiquadDesign, bandCount> designs {};
    std::array<float, bandCount> designedFrequency {}; // of each band's running design, 0 for none
    std::array<float, bandCount> designedQ {};
    bool anyRunning = false;
    SosCascade8::SectionEnergies energies {}; // of the sections' states under the designs
    std::array<SosCascade8, maxChannels> cascades {};

protected:
    friend class ElementState;
    ParametricEQState(const ParametricEQState&) = default;
};

/** The eight-band channel equaliser: a high-pass, a low shelf, four peaks, a high shelf and a
    low-pass in that order, each switched on by its "Enable%1", with "Freq%1", "Q%1" and "Gain%1"
    (%1 = 1 to 8). The shelves take A = 10^(G/20): their plateau is twice the gain in decibels and
    the gain itself lies at the band's frequency; "Q" 0.2 to 12 maps to the shelf slope 0.1 to 1.
    A band that is off, or a peak or shelf at 0 dB, passes the signal unchanged (with every band
    so the effect runs nothing). Changes apply from the next block on the running state,
    unsmoothed; a band whose frequency moves an octave or more, or whose Q doubles or halves,
    starts its section at rest, and a nearer one carries its section's state on without giving
    it energy (StateEnergy). Older documents ("EQFreq%1" and so on, %1 from 0) load at
    version -1. Tail one second. Audio thread: no allocation. */
class ParametricEQ : public FilterEffect
{
public:
    explicit ParametricEQ(const String& instanceName = String());

    struct BandIds
    {
        std::uint32_t freq, q, gain, enable;
    };
    /** The 32 ids, band by band. */
    [[nodiscard]] static const std::array<BandIds, ParametricEQState::bandCount>& Ids();
    /** Band kinds in band order. */
    [[nodiscard]] static ParametricEQState::BandType TypeOfBand(std::uint32_t band) noexcept;

    void SetBandFreq(ParametricEQState& state, int band, float value) noexcept;
    void SetBandQ(ParametricEQState& state, int band, float value) noexcept;
    void SetBandGain(ParametricEQState& state, int band, float value) noexcept;
    void SetBandEnable(ParametricEQState& state, int band, bool value) noexcept;
    [[nodiscard]] float GetBandFreq(const ParametricEQState& state, int band) const noexcept;
    [[nodiscard]] float GetBandQ(const ParametricEQState& state, int band) const noexcept;
    [[nodiscard]] float GetBandGain(const ParametricEQState& state, int band) const noexcept;
    [[nodiscard]] bool GetBandEnable(const ParametricEQState& state, int band) const noexcept;

    /** One band's six coefficients (a0 = 1) for the values at a rate. Any thread. */
    [[nodiscard]] static BiquadDesign DesignBand(ParametricEQState::BandType type, double rate, double frequency,
                                                 double gainDb, double q) noexcept;

    /** The generic "Param%1" (%1 = 0 to 27): each band's switch and frequency, and the gain and Q
        of bands 2 to 7. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    /** The base, then at version -1 the older format's band attributes. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Designs every band when the state is dirty. Audio thread (or Prepare). */
    void UpdateCoefficients(ParametricEQState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    std::array<std::uint32_t, 28> genericTargets {};
};

} // namespace qel
