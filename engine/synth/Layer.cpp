// Layer: construction, parameters, keygroup lists, modulation sources and element slots. Events
// are in LayerEvents.cpp, voice starts and ends in LayerVoices.cpp, rendering in LayerRender.cpp.

#include "engine/synth/Layer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Program.h"
#include "engine/synth/VoiceSource.h"

// Registers the layer type and its parameters and keeps the layer's keygroups, with a list for
// each of the 128 keys that tells which keygroups are mapped there. Adding and removing a keygroup
// update these lists under the layer's lock, and GetKeygroupsForKey gives a view of one of them.
// Parameter setters store a value and, where needed, pass it on to the glide source or leave a
// flag for the voice limit to be taken up later. Loading drops the old keygroups, then reads each
// new one before adding it.
QEL_REGISTER_ELEMENT(Layer, &qel::ElementTypeRegistration::CreateNamed<qel::Layer>)

namespace qel
{

namespace
{

// Here immediate marks the key and velocity limits; the other integers registered through it keep
// the default.
std::uint32_t RegisterInt(const char* name, int defaultValue, int min, int max,
                          ParameterUnit unit = ParameterUnit::Generic, bool immediate = false)
{
    ParameterDescription<int> description(name, defaultValue, min, max, unit, 0, ParameterAccess::ReadWrite,
                                          ParameterScope::Element);
    if (immediate)
        description.SetFlag(ParameterFlags::Immediate, true);
    return ParameterRegistry::GetInstance().RegisterInt(description);
}

std::uint32_t RegisterFloat(const char* name, float defaultValue, float min, float max, ParameterUnit unit)
{
    ParameterDescription<float> description(name, min, max, unit, 0, std::make_shared<LinearParameterMapper>(min, max),
                                            ParameterAccess::ReadWrite, ParameterScope::Element, defaultValue);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Layer::ParameterIds RegisterLayerParameters()
{
    Layer::ParameterIds ids;
    {
        ParameterDescription<int> mode("PlayMode", 0, 0, 4, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                       ParameterScope::Element);
        mode.SetValueToTextFunction(
            [](const Element*, int value)
            {
                // The order follows the play mode values 0 to 4; anything outside gives an empty
                // text instead of reading past the table.
                static const char* const names[] = {"Poly", "Poly Portamento", "Mono Retrigger", "Mono Portamento",
                                                    "Mono Portamento Slide"};
                return String(value >= 0 && value <= 4 ? names[value] : "");
            });
        ids.playMode = ParameterRegistry::GetInstance().RegisterInt(mode);
    }
    ids.portamentoTime = RegisterFloat("PortamentoTime", 0.03f, 0.0f, 10.0f, ParameterUnit::Seconds);
    ids.portamentoCurve = RegisterFloat("PortamentoCurve", 0.0f, -1.0f, 1.0f, ParameterUnit::Generic);
    {
        ParameterDescription<int> mode("PortamentoMode", 0, 0, 1, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                       ParameterScope::Element);
        mode.SetValueToTextFunction([](const Element*, int value)
                                    { return String(value == 1 ? "Proportional Time" : "Constant Time"); });
        ids.portamentoMode = ParameterRegistry::GetInstance().RegisterInt(mode);
    }
    // 0 means the layer sets no limit of its own, so SetVoiceLimit then uses the count it is
    // given.
    ids.customPolyphony = RegisterInt("CustomPolyphony", 0, 0, static_cast<int>(VoiceAllocator::defaultCapacity));
    ids.lowKey = RegisterInt("LowKey", 0, 0, 127, ParameterUnit::MidiKey, true);
    ids.highKey = RegisterInt("HighKey", 127, 0, 127, ParameterUnit::MidiKey, true);
    ids.lowVelocity = RegisterInt("LowVelocity", 1, 1, 127, ParameterUnit::Generic, true);
    ids.highVelocity = RegisterInt("HighVelocity", 127, 1, 127, ParameterUnit::Generic, true);
    ids.velocityCurve = RegisterFloat("VelocityCurve", 0.0f, -1.0f, 1.0f, ParameterUnit::Generic);
    ids.unisonVoices = RegisterInt("UnisonVoices", 1, 1, Layer::maxUnisonVoices);
    ids.notePolyphony = RegisterInt("NotePolyphony", 0, 0, 128);
    return ids;
}

// Runs the registration while the program's static objects are set up, so the ids need not wait
// for the first layer. The function's own static makes sure it happens once, whoever asks first.
[[maybe_unused]] const Layer::ParameterIds& layerParametersAtStart = Layer::GetLayerParameterIds();

} // namespace

const Layer::ParameterIds& Layer::GetLayerParameterIds()
{
    static const ParameterIds ids = RegisterLayerParameters();
    return ids;
}

Layer::Layer(const String& instanceName)
    : BasicSynthElement("Layer", instanceName), voicePool(&VoiceContextPool::GetInstance())
{
    SetPendingEventCapacity(10);
    allocator.SetVoiceLimit(defaultVoiceLimit);
    ReserveKeyLists();

    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::Mute | SynthParameters::Solo |
                        SynthParameters::MidiMute | SynthParameters::DisplayName | SynthParameters::OutputName);
    BindLayerParameters();
    SetAlias("Selected Keygroups", "Keygroup*");

