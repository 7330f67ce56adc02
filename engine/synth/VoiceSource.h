#pragma once

#include <cstdint>

#include "engine/synth/BasicSynthElement.h"

namespace qel
{

class Layer;
class VoiceContext;

/** A zone of a layer that turns notes into voices: the keygroup, and stand-ins in tests.

    The layer keeps its voice sources in 128 per-key lists (by LowKey..HighKey, with the velocity
    window), hands them the notes of their keys and every other event (HandleEvent), and talks to
    a voice only through the four voice operations:
    - CanStartVoice: asked before the layer takes a voice context; false starts nothing;
    - OnVoiceStart: the new voice is current in the render context and holds the trigger event;
    - OnVoiceLegato: a held voice takes a new note in the legato play modes (its current note
      event has been replaced);
    - OnVoiceRelease: the voice went from held to released.
    Each voice then renders through RenderVoice once per sub-block of at most 32 frames, after the
    voice's routed events (257 fades, 267-269 voice parameters) went through ApplyVoiceEvent.

    Threading: the voice operations, HandleEvent, ApplyVoiceEvent and RenderVoice run on the audio
    thread under the tree lock and the layer's lock; noexcept, no allocation beyond the voice's
    arena. SetLayer, ReleaseVoices and ApplyStreamingMode come from the thread that changes the
    tree.
*/
class VoiceSource : public BasicSynthElement
{
public:
    /** Message thread, may allocate. */
    VoiceSource(const String& typeName, const String& instanceName);
    ~VoiceSource() override;

    //==============================================================================================
    // The four voice operations. Audio thread; the render context's voice is the voice meant.

    [[nodiscard]] virtual bool CanStartVoice(RenderContext& context, const RenderEvent& event) noexcept = 0;
    virtual void OnVoiceStart(RenderContext& context, const RenderEvent& event) noexcept = 0;
    virtual void OnVoiceLegato(RenderContext& context, const RenderEvent& event) noexcept = 0;
    virtual void OnVoiceRelease(RenderContext& context, const RenderEvent& event) noexcept = 0;

    //==============================================================================================
    // Events and rendering. Audio thread.

    using BasicSynthElement::HandleEvent;

    /** The source's share of the layer's events: note-ons with a velocity inside its window (only
        when TriggerMode is 0), note-offs of its keys (release triggers with the velocity the layer
        chose), and every other event type. The source asks the layer to start or release voices. */
    virtual void HandleEvent(RenderContext& context, const RenderEvent& event) noexcept = 0;

    /** An event routed to the current voice (257 fade, voice-addressed 267-269), at the position
        of the sub-block about to render. Nothing in the base. */
    virtual void ApplyVoiceEvent(RenderContext& /*context*/, const RenderEvent& /*event*/) noexcept {}

    /** Renders the current voice for numFrames (one 32-frame sub-block or less, or more where
        RendersLongVoiceCalls allows) into output 0 at the render context's sub-block offset. The
        base renders the element (Render), which picks the voice's state. */
    virtual void RenderVoice(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** RenderVoice goes through Render, where every element rendered says how long the voice's
        next call may be (ProcessingElement::GetExactVoiceCallFrames); without it, a voice's
        calls stay at one 32-frame sub-block. False in the base. */
    [[nodiscard]] virtual bool RendersLongVoiceCalls() const noexcept { return false; }

    //==============================================================================================
    // What the layer reads. Any thread under the tree lock.

    /** The key range; LowKey > HighKey maps the source to no key. */
    [[nodiscard]] virtual int GetLowKey() const noexcept { return 0; }
    [[nodiscard]] virtual int GetHighKey() const noexcept { return 127; }

    /** The velocity window (1..127 both ends included). */
    [[nodiscard]] virtual int GetLowVelocity() const noexcept { return 1; }
    [[nodiscard]] virtual int GetHighVelocity() const noexcept { return 127; }

    /** 0 plays on note-on; 1 to 4 are release triggers (see the keygroup's "TriggerMode"). */
    [[nodiscard]] virtual int GetTriggerMode() const noexcept { return 0; }

    //==============================================================================================
    // Layer link and structural hooks. Thread that changes the tree (under the tree lock).

    /** The keys of its layer's per-key lists the source is entered in (low > high: none); the
        layer's own record, so that moving a zone touches only the keys it leaves and enters. */
    struct MappedKeys
    {
        int low = 0;
        int high = -1;
    };
    [[nodiscard]] MappedKeys GetMappedKeys() const noexcept { return mappedKeys; }
    void SetMappedKeys(MappedKeys keys) noexcept { mappedKeys = keys; }

    /** Stores the owning layer; the layer calls it when it adds or drops the source. */
    virtual void SetLayer(Layer* newLayer) noexcept { layer = newLayer; }
    [[nodiscard]] Layer* GetLayer() const noexcept { return layer; }

    /** Ends every voice of this source at once (a sample or table that its voices read is about
        to change). Nothing outside a layer. */
    void ReleaseVoices();

    /** The program's streaming mode changed: re-open what the source plays. Nothing in the base. */
    virtual void ApplyStreamingMode() {}

private:
    Layer* layer = nullptr; // not owned: the layer owns this source
    MappedKeys mappedKeys;
};

} // namespace qel
