/*
 * Filters events by MIDI channel, input, key and velocity, passes them on through the synth tree
 * and mixes what the children render. The part's own settings are registered once as parameters
 * and then bound to each instance, so generic parameter access ends in the setters. HandleEvents
 * records notes and controllers before the base class takes the buffer, and Process renders
 * through RenderBlock before it finishes the block. The program is owned by the child list and
 * only pointed to here, so SetProgram has to change both together.
 */
#include "engine/synth/Part.h"

#include <string>

#include <tinyxml2.h>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Program.h"

QEL_REGISTER_ELEMENT(Part, &qel::Part::Create)

namespace qel
{

namespace
{
constexpr std::int32_t partSustainController = 64;

// The default comes before the minimum and maximum, as in 127, 0, 127 for HighKey. All three are
// plain ints, so a swapped pair would still compile.
std::uint32_t RegisterPartInt(const char* name, int defaultValue, int min, int max, ParameterUnit unit)
{
    ParameterDescription<int> description(name, defaultValue, min, max, unit, 0, ParameterAccess::ReadWrite,
                                          ParameterScope::Element);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

// The defaults repeat the initial values of the zone and streaming fields in the class, so change
// both together. Channels count from 0, with -1 for any. The velocity limits start at 1 because a
// note-on with velocity 0 counts as a release and is not tested against the window.
Part::ParameterIds RegisterPartParameters()
{
    Part::ParameterIds ids;
    ids.midiChannel = RegisterPartInt("MidiChannel", 0, -1, 15, ParameterUnit::Generic);
    ids.midiInput = RegisterPartInt("MidiInput", 0, -1, 63, ParameterUnit::Generic);
    ids.lowKey = RegisterPartInt("LowKey", 0, 0, 127, ParameterUnit::MidiKey);
    ids.highKey = RegisterPartInt("HighKey", 127, 0, 127, ParameterUnit::MidiKey);
    ids.lowVelocity = RegisterPartInt("LowVelocity", 1, 1, 127, ParameterUnit::Generic);
    ids.highVelocity = RegisterPartInt("HighVelocity", 127, 1, 127, ParameterUnit::Generic);
    ids.lowKeyFade = RegisterPartInt("LowKeyFade", 0, 0, 127, ParameterUnit::Generic);
    ids.highKeyFade = RegisterPartInt("HighKeyFade", 0, 0, 127, ParameterUnit::Generic);
    ids.lowVelocityFade = RegisterPartInt("LowVelocityFade", 0, 0, 127, ParameterUnit::Generic);
    ids.highVelocityFade = RegisterPartInt("HighVelocityFade", 0, 0, 127, ParameterUnit::Generic);
    ids.streaming = ParameterRegistry::GetInstance().RegisterBool(
        ParameterDescription<bool>("Streaming", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

// Initialising this reference at program start registers the parameters before the first part is
// built.
[[maybe_unused]] const Part::ParameterIds& partParametersAtStart = Part::GetPartParameterIds();

// Event types share the MIDI status numbering: 128 to 239 are channel messages, so a note-on (144)
// qualifies, while a clock tick (248) carries no channel and skips the channel and input tests.
bool IsChannelMessage(const RenderEvent& event) noexcept
{
    const auto type = static_cast<std::int32_t>(event.type);
    return type >= 128 && type < 240;
}

bool IsNote(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn || event.type == EventType::NoteOff;
}
} // namespace

const Part::ParameterIds& Part::GetPartParameterIds()
{
    // A function-local static is initialised once, even with several threads calling, so each
    // parameter is registered a single time and every part shares the same ids.
    static const ParameterIds ids = RegisterPartParameters();
    return ids;
}

Part::Part(int channel, int input, bool defaultRoutes)
    : BasicSynthElement("Part", "Part"), midiChannel(channel), midiInput(input)
{
    SetPendingEventCapacity(64);
    SetEventFilter(true);
    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::Mute | SynthParameters::Solo |
                        SynthParameters::MidiMute | SynthParameters::DisplayName | SynthParameters::OutputName |
                        SynthParameters::Tune | SynthParameters::Transpose | SynthParameters::ExclusiveGroup);
    BindPartParameters();
    if (defaultRoutes)
        AddDefaultRoutes();
}

// The requested name is ignored; every part made here starts out with the instance name "Part".
std::shared_ptr<Element> Part::Create(const String&)
{
    return std::make_shared<Part>(0, 0, true);
}

Part::~Part()
{
    // The pointer does not own the program; the child list in the base class does and is destroyed
    // after this body.
    program = nullptr;
}

void Part::BindPartParameters()
{
    // Fetching the ids first guarantees that registration has run, so the lookups dereferenced
    // below have entries to find.
    const ParameterIds& ids = GetPartParameterIds();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.midiChannel), *this, &Part::SetMidiChannel, &Part::GetMidiChannel));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.midiInput), *this, &Part::SetMidiInput, &Part::GetMidiInput));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.lowKey), *this, &Part::SetLowKey, &Part::GetLowKey));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.highKey), *this, &Part::SetHighKey, &Part::GetHighKey));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.lowVelocity), *this, &Part::SetLowVelocity, &Part::GetLowVelocity));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.highVelocity), *this, &Part::SetHighVelocity, &Part::GetHighVelocity));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.lowKeyFade), *this, &Part::SetLowKeyFade, &Part::GetLowKeyFade));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.highKeyFade), *this, &Part::SetHighKeyFade, &Part::GetHighKeyFade));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.lowVelocityFade), *this, &Part::SetLowVelocityFade,
                                     &Part::GetLowVelocityFade));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.highVelocityFade), *this, &Part::SetHighVelocityFade,
                                     &Part::GetHighVelocityFade));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.streaming), *this, &Part::SetStreaming, &Part::GetStreaming));

    AddParameters("Part", {}, std::move(bools), std::move(ints));
}

