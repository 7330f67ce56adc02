#pragma once

#include "dsp/BiquadSection.h"
#include "effects/drive/DriveEffect.h"
#include "effects/drive/VinylNoiseTables.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qel
{

/** One scratch of the record: which recording, where in the revolution it sounds, how far it has
    played. */
struct VinylScratchEvent
{
    std::int32_t type = 0;
    std::uint32_t position = 0;
    std::uint32_t playPosition = 0;
    bool active = false;
};

/** The vinyl's values as set (any thread) and everything the audio thread runs: the revolution
    and loop counters, the crackle and the scratches (at most ten), the wear and year filters per
    channel inline, and the state's own random generator. A voice's copy takes all of it by value
    and a seed of its own. */
class VinylState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = 12;
    static constexpr std::uint32_t kMaxScratches = 10;

    explicit VinylState(ProcessingElement& owner, std::uint64_t seed) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Designs from the stored values, draws the scratches, arms the dust, Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Counters to 0, scratches stopped, the dust drawn again, filter histories cleared. */
    void Reset() noexcept override;

    /** One block in place over the channels (noise tables of the owner). Audio thread. */
    void ProcessBlock(std::uint32_t frames, float* const* channels, std::uint32_t channelCount,
                      const VinylNoiseTables& tables) noexcept;

    RelaxedValue<float> mechanicalNoiseDb{-30.0f};
    RelaxedValue<float> wear{0.0f};
    RelaxedValue<float> electricalNoiseDb{-30.0f};
    RelaxedValue<float> dustDb{-30.0f};
    RelaxedValue<float> dustAmount{0.0f};
    RelaxedValue<float> scratchDb{-60.0f};
    RelaxedValue<float> scratchAmount{0.0f};
    RelaxedValue<int> year{5};
    RelaxedValue<int> rpmType{0};
    RelaxedValue<bool> mixToMono{false};
    DirtyFlag dustChanged{false};
    DirtyFlag scratchChanged{false};
    DirtyFlag resetRequested{false};
    std::uint64_t seed = 0;

    // Audio thread.
    std::uint64_t random = 0;
    std::uint32_t revolutionPosition = 0;
    std::uint32_t samplesPerRevolution = 0;
    std::uint32_t mechanicalLoopPosition = 0;
    std::uint32_t electricalLoopPosition = 0;
    std::uint32_t dustCountdown = 0;
    bool dustArmed = false;
    std::uint32_t dustTable = 0;
    std::uint32_t dustPlayPosition = 0;
    int wearStep = -1;    // the row designed, -1 before the first design
    int designedYear = -1;
    int designedRpm = -1;
    bool wearLowpass = false;  // false: the row's low-pass is "no filter"
    bool wearHighpass = false;
    bool yearLowpass = false;
    bool yearHighpass = false;
    std::array<std::array<BiquadSectionD, 4>, kMaxChannels> wearFilters{}; // low, high, low, high
    std::array<std::array<BiquadSectionD, 2>, kMaxChannels> yearFilters{}; // low, high
    std::array<VinylScratchEvent, kMaxScratches> scratches{};
    std::uint32_t scratchCount = 0;

protected:
    friend class ElementState;
    VinylState(const VinylState&) = default;

private:
    [[nodiscard]] std::uint32_t NextRandom() noexcept;
    /** 0 to below 1. */
    [[nodiscard]] float NextUnit() noexcept;
    void ArmDust(bool keepRunning) noexcept;
    void UpdateScratchEvents(bool keepPlaying) noexcept;
    void UpdateWearFilters(bool onlyIfChanged) noexcept;
    void UpdateYearFilters() noexcept;
    void UpdateRevolution() noexcept;
    void ResetFilters() noexcept;
    void AddScratchesAndDust(std::uint32_t frames, float* const* channels, std::uint32_t channelCount,
                             const VinylNoiseTables& tables) noexcept;
};

/** "Grooverust": the input as played from a record. The wear ("Wear", eleven rows) band-limits
    and softly compresses it; dust crackles come at random waits of up to 5 s (shorter with "Dust
    Amount"), up to ten scratches recur once per revolution ("RPM Type") at fixed random places and
    mute the music while they sound, a mechanical and an electrical noise loop run throughout; the
    year's band limit comes last, then optionally a mono sum. Rows whose edges are 25 kHz or 0 Hz
    filter nothing at any rate. Endless tail: the noises play on through silence.

    Randomness: each state draws from its own generator, seeded from the element's seed (the
    shared state) or from the element's voice counter (a voice's copy); Prepare restarts it, so a
    render replays exactly. Threads: setters store values and raise flags from any thread; designs
    and draws happen at the start of the next block. Audio thread: no allocation. */
class Vinyl : public DriveEffect
{
public:
    explicit Vinyl(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t mechanicalNoiseGain, wear, electricalNoiseGain, dustGain, dustAmount, scratchGain,
            scratchAmount, year, rpmType, mixToMono;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** Samples per revolution at the rate for an "RPM Type" (used as 0..2). Any thread. */
    [[nodiscard]] static std::uint32_t SamplesPerRevolution(float sampleRate, int rpmType) noexcept;

    /** Replaces the seed of both states; takes effect at their next Prepare. Message thread. */
    void SetRandomSeed(std::uint64_t seed) noexcept;
    /** A seed for a voice's copy: the element's seed mixed with its voice counter. Any thread. */
    [[nodiscard]] std::uint64_t NextVoiceSeed() noexcept;

    [[nodiscard]] const VinylNoiseTables& GetNoiseTables() const noexcept { return tables; }

    template <RelaxedValue<float> VinylState::*Field> void Set(VinylState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> VinylState::*Field> [[nodiscard]] float Get(const VinylState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetDustAmount(VinylState& state, float value) noexcept;
    void SetScratchAmount(VinylState& state, float value) noexcept;
    void SetYear(VinylState& state, int value) noexcept { state.year.Store(value); }
    [[nodiscard]] int GetYear(const VinylState& state) const noexcept { return state.year.Load(); }
    void SetRpmType(VinylState& state, int value) noexcept { state.rpmType.Store(value); }
    [[nodiscard]] int GetRpmType(const VinylState& state) const noexcept { return state.rpmType.Load(); }
    void SetMixToMono(VinylState& state, bool value) noexcept;
    [[nodiscard]] bool GetMixToMono(const VinylState& state) const noexcept { return state.mixToMono.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0xFFFFFFFFu; }

    /** The base read; with the older layout the "Vinyl..." attributes too. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

protected:
    /** The noise tables at the new rate, then the base preparation of the states. */
    void DoInit() override;

    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    VinylNoiseTables tables;
    std::uint64_t elementSeed;
    std::atomic<std::uint64_t> voiceCounter{0};
};

} // namespace qel
