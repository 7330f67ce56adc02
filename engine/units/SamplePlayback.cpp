/*
 * Plays a single sample on key 60 under the control of a flag, with the whole sound held inside
 * the program. SetPlaying turns the flag into a note on the layer's pending queue, and
 * HandleEvents passes down an empty buffer so that outside notes have no effect. Process then sets
 * the flag to whether the layer has active voices and signals a change.
 */
#include "engine/units/SamplePlayback.h"

#include "engine/element/Error.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Layer.h"
#include "engine/units/InternalSound.h"
#include "foundation/RecursiveSpinLock.h"

namespace qel
{

namespace sample_playback_unit
{
SamplePlayback::ParameterIds RegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    SamplePlayback::ParameterIds ids;
    ParameterDescription<bool> playing("Playing", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    // Setting Playing goes through SetPlaying, which queues a note, so a saved value would trigger
    // the sound on loading.
    playing.SetFlag(ParameterFlags::Saved, false);
    playing.SetFlag(ParameterFlags::Modulatable, false);
    ids.playing = registry.RegisterBool(playing);
    ids.samplePath = registry.RegisterString(
        ParameterDescription<String>("SamplePath", "?????", ParameterAccess::ReadWrite, ParameterScope::Element, 7));
    return ids;
}

[[maybe_unused]] const SamplePlayback::ParameterIds& idsAtStart = SamplePlayback::RegisterParameters();
} // namespace sample_playback_unit

const SamplePlayback::ParameterIds& SamplePlayback::RegisterParameters()
{
    static const ParameterIds ids = sample_playback_unit::RegisterAll();
    return ids;
}

SamplePlayback::SamplePlayback(const String& instanceName) : Program("SamplePlayback", instanceName)
{
    const ParameterIds& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.playing), *this, &SamplePlayback::SetPlaying,
                                      &SamplePlayback::GetPlaying));
    // Stays empty; it only fills the place before the strings in the AddParameters call.
    ParameterInfoList<int> ints;
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.samplePath), *this, &SamplePlayback::SetSamplePath,
                                        &SamplePlayback::GetSamplePath));
    AddParameters("SamplePlayback", {}, std::move(bools), std::move(ints), std::move(strings));

    // No samples are passed, so the player starts empty with Stop at 0 until SetSamplePath loads a
    // file.
    const InternalSound sound = InternalSound::Build(*this, 1);
    layer = sound.layer;
    keygroup = sound.keygroups.front();
    player = sound.players.front();
    ClearModifiedFlag();
}

SamplePlayback::~SamplePlayback() = default;

void SamplePlayback::SetPlaying(bool on) noexcept
{
    // This is a forecast: Process later overwrites it with what the layer is doing, so a dropped
    // note-on does not leave the flag on.
    playing.store(on, std::memory_order_relaxed);
    RenderEvent note{};
    // The old value is not compared, so a second call with true queues another note-on.
    note.type = on ? EventType::NoteOn : EventType::NoteOff;
    note.input = 0;
    note.channel = 0;
    note.layer = -1;
    note.id = -1;
    note.data1 = 60;
    note.data2 = on ? 127 : 0;
    note.vol = 1.0f;
    (void) layer->PushPendingEvent(note);
}

String SamplePlayback::GetSamplePath() const
{
    return player->GetSamplePathString();
}

void SamplePlayback::SetSamplePath(const String& text)
{
    // Held over both the kill and the load, because releasing it between them would let a new
    // voice start on the sample being replaced.
    const ScopedSpinLock hold(layer->GetLock());
    layer->KillAllVoices();
    // The parameter's default "?????" is the player's own mark for no sample.
    if (text.IsEmpty() || text == SampleBasedOscillator::noSamplePath)
        player->ReleaseSample(true);
    else
        (void) player->LoadSample(Path(text));
}

// The error arrives by value, so it is destroyed when the call ends, and the base version is not
// called to pass it on.
void SamplePlayback::ReportError(std::unique_ptr<Error>)
{
}

void SamplePlayback::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
}

bool SamplePlayback::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Program's own load would remove the layers and leave layer, keygroup and player dangling.
    return BasicSynthElement::LoadFromXml(xml, context, version);
}

void SamplePlayback::HandleEvents(RenderContext& context, EventBuffer&, std::uint32_t numFrames) noexcept
{
    EventBuffer none = MakeBlockEventBuffer(context);
    BasicSynthElement::HandleEvents(context, none, numFrames);
}

void SamplePlayback::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    Program::Process(context, numFrames, state);
    // Read after the block has rendered, so voices that ended in it are no longer counted.
    const bool sounding = layer->GetActiveVoiceCount() > 0;
    // The exchange returns the previous value, so the end of a sound signals once and the silent
    // blocks after it signal nothing.
    if (playing.exchange(sounding, std::memory_order_relaxed) != sounding)
        if (ElementSignals* signals = FindSignals())
            signals->parameterChangedAsync.Emit(*this, RegisterParameters().playing);
}

} // namespace qel

QEL_REGISTER_ELEMENT(SamplePlayback, &qel::ElementTypeRegistration::CreateDefault<qel::SamplePlayback>)
