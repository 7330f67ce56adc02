#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/synth/PluckString.h"
#include "engine/oscillators/synth/VoiceRandom.h"

namespace qel
{

class PluckOscillator;
class StreamedSampleCursor;
class StreamedSamplePreload;

/** The delay lines and pick combs of the Pluck's voices, made when the oscillator is prepared so
    that a note-on takes memory without calling the heap: a fixed number of slabs, each the size
    the prepared rate needs, handed out and back lock-free. A voice that finds none left takes its
    memory from its own arena instead, which is counted.

    Thread safety: Prepare on the message thread while no voice holds a slab; Take and Give on
    any thread (the audio thread at voice start and end), lock-free, no allocation. */
class PluckVoiceMemory
{
public:
    static constexpr int numSlabs = 64;

    /** Slabs for the rate; keeps them when they already fit. True when they were made anew. */
    bool Prepare(float sampleRate);

    /** A zeroed slab of GetSlabFloats floats, or nullptr when none is left. */
    [[nodiscard]] float* Take() noexcept;
    /** Returns a slab Take gave; nothing for nullptr or memory that is not a slab. */
    void Give(float* slab) noexcept;

    [[nodiscard]] std::size_t GetSlabFloats() const noexcept { return slabFloats; }
    [[nodiscard]] float GetSampleRate() const noexcept { return rate; }
    /** Voices that started without a slab and took their memory from their arena. */
    [[nodiscard]] std::uint64_t GetArenaFallbackCount() const noexcept
    {
        return arenaFallbacks.load(std::memory_order_relaxed);
    }
    void CountArenaFallback() noexcept { arenaFallbacks.fetch_add(1, std::memory_order_relaxed); }

private:
    std::vector<float> storage;
    std::size_t slabFloats = 0;
    float rate = 0.0f;
    std::atomic<std::uint64_t> freeSlabs{0};
    std::atomic<std::uint64_t> arenaFallbacks{0};
};

/** One voice of the Pluck oscillator: the string model, the excitation sample's reader and the
    sample settings. Voice clones own a slab of string memory (or arena memory) and the reader,
    both given back when the voice ends. */
class PluckOscillatorState final : public OscillatorState
{
public:
    explicit PluckOscillatorState(PluckOscillator& owner) noexcept;
    ~PluckOscillatorState() override;

    /** A copy in the arena with its own zeroed string memory, no reader and the decay time at 0.
        Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Restarts the strings at the trigger velocity and opens the sample's reader. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;
    void Release(RenderContext& context, const RenderEvent& noteOff) noexcept override;

    void CloseCursor() noexcept;

    PluckStringModel model;
    float sampleVolume = 1.0f;
    float sampleKeyFollow = 0.0f;
    float sampleDetune = 0.0f;
    float sampleStart = 0.0f;
    double samplePosition = 0.0;
    double sampleIncrement = 1.0;
    StreamedSampleCursor* cursor = nullptr;
    /** Frames in a row whose output stayed below -100 dB once the sample was over. */
    std::uint32_t quietFrames = 0;

private:
    PluckOscillatorState(const PluckOscillatorState& other) noexcept;
    friend class ElementState;

    float* memory = nullptr; // string memory of a voice clone
    bool memoryFromPool = false;
};

/** The "Pluck" oscillator: a plucked string of one or two coupled waveguides (PluckStringModel),
    excited by a raised-cosine pulse with a noise burst and, optionally, by a sample streamed from
    disk. The sound dies away by itself; a voice ends once the sample is over and the output has
    stayed below -100 dB for 20 ms.

    The sample: LoadSample obtains it in streaming mode and builds its preload before anything is
    published; InstallSample then publishes the reference and the preload together under the
    oscillator lock and the sample lock, so a voice never sees one without the other. Release and
    replacement stop the keygroup's voices first.

    Thread safety: as SampleBasedOscillator. Stereo stops the voices and rebuilds the keygroup's
    bus under GetLock(): on any thread but the message thread it only stores the flag and posts
    the rebuild there. InterpolationMode and Stereo are atomics the audio thread reads. */
class PluckOscillator final : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    struct ParameterIds
    {
        std::uint32_t decay = 0, decayType = 0, numStrings = 0, excitationBrightness = 0, excitationCutoff = 0,
                      inharmonicity = 0, release = 0, brightness = 0, hfBridgeLoss = 0, decayFreqHigh = 0,
                      pickPosition = 0, pickDepth = 0, pickFilterEnabled = 0, stretch = 0, stretchProb = 0, detune = 0,
                      coupling = 0, shape = 0, harmonicRatio = 0, harmonicDamp = 0, dynamicRange = 0,
                      interpolationMode = 0, couplingMode = 0, stringCoarseTune = 0, noiseVolume = 0, synthVolume = 0,
                      sampleVolume = 0, sampleStart = 0, sampleDetune = 0, sampleKeyFollow = 0, sustained = 0,
                      stereo = 0;