    // The glide source every layer carries; keygroups route it to their oscillators' pitch.
    if (const ImplicitSourceCreators::Creator createGlide = GetImplicitSourceCreators().glide)
        if (std::shared_ptr<ControlSignalSource> glide = createGlide("Portamento"))
            if (auto* glideInterface = dynamic_cast<GlideSource*>(glide.get()))
            {
                // A plain pointer to the interface; the shared pointer moved in below keeps the
                // object alive. Without a creator, or if the source is no GlideSource, the layer
                // has no glide, and the setters check for that.
                glideSource = glideInterface;
                glide->SetImplicit(true);
                glideSource->SetGlideTime(portamentoTime);
                glideSource->SetGlideCurve(portamentoCurve);
                glideSource->SetGlideMode(portamentoMode);
                AddControlSignalSource(std::move(glide));
            }
}

Layer::~Layer()
{
    // The keygroups ask the layer to kill their voices while they go; do it once here instead.
    // The voices' states go now, while the keygroups that own them still exist: an exclusive-group
    // slot above may keep a context a little longer.
    for (VoiceAllocator::Voice& voice : allocator.GetVoices())
    {
        // Kill comes first, then the voice is forgotten, and the layer's reference to the context
        // goes last; the loop must not touch the context after Release.
        voice.context->Kill();
        ForgetVoice(voice);
        voice.context->Release();
    }
    allocator.Clear();
    ClearExclusiveGroups();

    // The base class still holds the keygroups and lets go of them after this body. With no layer
    // set they cannot call back into one that is half gone.
    for (VoiceSource* keygroup : keygroups)
        keygroup->SetLayer(nullptr);
    keygroups.clear();
}

void Layer::BindLayerParameters()
{
    const ParameterIds& ids = GetLayerParameterIds();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.portamentoTime), *this, &Layer::SetPortamentoTime,
                                       &Layer::GetPortamentoTime));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.portamentoCurve), *this, &Layer::SetPortamentoCurve,
                                       &Layer::GetPortamentoCurve));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.velocityCurve), *this, &Layer::SetVelocityCurve,
                                       &Layer::GetVelocityCurve));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.playMode), *this, &Layer::SetPlayMode, &Layer::GetPlayMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.portamentoMode), *this, &Layer::SetPortamentoMode,
                                     &Layer::GetPortamentoMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.customPolyphony), *this, &Layer::SetCustomPolyphony,
                                     &Layer::GetCustomPolyphony));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.lowKey), *this, &Layer::SetLowKey, &Layer::GetLowKey));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.highKey), *this, &Layer::SetHighKey, &Layer::GetHighKey));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.lowVelocity), *this, &Layer::SetLowVelocity, &Layer::GetLowVelocity));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.highVelocity), *this, &Layer::SetHighVelocity,
                                     &Layer::GetHighVelocity));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.unisonVoices), *this, &Layer::SetUnisonVoices,
                                     &Layer::GetUnisonVoices));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.notePolyphony), *this, &Layer::SetNotePolyphony,
                                     &Layer::GetNotePolyphony));

    AddParameters("Layer", std::move(floats), {}, std::move(ints));
}

