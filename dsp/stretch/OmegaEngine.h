#pragma once

#include "dsp/stretch/StretchAnalysis.h"
#include "dsp/stretch/StretchResampler.h"
#include "dsp/stretch/StretchTypes.h"
#include "dsp/stretch/StretchVoice.h"

#include <cstdint>
#include <memory>

namespace qel::vARuzur
{

/** The time-stretch engine of one sample rate: it analyses samples into SampleInfos and plays
    voices over them at any stretch and pitch. Analysis, voice creation and destruction are
    set-up code (they allocate); the voice operations are audio-thread code. Every operation
    given no SampleInfo or voice does nothing. */
class OmegaEngine
{
public:
    virtual ~OmegaEngine() = default;

    [[nodiscard]] virtual float GetSampleRate() const noexcept = 0;
    [[nodiscard]] virtual std::uint32_t GetMaxBlockSize() const noexcept = 0;

    /** Null unless channels and frames are non-zero and exactly one data pointer is set; settings
        out of range are replaced as a whole by the defaults. */
    virtual void CreateSampleInfo(std::unique_ptr<SampleInfo>& out, const SampleDescription& description,
        StretchSettings settings) const = 0;
    [[nodiscard]] virtual SampleDescription GetSampleDescription(const SampleInfo* info) const noexcept = 0;
    [[nodiscard]] virtual std::uint64_t GetSerializedSize(const SampleInfo* info) const noexcept = 0;
    virtual void Serialize(const SampleInfo* info, std::uint8_t* buffer) const noexcept = 0;
    /** Rebuilds an analysis from stored bytes without analysing; false with out null when they do
        not fit the description. */
    virtual bool LoadSampleInfo(std::unique_ptr<SampleInfo>& out, std::size_t byteCount, const std::uint8_t* data,
        const SampleDescription& description) const = 0;

    [[nodiscard]] virtual float GetStretch(const StretchVoice* voice) const noexcept = 0;
    virtual void SetStretch(StretchVoice* voice, float stretch) const noexcept = 0;
    [[nodiscard]] virtual float GetPitchShift(const StretchVoice* voice) const noexcept = 0;
    virtual void SetPitchShift(StretchVoice* voice, float semitones) const noexcept = 0;
    virtual void GetRegion(const StretchVoice* voice, std::uint32_t& start, std::uint32_t& loopStart,
        std::uint32_t& end) const noexcept = 0;
    virtual void SetRegion(StretchVoice* voice, std::uint32_t start, std::uint32_t loopStart, std::uint32_t end) const noexcept = 0;
    [[nodiscard]] virtual std::uint32_t GetPosition(const StretchVoice* voice) const noexcept = 0;
    virtual void Seek(StretchVoice* voice, std::uint32_t position, bool fresh) const noexcept = 0;
    /** Output frames left before the region end, signed: negative once past it. */
    [[nodiscard]] virtual double GetRemainingFrames(const StretchVoice* voice) const noexcept = 0;
    [[nodiscard]] virtual bool IsFinished(const StretchVoice* voice) const noexcept = 0;

    /** A voice with all its memory for an output rate (set-up code). */
    virtual void CreateVoice(std::unique_ptr<StretchVoice>& out, const SampleInfo* info, float outputRate) const = 0;
    /** Points a voice made for an analysis of the same sample shape at another analysis, without
        allocating; false when its memory does not fit. */
    virtual bool RebindVoice(StretchVoice* voice, const SampleInfo* info) const noexcept = 0;
    virtual void Render(StretchVoice* voice, const SampleInfo* info, int n, float* const* outputs, int offset) const noexcept = 0;
    virtual void RenderInterleaved(StretchVoice* voice, const SampleInfo* info, int n, float* output, int offset) const noexcept = 0;
};

/** The engine: window bank, resampler and the segment synthesis. */
class OmegaEngineImpl final : public OmegaEngine
{
public:
    OmegaEngineImpl(std::uint32_t maxBlock, float sampleRate, float quality);

