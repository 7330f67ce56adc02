/*
 * Fills the synth tree's creator slots with plain functions that build a source from its name, and
 * gives the engine root the MIDI one as well.
 */
#include "engine/modulation/ModulationSources.h"

#include "engine/element/Engine.h"
#include "engine/modulation/MidiEventModulation.h"
#include "engine/modulation/PerNoteSources.h"
#include "engine/modulation/Portamento.h"
#include "engine/modulation/VoiceParameterEnvelope.h"
#include "engine/synth/ImplicitSources.h"

namespace qel
{

namespace
{
// The wrapper returns the base pointer type: a function returning shared_ptr to the derived class
// would not fit the same function pointer.
std::shared_ptr<ControlSignalSource> CreateMidiEventSource(const String& name)
{
    return MidiEventModulation::CreateFromName(name);
}

std::shared_ptr<ControlSignalSource> CreateVoiceParameterSource(const String& name)
{
    return VoiceParameterEnvelope::CreateFromName(name);
}
} // namespace

void InstallModulationSources() noexcept
{
    // Starts from the installed set, so slots not assigned below survive the write-back.
    ImplicitSourceCreators creators = GetImplicitSourceCreators();
    creators.midiEvent = &CreateMidiEventSource;
    creators.voiceParameter = &CreateVoiceParameterSource;
    creators.perNote = &CreatePerNoteSource;
    creators.glide = &CreateGlideSource;
    InstallImplicitSourceCreators(creators);

    Engine::SetGlobalSourceFactory(&CreateMidiEventSource);
}

} // namespace qel
