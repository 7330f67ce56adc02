#pragma once

#include <cstdint>

#include "engine/element/ProcessingElement.h"

namespace qel
{

/** The base of every modulation source (LFOs, envelopes, macros, random sources, MIDI and script
    modulation, portamento, the implicit per-voice sources), as far as the processing element and
    the engine root use it: a processing element that renders one control value per 32-frame
    sub-block into its state, and whose owner renders it once per block when it is shared.

    Concrete sources pass their polarity to the constructor and implement RenderSignal. A source
    is per-voice unless it says otherwise (Element::SetPerVoice): per-voice sources run inside the
    voices, shared ones are rendered by the owning processing element's Render.

    Thread safety: as ProcessingElement; RenderSignal on the audio thread under the tree lock.
*/
class ControlSignalSource : public ProcessingElement
{
public:
    /** Value range of the control signal. */
    enum class Polarity : std::int32_t
    {
        Unipolar = 0, ///< 0..1
        Bipolar = 1,  ///< -1..1
    };

    /** The display name starts as the instance name. Sources need no output bus, so the shared
        state is prepared without one. Message thread, may allocate. */
    ControlSignalSource(const String& typeName, const String& instanceName, Polarity signalPolarity)
        : ProcessingElement(typeName, instanceName), displayName(instanceName), polarity(signalPolarity)
    {
        SetNeedsOutput0(false);
        ClearModifiedFlag();
    }

    [[nodiscard]] Polarity GetPolarity() const noexcept { return polarity; }

    /** Computes the state's control values for numFrames frames from the render context's
        sub-block offset, once per frame range and block. Audio thread; no allocation beyond the
        render context's arenas. */
    virtual void RenderSignal(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept = 0;

    /** Made on demand by a container when a path named it; never saved, and kept when the owner
        clears its sources. */
    [[nodiscard]] bool IsImplicit() const noexcept { return implicit; }
    void SetImplicit(bool on) noexcept { implicit = on; }

    /** Made by the engine root for a global name ("@PitchBend", "@MIDI CC 7", ...). */
    [[nodiscard]] bool IsGlobal() const noexcept { return global; }
    void SetGlobal(bool on) noexcept { global = on; }

    /** The name shown for the source (its "DisplayName" parameter). */
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

private:
    String displayName;
    const Polarity polarity;
    bool implicit = false;
    bool global = false;
};

} // namespace qel