//==================================================================================================
// Parameters

void Layer::SetPlayMode(int mode) noexcept
{
    playMode = std::clamp(mode, 0, 4);
}

void Layer::SetCustomPolyphony(int voices) noexcept
{
    // 0 gives the limit back to the callers of SetVoiceLimit; the last one requested stands until
    // one of them sets another.
    customPolyphony = std::max(voices, 0);
    if (customPolyphony > 0)
        SetVoiceLimit(customPolyphony);
}

void Layer::SetVoiceLimit(int count) noexcept
{
    // The layer's own polyphony wins over the count passed in: with customPolyphony 8, a call with
    // 32 still requests 8. At least 1 is requested. The number is stored before the flag, and the
    // flag with release order, so a thread that reads the flag with acquire also sees the new
    // number.
    const int limit = customPolyphony > 0 ? customPolyphony : count;
    requestedVoiceLimit.store(static_cast<std::uint32_t>(std::max(limit, 1)), std::memory_order_relaxed);
    voiceLimitChanged.store(true, std::memory_order_release);
}

std::uint32_t Layer::GetVoiceLimit() const noexcept
{
    return std::min<std::uint32_t>(requestedVoiceLimit.load(std::memory_order_relaxed),
                                   static_cast<std::uint32_t>(allocator.GetCapacity()));
}

int Layer::ApplyVelocityCurve(int velocity) const noexcept
{
    // Velocity 0 must stay 0, as the keygroup treats a note-on of 0 as a release.
    if (velocity <= 0 || velocityCurve == 0.0f)
        return velocity;

    // Curve c maps v/127 through the power 4^-c: c = 1 gives the fourth root (soft notes much
    // louder), c = -1 the fourth power. The ends 1 and 127 stay put (1 rounds back to 1 at most).
    const double exponent = std::pow(4.0, -static_cast<double>(velocityCurve));
    // For velocity 64, c = 1 gives 127 x (64/127)^0.25 = 107 and c = -1 gives 127 x (64/127)^4 =
    // 8. Input above 127 counts as 127.
    const double shaped = 127.0 * std::pow(std::min(velocity, 127) / 127.0, exponent);
    return std::clamp(static_cast<int>(std::lround(shaped)), 1, 127);
}

std::uint32_t Layer::GetFadeOutFrames() const noexcept
{
    // Before a sample rate is set the fade is worked out for 44100 rather than for a rate of 0.
    const float rate = GetSampleRate() > 0.0f ? GetSampleRate() : 44100.0f;
    return HandleExclusiveGroupInterface::GetChokeFadeFrames(rate);
}

float Layer::GetTotalTune() const noexcept
{
    float tune = GetTune();
    if (program != nullptr)
        tune += static_cast<const BasicSynthElement*>(program)->GetTotalTune();
    return tune;
}

//==================================================================================================
// Keygroups

void Layer::ReserveKeyLists()
{
    // Room for every keygroup on every key, so a remap on the audio thread never allocates.
    const std::size_t room = std::max<std::size_t>(keygroups.size() + 1, 16);
    // The need is one place more than the present number, since AddKeygroup calls this before it
    // enters the new keygroup; lists that are too small get twice that. With 20 keygroups the need
    // is 21 and a smaller list is reserved for 42.
    for (auto& list : keyLists)
        if (list.capacity() < room)
            list.reserve(room * 2);
}

void Layer::AddKeygroup(std::shared_ptr<VoiceSource> keygroup)
{
    if (keygroup == nullptr)
        return;

    if (keygroup->GetName().IsEmpty())
        keygroup->SetName(MakeKeygroupName());

    ScopedSpinLock guard(layerLock);
    VoiceSource& added = *keygroup;
    // Room grows by doubling (one more each time would copy the list at every add), and before
    // anything changes, so that nothing below can fail half-way.
    if (keygroups.size() == keygroups.capacity())
        keygroups.reserve(std::max<std::size_t>(16, keygroups.capacity() * 2));
    ReserveKeyLists();
    // The list holds plain pointers; AddSynthChild takes over the ownership, and the reference
    // taken above stays good after the move.
    keygroups.push_back(&added);
    AddSynthChild(std::move(keygroup));
    added.SetLayer(this);
    RemapKeygroup(added);
}

