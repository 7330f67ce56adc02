#pragma once

#include "dsp/LFOHelper.h"
#include "dsp/OnePole.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace qel
{

class BlockArena;

/** The multi-voice chorus's values as set, and per output channel (at most 12) a delay ring, the
    tone and crossover sections and eight voice LFOs held by value. The shared and template states
    keep their rings on the heap; a voice's copy takes the values and the gliding speed and depth,
    and its rings from the voice's arena when prepared. */
class WhiteChorusState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;
    static constexpr std::uint32_t maxVoices = 8;
    static constexpr std::uint32_t maxChunk = 64;

    explicit WhiteChorusState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    WhiteChorusState& operator=(const WhiteChorusState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Rings for delays up to ceil(0.8 fs) and one chunk or block beyond, cleared; glide lengths
        0.3 fs; the voice phases laid out anew. Allocates only for the heap states, or when the
        ring grows. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Rings and filter memories to 0; LFO phases and glides stay. */
    void Reset() noexcept override;

    /** Voice j of channel i at fmod(2^x - 1, 1) of a cycle: Standard x = (i / C + j) / N,
        Wide x = (N i + j) / (N C). Other modes keep the phases. */
    void LayoutVoicePhases(std::uint32_t channels, int voices, int layoutMode) noexcept;

    RelaxedValue<float> speedTarget{0.2f};
    RelaxedValue<float> depthTarget{5.0f};
    RelaxedValue<float> edge{0.0f};
    RelaxedValue<float> tone{22050.0f};
    RelaxedValue<float> crossover{20.0f};
    RelaxedValue<float> lowGain{1.0f};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> trim{0.0f};
    RelaxedValue<int> numVoices{4};
    RelaxedValue<int> mode{0};

    // Audio thread after Prepare.
    float speed = 0.2f;
    float depth = 5.0f;
    float speedGlide = 1.0f;
    float depthGlide = 1.0f;
    int laidOutVoices = 0;
    int laidOutMode = 0;
    std::uint32_t ringCount = 0; // channels with rings
    std::uint32_t ringLength = 0;
    std::uint32_t writeIndex = 0;
    std::array<std::array<LFOHelper, maxVoices>, maxChannels> lfos{};
    std::array<OnePoleSection, maxChannels> toneFilters{};
    std::array<OnePoleSection, maxChannels> crossoverFilters{};

    [[nodiscard]] float* GetRing(std::uint32_t channel) const noexcept { return rings + channel * ringLength; }

protected:
    friend class ElementState;
    /** Values, glides and layout; rings, filters memories and storage are the copy's own. */
    WhiteChorusState(const WhiteChorusState& other) noexcept;

private:
    float* rings = nullptr;
    BlockArena* arena = nullptr; // a voice copy's arena; nullptr: heap storage
    std::vector<float> heapRings;
};

/** Multi-voice chorus: per channel a crossover sends the high band through a fed-back delay line
    read by 2 to 8 sine-swept voices whose pitch dips by Depth cents; speed and depth glide with
    0.3 s; wet and dry at equal power, then the trim. 100 ms tail, endless when |Edge| >= 0.6.
    Audio thread: no allocation. */
class WhiteChorus : public BasicProcessingElement
{
public:
    explicit WhiteChorus(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, depth, edge, tone, crossover, lowGain, mix, trim, numVoices, mode;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> WhiteChorusState::*Field>
    void Set(WhiteChorusState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> WhiteChorusState::*Field>
    [[nodiscard]] float Get(const WhiteChorusState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    template <RelaxedValue<int> WhiteChorusState::*Field> void SetInt(WhiteChorusState& state, int value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<int> WhiteChorusState::*Field>
    [[nodiscard]] int GetInt(const WhiteChorusState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    /** Stores Edge and asks for the tail to be recomputed. */
    void SetEdge(WhiteChorusState& state, float value) noexcept;

    /** Clears the started flag after the base reset: the next block takes speed and depth at once. */
    void Reset() override;
    /** "Param0" to "Param9": Speed, Depth, Edge, Tone, Crossover, LowGain, Mode, NumVoices, Mix, Trim. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Endless while |Edge| >= 0.6, else 0.1 s of the rate. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    [[nodiscard]] bool IsStarted() const noexcept { return started.load(std::memory_order_acquire); }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    std::atomic<bool> started{false};
};

} // namespace qel
