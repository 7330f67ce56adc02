/*
 * Plays a memory-loaded sample through a Loop, the object that holds its slices, tempo and render
 * settings. LoadSample builds the Loop completely, then publishes an owning pointer (loop) and a
 * raw one for the voices (voiceLoop) under the oscillator lock and then the sample lock;
 * ReleaseSample stops the voices and withdraws both in the same lock order. Element setters store
 * an atomic and copy the value into the Loop, while CopyRenderSettingsToParameters goes the other
 * way after a load. Loop data travels through XML as Base64 text, and storedLoopData holds that
 * text while no Loop has taken it.
 */
#include "engine/oscillators/sample/RavoDadOscillator.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/RenderEvent.h"
#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopSlicing.h"
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleRef.h"
#include "engine/synth/Keygroup.h"
#include "vfs/Base64.h"

namespace qel
{

namespace
{

using SlicerState = RavoDadOscillatorState;
using LooperScooper::Loop;

/** Sets the flag word (the kind bits stay). */
template <typename D> D& WithFlags(D& description, std::uint16_t flags)
{
    // Masking drops the non-kind flags the description was built with before the new ones are
    // merged in, so flags replaces them instead of adding to them.
    description.SetFlags(static_cast<std::uint16_t>((description.GetFlags() & ParameterFlags::KindMask) | flags));
    return description;
}

// The scope is derived from flags, so the two cannot disagree: with the ElementLevel bit the value
// belongs to the oscillator, without it to the voice state. A logarithmic parameter needs min
// above 0, as a logarithm has no value at 0; TempoMultiplicator runs from 0.25 to 4, with its
// default 1 at the geometric middle.
ParameterDescription<float> SlicerFloat(const char* name, float min, float max, float defaultValue,
                                        ParameterUnit unit, std::uint16_t flags, bool logarithmic = false)
{
    const bool element = (flags & ParameterFlags::ElementLevel) != 0;
    ParameterDescription<float> d(name, min, max, unit, 0, logarithmic ? std::make_shared<LogMapper>(min, max, 0.0f) : nullptr,
                                  ParameterAccess::ReadWrite, element ? ParameterScope::Element : ParameterScope::State,
                                  defaultValue);
    return WithFlags(d, flags);
}

// Unlike SlicerFloat, the scope is fixed to Element here whatever flags says, so callers pass
// flags of an element-level parameter.
ParameterDescription<bool> SlicerBool(const char* name, bool defaultValue, std::uint16_t flags)
{
    ParameterDescription<bool> d(name, defaultValue, ParameterAccess::ReadWrite, ParameterScope::Element);
    return WithFlags(d, flags);
}

// Runs once, from the static in ParameterIds::Get. Each id exists only once its description is
// registered, and the constructor looks the descriptions up again by these ids.
RavoDadOscillator::ParameterIds RegisterSlicerParameters()
{
    ParameterRegistry& r = ParameterRegistry::GetInstance();
    using U = ParameterUnit;
    RavoDadOscillator::ParameterIds ids;
    {
        ParameterDescription<int> d("SyncMode", 2, 0, 2, U::Generic, 0, ParameterAccess::ReadWrite, ParameterScope::Element);
        // The range 0 to 2 has to match the table in SyncModeText, which gives an empty text for
        // other values.
        d.SetValueToTextFunction([](const Element*, int v) { return RavoDadOscillator::SyncModeText(v); });
        ids.syncMode = r.RegisterInt(WithFlags(d, 0xD0));
    }
    {
        ParameterDescription<int> d("SliceStart", 0, U::Generic, 0, ParameterAccess::ReadWrite, ParameterScope::State);
        ids.sliceStart = r.RegisterInt(WithFlags(d, 0xC0));
    }
    ids.tempo = r.RegisterFloat(SlicerFloat("Tempo", 1.0f, 300.0f, 120.0f, U::Generic, 0xD0));
    ids.tempoMultiplicator =
        r.RegisterFloat(SlicerFloat("TempoMultiplicator", 0.25f, 4.0f, 1.0f, U::Generic, 0x1C0, true));
    ids.fineTempoMultiplicator =
        r.RegisterFloat(SlicerFloat("FineTempoMultiplicator", -0.5f, 0.5f, 0.0f, U::PercentNormalized, 0x1C0));
    ids.playing = r.RegisterBool(SlicerBool("Playing", false, 0x490));
    ids.autoPlay = r.RegisterBool(SlicerBool("AutoPlay", false, 0x4D0));
    // Attack is in milliseconds, while Hold and Decay are in seconds. The Loop keeps all three in
    // seconds, so SetAttack and CopyRenderSettingsToParameters convert.
    ids.attack = r.RegisterFloat(SlicerFloat("Attack", 0.0f, 100.0f, 0.0f, U::MilliSeconds, 0xD0));
    ids.hold = r.RegisterFloat(SlicerFloat("Hold", 0.0f, 2.0f, 0.0f, U::Seconds, 0xD0));
    ids.decay = r.RegisterFloat(SlicerFloat("Decay", 0.01f, 2.0f, 2.0f, U::Seconds, 0xD0));
    ids.sustain = r.RegisterFloat(SlicerFloat("Sustain", 0.0f, 1.0f, 0.0f, U::PercentNormalized, 0xD0));
    ids.enableEnvelope = r.RegisterBool(SlicerBool("EnableEnvelope", false, 0xD0));
    ids.sliceExtension = r.RegisterFloat(SlicerFloat("SliceExtension", 0.0f, 2.0f, 1.0f, U::PercentNormalized, 0xD0));
    ids.extensionTime = r.RegisterFloat(SlicerFloat("ExtensionTime", 0.0f, 1.0f, 0.5f, U::PercentNormalized, 0xD0));
    ids.autoSliceExtension = r.RegisterBool(SlicerBool("AutoSliceExtension", false, 0xD0));
    return ids;
}

// Initialising this reference calls Get during static initialisation, so the parameters are
// registered without waiting for the first oscillator. Nothing reads the variable, hence
// maybe_unused.
[[maybe_unused]] const RavoDadOscillator::ParameterIds& slicerRegisteredAtStart = RavoDadOscillator::ParameterIds::Get();

/** A record bound to a field of the voice state that access names. */
template <typename T, typename Access>
std::unique_ptr<ParameterInfo<T>> SlicerStateField(const ParameterDescription<T>* description, Access access)
{
    // Writes straight into the state field: no element setter runs and the Loop is not touched.
    // The static_cast is valid only for states of this oscillator, and a null state is ignored.
    typename ParameterInfo<T>::Setter setter = [access](ElementState* state, const ParameterInfoBase::IndexArguments&,
                                                        typename ParameterInfo<T>::Argument value)
    {
        if (state != nullptr)
            access(*static_cast<SlicerState*>(state)) = value;
    };
    // access returns a mutable reference, so the const state is cast for it, but the value is only
    // read. A null state reads as T{}, that is 0 or 0.0.
    typename ParameterInfo<T>::Getter getter = [access](const ElementState* state,
                                                        const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? access(*static_cast<SlicerState*>(const_cast<ElementState*>(state))) : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

/** The loop data text decoded and parsed into the three records; false when it does not parse. */
bool ParseLoopDataText(const String& text, LooperScooper::SlicingSettings& slicing, LooperScooper::TempoInfo& tempo,
                       LooperScooper::RenderSettings& render)
{
    // ReadLoopData decides success. When it returns false, callers leave the three records unused.
    std::vector<std::uint8_t> bytes;
    Base64Decode(text, bytes);
    return Loop::ReadLoopData(bytes, slicing, tempo, render);
}

/** The recorded tempo of the loop: its beats over its range at the sample's whole rate. */
float RecordedTempo(const Loop& loop)
{
    // The bound keeps the conversion inside the 32-bit range, as casting a larger float to an
    // unsigned integer is undefined. A fraction is cut off, 44100.5 becoming 44100; a missing
    // source, a negative rate or NaN gives 0.
    const float rate = loop.GetSource() != nullptr ? loop.GetSource()->GetSampleRate() : 0.0f;
    const auto whole = rate > 0.0f && rate < 4.0e9f ? static_cast<std::uint32_t>(rate) : 0u;
    return static_cast<float>(LooperScooper::ComputeTempo(whole, loop.slicing, loop.tempoInfo));
}

} // namespace

//==================================================================================================
// Oscillator

const RavoDadOscillator::ParameterIds& RavoDadOscillator::ParameterIds::Get()
{
    // A function-local static is initialised once even when threads race, and also when another
    // file's static initialiser calls Get before this file's own has run.
    static const ParameterIds ids = RegisterSlicerParameters();
    return ids;
}

String RavoDadOscillator::SyncModeText(int mode)
{
    static constexpr std::array<const char*, 3> texts{ "off", "tempo", "position" };
    return mode >= 0 && mode < 3 ? String(texts[static_cast<std::size_t>(mode)]) : String();
}

RavoDadOscillator::RavoDadOscillator(const String& instanceName) : SampleBasedOscillator("RavoDadOscillator", instanceName)
{
    // Both states are of the voice state type, which the casts in SlicerStateField rely on.
    SetStates(std::make_unique<SlicerState>(*this), std::make_unique<SlicerState>(*this));
    SetDisplayName("Slice");

    // Get has to come before the lookups: it registers the parameters if that has not happened
    // yet, and the results of Find are dereferenced below without a null test.
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const auto f = [&](std::uint32_t id) { return registry.FindFloat(id); };
    const auto i = [&](std::uint32_t id) { return registry.FindInt(id); };
    const auto b = [&](std::uint32_t id) { return registry.FindBool(id); };
    using M = RavoDadOscillator;

    // Two kinds of binding are mixed below. MakeParameterInfo goes through this oscillator's
    // setter and getter, so a change also reaches the Loop where the setter forwards it;
    // SlicerStateField reads and writes a field of one voice state.
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*i(ids.syncMode), *this, &M::SetSyncMode, &M::GetSyncMode));
    ints.push_back(SlicerStateField(i(ids.sliceStart), [](SlicerState& s) -> int& { return s.sliceStart; }));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*b(ids.playing), *this, &M::SetPlaying, &M::GetPlaying));
    bools.push_back(MakeParameterInfo(*b(ids.autoPlay), *this, &M::SetAutoPlay, &M::GetAutoPlay));

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*f(ids.tempo), *this, &M::SetTempo, &M::GetTempo));
    floats.push_back(
        SlicerStateField(f(ids.tempoMultiplicator), [](SlicerState& s) -> float& { return s.tempoMultiplicator; }));
    floats.push_back(SlicerStateField(f(ids.fineTempoMultiplicator),
                                      [](SlicerState& s) -> float& { return s.fineTempoMultiplicator; }));
    floats.push_back(MakeParameterInfo(*f(ids.attack), *this, &M::SetAttack, &M::GetAttack));
    floats.push_back(MakeParameterInfo(*f(ids.hold), *this, &M::SetHold, &M::GetHold));
    floats.push_back(MakeParameterInfo(*f(ids.decay), *this, &M::SetDecay, &M::GetDecay));
    floats.push_back(MakeParameterInfo(*f(ids.sustain), *this, &M::SetSustain, &M::GetSustain));
    bools.push_back(MakeParameterInfo(*b(ids.enableEnvelope), *this, &M::SetEnableEnvelope, &M::GetEnableEnvelope));
    floats.push_back(MakeParameterInfo(*f(ids.sliceExtension), *this, &M::SetSliceExtension, &M::GetSliceExtension));
    floats.push_back(MakeParameterInfo(*f(ids.extensionTime), *this, &M::SetExtensionTime, &M::GetExtensionTime));
    bools.push_back(
        MakeParameterInfo(*b(ids.autoSliceExtension), *this, &M::SetAutoSliceExtension, &M::GetAutoSliceExtension));
    // The id comes from the base class, but the value is kept in this oscillator's own state type.
    floats.push_back(SlicerStateField(f(SampleBasedOscillator::ParameterIds::Get().sampleStartMillisecond),
                                      [](SlicerState& s) -> float& { return s.sampleStartMillisecond; }));

    AddParameters("RavoDadOscillator", std::move(floats), std::move(bools), std::move(ints), {});
}

