#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/FIRFilter.h"
#include "dsp/LinearRamp.h"
#include "effects/modulation/Rotary2Cabinet.h"
#include "effects/modulation/RotaryLine.h"
#include "effects/support/IRConvolver.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "effects/modulation/RotaryElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qel
{

class BlockArena;

/** Rotary2's 34 values, and in the shared state its processing: rotor speeds and phasors, the
    horn and drum lines with their taps, the FIR voicings, the emphasis and crossover filters, the
    gain ramps and the two cabinet convolvers; a voice copy borrows the same, made for it by the
    shared state's prepare. The voice template holds the values only. */
class Rotary2State : public ProcessingElementState
{
public:
    explicit Rotary2State(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    ~Rotary2State() override;
    Rotary2State& operator=(const Rotary2State&) = delete;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state: lines of one and half a second, the crossover and drum high-pass, the
        cabinet impulse on both convolvers, the FIR sets of the rate (or of the nearest stored
        rate, resampled) and the taps of the current position; then the voice copies' processing
        (ReserveVoiceCopies). A voice copy starts what it borrowed from rest, rotors at
        standstill, with its own values, without allocating. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears lines, filter histories and convolvers; both rotors stop. */
    void Reset() noexcept override;

    RelaxedValue<float> hornAccelerationTime{1.0f};
    RelaxedValue<float> hornDecelerationTime{0.5f};
    RelaxedValue<float> drumAccelerationTime{6.28f};
    RelaxedValue<float> drumDecelerationTime{2.6f};
    RelaxedValue<float> tremoloSpeed{6.8f};
    RelaxedValue<float> choraleSpeed{0.8f};
    RelaxedValue<int> speedMode{2};
    RelaxedValue<int> model{0};
    RelaxedValue<float> micDistance{1.0f};
    RelaxedValue<float> micAngle{90.0f};
    RelaxedValue<float> angleSkew{0.0f};
    RelaxedValue<float> distanceSkew{0.0f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<int> order{2};
    RelaxedValue<float> reflection{0.9f};
    RelaxedValue<int> hornFilter{3};
    RelaxedValue<int> drumFilter{1};
    RelaxedValue<float> drumVolume{1.0f};
    RelaxedValue<float> hornVolume{1.0f};
    RelaxedValue<float> outputGain{1.0f};
    RelaxedValue<float> radius{1.0f};
    RelaxedValue<bool> enableCrossover{true};
    RelaxedValue<bool> drumHP{true};
    RelaxedValue<int> hornDirectivity{0};
    RelaxedValue<int> drumDirectivity{5};
    RelaxedValue<int> reverbType{1};
    RelaxedValue<bool> delayCompensation{true};
    RelaxedValue<float> hornLengthMod{1.0f};
    RelaxedValue<bool> boxReverb{true};
    RelaxedValue<float> reverbGain{0.3f};
    RelaxedValue<bool> enableSaturation{true};
    RelaxedValue<float> sphericalDamp{1.0f};
    RelaxedValue<bool> enablePreemphasis{true};
    RelaxedValue<float> preemphasisDepth{0.5f};

    using HornTaps = std::array<std::array<Rotary2Tap, kRotary2HornTaps>, 2>;
    using DrumTaps = std::array<std::array<Rotary2Tap, kRotary2DrumTaps>, 2>;

    /** Like the Rotary's, the rotors move and the taps are computed on a fixed grid of 64-frame
        steps across calls; within a step the ramps follow the frame's place in it. */
    struct Dsp
    {
        double rate = 0.0;
        std::uint32_t stepPosition = 0;
        float hornSpeed = 0.0f, hornSlewed = 0.0f;
        float drumSpeed = 0.0f, drumSlewed = 0.0f; // negative: the drum turns the other way
        std::array<double, 2> hornPhasor{0.0, 1.0};
        std::array<double, 2> drumPhasor{0.0, 1.0};
        RotaryLine hornLine;
        RotaryLine drumLine;
        std::array<FIRFilter, 4> filters;     // horn A, B, C, drum A
        std::array<float, 4> filterGains{};   // their 44100 / rate factors
        BiquadSection crossover;              // 800 Hz
        BiquadSection drumHighpass;           // 12 Hz
        BiquadSection preemphasis;
        BiquadSection hornDeemphasis;
        BiquadSection drumDeemphasis;
        float designedEmphasis = -1.0f;       // the depth the emphasis shelves were designed for
        IRConvolver openBox;
        IRConvolver closedBox;
        LinearRamp inputGain{0.0f};
        LinearRamp outputGain{0.0f};
        HornTaps previousHorn{}, horn{};
        DrumTaps previousDrum{}, drum{};
        std::size_t hornCount = 0, drumCount = 0;
        bool hornSounds = false;
        std::array<std::array<double, 3>, 2> microphones{};
        Rotary2Directivity hornDirectivity;
        Rotary2Directivity drumDirectivity;
    };
    /** The processing; null in the voice template, before Prepare and in a copy that got none. */
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Voice copies the shared state holds processing for. */
    [[nodiscard]] std::size_t GetReservedVoiceCopies() const noexcept { return dsp.GetReservedCount(); }
    /** The shared state makes the processing of GetVoiceCopyCount voice copies at the element's
        rate, or drops it while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();

protected:
    friend class ElementState;
    /** The values only: CloneInto lends the copy its processing. */
    Rotary2State(const Rotary2State& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** The physically modelled rotary speaker: horn and drum turning at speeds that slew with their
    own acceleration and deceleration times, each heard by two microphones through the image
    sources of its box, the path bending at the cabinet's front; saturation, pre-emphasis and an
    optional cabinet reverberation. The output replaces the first two channels; channels from 2
    on pass. Per voice, each voice has a cabinet of its own. Tail: one second. */
class Rotary2 : public RotaryElement<Rotary2State>
{
public:
    explicit Rotary2(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t hornAccelerationTime, hornDecelerationTime, drumAccelerationTime, drumDecelerationTime,
            tremoloSpeed, choraleSpeed, speedMode, model, micDistance, micAngle, angleSkew, distanceSkew, drive,
            order, reflection, hornFilter, drumFilter, drumVolume, hornVolume, outputGain, radius, enableCrossover,
            drumHP, hornDirectivity, drumDirectivity, reverbType, delayCompensation, hornLengthMod, boxReverb,
            reverbGain, enableSaturation, sphericalDamp, enablePreemphasis, preemphasisDepth;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** "Param0" to "Param33" in the element model's positional order of this effect. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
