#pragma once

#include "dsp/Crossover.h"
#include "dsp/DynamicsCore.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

class Bus;

struct ThreeBandFXParameterIds
{
    std::uint32_t lowMidFreq, midHighFreq;
};

/** The two crossover frequencies as set and, in the shared state only, each channel's crossover
    filters (fixed storage for up to twelve channels, made at Prepare): a copy carries the values
    and the sub-element state lists, no filters (the three-band effects are bus effects). */
class ThreeBandFXState : public ProcessingElementState
{
public:
    static constexpr std::uint32_t kMaxChannels = DynamicsCore::kMaxChannels;

    explicit ThreeBandFXState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    ~ThreeBandFXState() override;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The shared state's filters made (once) and designed from the stored frequencies with their
        memories cleared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    /** Two cascaded sections per band and channel: low-pass, band-pass, high-pass. */
    struct Filters
    {
        std::array<std::array<FourthOrderSection, 2>, kMaxChannels> low{}, mid{}, high{};
        float lowGain = 1.0f, midGain = 1.0f, highGain = 1.0f;
        /** The edges (over the rate) of the last design; 0 before the first. */
        double lowEdge = 0.0, highEdge = 0.0;
        /** Set by the design when the crossovers, as stored or as clamped, leave no mid band. */
        bool midSilent = false;
        /** The energies of the loaded designs' states (none before the first, or for a silent
            mid band), to carry memories into the next design without pumping them. */
        StateEnergy<4> lowEnergy, midEnergy, highEnergy;
    };
    [[nodiscard]] Filters* GetFilters() const noexcept { return filters.get(); }

    /** Stores the frequencies and loads the designs into every channel's filters: each clamped
        to half the rate and below it by ClampDesignFrequency, taken in ascending order. keep
        leaves the filter memories; otherwise they are cleared. Any thread, no allocation. */
    void DesignCrossovers(bool keep, float lowMid, float midHigh) noexcept;
    /** Redesigns (keeping memories) when a frequency changed since the last design. Audio thread. */
    void UpdateCrossovers() noexcept;

    RelaxedValue<float> lowMidFreq{250.0f};
    RelaxedValue<float> midHighFreq{2000.0f};
    DirtyFlag dirty;

    /** Per forwarding target (0 the post chain, 1 .. 3 the low, mid and high band): the sub-
        elements' states that belong to this state (template to template, shared to shared). */
    std::array<std::vector<ElementState*>, 4> processorStates;

protected:
    friend class ElementState;
    ThreeBandFXState(const ThreeBandFXState& other);

private:
    std::unique_ptr<Filters> filters;
};

/** Base of the three-band effects: splits its input at two crossovers (Linkwitz-Riley low-pass,
    band-pass and high-pass, each band normalised), runs each band through its own series of
    sub-elements, adds the bands and runs the sum through the post processors, then writes the
    result into its own bus at the sub-block position. The sub-elements are private: their
    parameters are reached through forwarded parameters of the subclass. Bus effect. Audio
    thread: no allocation beyond the block arena. */
class ThreeBandFX : public BasicProcessingElement
{
public:
    ThreeBandFX(const String& typeName, const String& instanceName);
    ~ThreeBandFX() override;

    [[nodiscard]] static const ThreeBandFXParameterIds& Ids();

    /** "Param0" LowMidFreq, "Param1" MidHighFreq. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; for version -1 "Band1_2" and "Band2_3". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    void InitOutputBus(std::uint32_t index, Bus* bus) override;

    void SetLowMid(ThreeBandFXState& state, float value) noexcept;
    void SetMidHigh(ThreeBandFXState& state, float value) noexcept;
    [[nodiscard]] float GetLowMid(const ThreeBandFXState& state) const noexcept { return state.lowMidFreq.Load(); }
    [[nodiscard]] float GetMidHigh(const ThreeBandFXState& state) const noexcept { return state.midHighFreq.Load(); }

    /** A forwarded parameter: the sub-element's parameter at position of processor's list. */
    void SetForwarded(ThreeBandFXState& state, std::uint16_t target, std::uint16_t processor, std::uint16_t position,
                      float value);
    [[nodiscard]] float GetForwarded(const ThreeBandFXState& state, std::uint16_t target, std::uint16_t processor,
                                     std::uint16_t position) const;

    /** Band b (0 low, 1 mid, 2 high)'s sub-elements, in order; the post chain's. */
    [[nodiscard]] const std::vector<std::shared_ptr<ProcessingElement>>& GetBandProcessors(int band) const
    {
        return processors[static_cast<std::size_t>(band) + 1];
    }
    [[nodiscard]] const std::vector<std::shared_ptr<ProcessingElement>>& GetPostProcessors() const
    {
        return processors[0];
    }

protected:
    /** Installs the subclass's two states and gives them the base's sub-element lists. */
    void InstallStates(std::unique_ptr<ThreeBandFXState> templateState, std::unique_ptr<ThreeBandFXState> shared);
    void AddBandProcessor(int band, std::shared_ptr<ProcessingElement> processor);
    void AddPostProcessor(std::shared_ptr<ProcessingElement> processor);
    /** Makes an own parameter (ownId) that reads and writes parameterId of processor of target
        (0 post chain, 1 .. 3 band), appended to list. */
    void ForwardParameter(int target, int processor, std::uint32_t parameterId, std::uint32_t ownId,
                          ParameterInfoList<float>& list);
    /** The two crossover parameters, appended after the subclass's own. */
    void AppendCrossoverParameters(ParameterInfoList<float>& list);

    void DoInit() override;
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    void AddProcessor(int target, std::shared_ptr<ProcessingElement> processor);

    std::array<std::vector<std::shared_ptr<ProcessingElement>>, 4> processors;
    std::array<std::vector<std::vector<ParameterInfo<float>*>>, 4> forwarded;
    std::array<std::unique_ptr<Bus>, 3> bandBuses;
    std::unique_ptr<Bus> sumBus;
};

} // namespace qel
