#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/oscillators/synth/AnalogUnison.h"
#include "engine/oscillators/synth/BlepGenerator.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/oscillators/synth/VoiceRandom.h"
#include "engine/parameters/ParameterMapper.h"
#include "foundation/AsyncSignal.h"

namespace qel
{

class MinBlepGenerator;

/** HardSyncShift's mapper: values are semitones already; Map, MapBlock and Unmap only clamp into
    0..72, so modulation may push the shift past the parameter's own top of 36. Any thread. */
class HardSyncShiftMapper final : public ParameterMapper
{
public:
    static constexpr float maxShift = 72.0f;
    HardSyncShiftMapper() noexcept : ParameterMapper(0.0f, maxShift) {}
    void Map(const Element* element, float& value) const noexcept override;
    void MapBlock(const Element* element, float* values, std::uint32_t count) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;
};

/** One voice of the Analog oscillator: eight audible copies and their eight silent sync partners
    (run at the unshifted voice pitch; each restarts its copy when hard sync is on), with the
    voice's spread settings. Plain data, cloned bytewise into the voice's arena. */
class MinBlepGeneratorState final : public OscillatorState
{
public:
    explicit MinBlepGeneratorState(MinBlepGenerator& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Sets the rate of all sixteen generators. Message thread. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Adopts the element's copy count and copy 0's settings, then restarts every generator at its
        start phase with noise seeds from the voice's own generator. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    BlepGenerator audible[analog_unison::maxCopies];
    BlepGenerator sync[analog_unison::maxCopies];
    float hardSyncShift = 0.0f;
    float spread = 0.1f;
    float stereoSpread = 0.1f;
    float startPhase = 0.0f;
    std::int32_t phaseSpreadMode = 1;
    std::int32_t detuneMode = 0;
    std::int32_t stereoSpreadMode = 1;
    std::uint64_t seenChangeCounter = 0;
    /** The restarts of the sync generator rendered last (one sub-block). */
    BlepSyncList syncList;

private:
    MinBlepGeneratorState(const MinBlepGeneratorState&) = default;
    friend class ElementState;
};

/** The "Analog" oscillator: 1 to 8 detuned copies of one band-limited waveform, spread in start
    phase and, in stereo, across the panorama, with hard sync to the voice pitch.

    Thread safety: as Oscillator. NumOscillators and the Random phase seed are atomics the audio
    thread reads (a count change reaches each voice at its next call through the change
    counter: the next block, or sub-block while values vary). The Stereo setter stops the keygroup's voices and rebuilds its bus under GetLock():
    on any thread but the message thread it only stores the flag and posts the rebuild there. */
class MinBlepGenerator final : public Oscillator
{
public:
    struct ParameterIds
    {
        std::uint32_t waveform = 0;
        std::uint32_t pwm = 0;
        std::uint32_t startPhase = 0;
        std::uint32_t polarity = 0;
        std::uint32_t hardSync = 0;
        std::uint32_t hardSyncShift = 0;
        std::uint32_t numOscillators = 0;
        std::uint32_t multiOscSpread = 0;
        std::uint32_t stereo = 0;
        std::uint32_t phaseSpread = 0;
        std::uint32_t detuneMode = 0;
        std::uint32_t stereoSpread = 0;
        std::uint32_t stereoSpreadMode = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    explicit MinBlepGenerator(const String& instanceName = String());
    ~MinBlepGenerator() override;