RavoDadOscillator::~RavoDadOscillator()
{
    // Voices play the Loop: they go first.
    StopKeygroupVoices();
    // ReleaseSample returns early when there is neither sample nor Loop, so it cannot be relied on
    // alone to stop the voices. Passing false keeps sampleChanged from being emitted by an object
    // under destruction.
    ReleaseSample(false);
}

// Translates an offset from the generic base into one of this oscillator's ids, so the order of
// the table is a contract: base + 2 gives tempoMultiplicator, base + 13 autoPlay, and base + 14
// passes through unchanged. The test against base comes first because the unsigned subtraction
// would wrap for a smaller id.
std::uint32_t RavoDadOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& d = ParameterIds::Get();
    const std::array<std::uint32_t, 14> generic{ d.syncMode,    d.tempo,          d.tempoMultiplicator, d.fineTempoMultiplicator,
                                                 d.sliceStart,  d.attack,         d.hold,               d.decay,
                                                 d.sustain,     d.enableEnvelope, d.sliceExtension,     d.extensionTime,
                                                 d.autoSliceExtension, d.autoPlay };
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

bool RavoDadOscillator::CanPlay() const noexcept
{
    // A sample alone is not enough: one that could not be loaded is installed without a Loop, and
    // the second test keeps voices from starting on it.
    return SampleBasedOscillator::CanPlay() && GetVoiceLoop() != nullptr;
}

