#pragma once

#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace qel
{

template <typename T>
class ParameterInfo;

/** What every filter effect's state holds: the shared "Freq", "Q" and "KeyTracking" values, the
    note of the voice (60, C3, until a voice starts) and the dirty flag that makes the next
    processing call redesign.

    Threads: setters store from any thread and raise the flag; the audio thread takes the flag at
    the start of ProcessAudio and designs into storage sized at Prepare. Prepare raises the flag.
    Each effect's state derives from this one and overrides CloneInto. */
class FilterEffectState : public ProcessingElementState
{
public:
    explicit FilterEffectState(ProcessingElement& owner, float initialFreq = 1000.0f) noexcept
        : ProcessingElementState(owner), freq(initialFreq)
    {
    }

    /** The base Prepare, then the dirty flag raised. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    /** Frequency after key tracking: freq x 2^(keyTracking x (note - 60) / 12). */
    [[nodiscard]] float GetTrackedFrequency() const noexcept;

    /** The most channels any output layout has: per-channel memories are held inline up to it. */
    static constexpr std::uint32_t maxChannels = 12;

    RelaxedValue<float> freq;
    RelaxedValue<float> q { 0.0f };
    RelaxedValue<float> keyTracking { 0.0f };
    RelaxedValue<float> note { 60.0f };
    DirtyFlag dirty;

protected:
    friend class ElementState;
    FilterEffectState(const FilterEffectState&) = default;

    /** For the effects' CloneInto: a copy of source in the arena with the given per-channel
        arrays at rest (every record value-initialised) and the design marked dirty. */
    template <typename State, typename... Records>
    [[nodiscard]] static State* CloneAtRest(BlockArena& arena, const State& source, Records State::*... records)
    {
        auto* copy = CloneStateInto(arena, source);
        ((copy->*records).fill({}), ...);
        copy->dirty.Raise();
        return copy;
    }

    /** For the effects' Reset: ClearState on every record of the given per-channel arrays. */
    template <typename... Records>
    static void ClearEach(Records&... records) noexcept
    {
        (..., [&records] {
            for (auto& record : records)
                record.ClearState();
        }());
    }
};

/** The frame every filter and equaliser effect is built on: the generic "Param%1" ids mapped to
    the effect's own, the note of each voice for key tracking, the legacy "Freq" default and
    setters for the shared parameters. Every filter renders any call split (RendersAnyCallSplit).

    Threads: setters from any thread (they only store and raise the dirty flag); the voice slots
    and ProcessAudio on the audio thread. */
class FilterEffect : public BasicProcessingElement
{
public:
    /** The shared parameters' setters and getters, for the effects' ParameterInfo lists. A setter
        stores, raises the dirty flag and has the tail asked for again (tails follow the design). */
    void SetFreq(FilterEffectState& state, float value) noexcept;
    [[nodiscard]] float GetFreq(const FilterEffectState& state) const noexcept { return state.freq.Load(); }
    void SetQ(FilterEffectState& state, float value) noexcept;
    [[nodiscard]] float GetQ(const FilterEffectState& state) const noexcept { return state.q.Load(); }
    void SetKeyTracking(FilterEffectState& state, float value) noexcept;
    [[nodiscard]] float GetKeyTracking(const FilterEffectState& state) const noexcept
    {
        return state.keyTracking.Load();
    }

    /** "Param%1" with %1 = i maps to the i-th id given to SetGenericIds; other ids pass. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** The base, then (key-tracking effects) the voice's note stored and the design marked
        dirty in the state that renders the voice. Audio thread. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** The base, then for legacy documents (version -1) of effects that ask for it: a missing or
        unreadable "Freq" becomes 20 Hz. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Frequencies a filter design may use: at most this fraction of the sample rate. */
    [[nodiscard]] static float LimitToDesignRange(float frequency, float sampleRate) noexcept;

protected:
    enum class KeyTracking
    {
        none,
        followsNote
    };
    enum class LegacyFreq
    {
        asRead,
        missingIs20Hz
    };

    FilterEffect(const char* typeName, const String& instanceName, KeyTracking tracking, LegacyFreq legacyFreq);

    /** The generic ids' targets, in the order of the effect's parameter list. Constructor. */
    void SetGenericIds(std::initializer_list<std::uint32_t> ids);

    /** ParameterInfo records of the shared parameters bound to the setters above. */
    std::unique_ptr<ParameterInfo<float>> MakeFreqInfo();
    std::unique_ptr<ParameterInfo<float>> MakeQInfo();
    std::unique_ptr<ParameterInfo<float>> MakeKeyTrackingInfo();
    /** The three above in that order, the start of most effects' lists. */
    ParameterInfoList<float> MakeFreqQKeyTrackingInfos();

    /** The state to use for shared-parameter access on a voice's behalf. */
    [[nodiscard]] FilterEffectState* GetFilterStateFor(RenderContext& context);

private:
    void TakeNote(RenderContext& context, const RenderEvent& noteEvent);

    std::array<std::uint32_t, 8> genericIds {};
    std::uint32_t genericCount = 0;
    KeyTracking keyTracking;
    LegacyFreq legacyFreq;
};

} // namespace qel