void Part::AddDefaultRoutes()
{
    // Volume and expression both scale Gain (its routes combine by multiplication); pan moves Pan.
    const BasicSynthElement::ParameterIds& ids = BasicSynthElement::GetParameterIds();
    // Two rows target the same parameter: controllers 7 and 11 both feed gain, while 10 feeds pan.
    const struct
    {
        int controller;
        std::uint32_t parameter;
    } routes[] = {{7, ids.gain}, {10, ids.pan}, {11, ids.gain}};

    for (const auto& route : routes)
    {
        ConnectionRequest request;
        request.parameterId = route.parameter;
        // Controller 7 becomes "@MIDI CC 7"; the "@" is the prefix that FindModulationSource tests
        // before it offers a creator for the source.
        request.sourcePath = String("@MIDI CC " + std::to_string(route.controller));
        AddParameterConnection(request, false);
    }
}

//==================================================================================================
// Program

void Part::SetProgram(std::shared_ptr<Program> newProgram)
{
    // The member is cleared before the child is removed, since removal can release the last
    // reference and would leave it dangling. Passing the program already in place works too:
    // newProgram keeps it alive while it is detached and attached again.
    if (program != nullptr)
    {
        Program* old = program;
        program = nullptr;
        RemoveSynthChild(*old);
    }

    if (newProgram != nullptr)
    {
        program = newProgram.get();
        // The program gets the part's streaming flag before it joins the tree, so it is never
        // attached with a setting that differs from the part's.
        program->SetStreaming(streaming);
        AddSynthChild(std::move(newProgram));
    }
    // Emitted last, so listeners see the finished state. It fires on every call, also when nullptr
    // replaces nullptr.
    ProgramChanged(this, program);
}

void Part::SetStreaming(bool on)
{
    streaming = on;
    if (program != nullptr)
        program->SetStreaming(on);
}

// The sum climbs the tree, as the parent's override may add its own parent in turn. A part tuned 2
// under a group tuned 3 with nothing above gives 5.
float Part::GetTotalTune() const noexcept
{
    float tune = GetTune();
    if (const BasicSynthElement* parent = GetSynthParent())
        tune += parent->GetTotalTune();
    return tune;
}

//==================================================================================================
// Events

void Part::UpdateEventFiltering()
{
    SetEventFilter(true);
}

void Part::Reset()
{
    BasicSynthElement::Reset();
    midiState.ResetNotes();
    // Letting go of notes does not touch controller values, so the pedal is lifted by a separate
    // message with value 0.
    midiState.ProcessMessage(0, static_cast<std::int32_t>(EventType::Controller), partSustainController, 0);
}

