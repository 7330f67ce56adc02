#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/modulation/VoiceLines.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

class BlockArena;

/** The chorus's values as set, and per output channel (at most 12) two lines and their
    triangle LFOs held by value. The shared and template states keep their lines on the heap; a
    voice's copy takes the values only and its lines from the voice's arena when prepared. */
class ChorusState : public ProcessingElementState, public VoiceLines
{
public:
    static constexpr std::uint32_t maxChannels = 12;

    explicit ChorusState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    ChorusState& operator=(const ChorusState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Lines of ceil(0.068 fs) samples, cleared; each LFO at its start phase. Allocates only for
        the heap states, or when the rate or the width grows. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every line to 0, write positions to 0; the LFOs run on. */
    void Reset() noexcept override;

    [[nodiscard]] float* GetLine(std::uint32_t channel, std::uint32_t tap) const noexcept
    {
        return GetLineAt(channel * 2 + tap);
    }

    RelaxedValue<float> speed{0.8f};
    RelaxedValue<float> delayTime{0.01f};
    RelaxedValue<float> depth{0.38f};
    RelaxedValue<float> mix{1.0f};

    // Audio thread after Prepare.
    std::array<std::uint32_t, maxChannels * 2> writeIndex{};
    std::array<LFOHelper, maxChannels * 2> lfos{}; // channel c: A at 2c, B at 2c + 1

protected:
    friend class ElementState;
    /** Values only: lines, LFOs and storage are the copy's own. */
    ChorusState(const ChorusState& other) noexcept;

};

/** Two taps per channel on lines swept by triangle LFOs (the second 4 ms further back), added to
    the dry signal. Tempo-syncable speed; the LFOs keep running through silence. 100 ms tail.
    Audio thread: no allocation. */
class Chorus : public BasicProcessingElement
{
public:
    explicit Chorus(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t speed, delayTime, depth, mix;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> ChorusState::*Field> void Set(ChorusState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> ChorusState::*Field> [[nodiscard]] float Get(const ChorusState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** Converts the voice template's speed (Hz to beats or back) and writes it to every state. */
    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }
    [[nodiscard]] float GetLastTempo() const noexcept { return sync.GetLastTempo(); }

    /** "Param0" to "Param3": Speed, DelayTime, Depth, Mix. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "WetMix" (percent above 1, 1 when missing), "ChorusSpeed",
        "ChorusDepth" and "ChorusDelayTime". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    /** 0.1 s of the rate, truncated. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The block rate written into every LFO of the state. Audio thread. */
    void ApplyBlockRate(ChorusState& state, float tempo) noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    SyncToHost sync;
};

} // namespace qel
