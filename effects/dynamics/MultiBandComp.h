#pragma once

#include "dsp/DynamicsCore.h"
#include "dsp/SvfSection.h"
#include "effects/support/RelaxedValue.h"
#include "effects/support/VoiceDsp.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>

namespace qel
{

struct MultiBandCompParameterIds
{
    std::uint32_t gainIn, gainOut, globalMix;
    std::array<std::uint32_t, 2> split;
    std::array<std::uint32_t, 3> solo, threshold, ratio, attack, release, makeup, mix, autoMakeup;
};

/** The three-band compressor's values as set (any thread; the dirty flag follows them) and, in
    the shared state and each voice copy, the three dynamics cores and each channel's six
    crossover sections. The shared state's Prepare makes its own and those of the voice copies; a
    voice copy borrows one, started from rest with its own values when its voice starts. */
class MultiBandCompState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = DynamicsCore::kMaxChannels;

    explicit MultiBandCompState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~MultiBandCompState() override;

    /** The values, with processing borrowed from the shared state; nullptr when none is free (the
        voice renders with the shared state). Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** The shared state makes the processing of GetVoiceCopyCount voice copies, or drops it
        while there are none. Message thread: allocates. */
    void ReserveVoiceCopies();
    /** The shared state's cores prepared for the output bus and its crossovers designed. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** The cores' detectors, gains and look-ahead cleared; the crossover memories kept. */
    void Reset() noexcept override;

    struct Dsp
    {
        std::array<DynamicsCore, 3> cores;
        // Per channel: LP split 0, LP split 1, HP split 0, HP split 1, LP and HP split 1 (allpass),
        // as state-variable sections, whose states keep their meaning when a split moves.
        std::array<std::array<SvfSection, 6>, kMaxChannels> sections{};
        std::array<double, 2> designedSplit{}; // over the crossovers' rate; 0 before the first design
    };
    [[nodiscard]] Dsp* GetDsp() const noexcept { return dsp.Get(); }
    /** The three cores for the bus's channels at the rate. Allocates. */
    void PrepareCores(Dsp& d, std::uint16_t blockSize, float sampleRate) const;

    /** The values handed to the cores and the crossovers redesigned when the dirty flag is
        raised. Audio thread, no allocation. */
    void Update() noexcept;

    RelaxedValue<float> gainIn{0.0f};
    RelaxedValue<float> gainOut{0.0f};
    RelaxedValue<float> globalMix{1.0f};
    std::array<RelaxedValue<float>, 2> split{ RelaxedValue<float>{400.0f}, RelaxedValue<float>{800.0f} };
    struct Band
    {
        RelaxedValue<bool> solo{false};
        RelaxedValue<float> threshold{0.0f};
        RelaxedValue<float> ratio{10.0f};
        RelaxedValue<float> attack{10.0f};
        RelaxedValue<float> release{100.0f};
        RelaxedValue<float> makeup{0.0f};
        RelaxedValue<float> mix{1.0f};
        RelaxedValue<bool> autoMakeup{false};
    };
    std::array<Band, 3> bands;
    DirtyFlag dirty;

protected:
    friend class ElementState;
    MultiBandCompState(const MultiBandCompState& other) noexcept;

private:
    void ApplyValues() noexcept;
    void DesignCrossover(int split) noexcept;

    VoiceDsp<Dsp> dsp;
};

/** "ThreeBandComp" ("3 Band Compressor"): an input gain, two second-order crossovers (a low,
    a mid and a high band), a compressor per band on its own dynamics core (look-ahead as the
    broadband compressor), the bands summed back through an allpass that keeps the sum flat,
    per-band solo, an output gain blended by the global mix. The crossover frequencies are taken
    over 44,100 whatever the rate, so a setting sits at frequency * rate / 44,100 Hz. One second
    of tail. Audio thread: no allocation beyond the block arena. */
class MultiBandComp : public BasicProcessingElement
{
public:
    explicit MultiBandComp(const String& instanceName = String());

    [[nodiscard]] static const MultiBandCompParameterIds& Ids();

    /** The cores' look-ahead: round(fs / 1000) - 1 frames (43 at 44.1 kHz). */
    [[nodiscard]] std::uint32_t GetLatencySamples() const noexcept;

    /** "Param0" .. "Param28" in registration order. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "Band1_2", "Band2_3", then per band "CompThres%1",
        "CompRatio%1", "CompAttack%1", "CompRelease%1", "CompMakeUp%1". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    template <RelaxedValue<float> MultiBandCompState::*Field>
    void Set(MultiBandCompState& state, float value) noexcept
    {
        (state.*Field).Store(value);
        state.dirty.Raise();
    }
    template <RelaxedValue<float> MultiBandCompState::*Field>
    [[nodiscard]] float Get(const MultiBandCompState& state) const noexcept
    {
        return (state.*Field).Load();
    }
    void SetSplit(MultiBandCompState& state, std::uint16_t split, float value) noexcept;
    [[nodiscard]] float GetSplit(const MultiBandCompState& state, std::uint16_t split) const noexcept;
    template <typename T, RelaxedValue<T> MultiBandCompState::Band::*Field>
    void SetBand(MultiBandCompState& state, std::uint16_t band, T value) noexcept
    {
        (state.bands[band].*Field).Store(value);
        state.dirty.Raise();
    }
    template <typename T, RelaxedValue<T> MultiBandCompState::Band::*Field>
    [[nodiscard]] T GetBand(const MultiBandCompState& state, std::uint16_t band) const noexcept
    {
        return (state.bands[band].*Field).Load();
    }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void OnVoiceCopiesChanged() override;
};

} // namespace qel
