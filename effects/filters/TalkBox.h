#pragma once

#include "effects/filters/AnalogLadder.h"
#include "effects/filters/FilterEffect.h"
#include "effects/filters/TalkBoxFormants.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, the ladder's and the formant filter's coefficients and their memories, one set per
    channel (inline: a voice's clone is one arena copy). */
class TalkBoxState : public FilterEffectState
{
public:
    explicit TalkBoxState(ProcessingElement& owner) noexcept : FilterEffectState(owner) { q.Store(0.2f); }

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Memories cleared, both stages designed at once for the rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Memories to 0; parameters and coefficients stay. */
    void Reset() noexcept override;

    static constexpr int vowelCount = TalkBoxFormants::vowelCount;

    /** A linear fade between two vowels: from rings out fed silence, weighted 1 - progress, while
        target takes the input, weighted progress; settled (progress 1) the target alone sounds.
        At most these two run, whatever the automation; the others' memories wait at rest. */
    struct VowelFade
    {
        int from = 0;
        int target = 0;
        double progress = 1.0; // 0 to 1
    };

    RelaxedValue<int> filterMode { 0 };
    RelaxedValue<int> vowel { 0 };
    AnalogLadder::Coefficients ladder;
    /** Every vowel's filter at the rate they were designed for. */
    std::array<TalkBoxFormants::Filter, vowelCount> formants {};
    float formantRate = 0.0f;
    VowelFade fade;
    std::array<AnalogLadder::Stages, maxChannels> stages {};
    std::array<std::array<TalkBoxFormants::Memory, vowelCount>, maxChannels> formantMemories {};

protected:
    friend class ElementState;
    TalkBoxState(const TalkBoxState&) = default;
};

/** "TalkBox": each channel through the analog filter's resonant ladder (the input clipped to
    +-1; "FilterMode" LP, HP or BP from "Freq" and "Q", without key tracking) and then through a
    tenth-order formant filter of one of five vowels ("VowelMode" A, E, I, O, U), whose formants
    stay at the same Hz at every rate. A new vowel fades in over 10 ms with the input while the one
    before rings out fed silence and fades out (each vowel's filter keeps its coefficients;
    switched in place, the memories of one rang through another up to 1e9 times the input); a
    vowel still ringing out from the change before stops at rest. Two vowels' filters run at most,
    so a new vowel every few frames costs about what two held ones do. A ladder design far from
    the last (AnalogLadder::IsFarFrom) starts the ladder at rest. A filter mode outside 0 to 2 passes the input
    by the ladder; a vowel outside 0 to 4 is "A". The tail lasts until the linear cascade's impulse response has
    fallen 120 dB (at most three seconds); an idle talk box clears its memories. Audio thread: no
    allocation. */
class TalkBox : public FilterEffect
{
public:
    explicit TalkBox(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t FilterModeId();
    [[nodiscard]] static std::uint32_t VowelModeId();

    void SetFilterMode(TalkBoxState& state, int value) noexcept;
    [[nodiscard]] int GetFilterMode(const TalkBoxState& state) const noexcept { return state.filterMode.Load(); }
    void SetVowelMode(TalkBoxState& state, int value) noexcept;
    [[nodiscard]] int GetVowelMode(const TalkBoxState& state) const noexcept { return state.vowel.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base, then for older documents (version -1) "TalkBoxFreq", "TalkBoxResonance",
        "TalkBoxFilterMode" and "TalkBoxVowelMode", each that is present and reads as a number.
        Succeeds in every case. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The ladder and the formant filter from the state's values at the element's rate. Audio
        thread. */
    void UpdateCoefficients(TalkBoxState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
