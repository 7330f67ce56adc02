#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/oscillators/synth/BlepGenerator.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/oscillators/synth/VoiceRandom.h"

namespace qel
{

class MinBlepGeneratorStack;

/** One voice of the Analog Stack: eight generators, each with its own settings, with the values
    of the per-generator parameters. Generator 0 is the hard-sync master. Plain data, cloned
    bytewise into the voice's arena. */
class MinBlepGeneratorStackState final : public OscillatorState
{
public:
    static constexpr int numGenerators = 8;

    explicit MinBlepGeneratorStackState(MinBlepGeneratorStack& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Sets the rate of the eight generators. Message thread. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Restarts every generator at its start phase (a fresh random one when free running), with
        noise seeds from the voice's own generator. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    BlepGenerator generators[numGenerators];
    /** Gain%1 and Pan%1 as last written; rendering reads the modulated values. */
    float gains[numGenerators];
    float startPhases[numGenerators];
    float pans[numGenerators];
    /** A new stack plays generator 1 alone. */
    bool bypass[numGenerators];
    bool freeRunning[numGenerators];

private:
    MinBlepGeneratorStackState(const MinBlepGeneratorStackState&) = default;
    friend class ElementState;
};

/** The "Analog Stack" oscillator: eight independent band-limited generators mixed into a stereo
    output, each with its own waveform, width, polarity, tuning, start phase, gain and pan, and
    each of generators 2 to 8 able to follow generator 1 in hard sync.

    Gain%1 and Pan%1 are modulated per voice, frame by frame, and applied while mixing.

    Older documents: names "GenPwm0" ... "GenFine7" answer the parameters of generators 1 to 8,
    and unversioned documents' "GenOscillator" children carry the generators' settings.

    Thread safety: as Oscillator. The Free Running seed is an atomic advanced on the audio thread
    at voice start; SetRandomSeed may run on any thread. */
class MinBlepGeneratorStack final : public Oscillator
{
public:
    static constexpr int numGenerators = MinBlepGeneratorStackState::numGenerators;
    /** Parameters per generator, and their order in the generic ids. */
    static constexpr int parametersPerGenerator = 13;

    struct ParameterIds
    {
        using PerGenerator = std::array<std::uint32_t, numGenerators>;
        PerGenerator waveform{};
        PerGenerator pwm{};
        PerGenerator invPhase{};
        PerGenerator freeRunning{};
        PerGenerator startPhase{};
        PerGenerator bypass{};
        PerGenerator octave{};
        PerGenerator coarseTune{};
        PerGenerator fineTune{};
        PerGenerator syncMode{};
        PerGenerator gain{};
        PerGenerator pan{};
        PerGenerator pitch{};

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    explicit MinBlepGeneratorStack(const String& instanceName = String());
    ~MinBlepGeneratorStack() override;

    /** The element's load; an unversioned document's "GenOscillator" children then set the
        generators in order (those without one are bypassed). Loading thread. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    /** "Param0" to "Param103": generator k + 1's parameter j for 13k + j. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The element's names, then the older "Gen..." names followed by a generator index 0 to 7. */
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return ChannelSetType::Stereo; }

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    // Parameters, per state and generator index 0 to 7.
    using S = MinBlepGeneratorStackState;
    [[nodiscard]] int GetWaveform(const S& s, int k) const noexcept { return s.generators[k].waveform; }
    void SetWaveform(S& s, int k, int value) noexcept { s.generators[k].waveform = value; }
    [[nodiscard]] float GetPwm(const S& s, int k) const noexcept { return s.generators[k].widthTarget; }
    void SetPwm(S& s, int k, float value) noexcept { s.generators[k].widthTarget = value; }
    [[nodiscard]] bool GetInvPhase(const S& s, int k) const noexcept { return s.generators[k].invert; }
    void SetInvPhase(S& s, int k, bool value) noexcept { s.generators[k].invert = value; }
    [[nodiscard]] bool GetFreeRunning(const S& s, int k) const noexcept { return s.freeRunning[k]; }
    void SetFreeRunning(S& s, int k, bool value) noexcept { s.freeRunning[k] = value; }
    [[nodiscard]] float GetStartPhase(const S& s, int k) const noexcept { return s.startPhases[k]; }
    void SetStartPhase(S& s, int k, float value) noexcept { s.startPhases[k] = value; }
    [[nodiscard]] bool GetBypass(const S& s, int k) const noexcept { return s.bypass[k]; }
    void SetBypass(S& s, int k, bool value) noexcept { s.bypass[k] = value; }
    [[nodiscard]] int GetOctave(const S& s, int k) const noexcept { return s.generators[k].octave; }
    void SetOctave(S& s, int k, int value) noexcept { s.generators[k].octave = value; }
    [[nodiscard]] int GetCoarseTune(const S& s, int k) const noexcept { return s.generators[k].coarse; }
    void SetCoarseTune(S& s, int k, int value) noexcept { s.generators[k].coarse = value; }
    [[nodiscard]] int GetFineTune(const S& s, int k) const noexcept { return static_cast<int>(s.generators[k].fine); }
    void SetFineTune(S& s, int k, int value) noexcept { s.generators[k].fine = static_cast<float>(value); }
    [[nodiscard]] bool GetSyncMode(const S& s, int k) const noexcept { return s.generators[k].hardSync; }
    void SetSyncMode(S& s, int k, bool value) noexcept { s.generators[k].hardSync = value; }
    [[nodiscard]] float GetGeneratorGain(const S& s, int k) const noexcept { return s.gains[k]; }
    void SetGeneratorGain(S& s, int k, float value) noexcept { s.gains[k] = value; }
    [[nodiscard]] float GetPan(const S& s, int k) const noexcept { return s.pans[k]; }
    void SetPan(S& s, int k, float value) noexcept { s.pans[k] = value; }
    /** Semitones, unbounded. */
    [[nodiscard]] float GetGeneratorPitch(const S& s, int k) const noexcept { return s.generators[k].pitchOffset; }
    void SetGeneratorPitch(S& s, int k, float value) noexcept { s.generators[k].pitchOffset = value; }

    /** Restarts the voices' noise seeds and the Free Running phases from seed (tests, replays). */
    void SetRandomSeed(std::uint64_t seed) noexcept;
    [[nodiscard]] VoiceSeedSource& GetVoiceSeeds() noexcept { return voiceSeeds; }
    /** The next Free Running start offset in [0, 1]: the element's 64-bit LCG, advanced. Audio
        thread (voice start). */
    [[nodiscard]] float NextFreeRunningOffset() noexcept;

private:
    /** The generators give the same floats for any call lengths: a block without varying values
        is rendered in one call. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    /** Frames offset to offset + numFrames of the call into channels (already at offset). */
    void RenderSpan(RenderContext& context, MinBlepGeneratorStackState& s, std::uint32_t offset,
                    std::uint32_t numFrames, float* scratch, float* const* channels) noexcept;
    void ImportOlderGenerators(const tinyxml2::XMLElement& xml);

    std::array<ParameterInfo<float>*, numGenerators> gainParameters{};
    std::array<ParameterInfo<float>*, numGenerators> panParameters{};
    std::atomic<std::uint64_t> freeRunningSeed{VoiceSeedSource::defaultSeed};
    VoiceSeedSource voiceSeeds;
};

} // namespace qel