//==================================================================================================
// Render settings

template <typename Edit> void RavoDadOscillator::EditRenderSettings(Edit&& edit) noexcept
{
    // The pointer only (no reference count on the audio thread): a release clears it under the
    // oscillator lock, which a setter applied in a block holds, and drops the Loop afterwards.
    Loop* const target = voiceLoop.load(std::memory_order_acquire);
    // Without a Loop the value lives only in the setter's atomic, and the next successful load
    // overwrites it with the new Loop's settings.
    if (target == nullptr)
        return;
    // The settings are exchanged as a whole record, so the current one is read first; the fields
    // edit does not touch keep their values.
    LooperScooper::RenderSettings settings = target->GetRenderSettings();
    edit(settings);
    target->SetRenderSettings(settings);
}

void RavoDadOscillator::SetAttack(float milliseconds) noexcept
{
    attack.store(milliseconds, std::memory_order_relaxed);
    // Milliseconds to the Loop's seconds: 25 becomes 0.025. The atomic above keeps milliseconds,
    // the parameter's unit.
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.attack = milliseconds * 0.001f; });
}

void RavoDadOscillator::SetHold(float seconds) noexcept
{
    hold.store(seconds, std::memory_order_relaxed);
    // Seconds on both sides, so no scaling as in SetAttack.
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.hold = seconds; });
}

