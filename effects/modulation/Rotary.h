#pragma once

#include "dsp/BiquadSection.h"
#include "dsp/FIRFilter.h"
#include "dsp/FirstOrderSection.h"
#include "effects/modulation/RotaryCabinet.h"
#include "effects/modulation/RotaryLine.h"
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

/** The Rotary's values, and in the shared state its processing: rotor speeds and directions,
    the horn line with its taps, the box reverb's six mode lines, the drum shelves, the crossover
    and the horn responses; a voice copy borrows the same, made for it by the shared state's
    prepare. The voice template holds the values only. */
class RotaryState : public ProcessingElementState
{
public:
    explicit RotaryState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    ~RotaryState() override;
    RotaryState& operator=(const RotaryState&) = delete;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state: lines of one second at the rate (kept content stays), the crossover and
        drum high-pass designed, the horn responses of the rate (or the nearest stored rate's,
        resampled) and the taps of the current position; speeds and directions stay; then the
        voice copies' processing (ReserveVoiceCopies). A voice copy starts what it borrowed from
        rest, rotors at standstill, with its own values, without allocating. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears lines, dampers, filter histories and shelves; both rotors stop. */
    void Reset() noexcept override;

    RelaxedValue<float> tremoloSpeed{6.8f};
    RelaxedValue<float> choraleSpeed{0.8f};
    RelaxedValue<int> speedMode{2};
    RelaxedValue<float> micDistance{1.0f};
    RelaxedValue<float> micAngle{90.0f};
    RelaxedValue<float> drive{0.0f};
    RelaxedValue<float> radius{1.0f};
    RelaxedValue<int> order{2};
    RelaxedValue<int> model{0};
    RelaxedValue<float> reflection{0.9f};
    RelaxedValue<bool> boxReverb{true};
    RelaxedValue<int> hornFilter{1};
    RelaxedValue<float> drumVolume{1.0f};
    RelaxedValue<float> hornVolume{1.0f};
    RelaxedValue<bool> drumHP{true};
    RelaxedValue<bool> drumCrossover{true};

    using Taps = std::array<std::array<RotaryTap, kRotaryMaxTaps>, 2>;

    /** The processing runs on a fixed grid of 64-frame steps across calls, so any split of the
        host's blocks renders the same: at each step's first frame the rotors move and the taps
        and shelves are designed; within the step they ramp by the frame's position in it. */
    struct Dsp
    {
        double rate = 0.0;
        std::uint32_t stepPosition = 0; // frames of the current step rendered
        float hornSpeed = 0.0f;         // Hz
        float drumSpeed = 0.0f;         // Hz; negative: the drum turns the other way
        std::array<double, 3> hornDirection{0.0, 0.0, 1.0};
        std::array<double, 3> drumDirection{0.0, 0.0, 1.0};
        std::array<FirstOrderCoeffs, 2> shelfFrom{};
        std::array<FirstOrderCoeffs, 2> shelfTo{};
        std::array<float, 2> shelfMemory{};
        RotaryLine hornLine;
        FIRFilter hornA;
        FIRFilter hornB;
        BiquadSection crossover;    // 800 Hz low-pass
        BiquadSection drumHighpass; // 42 Hz
        Taps previousTaps{};
        Taps taps{}; // the current step's
        std::size_t tapCount = 0;
        bool hornSounds = false; // this step renders the horn
        RotaryMicrophones microphones;
        std::array<RotaryLine, 6> modeLines;
        std::array<float, 6> modeDampers{};
    };
    /** The processing; null in the voice template, before Prepare and in a copy that got none.
        Audio thread. */
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** Voice copies the shared state holds processing for. */
    [[nodiscard]] std::size_t GetReservedVoiceCopies() const noexcept { return dsp.GetReservedCount(); }
    /** The shared state makes the processing of GetVoiceCopyCount voice copies at the element's
        rate, or drops it while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();

protected:
    friend class ElementState;
    /** The values only: CloneInto lends the copy its processing. */
    RotaryState(const RotaryState& other) noexcept;

private:
    VoiceDsp<Dsp> dsp;
};

/** A rotating-loudspeaker cabinet: a treble horn and a bass drum turning in opposite directions
    and picked up by two microphones. The summed input is saturated and split at 800 Hz; the drum
    band is shaded per microphone by a shelf following the drum's angle, the horn band filtered
    by a horn response and heard through the image sources of the turning horn inside the
    cabinet, with a small box reverb. The speeds glide between brake, chorale and tremolo. The
    output replaces the first two channels; channels from 2 on pass. Per voice, each voice has a
    cabinet of its own. Tail: one second. */
class Rotary : public RotaryElement<RotaryState>
{
public:
    explicit Rotary(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t tremoloSpeed, choraleSpeed, speedMode, model, micDistance, micAngle, drive, order,
            reflection, boxReverb, hornFilter, drumVolume, hornVolume, radius, drumCrossover, drumHP;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** "Param0" to "Param15": SpeedMode, ChoraleSpeed, TremoloSpeed, Drive, MicAngle, MicDistance,
        Order, Reflection, BoxReverb, HornFilter, HornVolume, DrumVolume, Model, Radius, DrumHP,
        DrumCrossover. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

/** Adds the horn, heard through the taps, into the first n channels for len frames of a step
    from its frame position on; the horn line holds them from index first on. Each tap's delay and
    gain ramp from the previous step's to this one's over the step (the Doppler shift and the
    horn's amplitude modulation), each gain scaled down with the order by compensation. Audio
    thread. */
void RenderRotaryHornTaps(const RotaryState::Dsp& dsp, float* const* channels, std::uint32_t n, std::uint32_t len,
                          std::uint32_t position, std::uint32_t first, float compensation) noexcept;

/** The box reverb's delays, decays and damping at the model and rate. */
struct RotaryBoxReverbSetting
{
    std::array<std::uint32_t, 6> delays{}; // whole samples: the truncated read of each mode's delay
    std::array<float, 6> decays{};
    float damping = 0.0f;
    float injectionDelay = 0.0f;
};
[[nodiscard]] RotaryBoxReverbSetting DesignRotaryBoxReverb(const RotaryCabinetModel& model, double rate,
                                                           double microphoneRadius) noexcept;

/** One frame of the box reverb (newest: the horn line's index of that frame): six mode lines read at their return times and damped, added
    into the channels, mixed by a Householder reflection and fed again with the horn as it
    reaches the microphones. Frame by frame, so a line is never read where it has not been
    written yet, however short its delay. Audio thread. */
void RunRotaryBoxReverb(RotaryState::Dsp& dsp, const RotaryBoxReverbSetting& setting, float* const* channels,
                        std::uint32_t frame, std::uint32_t n, std::uint32_t newest) noexcept;

} // namespace qel
