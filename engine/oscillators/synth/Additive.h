#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dsp/PartialBank.h"
#include "engine/oscillators/synth/AdditiveSpectrum.h"
#include "engine/oscillators/synth/Oscillator.h"

namespace qel
{

class Additive;

/** What one voice plays from: the banks of its unison copies and its spectrum. About 43 KiB, more
    than a voice arena's blocks hold, so voice clones take theirs from the oscillator's pool. */
struct AdditiveVoiceData
{
    PartialBank banks[AdditiveSpectrum::maxCopies];
    AdditiveSpectrum spectrum;
};

/** The voice data of one Additive oscillator's voices, made when it is prepared so that a note-on
    takes it without calling the heap: a fixed number of slots handed out and back lock-free. A
    voice that finds none left takes its data from its own arena instead, which is counted.

    Thread safety: Prepare on the message thread; Take and Give on any thread (the audio thread at
    voice start and end), lock-free, no allocation. */
class AdditiveVoicePool
{
public:
    static constexpr int numSlots = 64;

    /** Makes the slots, once. Message thread, may allocate. */
    void Prepare();
    /** A free slot, or nullptr when none is left (or before Prepare). */
    [[nodiscard]] AdditiveVoiceData* Take() noexcept;
    /** Returns a slot Take gave; nothing for anything else. */
    void Give(AdditiveVoiceData* slot) noexcept;

    [[nodiscard]] std::uint64_t GetArenaFallbackCount() const noexcept
    {
        return arenaFallbacks.load(std::memory_order_relaxed);
    }
    void CountArenaFallback() noexcept { arenaFallbacks.fetch_add(1, std::memory_order_relaxed); }

private:
    std::unique_ptr<AdditiveVoiceData[]> slots;
    std::atomic<std::uint64_t> freeSlots{0};
    std::atomic<std::uint64_t> arenaFallbacks{0};
};

/** One voice of the Additive oscillator: up to three unison copies of one partial series, each a
    bank of up to 256 recursive sinusoids, with the spectrum that feeds them (both in its voice
    data). The template and shared states own their data; voice clones hold a pool slot, or arena
    memory when the pool is empty. The setters run where the parameter layer applies values (the
    tree lock's holder, or the audio thread for deferred values), so the flags are plain bytes. */
class AdditiveState final : public OscillatorState
{
public:
    /** With data of its own. Message thread, may allocate. */
    explicit AdditiveState(Additive& owner);
    /** A voice clone gives its pool slot back. */
    ~AdditiveState() override;

    /** A copy in the arena whose voice data, copied from this state's, sits in a pool slot (or in
        the arena when the pool is empty). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Sample rate into the spectrum, frequency stages dirty, banks cleared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Start flag, the copy count taken from NumVoices (0 or less: silent; at most 3), every stage
        dirty, the active banks cleared. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    /** Loads the spectrum into the banks when something changed: at note start at once with the
        start phases, afterwards with amplitude ramps of RampTime (at least 32 samples). Audio
        thread. */
    void UpdatePartials() noexcept;
    /** RampTime in samples at the spectrum's rate: at least 32. */
    [[nodiscard]] int RampSamples() const noexcept;

    /** False only for a clone that got no memory at all: it stays silent. */
    [[nodiscard]] bool HasData() const noexcept { return data != nullptr; }
    [[nodiscard]] AdditiveSpectrum& GetSpectrum() noexcept { return data->spectrum; }
    [[nodiscard]] const AdditiveSpectrum& GetSpectrum() const noexcept { return data->spectrum; }
    [[nodiscard]] PartialBank& GetBank(int copy) noexcept { return data->banks[copy]; }
    [[nodiscard]] const PartialBank& GetBank(int copy) const noexcept { return data->banks[copy]; }

    bool start = false;
    std::int32_t numVoices = 1;
    float rampTime = 5.0f;
    float startPhase = 0.0f;
    float phaseSpread = 1.0f;
    /** Samples until the banks next rebuild their recursions from the exact phases. */
    std::int32_t resyncCountdown = 0;
    bool changed = true;

private:
    /** The small fields only: the clone attaches its voice data in CloneInto. */
    AdditiveState(const AdditiveState& other) noexcept;
    friend class ElementState;

    std::unique_ptr<AdditiveVoiceData> owned; // template and shared states
    AdditiveVoiceData* data = nullptr;
    bool fromPool = false;
};

/** The "Additive" oscillator: a sum of up to 256 sinusoidal partials per unison copy, shaped by
    17 spectral parameters. Mono output.

    Thread safety: as Oscillator; every parameter is per voice. */
class Additive final : public Oscillator
{
public:
    using State = AdditiveState;
    using Spectrum = AdditiveSpectrum;

    struct ParameterIds
    {
        std::uint32_t stretch = 0, slope = 0, evenOdd = 0, combFreq = 0, combDepth = 0, safeBass = 0, harmShift = 0,
                      cutoff = 0, q = 0, dissonance = 0, quantizeDissonance = 0, freqShift = 0, beating = 0, detune = 0,
                      filterType = 0, numVoices = 0, filterOrder = 0, maxHarmonics = 0, rampTime = 0, startPhase = 0,
                      phaseSpread = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    Additive();
    /** Stops the keygroup's voices first: their states give their pool slots back. */
    ~Additive() override;

    /** "Param0" to "Param20" in the order Stretch, Slope, EvenOdd, CombFreq, CombDepth, SafeBass,
        HarmShift, FilterType, Cutoff, Q, FilterOrder, Dissonance, QuantizeDissonance, FreqShift,
        Beating, Detune, NumVoices, MaxHarmonics, RampTime, StartPhase, PhaseSpread. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return ChannelSetType::Mono; }

    /** The banks keep their recursions, glides and resync countdown whatever the call lengths,
        and values that change reach them at a call's start as at a sub-block's: a block without
        varying values is rendered in one call. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    /** For the same reasons a voice's long call sounds as its sub-blocks one by one (values that
        vary still come per sub-block, inside the call). */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext&,
                                                        const ProcessingElementState&) const noexcept override
    {
        return anyCallFrames;
    }
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    /** Writes channel 0 only, in chunks that never cross a resynchronisation. Audio thread. */
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;
    /** RenderVoice with the scratch given: chunks of at most scratchFrames (at most 512). */
    static void RenderFrames(State& state, float* out, std::uint32_t numFrames, float* scratch,
                             std::uint32_t scratchFrames) noexcept;

    [[nodiscard]] AdditiveVoicePool& GetVoicePool() noexcept { return voicePool; }

protected:
    /** The processing element's preparation, then the voice pool's slots. */
    void DoInit() override;

private:
    AdditiveVoicePool voicePool;
};

} // namespace qel