void RavoDadOscillator::SetDecay(float seconds) noexcept
{
    decay.store(seconds, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.decay = seconds; });
}

void RavoDadOscillator::SetSustain(float level) noexcept
{
    sustain.store(level, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.sustainLevel = level; });
}

void RavoDadOscillator::SetEnableEnvelope(bool on) noexcept
{
    enableEnvelope.store(on, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.envelopeOn = on; });
}

void RavoDadOscillator::SetSliceExtension(float amount) noexcept
{
    sliceExtension.store(amount, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.extensionAmount = amount; });
}

void RavoDadOscillator::SetExtensionTime(float time) noexcept
{
    extensionTime.store(time, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.extensionTime = time; });
}

void RavoDadOscillator::SetAutoSliceExtension(bool on) noexcept
{
    autoSliceExtension.store(on, std::memory_order_relaxed);
    EditRenderSettings([&](LooperScooper::RenderSettings& r) { r.automaticExtension = on; });
}

// Brings the parameters in line with the Loop after a load. The atomics are written directly,
// because the setters would send each value back into the Loop. Without a Loop the parameters stay
// as they are.
void RavoDadOscillator::CopyRenderSettingsToParameters(bool notify)
{
    if (loop == nullptr)
        return;
    const LooperScooper::RenderSettings r = loop->GetRenderSettings();
    // The inverse of SetAttack: 0.025 s becomes 25 ms.
    attack.store(r.attack * 1000.0f, std::memory_order_relaxed);
    hold.store(r.hold, std::memory_order_relaxed);
    decay.store(r.decay, std::memory_order_relaxed);
    sustain.store(r.sustainLevel, std::memory_order_relaxed);
    enableEnvelope.store(r.envelopeOn, std::memory_order_relaxed);
    sliceExtension.store(r.extensionAmount, std::memory_order_relaxed);
    extensionTime.store(r.extensionTime, std::memory_order_relaxed);
    autoSliceExtension.store(r.automaticExtension, std::memory_order_relaxed);
    // The tempo is not part of the render settings; it is computed from the slicing and replaces
    // any tempo set before.
    tempo.store(RecordedTempo(*loop), std::memory_order_relaxed);
    if (! notify)
        return;
    const ParameterIds& ids = ParameterIds::Get();
    // Announced after all stores, so a listener that reads several parameters finds the new values
    // together.
    for (const std::uint32_t id : { ids.tempo, ids.attack, ids.hold, ids.decay, ids.sustain, ids.enableEnvelope })
        ParameterChanged(id, true);
}