        static const ParameterIds& Get();
    };

    explicit PluckOscillator(const String& instanceName = String());
    ~PluckOscillator() override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Ready without a sample (the string sounds from its own excitation) or with a loaded one. */
    [[nodiscard]] bool CanPlay() const noexcept override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override;
    [[nodiscard]] bool IsSelfDecaying() const noexcept override { return true; }

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    bool LoadSample(const Path& path) override;
    void ReleaseSample(bool notify) override;

    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    /** A block in which nothing varies comes whole; it is rendered sub-block by sub-block, each
        checked for the voice's end, as the base's calls of one sub-block each would go. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    // Element-level parameters.
    [[nodiscard]] int GetInterpolationMode() const noexcept { return interpolation.load(std::memory_order_relaxed); }
    void SetInterpolationMode(int mode) noexcept { interpolation.store(mode, std::memory_order_relaxed); }
    [[nodiscard]] bool GetStereo() const noexcept { return stereo.load(std::memory_order_relaxed); }
    void SetStereo(bool value);
    /** Store, then glide the state's decay time to the new value when the element is prepared. */
    void SetDecay(PluckOscillatorState& state, float seconds) noexcept;
    void SetRelease(PluckOscillatorState& state, float seconds) noexcept;

    /** Restarts the voices' random sequences from seed (tests, replays). */
    void SetRandomSeed(std::uint64_t seed) noexcept { voiceSeeds.SetSeed(seed); }
    [[nodiscard]] VoiceSeedSource& GetVoiceSeeds() noexcept { return voiceSeeds; }
    [[nodiscard]] PluckVoiceMemory& GetVoiceMemory() noexcept { return voiceMemory; }
    /** The installed preload, or nullptr; read under the sample lock (or inside a RenderScope). */
    [[nodiscard]] const StreamedSamplePreload* GetPreload() const noexcept { return preload.get(); }

    /** Start and Stop of options kept within a sample of frames frames: Start at most the length;
        a Stop of 0 or less counts back from the end (the whole sample when that leaves less than
        one frame); Stop at most the length. */
    static void ClampToSample(PlaybackOptions& options, std::uint32_t frames) noexcept;

protected:
    void DoInit() override;

private:
    /** One sub-block (at most subBlockFrames) of a voice: the sample, the strings, the end check.
        Audio thread. */
    void RenderSubBlock(RenderContext& context, PluckOscillatorState& s, std::uint32_t numFrames,
                        float* const* channels, std::uint32_t renderChannels) noexcept;

    /** Counts numFrames frames of output x (one sub-block) towards the voice's end and ends it
        after 20 ms below -100 dB once the sample is over. Audio thread. */
    void CheckForEnd(RenderContext& context, PluckOscillatorState& s, const float* x, std::uint32_t numFrames,
                     bool sampleOver) noexcept;
    /** CheckForEnd for each sub-block of a call of numFrames frames of output x with the sample
        over, in one pass. Audio thread. */
    void CheckBlockForEnd(RenderContext& context, PluckOscillatorState& s, const float* x,
                          std::uint32_t numFrames) noexcept;

    /** Publishes the reference (with the preload made for it) under the oscillator and sample
        locks, takes or clamps the options, reports a sample that did not load. */
    void InstallSample(SampleRef* reference, std::unique_ptr<StreamedSamplePreload> newPreload);

    std::atomic<int> interpolation{1};
    std::atomic<bool> stereo{false};
    std::atomic<float> installedSampleRate{0.0f};   // 0 without a loaded sample
    std::unique_ptr<StreamedSamplePreload> preload; // replaced under both locks
    PluckVoiceMemory voiceMemory;
    VoiceSeedSource voiceSeeds;
    std::unique_ptr<AsyncSignal<>> stereoPost;
};

} // namespace qel