    float GetSampleRate() const noexcept override { return sampleRate; }
    std::uint32_t GetMaxBlockSize() const noexcept override { return maxBlock; }
    void CreateSampleInfo(std::unique_ptr<SampleInfo>& out, const SampleDescription& description,
        StretchSettings settings) const override;
    SampleDescription GetSampleDescription(const SampleInfo* info) const noexcept override;
    std::uint64_t GetSerializedSize(const SampleInfo* info) const noexcept override;
    void Serialize(const SampleInfo* info, std::uint8_t* buffer) const noexcept override;
    bool LoadSampleInfo(std::unique_ptr<SampleInfo>& out, std::size_t byteCount, const std::uint8_t* data,
        const SampleDescription& description) const override;
    float GetStretch(const StretchVoice* voice) const noexcept override;
    void SetStretch(StretchVoice* voice, float stretch) const noexcept override;
    float GetPitchShift(const StretchVoice* voice) const noexcept override;
    void SetPitchShift(StretchVoice* voice, float semitones) const noexcept override;
    void GetRegion(const StretchVoice* voice, std::uint32_t& start, std::uint32_t& loopStart,
        std::uint32_t& end) const noexcept override;
    void SetRegion(StretchVoice* voice, std::uint32_t start, std::uint32_t loopStart, std::uint32_t end) const noexcept override;
    std::uint32_t GetPosition(const StretchVoice* voice) const noexcept override;
    void Seek(StretchVoice* voice, std::uint32_t position, bool fresh) const noexcept override;
    double GetRemainingFrames(const StretchVoice* voice) const noexcept override;
    bool IsFinished(const StretchVoice* voice) const noexcept override;
    void CreateVoice(std::unique_ptr<StretchVoice>& out, const SampleInfo* info, float outputRate) const override;
    bool RebindVoice(StretchVoice* voice, const SampleInfo* info) const noexcept override;
    void Render(StretchVoice* voice, const SampleInfo* info, int n, float* const* outputs, int offset) const noexcept override;
    void RenderInterleaved(StretchVoice* voice, const SampleInfo* info, int n, float* output, int offset) const noexcept override;

    [[nodiscard]] const CrossfadeWindows& GetWindows() const noexcept { return windows; }
    [[nodiscard]] const Resampler& GetResampler() const noexcept { return resampler; }
    [[nodiscard]] int GetLongestWindow() const noexcept { return longestWindow; }
    /** Segment slots per voice: 4 per longest-window hundredth in a block, plus 24. */
    [[nodiscard]] int GetSegmentPoolSize() const noexcept;
    /** Ring frames a voice needs at a rate ratio (sample rate over output rate). */
    [[nodiscard]] int GetRingLength(double rateRatio) const noexcept;

private:
    void Restart(StretchVoice& voice, bool fresh, std::uint32_t position) const noexcept;

    float sampleRate;
    std::uint32_t maxBlock;
    int longestWindow;
    CrossfadeWindows windows;
    Resampler resampler { 1024 };
};

/** Emits segments until the ring holds what the next read of n frames needs; returns that
    time. Audio thread. */
std::int64_t ScheduleSegments(const OmegaEngineImpl& engine, const SampleInfo& info, StretchVoice& voice, int n) noexcept;

/** Hands the previous segment to the mixer with its crossfade into this one (a, b, c, d) and
    records this one as the previous. shape == shape count means the plain window. */
void EmitSegment(const OmegaEngineImpl& engine, StretchVoice& voice, std::int64_t a, std::int64_t b, int shape,
    std::int64_t d, bool centred, bool first, float gain) noexcept;

/** Reads n frames of the ring into outputs at offset, updates the reported position and end
    flag, and fades the last 32 frames before a non-looping range end. Audio thread. */
void RenderStretchOutput(const OmegaEngineImpl& engine, const SampleInfo& info, StretchVoice& voice, int n,
    float* const* outputs, int offset) noexcept;

} // namespace qel::vARuzur
