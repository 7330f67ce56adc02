#pragma once

#include "dsp/DigitalFilterDesign.h"
#include "dsp/FirstOrderSection.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace qel
{

/** The sections of one channel of the Digital EQ: sixteen state-variable sections per band and one
    first-order section per band, so a change of type or slope never allocates. */
struct DigitalEqChannel
{
    static constexpr std::size_t bandCount = 16;
    std::array<std::array<SvfSection, DigitalFilterDesign::maxSections>, bandCount> sections {};
    std::array<FirstOrderSection, bandCount> firstOrder {};
};

/** One band's values (stored by the setters) and its design (made by the audio thread). */
struct DigitalEqBand
{
    RelaxedValue<bool> enabled { false };
    RelaxedValue<bool> visible { false };
    RelaxedValue<int> type { 0 };
    RelaxedValue<int> slope { 1 };
    RelaxedValue<int> channels { 0 }; // 0 all, k channel k - 1 (mid / side with "M / S")
    RelaxedValue<float> frequency { 1000.0f };
    RelaxedValue<float> q { 0.70710677f };
    RelaxedValue<float> gain { 0.0f };
    RelaxedValue<float> bandwidth { 1.0f };
    DigitalFilterDesign design;
    // What the band's sections were last loaded for (audio thread; -1 none): a design of another
    // type or order, or sections left idle, are no continuation of their memories.
    int loadedType = -1;
    unsigned loadedOrder = 0;
    int loadedChannels = -1;
    // Frames rendered since the sections took a design (audio thread): a redesign of the same
    // structure waits until there are nearLoadFrames of them.
    std::uint32_t framesSinceLoad = nearLoadFrames;
    static constexpr std::uint32_t nearLoadFrames = 16;
};

/** Values, designs and channel sections of the Digital EQ ("KeyTracking" and the note are the
    frame's fields). Each band has its own dirty bit in one word: setters raise bits (any thread),
    the audio thread takes the word and redesigns the enabled bands; a disabled band's bit stays
    raised until it is enabled. The channel sections of the shared and template states live on the
    heap; a voice's clone takes them from the voice's arena when it is prepared. */
class DigitalEqState : public FilterEffectState
{
public:
    static constexpr std::uint32_t bandCount = DigitalEqChannel::bandCount;
    static constexpr std::uint32_t allBands = (1u << bandCount) - 1u;

    explicit DigitalEqState(ProcessingElement& owner) noexcept;
    DigitalEqState& operator=(const DigitalEqState&) = delete;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** One channel record per output channel (at most 12), reset, every band to be redesigned. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears every section's memory; coefficients and values stay. */
    void Reset() noexcept override;
    /** Clears one channel's memories (after a non-finite sample reached them). */
    void ResetChannel(std::uint32_t channel) noexcept;

    /** Marks bands for redesign (bit b is band b + 1). Any thread. */
    void MarkDirty(std::uint32_t bands) noexcept { dirtyBands.fetch_or(bands, std::memory_order_release); }
    /** Takes the marked bands. Audio thread. */
    [[nodiscard]] std::uint32_t TakeDirty() noexcept { return dirtyBands.exchange(0, std::memory_order_acquire); }

    RelaxedValue<int> stereoMode { 0 };
    RelaxedValue<float> transpose { 0.0f };
    RelaxedValue<float> overallGain { 0.0f };
    RelaxedValue<float> gainScale { 1.0f };
    std::array<DigitalEqBand, bandCount> bands {};

    [[nodiscard]] DigitalEqChannel* GetChannels() const noexcept { return channelRecords; }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }

protected:
    friend class ElementState;
    DigitalEqState(const DigitalEqState& other) noexcept;

private:
    std::atomic<std::uint32_t> dirtyBands { allBands };
    DigitalEqChannel* channelRecords = nullptr;
    std::uint32_t channelCount = 0;
    BlockArena* arena = nullptr; // a voice clone's arena; nullptr: heap storage
    std::vector<DigitalEqChannel> heapChannels;
};

