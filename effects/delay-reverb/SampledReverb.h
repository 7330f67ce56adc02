#pragma once

#include "effects/delay-reverb/ImpulseReverbElement.h"

#include <atomic>
#include <cstdint>

namespace qel
{

/** Ids of the sampled reverb's parameters, registered once per process. */
struct SampledReverbParameterIds
{
    std::uint32_t dry, wet, time, dampingLow, dampingHigh, preDelay, width;
    std::uint32_t samplePath;
    std::uint32_t minPartition, maxPartition, threadPartition;
    std::uint32_t useThread, useAutoThreadSize, optimizeLength, normalizePower, useWindowAtOriginalSize;
};

/** The float parameters of the sampled reverb; the rebuild thread reads them too. */
class SampledReverbState : public ImpulseReverbState
{
public:
    explicit SampledReverbState(ProcessingElement& owner) noexcept : ImpulseReverbState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    [[nodiscard]] float LoadDry() const noexcept override { return Load(dry); }
    [[nodiscard]] float LoadWet() const noexcept override { return Load(wet); }

    alignas(std::atomic_ref<float>::required_alignment) float dry = 0.5f;
    alignas(std::atomic_ref<float>::required_alignment) float wet = 0.5f;
    alignas(std::atomic_ref<float>::required_alignment) float time = 1.0f;
    alignas(std::atomic_ref<float>::required_alignment) float dampingLow = 0.0f;
    alignas(std::atomic_ref<float>::required_alignment) float dampingHigh = 0.0f;
    alignas(std::atomic_ref<float>::required_alignment) float preDelay = 50.0f;
    alignas(std::atomic_ref<float>::required_alignment) float width = 0.0f;

protected:
    friend class ElementState;
    SampledReverbState(const SampledReverbState&) = default;
};

/** The convolution reverb insert: convolves its bus with a prepared impulse response (resampled,
    cut and faded, damped, widened, normalised, pre-delayed).

    Threads: the audio thread renders with the engine last handed over and never waits; a setter
    of a rebuilding parameter (any thread) raises a request that the update thread
    ("SampledReverbIIUpdateThread") serves by building a whole new engine and handing it over;
    SetImpulse rebuilds on the calling thread. Rebuilds never overlap (one mutex, never taken by
    the audio thread). */
class SampledReverb : public ImpulseReverbElement
{
public:
    explicit SampledReverb(const String& instanceName = "SampledReverb");
    ~SampledReverb() override;

    [[nodiscard]] static const SampledReverbParameterIds& Ids();

    /** The element, then the impulse file made findable: copied into the context's folder (or
        rewritten in place) when the save copies files, else rescued from the temporary folder
        through the installed SampleSavePrompts; the volume it lies on is recorded and
        "SamplePath" written (relative to the base folder when asked). Saving thread. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** Version 1: written as "SampledReverbVersion". Saved: the seven floats, "SamplePath",
        "NormalizePower" and "UseWindowAtOriginalSize"; partitions and thread settings are not. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;

    /** The saved parameters; legacy documents (version -1) also give their old "SampledReverb..."
        attributes (dry and wet in percent, fully dry when absent), and documents before version 1
        keep the full-length fade and no power normalisation. Always succeeds. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The element, then its impulse from "SamplePath" (a relative path is taken from the
        document's folder). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    // Element-level parameters (any thread). A changed value requests a rebuild.
    [[nodiscard]] int GetMinPartition() const noexcept { return minPartition.load(); }
    void SetMinPartition(int value) { SetRebuildingInt(minPartition, value); }
    [[nodiscard]] int GetMaxPartition() const noexcept { return maxPartition.load(); }
    void SetMaxPartition(int value) { SetRebuildingInt(maxPartition, value); }
    [[nodiscard]] int GetThreadPartition() const noexcept { return threadPartition.load(); }
    void SetThreadPartition(int value) { SetRebuildingInt(threadPartition, value); }
    [[nodiscard]] bool GetUseThread() const noexcept { return useThread.load(); }
    void SetUseThread(bool value) { SetRebuildingBool(useThread, value); }
    [[nodiscard]] bool GetUseAutoThreadSize() const noexcept { return useAutoThreadSize.load(); }
    void SetUseAutoThreadSize(bool value) { SetRebuildingBool(useAutoThreadSize, value); }
    [[nodiscard]] bool GetOptimizeLength() const noexcept { return optimizeLength.load(); }
    void SetOptimizeLength(bool value) { SetRebuildingBool(optimizeLength, value); }
    [[nodiscard]] bool GetNormalizePower() const noexcept { return normalizePower.load(); }
    void SetNormalizePower(bool value) { SetRebuildingBool(normalizePower, value); }
    [[nodiscard]] bool GetUseWindowAtOriginalSize() const noexcept { return useWindowAtOriginalSize.load(); }
    void SetUseWindowAtOriginalSize(bool value) { SetRebuildingBool(useWindowAtOriginalSize, value); }

    /** State-level float parameter access; Field names the state member. Rebuilds: every set
        requests a rebuild, equal value or not (Dry and Wet are read per block and never do). */
    template <float SampledReverbState::*Field, bool Rebuilds>
    void SetStateFloat(SampledReverbState& state, float value)
    {
        state.Store(state.*Field, value);
        if constexpr (Rebuilds)
            RequestRebuild();
    }
    template <float SampledReverbState::*Field>
    float GetStateFloat(const SampledReverbState& state) const
    {
        return state.Load(state.*Field);
    }

protected:
    [[nodiscard]] SampledReverbBuild BuildEngine(const RawImpulse& impulse) const override;
    [[nodiscard]] std::uint32_t GetScratchPartitionLog2() const noexcept override;
    /** A rebuild under way finishes first. */
    void OnImpulseLoaded() override { WaitForRebuild(); }

private:
    void SetRebuildingInt(std::atomic<int>& field, int value);
    void SetRebuildingBool(std::atomic<bool>& field, bool value);
    [[nodiscard]] SampledReverbBuildSettings Snapshot() const;
    std::atomic<int> minPartition { 7 }, maxPartition { 15 }, threadPartition { 11 };
    std::atomic<bool> useThread { true }, useAutoThreadSize { true }, optimizeLength { true }, normalizePower { true },
        useWindowAtOriginalSize { false };
};

} // namespace qel