// Tests run from channel and input through the base class rules to the zone, and the first failure
// drops the event. A part on channel 0 refuses an event on channel 2, while a part on -1 takes it.
bool Part::AcceptsEvent(const RenderEvent& event) const noexcept
{
    if (IsChannelMessage(event))
    {
        // Events the app makes itself (on-screen keys, their sustain pedal) come from no port
        // and no channel (-1): every part takes them.
        if (midiChannel >= 0 && event.channel >= 0 && event.channel != midiChannel)
            return false;
        if (midiInput >= 0 && event.input >= 0 && event.input != midiInput)
            return false;
    }

    if (! BasicSynthElement::AcceptsEvent(event))
        return false;

    if (IsNote(event))
    {
        if (event.data1 < lowKey || event.data1 > highKey)
            return false;
        // The velocity window applies only to real note-ons. With a window of 64 to 127, a note-on
        // at 30 is dropped, but a note-on at 0 or a note-off with release velocity 10 passes, or a
        // sounding note would miss its end. The key range above applies to both, since a note-off
        // carries the same key as its note-on.
        const bool noteOn = event.type == EventType::NoteOn && event.data2 > 0;
        if (noteOn && (event.data2 < lowVelocity || event.data2 > highVelocity))
            return false;
    }
    return true;
}

void Part::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    // Only notes and controllers are recorded; pitch bend, for example, goes to the base class
    // without touching the MIDI state.
    for (const RenderEvent& event : events)
        if (IsNote(event) || event.type == EventType::Controller)
            midiState.ProcessMessage(static_cast<std::int64_t>(event.time), static_cast<std::int32_t>(event.type),
                                     event.data1, event.data2);
    BasicSynthElement::HandleEvents(context, events, numFrames);
}

//==================================================================================================
// Rendering

void Part::Process(RenderContext& context, std::uint32_t numFrames, BasicSynthElementState& state) noexcept
{
    if (GetOutput(0) == nullptr)
        return;
    RenderBlock(context, state, numFrames);
    // The last argument tells FinishBlock that the part is silenced, either by its own mute or by
    // a solo elsewhere.
    FinishBlock(context, state, numFrames, IsMuted() || ! IsAudibleUnderSolo());
}

void Part::RenderBlock(RenderContext& context, BasicSynthElementState& state, std::uint32_t numFrames) noexcept
{
    // Children and effects run even while the part is muted, so they keep advancing; only the bus
    // sends are skipped, which keeps a silenced part out of the buses.
    RenderChildrenAndEffects(context, state, numFrames);
    if (! IsMuted() && IsAudibleUnderSolo())
        RenderBusSends(context, state, numFrames);
}

ControlSignalSource* Part::FindModulationSource(const String& name, bool lock)
{
    // Names without "@" get no creator, so a mistyped plain name does not make a new MIDI source.
    // If nothing turns up here, the base class continues the search.
    const auto creator = name.StartsWith("@") ? GetImplicitSourceCreators().midiEvent : nullptr;
    if (ControlSignalSource* source = FindOrCreateImplicitSource(*this, name, creator, lock))
        return source;
    return BasicSynthElement::FindModulationSource(name, lock);
}

//==================================================================================================
// XML

void Part::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
    // The base class has just appended this part's element, so it is the last child of the parent;
    // the program is nested inside it.
    if (tinyxml2::XMLElement* own = parent.LastChildElement();
        own != nullptr && program != nullptr && program->IsSaved())
        program->SaveToXml(*own, context);
}

bool Part::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    bool ok = BasicSynthElement::LoadFromXml(xml, context, version);
    const tinyxml2::XMLElement* child = xml.FirstChildElement("Program");
    if (child == nullptr)
    {
        SetProgram(nullptr);
        return ok;
    }

    // The program is loaded while still detached and then installed even if loading failed. The
    // failure shows only in the returned value, so callers must not take false to mean that the
    // part is unchanged.
    auto loaded = std::make_shared<Program>();
    if (! loaded->LoadFromXml(*child, context, version))
        ok = false;
    SetProgram(std::move(loaded));
    return ok;
}

} // namespace qel