//==================================================================================================
// Audition

void RavoDadOscillator::PushAuditionNote(bool noteOn, int note) noexcept
{
    Keygroup* const keygroup = GetKeygroup();
    Element* const layer = keygroup != nullptr ? oscillator_keygroup::GetLayer(*keygroup) : nullptr;
    // A failed cast and a missing layer both end as nullptr, so an oscillator outside a keygroup
    // or under another kind of layer ignores the audition.
    auto* const target = dynamic_cast<ProcessingElement*>(layer);
    if (target == nullptr)
        return;
    RenderEvent event;
    event.type = noteOn ? EventType::NoteOn : EventType::NoteOff;
    event.time = 0;
    event.input = event.channel = event.layer = -1;
    event.data1 = note;
    // data1 carries the note and data2 the velocity: 127 for the note-on, 0 for the note-off.
    event.data2 = noteOn ? 127 : 0;
    event.vol = 1.0f;
    target->PushPendingEvent(event);
}

void RavoDadOscillator::SetPlaying(bool on) noexcept
{
    // Switching on while already playing is a restart: the sounding note is ended first, or it
    // would be left without a note-off of its own.
    if (playing.load(std::memory_order_relaxed) && on)
        PushAuditionNote(false, playedNote.load(std::memory_order_relaxed));
    playing.store(on, std::memory_order_relaxed);
    if (on)
    {
        // The note is remembered because the base note may change while it sounds. Started at 60
        // with the base note then moved to 62, the note-off still goes to 60.
        playedNote.store(GetBaseNote(), std::memory_order_relaxed);
        PushAuditionNote(true, GetBaseNote());
    }
    else
        PushAuditionNote(false, playedNote.load(std::memory_order_relaxed));
}

// Sets the flag and announces it without pushing a note, unlike SetPlaying, so the display can
// follow playback without starting or stopping it.
void RavoDadOscillator::SetPlayingFlag(bool on) noexcept
{
    playing.store(on, std::memory_order_relaxed);
    NotifyParameterChanged(ParameterIds::Get().playing);
}

//==================================================================================================
// XML

void RavoDadOscillator::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    SampleBasedOscillator::WriteProperties(xml, version);
    xml.SetAttribute("UseSimpleTempoHeuristic", useSimpleTempoHeuristic ? 1 : 0);
}

bool RavoDadOscillator::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    bool flag = false;
    // A missing or unreadable attribute gives false, not the previous value. LoadSample hands the
    // flag to each Loop it makes, so it has to be set before the sample is loaded.
    useSimpleTempoHeuristic = xml.QueryBoolAttribute("UseSimpleTempoHeuristic", &flag) == tinyxml2::XML_SUCCESS && flag;
    return SampleBasedOscillator::ReadProperties(xml, version);
}

