#pragma once

#include "dsp/ConvolutionEngine.h"
#include "dsp/DelayLine.h"
#include "effects/drive/DriveEffect.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qel
{

/** The built-in response of a model and microphone at a rate: the record named
    "Model<model>.dat<micType>" ("Model0.dat0" when there is none), scaled by 2^-15, at 44.1 kHz
    as stored, else resampled to the rate rounded to whole hertz and scaled by 44100 / rate.
    Allocates; message or loader thread. */
void LoadBoxModelerImpulse(std::vector<float>& response, int model, int micType, float sampleRate);

/** A response turned into a zero-latency convolution for a channel count: a direct FIR over its
    first 64 taps, 64-sample FFT partitions up to tap 1,024 and 1,024-sample ones beyond, each
    block coming out exactly when its taps are due. (A 1,024-tap direct head costs about six times
    as much for the same output.) Built off the audio thread. */
struct BoxModelerBuild
{
    static constexpr std::uint32_t kHeadLog2 = 6;
    static constexpr std::uint32_t kLargestPartitionLog2 = 10;

    /** Allocates, plans the transforms; may throw std::bad_alloc. */
    BoxModelerBuild(int model, int micType, float sampleRate, std::uint32_t channels);

    int model;
    int micType;
    std::uint32_t channels;
    std::vector<float> impulse;
    std::unique_ptr<ConvolutionEngine> engine;
};

/** The cabinet's values as set (any thread) and, in the shared state only, the running build
    with its hand-over slots, the separation delays and the wet buffers, all sized at Prepare.
    A copy (the voice template's clone) carries the values and nothing else: the cabinet is a bus
    effect. */
class BoxModelerState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = 12;
    static constexpr std::uint32_t kChunk = 1024;

    explicit BoxModelerState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}
    ~BoxModelerState() override;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The shared state builds the response for the stored model and microphone at once, sizes
        the delays and buffers, Reset. Nothing on the voice template. Message thread. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Clears the convolution (its pending tail block too) and the delays. Audio thread. */
    void Reset() noexcept override;

    /** One block in place. Takes a build handed over since the last block first. Audio thread:
        no allocation, no wait. */
    void Process(std::uint32_t frames, float* const* channels, std::uint32_t channelCount) noexcept;

    /** The build rendering now, for tests and the rules sweep: null on the voice template and
        before Prepare. Audio thread. */
    [[nodiscard]] const BoxModelerBuild* GetRunning() const noexcept { return running; }

    RelaxedValue<float> mix{1.0f};
    RelaxedValue<float> separation{0.0f};
    RelaxedValue<float> spread{1.0f};
    RelaxedValue<int> model{0};
    RelaxedValue<int> micType{0};
    /** Counts Model and MicType changes; the loader builds while it differs from built. */
    std::atomic<int> requested{0};

protected:
    friend class ElementState;
    friend class BoxModeler;
    /** The values only. */
    BoxModelerState(const BoxModelerState& other) noexcept;

private:
    void TakePending() noexcept;
    void ApplySeparation() noexcept;

    // Loader side, under the owner's build mutex.
    int built = 0;
    float buildRate = 0.0f;
    std::uint32_t buildChannels = 0;
    std::atomic<BoxModelerBuild*> pending{nullptr};
    std::atomic<BoxModelerBuild*> retired{nullptr};
    std::atomic<std::uint32_t> tailLength{0};

    // Audio thread (Prepare on the message thread).
    BoxModelerBuild* running = nullptr;
    std::array<std::unique_ptr<DelayLine>, 2> delays;
    float appliedSeparation = 0.0f;
    std::vector<float> wet; // kMaxChannels x kChunk
};

/** "Guitar Boxes": every channel through one of 45 built-in cabinet, device and effect-box
    responses ("Model" x "Mic Type"), crossfaded with the dry signal by "Mix", at zero latency; on
    a stereo bus a microphone separation of up to 30 ms on one side ("Separation", positive delays
    the left) and a mid/side width ("Spread") follow. The responses come from
    tools/cabinetgen.cpp.

    Threads: setters store values. A Model or MicType change is built by the element's loader
    thread ("BoxModelerLoaderThread") and handed to the audio thread by an atomic swap at the start
    of a block; the old build is freed by the loader, so the old response plays until the new one
    takes over and the audio thread never allocates or waits. A bus effect (never per voice). */
class BoxModeler : public DriveEffect
{
public:
    explicit BoxModeler(const String& instanceName = String());
    ~BoxModeler() override;

    struct Ids
    {
        std::uint32_t mix, separation, spread, model, micType;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> BoxModelerState::*Field> void Set(BoxModelerState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> BoxModelerState::*Field>
    [[nodiscard]] float Get(const BoxModelerState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetModel(BoxModelerState& state, int value) noexcept;
    [[nodiscard]] int GetModel(const BoxModelerState& state) const noexcept { return state.model.Load(); }
    void SetMicType(BoxModelerState& state, int value) noexcept;
    [[nodiscard]] int GetMicType(const BoxModelerState& state) const noexcept { return state.micType.Load(); }

    /** Frames of the response last built for the shared state; 0 before. Any thread. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** True while a Model or MicType change is still being built or waits to be taken by the
        audio thread. Any thread. */
    [[nodiscard]] bool IsRebuildPending() const noexcept;

    /** The base read; with the older layout the "BoxModeler..." attributes too ("BoxModelerMix"
        in percent). */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The loader's work: builds the shared state's response when a change is waiting, hands it
        over, frees what the audio thread gave back. Loader thread (tests may call it). */
    void ServeRebuild();

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    friend class BoxModelerState;
    class Loader;

    void StartLoader();

    std::mutex buildMutex; // the shared state's build slots: Prepare and the loader
    std::unique_ptr<Loader> loader;
};

} // namespace qel
