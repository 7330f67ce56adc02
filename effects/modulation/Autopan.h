#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The auto-pan's values as set and its sine LFO by value (a voice's copy carries the phase). */
class AutopanState : public ProcessingElementState
{
public:
    explicit AutopanState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFO's rate; its phase runs on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> depth{1.0f};
    RelaxedValue<float> speed{3.0f};
    RelaxedValue<int> mode{2};
    LFOHelper lfo; // audio thread after Prepare

protected:
    friend class ElementState;
    AutopanState(const AutopanState&) = default;
};

/** Moves a stereo signal between the speakers with a sine LFO by one of four laws ("Linear",
    "Equal-power", "Balance", "Rotate"); any other width gets a tremolo. Tempo-syncable speed; no
    tail, the LFO keeps running through silence. Audio thread: no allocation. */
class Autopan : public BasicProcessingElement
{
public:
    explicit Autopan(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t depth, speed, mode;
    };
    [[nodiscard]] static const Ids& GetIds();

    /** One stereo frame at the LFO position p (0 .. 1) and depth, by the mode's law. */
    static void PanFrame(int mode, float depth, float p, float& left, float& right) noexcept;

    template <auto Field> void Set(AutopanState& state, decltype((state.*Field).Load()) value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <auto Field> [[nodiscard]] auto Get(const AutopanState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" to "Param2": Speed, Depth, Mode. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Version 1 ("AutopanVersion"). */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base read; version -1 imports "AutopanDepth" and "AutopanSpeed"; a document below
        version 1 takes Mode "Linear". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    void ApplyBlockRate(AutopanState& state, float tempo) noexcept;

    SyncToHost sync;
};

} // namespace qel
