#pragma once

#include "effects/delay-reverb/ImpulseReverbElement.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qel
{

/** Ids of the convolver's parameters, registered once per process. */
struct ConvolverParameterIds
{
    std::uint32_t dry, wet, samplePath, normalizePower;
};

/** Which engine a prepared impulse of a given length gets. */
struct ConvolverEngineChoice
{
    bool partitioned = false;    // Create (doubling partitions, workers) rather than CreateSegmented
    std::uint32_t headLog2 = 6;  // segmented: the head and first partition
    std::uint32_t threadLog2 = 11; // partitioned: the calling thread's largest partition; workers beyond
};

/** 32,768 frames and more: partitions 2^8 .. 2^15, the calling thread's up to 2^11 (2^12 for
    blocks of 4,096 frames and more), workers for the rest; shorter: the segmented engine with a head of 2^6 below 2,048 frames, 2^7
    below 8,192, else 2^8, partitions up to 2^16. Any thread. */
[[nodiscard]] ConvolverEngineChoice ChooseConvolverEngine(std::uint32_t preparedLength, std::uint32_t blockSize) noexcept;

/** Prepares the impulse for the convolver (resampled to rate, optionally power-normalised with
    one gain for all channels, nothing else) and builds its engine for busChannels outputs (up to
    SampledReverbRenderer::kMaxChannels; no engine beyond): impulse k serves output k (channels
    reused in turn), and a true-stereo one gives C x C impulses, entry i being prepared channel
    i mod 4. Loader or update thread: allocates, starts workers. */
[[nodiscard]] SampledReverbBuild BuildConvolver(const RawImpulse& impulse, std::uint32_t busChannels,
                                                std::uint32_t rate, std::uint32_t blockSize, bool normalisePower);

/** Dry and Wet, stored by setters on any thread and read once per block. A per-voice copy carries
    the values and renders nothing: the convolver is a bus effect. */
class ConvolverState : public ImpulseReverbState
{
public:
    explicit ConvolverState(ProcessingElement& owner) noexcept : ImpulseReverbState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    [[nodiscard]] float LoadDry() const noexcept override { return Load(dry); }
    [[nodiscard]] float LoadWet() const noexcept override { return Load(wet); }

    alignas(std::atomic_ref<float>::required_alignment) float dry = 0.0f;
    alignas(std::atomic_ref<float>::required_alignment) float wet = 1.0f;

protected:
    friend class ElementState;
    ConvolverState(const ConvolverState&) = default;
};

/** The convolution effect: out = Dry x in + Wet x (in convolved with the impulse of SamplePath),
    for mono, stereo and true-stereo (four-channel stereo-pair) impulses.

    Threads: the audio thread renders with the engine last handed over and never waits or starts
    a thread. A change of NormalizePower raises a request that the persistent update thread
    ("ConvolverIIUpdateThread") serves with one rebuild; loading an impulse, a modified sample and
    a prepare build on their own thread. Every new engine is published by an atomic swap and the
    old one freed off the audio thread, so the old impulse plays until the new one takes over. */
class Convolver : public ImpulseReverbElement
{
public:
    explicit Convolver(const String& instanceName = "Convolver");
    ~Convolver() override;

    [[nodiscard]] static const ConvolverParameterIds& Ids();

    /** Rebuilds the update thread has run, for tests. */
    [[nodiscard]] std::uint32_t GetBackgroundRebuilds() const noexcept { return backgroundRebuilds.load(); }

    /** "Param0" is Wet, "Param1" Dry. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version 1, then the four parameters as attributes. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The element, then the impulse made findable (copied when the save collects files, or
        rescued from the temporary folder), then "SamplePath", relative to the document's folder
        when asked. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    /** The element, then its impulse (a relative path is taken from the document's folder). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    [[nodiscard]] bool GetNormalizePower() const noexcept { return normalizePower.load(); }
    void SetNormalizePower(bool value);

    template <float ConvolverState::*Field>
    void SetStateFloat(ConvolverState& state, float value)
    {
        state.Store(state.*Field, value);
    }
    template <float ConvolverState::*Field>
    float GetStateFloat(const ConvolverState& state) const
    {
        return state.Load(state.*Field);
    }

protected:
    [[nodiscard]] SampledReverbBuild BuildEngine(const RawImpulse& impulse) const override;
    [[nodiscard]] std::uint32_t GetScratchPartitionLog2() const noexcept override { return 8; }
    void OnBackgroundRebuild() override { backgroundRebuilds.fetch_add(1); }

private:
    std::atomic<bool> normalizePower { true };
    std::atomic<std::uint32_t> backgroundRebuilds { 0 };
};

} // namespace qel