void RavoDadOscillator::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SampleBasedOscillator::SaveToXml(parent, context);
    // The base has just appended this oscillator's element to parent, so it is the last child;
    // LoopData goes inside it.
    tinyxml2::XMLElement* const own = parent.LastChildElement();
    if (own == nullptr)
        return;

    if (loop != nullptr)
    {
        const SampleRef* const reference = GetSampleRef();
        const MemorySample* const sample = reference != nullptr ? reference->GetMemorySample() : nullptr;
        // Only a Loop shared with the sample can match the file's data. One made from stored text
        // is not attached, so its data is written out below.
        if (sample != nullptr && sample->GetAttachedLoop() == std::static_pointer_cast<SampleAnalysis>(loop))
        {
            // The sample file already carries the same data: nothing to store.
            const std::vector<std::uint8_t>& bytes = sample->GetProperties().GetLoopData();
            LooperScooper::SlicingSettings slicing;
            LooperScooper::TempoInfo tempoInfo;
            LooperScooper::RenderSettings render;
            // All three records have to be equal; a single edited slice or envelope value makes
            // the project store its own copy.
            if (! bytes.empty() && Loop::ReadLoopData(bytes, slicing, tempoInfo, render) && slicing == loop->slicing &&
                tempoInfo == loop->tempoInfo && render == loop->GetRenderSettings())
                return;
        }
        std::vector<std::uint8_t> bytes;
        Loop::WriteLoopData(loop->slicing, loop->tempoInfo, loop->GetRenderSettings(), bytes);
        // Refreshes the text from the Loop. When no Loop exists this step is skipped, and text
        // kept from an earlier load is written unchanged.
        storedLoopData = Base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    if (storedLoopData.IsEmpty())
        return;
    // In tinyxml2 a node can be inserted only into the document that created it, which also owns
    // its memory.
    tinyxml2::XMLDocument* const document = own->GetDocument();
    tinyxml2::XMLElement* const data = document->NewElement("LoopData");
    tinyxml2::XMLText* const text = document->NewText(storedLoopData.CStr());
    text->SetCData(true);
    data->InsertEndChild(text);
    own->InsertEndChild(data);
}

bool RavoDadOscillator::ApplyLoopDataText(const String& text)
{
    LooperScooper::SlicingSettings slicing;
    LooperScooper::TempoInfo tempoInfo;
    LooperScooper::RenderSettings render;
    // Parsed into locals first, so text that does not parse leaves the Loop and the parameters
    // untouched.
    if (! ParseLoopDataText(text, slicing, tempoInfo, render))
        return false;
    // True here means the text is valid but has nowhere to go yet; storedLoopData is not cleared,
    // so a later LoadSample can use it.
    if (loop == nullptr)
        return true;
    {
        // The slice table changes: nothing of this oscillator may play it meanwhile.
        const ScopedSpinLock hold(GetLock());
        StopKeygroupVoices();
        loop->SetLoopData(slicing, tempoInfo, render);
    }
    // Done after the lock is released, since it notifies listeners.
    CopyRenderSettingsToParameters(true);
    // The Loop now holds the data. LoadFromXml passes storedLoopData itself as text, so it may be
    // cleared only after the last use of text.
    storedLoopData = String();
    return true;
}

bool RavoDadOscillator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = SampleBasedOscillator::LoadFromXml(xml, context, version);
    const tinyxml2::XMLElement* const data = xml.FirstChildElement("LoopData");
    if (data == nullptr)
        return loaded;
    // Kept as read until a Loop takes it, so a missing sample saves it back unchanged.
    storedLoopData = String(data->GetText() != nullptr ? data->GetText() : "");
    // The text was stored before this return, so it survives a failed load.
    if (! loaded)
        return false;
    const bool hadLoop = loop != nullptr;
    if (! ApplyLoopDataText(storedLoopData))
        return false;
    // The slices have changed under an installed sample, so listeners are told again. Without a
    // Loop nothing audible changed and nothing is emitted.
    if (hadLoop)
        sampleChanged.Emit(this, GetSampleRef());
    return true;
}

//==================================================================================================
// The sample

