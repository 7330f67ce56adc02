/*
 * Turns the host's transport position into click notes for a two-key sound that the program builds
 * in itself. HandleEvents lets recording events switch the play flag, asks MetronomeClick::Find
 * for at most one boundary in the block, and sends the note down in a buffer of its own. The frame
 * of the last click is carried from block to block, so a boundary reported twice sounds once. The
 * click layer is not part of saved documents, so the constructor and every load build it.
 */
#include "engine/units/Metronome.h"

#include <cmath>

#include "engine/element/EventBuffer.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/SampleRef.h"
#include "engine/units/ClickSounds.h"
#include "engine/units/InternalSound.h"

namespace qel
{

namespace metronome_unit
{
Metronome::ParameterIds RegisterAll()
{
    auto& registry = ParameterRegistry::GetInstance();
    Metronome::ParameterIds ids;
    ParameterDescription<bool> playing("Playing", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    playing.SetFlag(ParameterFlags::Saved, false);
    playing.SetFlag(ParameterFlags::Modulatable, false);
    ids.playing = registry.RegisterBool(playing);
    ParameterDescription<bool> autoStart("AutoStartOnRecord", true, ParameterAccess::ReadWrite, ParameterScope::Element);
    autoStart.SetFlag(ParameterFlags::Modulatable, false);
    ids.autoStartOnRecord = registry.RegisterBool(autoStart);
    return ids;
}

// Nothing needs to read this reference: its initialiser registers the parameters during static
// initialisation, and later calls to RegisterParameters return the same ids.
[[maybe_unused]] const Metronome::ParameterIds& idsAtStart = Metronome::RegisterParameters();

// A boundary at distance d (samples) lies in this block when 0 <= d < n.
bool InBlock(double distance, std::uint32_t numFrames) noexcept
{
    return distance >= 0.0 && distance < static_cast<double>(numFrames);
}
} // namespace metronome_unit

MetronomeClick MetronomeClick::Find(const MusicalContext& context, std::uint32_t numFrames) noexcept
{
    MetronomeClick click;
    if (metronome_unit::InBlock(context.samplesToNextBar, numFrames))
    {
        click.key = barKey;
        // Truncation keeps the offset inside the block: with 512 frames, a distance of 511.9
        // becomes 511.
        click.offset = static_cast<std::uint32_t>(context.samplesToNextBar);
    }
    else if (metronome_unit::InBlock(context.samplesToNextBeat, numFrames))
    {
        click.key = beatKey;
        click.offset = static_cast<std::uint32_t>(context.samplesToNextBeat);
    }
    return click;
}

const Metronome::ParameterIds& Metronome::RegisterParameters()
{
    static const ParameterIds ids = metronome_unit::RegisterAll();
    return ids;
}

Metronome::Metronome() : Program("Metronome", "Metronome")
{
    const ParameterIds& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.playing), *this, &Metronome::SetPlaying,
                                      &Metronome::GetPlaying));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.autoStartOnRecord), *this,
                                      &Metronome::SetAutoStartOnRecord, &Metronome::GetAutoStartOnRecord));
    AddParameters("Metronome", {}, std::move(bools));
    BuildClickLayer();
    // Comes last, so that the setup above does not leave a new unit marked as modified.
    ClearModifiedFlag();
}

Metronome::~Metronome()
{
    // The layers go while clicks still holds its references, so taking down a player does not
    // release a click's last reference.
    RemoveAllLayers(false);
    clicks.clear();
}

void Metronome::BuildClickLayer()
{
    clicks.clear();
    // The order matters: Build puts entry 0 on key 60 and entry 1 on key 61, which must match
    // barKey and beatKey.
    clicks.push_back(ClickSounds::Make(ClickSounds::bar));
    clicks.push_back(ClickSounds::Make(ClickSounds::beat));
    (void) InternalSound::Build(*this, 2, clicks);
}

void Metronome::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
}

bool Metronome::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool ok = Program::LoadFromXml(xml, context, version);
    // Runs even when the load reports failure, so the unit has its click layer either way.
    BuildClickLayer();
    return ok;
}

void Metronome::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    if (GetAutoStartOnRecord())
    {
        // Events act in buffer order, so a stop after a start in one block leaves Playing off, and
        // the result already governs this block.
        for (const RenderEvent& event : events)
        {
            if (event.type == EventType::RecordStart)
                SetPlaying(true);
            else if (event.type == EventType::RecordStop)
                SetPlaying(false);
        }
    }
    if (! GetPlaying())
        return;

    EventBuffer own = MakeBlockEventBuffer(context);
    own.reserve(128);
    const MetronomeClick click = MetronomeClick::Find(context, numFrames);
    // A boundary that rounding puts at the last sample of one block and again at the first of the
    // next is clicked once: clicks closer than an eighth of a beat are the same boundary.
    const std::uint64_t at = context.GetSamplePosition() + click.offset;
    // A beat lasts 60 * rate / tempo samples and 7.5 is an eighth of 60: at 48000 Hz and tempo 120
    // the limit is 3000 samples. A tempo of 0 gives a limit of 0, so no click counts as repeated.
    const double eighthBeat = context.tempo > 0.0f ? 7.5 * context.GetSampleRate() / context.tempo : 0.0;
    // When the position has jumped back before the last click, the unsigned difference wraps to a
    // huge value, so the new click sounds.
    const bool repeated = lastClickValid && static_cast<double>(at - lastClickFrame) < eighthBeat;
    if (click.key != 0 && ! repeated)
    {
        lastClickFrame = at;
        lastClickValid = true;
        RenderEvent note{};
        note.type = EventType::NoteOn;
        note.time = click.offset;
        note.input = -1;
        note.channel = -1;
        note.layer = -1;
        note.id = -1;
        note.data1 = click.key;
        note.data2 = 127;
        note.vol = 1.0f;
        own.push_back(note);
    }
    // The base receives own in place of events, and receives it even when it is empty, as in a
    // block without a boundary.
    BasicSynthElement::HandleEvents(context, own, numFrames);
}

} // namespace qel

QEL_REGISTER_ELEMENT(Metronome, &qel::ElementTypeRegistration::CreateDefault<qel::Metronome>)
