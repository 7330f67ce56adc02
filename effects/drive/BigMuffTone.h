#pragma once

#include "dsp/BiquadSection.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The tone network's values as set and its sections, inline: a voice's copy carries its own
    sections (in the voice's arena with the state) and starts on its target at once. */
class BigMuffToneState : public ProcessingElementState
{
public:
    static constexpr std::size_t maxChannels = 12;

    explicit BigMuffToneState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Sections and the jump are kept as they are. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override
    {
        ProcessingElementState::Prepare(blockSize, sampleRate);
    }
    /** Every section back to the identity with clear memories. */
    void Reset() noexcept override { sections.fill(BiquadSection{}); }

    RelaxedValue<float> tone{5.0f};
    RelaxedValue<float> gain{6.0f};

    // Audio thread.
    std::array<BiquadSection, maxChannels> sections{};
    /** The next call installs its coefficients at once instead of gliding to them. */
    bool jumpToTarget = true;

protected:
    friend class ElementState;
    BigMuffToneState(const BigMuffToneState&) = default;
};

/** "Big Pi Tone": a passive tone network, low-pass at "Tone" 0 through a scooped middle to
    high-pass at 10, made digital by the bilinear transform pre-warped at 859 Hz, then "Gain" dB.
    Coefficients are designed once per call and glide to a new design with factor 10 / fs per
    sample; a new voice starts on its design at once. The tail is the network's decay. Audio
    thread: no allocation. */
class BigMuffTone : public DriveEffect
{
public:
    explicit BigMuffTone(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t tone, gain;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> BigMuffToneState::*Field> void Set(BigMuffToneState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> BigMuffToneState::*Field>
    [[nodiscard]] float Get(const BigMuffToneState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** The digital design for a tone (0..10) and gain (dB, 0..10) at a rate, each used within
        its range. Any thread. */
    [[nodiscard]] static BiquadCoeffs Design(float tone, float gainDb, float rate) noexcept;

    /** 1 ms, or the network's slower pole down by 120 dB when that is longer. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The element model's start, then the state of this voice jumps to its design. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