bool RavoDadOscillator::LoadSample(const Path& path)
{
    // Compared before StoreSamplePath overwrites the old path.
    const bool samePath = path == GetSamplePath();
    ReleaseSample(false);
    StoreSamplePath(path);
    // An empty path or a purged oscillator counts as success: the path is kept and nothing is
    // loaded.
    if (path.GetString().IsEmpty() || IsPurged())
        return true;
    // Stored text describes the slices of one sample, so another path discards it; loading the
    // same path again keeps it for the new Loop.
    if (! samePath)
        storedLoopData = String();

    SampleRef* const reference = SampleRef::Get(path, SampleRef::memoryMode);
    if (reference == nullptr)
        return false;

    // Everything a voice reads is built before anything is published.
    std::shared_ptr<Loop> newLoop;
    bool appliedStoredData = false;
    MemorySample* const sample = reference->IsLoaded() ? reference->GetMemorySample() : nullptr;
    if (sample != nullptr)
    {
        LooperScooper::SlicingSettings slicing;
        LooperScooper::TempoInfo tempoInfo;
        LooperScooper::RenderSettings render;
        if (! storedLoopData.IsEmpty())
        {
            // Stored data gets a Loop of its own that is not attached to the sample, so applying
            // it does not alter a Loop others may share. If the text does not parse, this Loop is
            // still used, without the stored settings.
            newLoop = std::make_shared<Loop>(*sample, useSimpleTempoHeuristic);
            if (ParseLoopDataText(storedLoopData, slicing, tempoInfo, render))
            {
                newLoop->SetLoopData(slicing, tempoInfo, render);
                appliedStoredData = true;
            }
        }
        else
        {
            // Null when nothing is attached or the attached analysis is of another type; a new
            // Loop is then made and attached, so a later load that gets the same MemorySample
            // reuses it.
            newLoop = std::dynamic_pointer_cast<Loop>(sample->GetAttachedLoop());
            if (newLoop == nullptr)
            {
                newLoop = std::make_shared<Loop>(*sample, useSimpleTempoHeuristic);
                sample->SetAttachedLoop(newLoop);
                sample->GetMutableProperties().SetLoopDataFirst(true);
            }
        }
        // Before preparation there is no rate to hand on yet.
        if (IsPrepared())
            newLoop->SetSampleRate(GetSampleRate());
    }

    {
        // The Loop before the sample: a voice that sees the sample finds its Loop.
        const ScopedSpinLock hold(GetLock());
        // Oscillator lock first, sample lock second, as in ReleaseSample; taking them in opposite
        // orders on two threads could deadlock.
        const ScopedSpinLock sampleHold(GetSampleLock());
        loop = newLoop;
        // The release store pairs with the acquire load in EditRenderSettings, so a thread that
        // sees the pointer also sees the finished Loop. loop owns the object and has to outlive
        // this raw pointer.
        voiceLoop.store(newLoop.get(), std::memory_order_release);
        InstallSample(reference, SampleRef::memoryMode);
    }
    // Cleared only once the Loop that took the data is installed. If the sample did not load, the
    // text stays for the next attempt.
    if (appliedStoredData)
        storedLoopData = String();
    if (loop != nullptr)
        CopyRenderSettingsToParameters(true);
    else
    {
        String message("Couldn't load the file '");
        message += path.GetString();
        message += "'";
        ReportErrorMessage("Sample Not Found", message);
    }
    // Emitted outside the locks, and also after a failed load, as the reference was installed
    // either way.
    sampleChanged.Emit(this, GetSampleRef());
    if (Keygroup* const keygroup = GetKeygroup())
        keygroup->UpdateOutputBus();
    return loop != nullptr;
}

void RavoDadOscillator::ReleaseSample(bool notify)
{
    // Lets LoadSample and the destructor call this without checking whether something is loaded.
    if (GetSampleRef() == nullptr && loop == nullptr)
        return;
    // Read before DropSample, so the notification below depends on what was held on entry.
    const bool hadReference = GetSampleRef() != nullptr;
    std::shared_ptr<Loop> old;
    {
        const ScopedSpinLock hold(GetLock());
        // Voices reach the Loop through a raw pointer without a reference count, so they have to
        // stop before it is withdrawn.
        StopKeygroupVoices();
        const ScopedSpinLock sampleHold(GetSampleLock());
        DropSample();
        voiceLoop.store(nullptr, std::memory_order_release);
        // Moved out, not reset, so the last reference cannot be dropped while the spin locks are
        // held. A Loop attached to the sample can live on beyond this oscillator.
        old = std::move(loop);
    }
    old.reset(); // the analysis goes outside the locks
    if (notify && hadReference)
        sampleChanged.Emit(this, nullptr);
}

} // namespace qel

QEL_REGISTER_ELEMENT(RavoDadOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::RavoDadOscillator>)
