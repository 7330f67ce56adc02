#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/oscillators/sample/GrainShared.h"
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/sample/Sample.h"

namespace qel
{

/** What the granular and multi-grain oscillators share: the held sample as interleaved floats,
    its loading, release and edits, the playback options' XML, the pool of grain memory their
    voices play in, and the transposition rule.

    The sample is always held in memory (SampleRef memory mode) and copied to floats once, when it
    is installed or edited; every voice's engine reads that copy. The copy is replaced only under
    the sample lock, and voices take its address afresh inside a RenderScope every block, so an
    edit never leaves an engine reading a freed buffer.

    Thread safety: as SampleBasedOscillator. Loading, release and edits run on the message,
    loading or editing thread; the voice operations on the audio thread. */
class GrainOscillatorBase : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    /** Most output channels a voice renders; wider buses get silence beyond them. */
    static constexpr int maxVoiceChannels = 8;
    /** Transposition bound of the engines (a ratio of 16: +-48 semitones). */
    static constexpr double maxRatio = 16.0;

    GrainOscillatorBase(const String& typeName, const String& instanceName);
    /** Stops the keygroup's voices (they play in this oscillator's memory), then drops the sample. */
    ~GrainOscillatorBase() override;

    bool LoadSample(const Path& path) override;
    void ReleaseSample(bool notify) override;
    /** Frames were edited: the options follow the edit and the float copy is rebuilt, under the
        sample lock. Thread of the edit. */
    void OnSampleModified(SampleRef* reference, Sample::SampleModification modification);

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The float copy: frame count x channel count values. Read under the sample lock (or inside a
        RenderScope). */
    [[nodiscard]] const std::vector<float>& GetSampleFrames() const noexcept { return sampleFrames; }
    [[nodiscard]] std::uint32_t GetSampleFrameCount() const noexcept { return frameCount; }
    [[nodiscard]] std::uint32_t GetSampleChannelCount() const noexcept { return channelCount; }
    /** The held sample's rate; 0 without a loaded sample. Any thread. */
    [[nodiscard]] float GetSampleRateOfSample() const noexcept
    {
        return installedRate.load(std::memory_order_relaxed);
    }
    /** The grain memory of this oscillator's voices. */
    [[nodiscard]] grain::VoiceMemory& GetVoiceMemory() noexcept { return voiceMemory; }
    /** Output channels every voice's memory is sized for. */
    [[nodiscard]] int GetVoiceChannels() const noexcept { return voiceChannels; }

    /** A voice's transposition in semitones: 12 log2(A / 440 x r / R) + Pitch + pitch offset +
        (key - BaseNote) x NoteTracking, clamped to -48..+48 (A the tuning reference, r the sample's
        rate, R the oscillator's). notePitch is key pitch + Pitch. Audio thread. */
    [[nodiscard]] float ComputeTransposition(const OscillatorState& state, float notePitch) const noexcept;

protected:
    /** Bytes one voice's grain memory needs at this block size and rate for channels outputs. */
    [[nodiscard]] virtual std::size_t VoiceBytes(int blockSize, float sampleRate, int channels) const = 0;

    /** The pool follows the block size and rate; voices playing in old memory stop first. */
    void DoInit() override;

    /** A voice on a held sample that failed to load, or without grain memory, ends quietly. */
    void FinishQuietly(RenderContext& context, OscillatorState& state) noexcept { FinishVoice(context, state); }

private:
    void InstallLoaded(SampleRef* reference);
    void CopyFrames(const SampleRef& reference);
    void ConnectModification(SampleRef& reference);
    void OnSampleDropping(SampleRef& reference) override;

    std::vector<float> sampleFrames; // under the sample lock
    std::uint32_t frameCount = 0;     // under the sample lock
    std::uint32_t channelCount = 0;   // under the sample lock
    std::atomic<float> installedRate{0.0f};
    grain::VoiceMemory voiceMemory;
    int voiceChannels = 2;
};

/** Engine units from the oscillators' parameters, shared by both. */
namespace grain
{

/** Grain length L and period P in output frames, and the grain gain, for GrainSize (ms), Density
    and the Pitch Correction mode at rate R; detunedCents is the voice's transposition (and any
    stream detune) in cents when known. */
struct GrainTimes
{
    double length = 0.0;
    double period = 0.0;
    double gain = 1.0;
};
[[nodiscard]] GrainTimes ComputeGrainTimes(float grainSizeMs, float density, int pitchCompMode, float sampleRate,
                                           bool transpositionKnown, double cents, int streams) noexcept;

/** Fade-in and fade-out shares of the grain: GrainFade x GrainSymmetry and the rest of GrainFade,
    each at least 1 %. */
struct Fades
{
    double in = 0.5;
    double out = 0.5;
};
[[nodiscard]] Fades ComputeFades(float grainFade, float grainSymmetry) noexcept;

} // namespace grain

} // namespace qel