/** The sixteen-band equaliser: each band ("Enabled%1", "Type%1" low pass to peak, "Slope%1" 6 to
    96 dB per octave, "Freq%1", "Q%1", "Gain%1", "Bandwidth%1", "Channels%1"; %1 = 1 to 16) is a
    digital filter design (DigitalFilterDesign) of up to sixteen double-precision sections and a
    first-order part, the bands in series on every channel. "StereoMode" "M / S" runs a stereo
    pair as mid and side; "Transpose" (octaves) and "KeyTracking" move every band frequency;
    "GainScale" multiplies every gain, "OverallGain" included.

    A new element has every band off and hidden, and saves them so; a document that leaves a
    band's "Enabled%1" or "Visible%1" out loads that band on and shown (the descriptions' default). Band frequencies are designed at most
    at 0.499 of the rate and below half the rate (ClampDesignFrequency). The sections run as
    trapezoidal state-variable filters (SvfSection: the design's response, states that never grow
    however the coefficients change). Changes apply from the next block, unsmoothed; filter
    memories survive redesigns of the same type and order near the last (within an octave, a
    doubled damping or tap weight), and start at rest for another or a farther one. A band whose
    type, order and channel stay loads a new design at most every 16 frames: a host that splits
    its blocks at every frame to move a lane would otherwise switch resonant sections at half the
    rate, where the switching itself pumps them; the newest values load at the next block after
    that. Tail one second. Audio thread: no allocation. */
class DigitalEq : public FilterEffect
{
public:
    explicit DigitalEq(const String& instanceName = String());

    struct BandIds
    {
        std::uint32_t enabled, visible, type, slope, channels, freq, q, gain, bandwidth;
    };
    struct ParameterIds
    {
        std::uint32_t stereoMode, transpose, keyTracking, overallGain, gainScale;
        std::array<BandIds, DigitalEqState::bandCount> bands;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    void SetStereoMode(DigitalEqState& state, int value) noexcept { state.stereoMode.Store(value); }
    [[nodiscard]] int GetStereoMode(const DigitalEqState& state) const noexcept { return state.stereoMode.Load(); }
    void SetTranspose(DigitalEqState& state, float value) noexcept;
    [[nodiscard]] float GetTranspose(const DigitalEqState& state) const noexcept { return state.transpose.Load(); }
    void SetEqKeyTracking(DigitalEqState& state, float value) noexcept;
    [[nodiscard]] float GetEqKeyTracking(const DigitalEqState& state) const noexcept
    {
        return state.keyTracking.Load();
    }
    void SetOverallGain(DigitalEqState& state, float value) noexcept { state.overallGain.Store(value); }
    [[nodiscard]] float GetOverallGain(const DigitalEqState& state) const noexcept { return state.overallGain.Load(); }
    void SetGainScale(DigitalEqState& state, float value) noexcept;
    [[nodiscard]] float GetGainScale(const DigitalEqState& state) const noexcept { return state.gainScale.Load(); }

    void SetBandEnabled(DigitalEqState& state, int band, bool value) noexcept;
    [[nodiscard]] bool GetBandEnabled(const DigitalEqState& state, int band) const noexcept;
    void SetBandVisible(DigitalEqState& state, int band, bool value) noexcept;
    [[nodiscard]] bool GetBandVisible(const DigitalEqState& state, int band) const noexcept;
    void SetBandType(DigitalEqState& state, int band, int value) noexcept;
    [[nodiscard]] int GetBandType(const DigitalEqState& state, int band) const noexcept;
    void SetBandSlope(DigitalEqState& state, int band, int value) noexcept;
    [[nodiscard]] int GetBandSlope(const DigitalEqState& state, int band) const noexcept;
    void SetBandChannels(DigitalEqState& state, int band, int value) noexcept;
    [[nodiscard]] int GetBandChannels(const DigitalEqState& state, int band) const noexcept;
    void SetBandFreq(DigitalEqState& state, int band, float value) noexcept;
    [[nodiscard]] float GetBandFreq(const DigitalEqState& state, int band) const noexcept;
    void SetBandQ(DigitalEqState& state, int band, float value) noexcept;
    [[nodiscard]] float GetBandQ(const DigitalEqState& state, int band) const noexcept;
    void SetBandGain(DigitalEqState& state, int band, float value) noexcept;
    [[nodiscard]] float GetBandGain(const DigitalEqState& state, int band) const noexcept;
    void SetBandBandwidth(DigitalEqState& state, int band, float value) noexcept;
    [[nodiscard]] float GetBandBandwidth(const DigitalEqState& state, int band) const noexcept;

    /** "Param%1" with %1 = 0 to 127: the parameters in registration order (the five global ones,
        then nine per band), which reaches band 14's "Freq%1". */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base, then the voice's note (a new voice state is prepared, so every band redesigns). */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    /** The base, then the note only: it takes effect at each band's next redesign. */
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** A band's design frequency over the sample rate, after transpose and key tracking. */
    [[nodiscard]] double GetBandFrequency(const DigitalEqState& state, std::uint32_t band) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    std::array<std::uint32_t, 128> genericTargets {};
};

} // namespace qel
