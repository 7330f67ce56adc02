#pragma once

#include "dsp/LFOHelper.h"
#include "effects/modulation/SyncToHost.h"
#include "effects/support/RelaxedValue.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"

#include <cstdint>

namespace qel
{

/** The tremolo's values as set and its sine LFO by value (a voice's copy carries the phase). */
class TremoloState : public ProcessingElementState
{
public:
    explicit TremoloState(ProcessingElement& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** The LFO's rate; its phase runs on. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    RelaxedValue<float> depth{1.0f};
    RelaxedValue<float> freq{5.0f};
    LFOHelper lfo; // audio thread after Prepare

protected:
    friend class ElementState;
    TremoloState(const TremoloState&) = default;
};

/** Every channel times one sine gain curve 1 - Depth (0.5 + 0.5 sin): the gain swings between 1
    and 1 - Depth. Tempo-syncable rate; no tail, the LFO stands still while idle. Audio thread: no
    allocation. */
class Tremolo : public BasicProcessingElement
{
public:
    explicit Tremolo(const String& instanceName = String());

    struct Ids
    {
        std::uint32_t depth, freq;
    };
    [[nodiscard]] static const Ids& GetIds();

    template <RelaxedValue<float> TremoloState::*Field> void Set(TremoloState& state, float value) noexcept
    {
        (state.*Field).Store(value);
    }
    template <RelaxedValue<float> TremoloState::*Field> [[nodiscard]] float Get(const TremoloState& state) const noexcept
    {
        return (state.*Field).Load();
    }

    /** Converts the voice template's rate (Hz to beats or back) and writes it to every state. */
    void SetSyncToHost(bool value);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return sync.IsOn(); }

    /** "Param0" Freq, "Param1" Depth. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The base read; version -1 imports "TremoloSpeed" and "TremoloDepth". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    SyncToHost sync;
};

} // namespace qel
