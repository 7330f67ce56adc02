#pragma once

#include "dsp/SvfSection.h"
#include "effects/drive/DriveEffect.h"
#include "effects/drive/ReduxSupport.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The reducer's values as set and its per-channel memories, all inline: a voice's copy is a
    plain copy and allocates nothing. */
class ReduxState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t maxChannels = 12;
    static constexpr std::uint32_t ringSize = 32;
    static constexpr std::uint32_t antialiasSections = 8; // order 16
    /** Frames between two draws of the jittered period, counted over the running signal. */
    static constexpr std::uint32_t jitterFrames = 32;

    explicit ReduxState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Seeds both generators afresh, so every prepared render replays; then Reset. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Filters, inputs, held values and rings cleared; the sampling clock restarts. */
    void Reset() noexcept override;

    RelaxedValue<float> frequency{44100.0f};
    RelaxedValue<float> jitter{0.0f};
    RelaxedValue<float> dither{0.0f};
    RelaxedValue<float> filterFreq{10000.0f};
    RelaxedValue<float> filterRes{0.0f};
    RelaxedValue<float> mix{1.0f};
    RelaxedValue<int> type{1};
    RelaxedValue<int> bits{32};
    RelaxedValue<int> quantizeLaw{0};
    RelaxedValue<int> filterMode{0};
    RelaxedValue<int> filterPosition{0};
    RelaxedValue<bool> antialiasing{true};

    // Audio thread.
    float phase = 0.0f;        // samples since the last sampling instant
    float period = 1.0f;       // samples between instants, drawn every jitterFrames
    std::uint32_t ringPosition = 0;
    std::uint32_t jitterPosition = 0; // frames since the last draw of the period
    std::array<float, maxChannels> previousInput{};
    std::array<float, maxChannels> held{};
    std::array<std::array<float, ringSize>, maxChannels> rings{};
    // The anti-aliasing cascade as state-variable sections, whose states keep their meaning as
    // the jitter moves the design; it starts at rest when it is switched on or its cut-off moves
    // an octave or more (direct-form sections met by a far design every few frames ran away).
    std::array<SvfCoeffs, antialiasSections> antialiasDesign{};
    std::array<std::array<SvfState, antialiasSections>, maxChannels> antialias{};
    double antialiasCutoff = 0.0; // the design's, over the rate; 0 while the cascade is off
    std::array<SvfSection, maxChannels> filters{};
    ReduxRandom jitterRandom;
    ReduxRandom ditherRandom;

protected:
    friend class ElementState;
    ReduxState(const ReduxState&) = default;
};

/** A sample-rate and bit-depth reducer: each channel is sampled at "Frequency" (its period
    wandering by up to 5 % with "Jitter"), quantised to "Bits" on a linear or mu-law scale with
    optional dither, and rebuilt at the full rate from band-limited steps ("Blocker": each new
    level rises from the last one along the step table) or band-limited pulses ("Decimate"). An
    order-16 Butterworth low-pass at three quarters of the reduced Nyquist frequency comes first
    ("Antialiasing"), a resonant biquad may sit before or after ("Filter Position"), and "Mix"
    crossfades with the dry input. "Frequency" ends at 44,100 Hz, so at 48 and 96 kHz even the
    defaults reduce the rate. Audio thread: no allocation. */
class Redux : public DriveEffect
{
public:
    explicit Redux(const String& instanceName = String());

    [[nodiscard]] static const ReduxIds& GetIds();

    template <typename T, RelaxedValue<T> ReduxState::*Field> void Set(ReduxState& state, T value) noexcept
    {
        (state.*Field).Store(value);
        ResetTail();
    }
    template <typename T, RelaxedValue<T> ReduxState::*Field> [[nodiscard]] T Get(const ReduxState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** The step table's 32 frames plus the slowest decay of the anti-aliasing cascade and the
        biquad in use, at most one second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
};

} // namespace qel
