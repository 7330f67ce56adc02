#pragma once

#include <memory>

#include "foundation/String.h"

namespace qel
{

class ControlSignalSource;
class ProcessingElement;
class RenderContext;
struct RenderEvent;

/** What the layer asks of its glide source "Portamento" (built by the modulation library).
    Audio thread for the glides; the settings on the thread that changes the tree. */
class GlideSource
{
public:
    virtual ~GlideSource() = default;

    /** Play mode 1: the new voice (current in the context) glides from the key of from. */
    virtual void StartGlide(RenderContext& context, const RenderEvent& from) noexcept = 0;
    /** Play mode 4: the new voice slides from where the last voice's glide stood. */
    virtual void StartSlide(RenderContext& context, const RenderEvent& from) noexcept = 0;

    /** The layer's "PortamentoTime" (seconds), "PortamentoCurve" (-1..1) and "PortamentoMode". */
    virtual void SetGlideTime(float seconds) noexcept = 0;
    virtual void SetGlideCurve(float curve) noexcept = 0;
    virtual void SetGlideMode(int mode) noexcept = 0;
};

/** Creators of the implicit "@" modulation sources that the synth-tree containers make on demand
    (FindModulationSource of Synth, PartsGroup, Part, Program and Layer). The modulation library
    installs them at start-up; the synth tree only knows these slots. Each creator returns null
    when the name is not of its kind. */
struct ImplicitSourceCreators
{
    using Creator = std::shared_ptr<ControlSignalSource> (*)(const String& name);

    /** "@MIDI CC %1", "@PitchBend", "@Aftertouch" and the other MIDI event sources. */
    Creator midiEvent = nullptr;

    /** Names beginning with "@VoiceParam": velocity, release velocity, key, key follow. */
    Creator voiceParameter = nullptr;

    /** Per-note values: "@OrganPan", "@Unison", "@UnipolarUnison", "@Random",
        "@UnipolarRandom" (Program) and "@Alternate" (Layer). */
    Creator perNote = nullptr;

    /** The layer's glide source, asked once per layer with the name "Portamento"; the result must
        also be a GlideSource. */
    Creator glide = nullptr;
};

/** Replaces the installed creators. Start-up, before any tree exists; any thread. */
void InstallImplicitSourceCreators(const ImplicitSourceCreators& creators) noexcept;

/** The installed creators (null slots when nothing is installed). Message or loading thread. */
[[nodiscard]] const ImplicitSourceCreators& GetImplicitSourceCreators() noexcept;

/** The owner's own source of that name; else, when a creator is given and makes one, that new
    source, marked implicit and added to the owner (under the owner's lock when lock is set);
    else nullptr. Message or loading thread, may allocate. */
[[nodiscard]] ControlSignalSource* FindOrCreateImplicitSource(ProcessingElement& owner, const String& name,
                                                              ImplicitSourceCreators::Creator creator, bool lock);

} // namespace qel