    /** Elements saved before PhaseSpread, DetuneMode and StereoSpreadMode existed load with 0 for
        each one missing (not their registration defaults). Loading thread. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    /** "Param0" to "Param12" map to the thirteen parameters in their generic order. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override;

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    // Parameters. Per-copy ones act on copies 0 to count - 1 of the state and read copy 0.
    [[nodiscard]] int GetWaveform(const MinBlepGeneratorState& s) const noexcept { return s.audible[0].waveform; }
    void SetWaveform(MinBlepGeneratorState& s, int value) noexcept;
    [[nodiscard]] float GetPwm(const MinBlepGeneratorState& s) const noexcept { return s.audible[0].widthTarget; }
    void SetPwm(MinBlepGeneratorState& s, float value) noexcept;
    [[nodiscard]] bool GetPolarity(const MinBlepGeneratorState& s) const noexcept { return s.audible[0].invert; }
    void SetPolarity(MinBlepGeneratorState& s, bool value) noexcept;
    [[nodiscard]] bool GetHardSync(const MinBlepGeneratorState& s) const noexcept { return s.audible[0].hardSync; }
    void SetHardSync(MinBlepGeneratorState& s, bool value) noexcept;
    [[nodiscard]] float GetHardSyncShift(const MinBlepGeneratorState& s) const noexcept { return s.hardSyncShift; }
    void SetHardSyncShift(MinBlepGeneratorState& s, float value) noexcept { s.hardSyncShift = value; }
    [[nodiscard]] float GetStartPhase(const MinBlepGeneratorState& s) const noexcept { return s.startPhase; }
    void SetStartPhase(MinBlepGeneratorState& s, float value) noexcept { s.startPhase = value; }
    [[nodiscard]] float GetMultiOscSpread(const MinBlepGeneratorState& s) const noexcept { return s.spread; }
    void SetMultiOscSpread(MinBlepGeneratorState& s, float value) noexcept;
    [[nodiscard]] float GetStereoSpread(const MinBlepGeneratorState& s) const noexcept { return s.stereoSpread; }
    void SetStereoSpread(MinBlepGeneratorState& s, float value) noexcept { s.stereoSpread = value; }
    [[nodiscard]] int GetPhaseSpread(const MinBlepGeneratorState& s) const noexcept { return s.phaseSpreadMode; }
    void SetPhaseSpread(MinBlepGeneratorState& s, int value) noexcept;
    [[nodiscard]] int GetDetuneMode(const MinBlepGeneratorState& s) const noexcept { return s.detuneMode; }
    void SetDetuneMode(MinBlepGeneratorState& s, int value) noexcept;
    [[nodiscard]] int GetStereoSpreadMode(const MinBlepGeneratorState& s) const noexcept { return s.stereoSpreadMode; }
    void SetStereoSpreadMode(MinBlepGeneratorState& s, int value) noexcept { s.stereoSpreadMode = value; }

    [[nodiscard]] int GetNumOscillators() const noexcept { return oscillatorCount.load(std::memory_order_relaxed); }
    /** Kept within 1..8; running voices take the new count at their next call. */
    void SetNumOscillators(int count) noexcept;
    [[nodiscard]] bool GetStereo() const noexcept { return stereo.load(std::memory_order_relaxed); }
    void SetStereo(bool value);

    /** Restarts the voices' noise seeds and the Random phase spread from seed (tests, replays). */
    void SetRandomSeed(std::uint64_t seed) noexcept;
    [[nodiscard]] VoiceSeedSource& GetVoiceSeeds() noexcept { return voiceSeeds; }

    /** Copy 0's waveform, width, polarity, sync and frequency to copies 1 to count - 1, then the
        start phases and the detune of every copy. Audio thread (or the state's own thread). */
    void AdoptFirstCopy(MinBlepGeneratorState& s, int count) noexcept;

private:
    /** The generators give the same floats for any call lengths: a block without varying values
        is rendered in one call (a copy count change then waits for the next block). */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    void UpdateDetune(MinBlepGeneratorState& s, int count) const noexcept;
    void UpdateStartPhases(MinBlepGeneratorState& s, int count) noexcept;

    std::atomic<int> oscillatorCount { 1 };
    std::atomic<bool> stereo { false };
    std::atomic<std::uint64_t> changeCounter { 1 };
    std::atomic<std::uint64_t> phaseSeed { VoiceSeedSource::defaultSeed };
    VoiceSeedSource voiceSeeds;
    std::unique_ptr<AsyncSignal<>> stereoPost; // delivered on the message thread
};

} // namespace qel
