#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"
#include "engine/synth/ImplicitSources.h"
#include "foundation/ValueRamp.h"

namespace qel
{

class Portamento;

/** A voice's glide: the ramp of its pitch offset (semitones from the trigger key), the time and
    curve it was started with, and the trigger event's tune before the glide. */
class PortamentoState : public ControlSignalSourceState
{
public:
    PortamentoState(Portamento& owner, float time, float curve) noexcept;
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    ValueRamp ramp;
    float glideTime;
    float glideCurve;
    float savedTune = 0.0f;

protected:
    PortamentoState(const PortamentoState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** The per-voice glide source every Layer carries as "Portamento". Its signal is a pitch offset in
    semitones relative to the voice's trigger key: 0 until a glide starts, then a straight or
    curved ramp to the end offset, then the end offset. Keygroups route it to each oscillator's
    "Pitch" with the oscillator's NoteTracking as ratio; each render also writes offset + saved
    tune into the trigger event's tune, so the key sources follow the glide.

    The Layer decides when: StartGlide (play mode 1), StartSlide (mode 4), and a legato note
    reaching a held voice (modes 3 and 4) as RetriggerVoice.

    Thread safety: settings on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class Portamento : public ControlSignalSource, public GlideSource
{
public:
    Portamento(const String& instanceName, float time, float curve);

    void SetTime(ElementState& state, float seconds) noexcept;
    [[nodiscard]] float GetTime(const ElementState& state) const noexcept;
    void SetCurve(ElementState& state, float curve) noexcept;
    [[nodiscard]] float GetCurve(const ElementState& state) const noexcept;
    void SetMode(int newMode) noexcept { mode = newMode; }
    [[nodiscard]] int GetMode() const noexcept { return mode; }

    // GlideSource: the time and curve go to both states (glides read the shared one). A glide
    // start counts an input change of the voice.
    void StartGlide(RenderContext& context, const RenderEvent& from) noexcept override;
    void StartSlide(RenderContext& context, const RenderEvent& from) noexcept override;
    void SetGlideTime(float seconds) noexcept override;
    void SetGlideCurve(float curve) noexcept override;
    void SetGlideMode(int newMode) noexcept override { SetMode(newMode); }

    /** Glide length in frames for a key distance: rate x time (mode 0) or x |distance| x time. */
    [[nodiscard]] std::uint32_t GlideLength(float distance) const noexcept;

    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;
    /** Once the glide has arrived: its end offset, the trigger event's tune written as
        ComputeSignal writes it. */
    [[nodiscard]] bool HasSteadySignal() const noexcept override { return true; }
    [[nodiscard]] bool ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& state,
                                           std::uint32_t numFrames, float& value) noexcept override;
    /** The last offset a slide starts from, for the last voice of a unison stack. */
    [[nodiscard]] float* GetSteadyValueEcho(RenderContext& context, ControlSignalSourceState& state) noexcept override;

    /** Any call length once the glide has arrived; one sub-block while it moves. */
    [[nodiscard]] std::uint32_t GetExactSignalFrames(const ControlSignalSourceState& state) const noexcept override;

private:
    void Begin(PortamentoState& state, float from, float to, std::uint32_t length, bool straight) const noexcept;
    [[nodiscard]] PortamentoState* VoiceState(RenderContext& context) noexcept;
    [[nodiscard]] PortamentoState& SharedGlide() const noexcept
    {
        return static_cast<PortamentoState&>(*GetSharedState());
    }

    std::int32_t mode = 0;
    std::int32_t lastKey = -1;
    float lastOffset = 0.0f;
};

/** The creator the Layer uses for its glide source (time 0.03 s, curve 0). */
[[nodiscard]] std::shared_ptr<ControlSignalSource> CreateGlideSource(const String& name);

} // namespace qel