String Layer::MakeKeygroupName()
{
    // The search goes on from the number last given, not from 1 for every keygroup: an import of
    // thousands of unnamed keygroups would otherwise try every name before each new one.
    for (int n = nextKeygroupNumber;; ++n)
    {
        String candidate = String("Keygroup ") + String::Number(n);
        if (FindElement(candidate) == nullptr)
        {
            nextKeygroupNumber = n + 1;
            return candidate;
        }
    }
}

void Layer::RemoveKeygroup(VoiceSource& keygroup)
{
    ScopedSpinLock guard(layerLock);
    const auto it = std::find(keygroups.begin(), keygroups.end(), &keygroup);
    if (it == keygroups.end())
        return;

    // What still points to the keygroup (voices, waiting notes and key entries) goes before it
    // leaves the list. RemoveSynthChild comes last because it gives up the layer's hold on the
    // keygroup, which may be destroyed there.
    KillKeygroupVoices(keygroup);
    ForgetSyncedNotes(keygroup);
    EraseFromKeyLists(keygroup);
    nextKeygroupNumber = 1; // its number may be free again
    keygroups.erase(it);
    keygroup.SetLayer(nullptr);
    RemoveSynthChild(keygroup);
}

std::span<const Layer::KeygroupEntry> Layer::GetKeygroupsForKey(int key) const noexcept
{
    if (key < 0 || key > 127)
        return {};
    const auto& list = keyLists[static_cast<std::size_t>(key)];
    // A view into the list, not a copy: it is good until the next remap, add or remove touches
    // this key.
    return {list.data(), list.size()};
}

void Layer::EraseFromKeyLists(VoiceSource& keygroup) noexcept
{
    // Only the keys it was entered in: the cost of a keygroup is its own keys, not the layer's.
    const VoiceSource::MappedKeys mapped = keygroup.GetMappedKeys();
    for (int key = std::max(mapped.low, 0); key <= std::min(mapped.high, 127); ++key)
        std::erase_if(keyLists[static_cast<std::size_t>(key)],
                      [&keygroup](const KeygroupEntry& e) { return e.source == &keygroup; });
    keygroup.SetMappedKeys({});
}

// Needed after a change of the keygroup's velocity window as well as of its keys, since each entry
// holds both velocity limits. Keys 60 to 62 give entries in lists 60, 61 and 62; an inverted range
// gives none.
void Layer::RemapKeygroup(VoiceSource& keygroup) noexcept
{
    EraseFromKeyLists(keygroup);

    const int low = std::max(keygroup.GetLowKey(), 0);
    const int high = std::min(keygroup.GetHighKey(), 127);
    for (int key = low; key <= high; ++key)
    {
        auto& list = keyLists[static_cast<std::size_t>(key)];
        // A push_back within the capacity does not allocate, so the function can run on the audio
        // thread and keep its noexcept promise.
        if (list.size() < list.capacity()) // always true for keygroups of this layer
            list.push_back({&keygroup, keygroup.GetLowVelocity(), keygroup.GetHighVelocity()});
    }
    if (low <= high)
        keygroup.SetMappedKeys({low, high});
}

//==================================================================================================
// Element slots

void Layer::SetParent(Element* newParent)
{
    BasicSynthElement::SetParent(newParent);
    // Null when the parent is no Program or there is no parent; the code that reads program checks
    // for that.
    program = dynamic_cast<Program*>(newParent);
    CountTreeChange(); // the tune and mute answers read through the program pointer too
}

void Layer::Reset()
{
    BasicSynthElement::Reset();
    // The voices belong to the render, under the layer's lock: it ends them.
    endVoices.store(true, std::memory_order_release);
    // Notes still waiting go here, in the event queue and in the lists for the next beat, the next
    // bar and those due, so that nothing queued before the reset starts after it.
    eventQueue.Clear();
    nextBeatNotes.count = 0;
    nextBarNotes.count = 0;
    dueNotes.count = 0;
    dueNotes.next = 0;
}

