#pragma once

#include "effects/filters/FilterEffect.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** Values, period and delay lines of the comb filter. The lines of the shared and template states
    live on the heap; a voice's clone takes its lines from the voice's arena when it is prepared.
    A clone copies the values only. */
class CombFilterState : public FilterEffectState
{
public:
    explicit CombFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}
    CombFilterState& operator=(const CombFilterState&) = delete;

    /** A clone with the values and no lines; its Prepare takes them from the arena. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** One line per output channel (at most 12) of room for 50 ms plus one block, rounded up to a
        power of two; write index 0, lines cleared, period designed. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Every line to 0. */
    void Reset() noexcept override;

    [[nodiscard]] float* GetLine(std::uint32_t channel) const noexcept { return lines + channel * lineLength; }

    RelaxedValue<int> mode { 0 };
    std::uint32_t wholeDelay = 2; // D
    float fraction = 0.0f;        // F
    std::uint32_t lineLength = 0; // L, a power of two
    std::uint32_t lineCount = 0;
    std::uint32_t writeIndex = 0;

protected:
    friend class ElementState;
    /** Values only: lines, arena and heap storage are the clone's own. */
    CombFilterState(const CombFilterState& other) noexcept;

private:
    float* lines = nullptr;
    BlockArena* arena = nullptr; // a voice clone's arena; nullptr: heap storage
    std::vector<float> heapLines;
};

/** A feedback comb: y = x + g y(t - d), d one period of the key-tracked "Freq" read with linear
    interpolation, g = "Q" for "Mode" 0 ("Plus", peaks at multiples of the frequency) and -Q
    otherwise ("Minus", peaks at odd multiples of half of it). The feedback is held below 0.995 in
    magnitude, so even full resonance decays, and the period is held inside the line when key
    tracking pulls it below 20 Hz. Old documents store it as "PlusCombFilter" or "MinusCombFilter".
    Tail: endless from Q 0.6, else one second. Audio thread: no allocation (a voice's lines come
    from its arena). */
class CombFilter : public FilterEffect
{
public:
    explicit CombFilter(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t ModeId();

    /** The largest feedback magnitude used. */
    static constexpr float maxFeedback = 0.995f;

    void SetMode(CombFilterState& state, int value) noexcept { state.mode.Store(value); }
    [[nodiscard]] int GetMode(const CombFilterState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The period from the state's values at the element's rate. Audio thread. */
    void UpdateDelay(CombFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