void Layer::SetPortamentoTime(float seconds) noexcept
{
    portamentoTime = seconds;
    if (glideSource != nullptr)
        glideSource->SetGlideTime(seconds);
}

void Layer::SetPortamentoCurve(float curve) noexcept
{
    portamentoCurve = curve;
    if (glideSource != nullptr)
        glideSource->SetGlideCurve(curve);
}

void Layer::SetPortamentoMode(int mode) noexcept
{
    portamentoMode = mode;
    if (glideSource != nullptr)
        glideSource->SetGlideMode(mode);
}

void Layer::OnGlideNote(RenderContext& context, const RenderEvent& glideFrom, PlayMode mode) noexcept
{
    if (glideSource == nullptr)
        return;
    // Just two modes glide from here; for the others nothing is started.
    if (mode == PlayMode::PolyPortamento)
        glideSource->StartGlide(context, glideFrom);
    else if (mode == PlayMode::MonoPortamentoSlide)
        glideSource->StartSlide(context, glideFrom);
}

ControlSignalSource* Layer::FindModulationSource(const String& name, bool lock)
{
    // The creator is given for @Alternate alone. For other names it is null, and a name not found
    // goes on to the base class.
    const ImplicitSourceCreators::Creator creator =
        name == "@Alternate" ? GetImplicitSourceCreators().perNote : nullptr;
    if (ControlSignalSource* source = FindOrCreateImplicitSource(*this, name, creator, lock))
        return source;
    return BasicSynthElement::FindModulationSource(name, lock);
}

void Layer::GetModulationSourceNames(std::vector<String>& names)
{
    names.push_back("@Alternate");
    BasicSynthElement::GetModulationSourceNames(names);
}

bool Layer::DropVoiceStatesOf(const Element& element, VoiceStateOwner owner)
{
    // False tells the caller that the states belong to another owner and were not dropped here.
    if (owner != VoiceStateOwner::Layer)
        return false;
    DropVoiceStates(element);
    return true;
}

void Layer::DropVoiceStates(const Element& element) noexcept
{
    for (const VoiceAllocator::Voice& voice : allocator.GetVoices())
        voice.context->DropElementState(element);
}

Element* Layer::GetPart() const noexcept
{
    return program != nullptr ? program->GetParent() : nullptr;
}

void Layer::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicSynthElement::SaveToXml(parent, context);
    // The base class appended the layer's element last; the keygroups are written into it as
    // direct children, where LoadFromXml looks for them.
    tinyxml2::XMLElement* own = parent.LastChildElement();
    if (own == nullptr)
        return;
    for (VoiceSource* keygroup : keygroups)
        if (keygroup->IsSaved())
            keygroup->SaveToXml(*own, context);
}

bool Layer::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Loading replaces the keygroups. RemoveKeygroup shortens the list each time, so the loop
    // takes the front until none is left.
    while (! keygroups.empty())
        RemoveKeygroup(*keygroups.front());

    bool ok = BasicSynthElement::LoadFromXml(xml, context, version);
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement("Keygroup"); child != nullptr;
         child = child->NextSiblingElement("Keygroup"))
    {
        auto keygroup = std::dynamic_pointer_cast<VoiceSource>(ElementFactory::Instance().Create("Keygroup"));
        if (keygroup == nullptr)
        {
            ok = false; // no keygroup type in this program
            continue;
        }
        // Loaded before it is added, so it enters the key lists once with its final ranges, and
        // AddKeygroup makes up a name if it still has none. One that fails is dropped and the rest
        // go on.
        if (keygroup->LoadFromXml(*child, context, version))
            AddKeygroup(std::move(keygroup));
        else
            ok = false;
    }
    return ok;
}

void Layer::SetStreamingMode(bool on)
{
    if (on == streaming)
        return;
    // Stored before the calls, which carry no argument, so a keygroup that asks the layer finds
    // the new mode.
    streaming = on;
    for (VoiceSource* keygroup : keygroups)
        keygroup->ApplyStreamingMode();
}

} // namespace qel
