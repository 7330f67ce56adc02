// Keygroup: construction, parameters, zone and trigger setters, oscillators and bus wiring. Events
// and voices are in KeygroupVoices.cpp, per-voice rendering in KeygroupRender.cpp, XML in
// KeygroupXml.cpp.

#include "engine/synth/Keygroup.h"

#include <algorithm>

#include <juce_events/juce_events.h>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/KeygroupOscillator.h"
#include "engine/synth/KeygroupState.h"
#include "engine/synth/Layer.h"
#include "plugin/bus/Bus.h"

QEL_REGISTER_ELEMENT(Keygroup, &qel::ElementTypeRegistration::CreateNamed<qel::Keygroup>)

namespace qel
{

namespace
{

// The description's presentation kinds: 6 for the zone values, 4 for choices with value texts.
constexpr std::int32_t presentationZone = 6;
constexpr std::int32_t presentationChoice = 4;

// Common form of the integer parameters below. Among them only TriggerRule is registered without
// the Immediate flag.
ParameterDescription<int> MakeInt(const char* name, int defaultValue, int min, int max, ParameterUnit unit,
                                  std::int32_t presentation, bool immediate)
{
    ParameterDescription<int> description(name, defaultValue, min, max, unit, presentation,
                                          ParameterAccess::ReadWrite, ParameterScope::Element);
    description.SetFlag(ParameterFlags::Immediate, immediate);
    return description;
}

// Value texts of a choice parameter; typed text is matched exactly.
template <std::size_t N>
void SetChoiceTexts(ParameterDescription<int>& description, const char* const (&texts)[N])
{
    // The lambdas keep a reference to the array, not a copy, so texts must live as long as the
    // description. The arrays passed below have static storage; a local array would leave the
    // reference dangling.
    description.SetValueToTextFunction([&texts](const Element*, int value) {
        // A value outside the array gives an empty text instead of reading past its end, for
        // example 3 with the three TriggerSync texts.
        return String(value >= 0 && static_cast<std::size_t>(value) < N ? texts[value] : "");
    });
    description.SetTextToValueFunction([&texts](const Element*, const String& text, int& value) {
        // The index of the matching text is the value: "Off+V" gives 3 for TriggerMode. Without a
        // match, value stays untouched and false is returned.
        for (std::size_t i = 0; i < N; ++i)
            if (text == texts[i])
            {
                value = static_cast<int>(i);
                return true;
            }
        return false;
    });
}

// The position of a text is its parameter value, so reordering these arrays changes what a stored
// number means. Their lengths 5, 3 and 4 must agree with the maxima 4, 2 and 3 used at
// registration.
constexpr const char* triggerModeTexts[] = { "On", "Off", "Off+E", "Off+V", "Off+VE" };
constexpr const char* triggerSyncTexts[] = { "Immediate", "Next Beat", "Next Bar" };
constexpr const char* triggerRuleTexts[] = { "All", "Cycle", "Random Cycle", "Random" };

Keygroup::ParameterIds RegisterKeygroupParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Keygroup::ParameterIds ids;

    ids.lowKey = registry.RegisterInt(MakeInt("LowKey", 0, 0, 127, ParameterUnit::MidiKey, presentationZone, true));
    ids.highKey = registry.RegisterInt(MakeInt("HighKey", 127, 0, 127, ParameterUnit::MidiKey, presentationZone, true));
    // Velocities start at 1 because a MIDI note-on with velocity 0 counts as a note-off.
    ids.lowVelocity = registry.RegisterInt(MakeInt("LowVelocity", 1, 1, 127, ParameterUnit::Generic, presentationZone, true));
    ids.highVelocity
        = registry.RegisterInt(MakeInt("HighVelocity", 127, 1, 127, ParameterUnit::Generic, presentationZone, true));
    ids.lowKeyFade = registry.RegisterInt(MakeInt("LowKeyFade", 0, 0, 127, ParameterUnit::Generic, presentationZone, true));
    ids.highKeyFade
        = registry.RegisterInt(MakeInt("HighKeyFade", 0, 0, 127, ParameterUnit::Generic, presentationZone, true));
    ids.lowVelocityFade
        = registry.RegisterInt(MakeInt("LowVelocityFade", 0, 0, 127, ParameterUnit::Generic, presentationZone, true));
    ids.highVelocityFade
        = registry.RegisterInt(MakeInt("HighVelocityFade", 0, 0, 127, ParameterUnit::Generic, presentationZone, true));

    {
        ParameterDescription<float> curve("FadeCurve", 1.0f, 2.0f, ParameterUnit::Generic, presentationZone,
                                          std::make_shared<LinearParameterMapper>(1.0f, 2.0f),
                                          ParameterAccess::ReadWrite, ParameterScope::Element, 2.0f);
        curve.SetFlag(ParameterFlags::Immediate, true);
        curve.SetDescriptionText("cross fade curve (1.0: linear crossfade, 2.0: equal-power cross-fade)");
        ids.fadeCurve = registry.RegisterFloat(curve);
    }
    {
        ParameterDescription<int> mode = MakeInt("TriggerMode", 0, 0, 4, ParameterUnit::Generic, presentationChoice, true);
        SetChoiceTexts(mode, triggerModeTexts);
        ids.triggerMode = registry.RegisterInt(mode);
    }
    {
        ParameterDescription<int> sync = MakeInt("TriggerSync", 0, 0, 2, ParameterUnit::Generic, presentationChoice, true);
        SetChoiceTexts(sync, triggerSyncTexts);
        ids.triggerSync = registry.RegisterInt(sync);
    }
    {
        ParameterDescription<int> rule = MakeInt("TriggerRule", 0, 0, 3, ParameterUnit::Generic, presentationChoice, false);
        SetChoiceTexts(rule, triggerRuleTexts);
        ids.triggerRule = registry.RegisterInt(rule);
    }
    {
        ParameterDescription<bool> latch("LatchTrigger", false, ParameterAccess::ReadWrite, ParameterScope::Element);
        latch.SetFlag(ParameterFlags::Immediate, true);
        latch.SetValueToTextFunction([](const Element*, bool value) { return String(value ? "On" : "Off"); });
        // Only the exact words "On" and "Off" are taken; other text is refused and leaves value as
        // it was.
        latch.SetTextToValueFunction([](const Element*, const String& text, bool& value) {
            if (text != "On" && text != "Off")
                return false;
            value = text == "On";
            return true;
        });
        ids.latchTrigger = registry.RegisterBool(latch);
    }
    {
        ParameterDescription<bool> postGain("FXPostGain", false, ParameterAccess::ReadWrite, ParameterScope::Element);
        postGain.SetDisplayName("FX Post Gain");
        ids.fxPostGain = registry.RegisterBool(postGain);
    }
    return ids;
}

// Binding this reference forces the registration during static initialisation, so the ids exist
// before a setter needs them on the audio thread.
[[maybe_unused]] const Keygroup::ParameterIds& keygroupParametersAtStart = Keygroup::RegisterParameters();

bool OnMessageThread() noexcept
{
    // The manager is asked for without being created, so a call from another thread never brings
    // one into being. When there is none, the answer is false and callers take the posted path.
    const juce::MessageManager* const manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

} // namespace

const Keygroup::ParameterIds& Keygroup::RegisterParameters()
{
    static const ParameterIds ids = RegisterKeygroupParameters();
    return ids;
}

//==================================================================================================
// Construction

Keygroup::Keygroup(const String& instanceName) : VoiceSource("Keygroup", instanceName)
{
    // OnVoiceStateCreated and OnVoiceStateDestroyed leave two states out of the voice numbers they
    // announce, matching the pair set here. Keeping a different number of own states would shift
    // those numbers.
    SetStates(std::make_unique<KeygroupState>(*this), std::make_unique<KeygroupState>(*this));

    BindSynthParameters(SynthParameters::Gain | SynthParameters::Pan | SynthParameters::DisplayName
                        | SynthParameters::OutputName | SynthParameters::ExclusiveGroup);
    BindKeygroupParameters();

    // The second alias refers to the first by name, so UpdateOscillatorsAlias has to rewrite only
    // "Oscillators".
    SetAlias("Oscillators", String());
    SetAlias("Selected Oscillators", "Oscillators");
}

Keygroup::~Keygroup()
{
    // Voices and their states go first, while the oscillators they play still exist; the loop
    // below takes those apart.
    if (Layer* const layer = GetLayer())
    {
        layer->KillKeygroupVoices(*this);
        layer->DropVoiceStates(*this);
    }

    // Unlike RemoveAllOscillators, this sends no oscillatorRemoved signal and leaves the alias
    // alone, as the keygroup itself is going.
    while (! oscillators.empty())
    {
        KeygroupOscillator* const oscillator = oscillators.front();
        oscillators.erase(oscillators.begin());
        if (oscillator != nullptr)
        {
            // Told first, so that its destructor does not reach back into this keygroup or its buses.
            oscillator->SetKeygroup(nullptr);
            oscillator->SetOutputBus(0, nullptr);
            RemoveChild(*oscillator);
        }
    }

    // The states report to this keygroup when they go: let them go while it is still whole.
    SetStates(nullptr, nullptr);
}

// Joins each registered description to a setter and getter of this instance. The Find results are
// dereferenced unchecked, which relies on the ids coming from the same registry through
// RegisterParameters.
void Keygroup::BindKeygroupParameters()
{
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.fadeCurve), *this, &Keygroup::SetFadeCurve,
                                       &Keygroup::GetFadeCurve));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.latchTrigger), *this, &Keygroup::SetLatchTrigger,
                                      &Keygroup::GetLatchTrigger));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.fxPostGain), *this, &Keygroup::SetFXPostGain,
                                      &Keygroup::GetFXPostGain));

    ParameterInfoList<int> ints;
    // The pointer types include noexcept, so a setter or getter declared without it does not
    // compile here.
    const auto addInt = [&](std::uint32_t id, void (Keygroup::*setter)(int) noexcept, int (Keygroup::*getter)() const noexcept) {
        ints.push_back(MakeParameterInfo(*registry.FindInt(id), *this, setter, getter));
    };
    addInt(ids.lowKey, &Keygroup::SetLowKey, &Keygroup::GetLowKey);
    addInt(ids.highKey, &Keygroup::SetHighKey, &Keygroup::GetHighKey);
    addInt(ids.lowVelocity, &Keygroup::SetLowVelocity, &Keygroup::GetLowVelocity);
    addInt(ids.highVelocity, &Keygroup::SetHighVelocity, &Keygroup::GetHighVelocity);
    addInt(ids.lowKeyFade, &Keygroup::SetLowKeyFade, &Keygroup::GetLowKeyFade);
    addInt(ids.highKeyFade, &Keygroup::SetHighKeyFade, &Keygroup::GetHighKeyFade);
    addInt(ids.lowVelocityFade, &Keygroup::SetLowVelocityFade, &Keygroup::GetLowVelocityFade);
    addInt(ids.highVelocityFade, &Keygroup::SetHighVelocityFade, &Keygroup::GetHighVelocityFade);
    addInt(ids.triggerMode, &Keygroup::SetTriggerMode, &Keygroup::GetTriggerMode);
    addInt(ids.triggerSync, &Keygroup::SetTriggerSync, &Keygroup::GetTriggerSync);
    addInt(ids.triggerRule, &Keygroup::SetTriggerRule, &Keygroup::GetTriggerRule);

    AddParameters("Keygroup", std::move(floats), std::move(bools), std::move(ints));
}

//==================================================================================================
// Zone

void Keygroup::SetLowKey(int key) noexcept
{
    // Setting one end goes through the range setter with the other end unchanged, so the remapping
    // and the fade clamp happen for single-end changes too.
    SetKeyRange(key, keys.high);
}

void Keygroup::SetHighKey(int key) noexcept
{
    SetKeyRange(keys.low, key);
}

void Keygroup::SetLowVelocity(int velocity) noexcept
{
    SetVelocityRange(velocity, velocities.high);
}

void Keygroup::SetHighVelocity(int velocity) noexcept
{
    SetVelocityRange(velocities.low, velocity);
}

void Keygroup::SetKeyRange(int low, int high) noexcept
{
    // Both ends are stored before the layer is told, so RemapKeygroup sees the complete new range.
    // Without a layer only this keygroup's own values change.
    keys.low = low;
    keys.high = high;
    if (Layer* const layer = GetLayer())
        layer->RemapKeygroup(*this);

    const ParameterIds& ids = RegisterParameters();
    // The fades are clamped after the range is stored because their limit depends on it. The ids
    // are passed in low, high order, as AnnounceFadeClamp pairs them with the flags in that order.
    AnnounceFadeClamp(ClampZoneFades(keys), ids.lowKeyFade, ids.highKeyFade);
}

void Keygroup::SetVelocityRange(int low, int high) noexcept
{
    velocities.low = low;
    velocities.high = high;
    if (Layer* const layer = GetLayer())
        layer->RemapKeygroup(*this);

    const ParameterIds& ids = RegisterParameters();
    // Same steps as for the keys, with the velocity fade ids; swapping the id pairs would announce
    // a change of the wrong parameter.
    AnnounceFadeClamp(ClampZoneFades(velocities), ids.lowVelocityFade, ids.highVelocityFade);
}

void Keygroup::AnnounceFadeClamp(const KeygroupFadeClamp& clamp, std::uint32_t lowId, std::uint32_t highId) noexcept
{
    // A script may move the zone on the audio thread; there the change is only posted.
    const bool messageThread = OnMessageThread();
    // Each changed flag travels with its own id, so a clamp that altered only the high fade
    // announces just that one.
    for (const auto& [changed, id] : { std::pair { clamp.lowFadeChanged, lowId }, std::pair { clamp.highFadeChanged, highId } })
    {
        if (! changed)
            continue;

        if (messageThread)
        {
            // A listener may throw, and this function is noexcept: an exception leaving it would
            // end the program. It is swallowed here, and the clamped value stays in force.
            try
            {
                ParameterChanged(id, true);
            }
            catch (...)
            {
            }
        }
        else if (ElementSignals* const signals = FindSignals())
        {
            signals->parameterChangedAsync.Emit(*this, id);
        }
    }
}

void Keygroup::SetLowKeyFade(int fade) noexcept
{
    // Stored as given; the flag is then worked out afresh from both axes, so setting one fade to 0
    // does not hide another that is still in use.
    keys.lowFade = fade;
    UpdateHasFades();
}

void Keygroup::SetHighKeyFade(int fade) noexcept
{
    keys.highFade = fade;
    UpdateHasFades();
}

void Keygroup::SetLowVelocityFade(int fade) noexcept
{
    velocities.lowFade = fade;
    UpdateHasFades();
}

void Keygroup::SetHighVelocityFade(int fade) noexcept
{
    velocities.highFade = fade;
    UpdateHasFades();
}

float Keygroup::GetFadeExponent() const noexcept
{
    // A curve outside 1..2 (a direct call or a script) would give infinite or NaN gains at the edge.
    const float curve = fadeCurve >= 1.0f ? std::min(fadeCurve, 2.0f) : 1.0f;
    // Curve 1 gives exponent 2 and curve 2 gives exponent 1. Values outside are pulled in first:
    // 0.5 counts as 1, 5 counts as 2, and NaN fails the comparison above and counts as 1.
    return 2.0f / curve;
}

void Keygroup::UpdateHasFades() noexcept
{
    // Caches the answer for both axes in one flag bit; whoever changes a fade has to call this
    // again.
    SetFlag(flagHasFades, keys.HasFades() || velocities.HasFades());
}

float Keygroup::ComputeZoneGain(int key, int velocity) const noexcept
{
    // The two axes are independent and multiply: a key gain of 0.5 with a velocity gain of 0.5
    // gives 0.25, and a zero on either axis silences the zone.
    const float exponent = GetFadeExponent();
    return ComputeZoneFadeGain(keys, key, exponent) * ComputeZoneFadeGain(velocities, velocity, exponent);
}

//==================================================================================================
// Trigger rules

void Keygroup::SetLatchTrigger(bool latch) noexcept
{
    // Read before the flag changes, since only a switch from on to off counts; switching off twice
    // raises the serial once. The release order lets a thread that reads the new serial with
    // acquire also see the flag change made before it.
    const bool wasOn = GetLatchTrigger();
    SetFlag(flagLatchTrigger, latch);

    // The voices notice at their next render and fade out there; taking the layer's lock here
    // could block the audio thread (a script switches latch off from it).
    if (wasOn && ! latch && GetLayer() != nullptr)
        latchReleaseSerial.fetch_add(1, std::memory_order_release);
}

void Keygroup::SetFXPostGain(bool postGain) noexcept
{
    SetFlag(flagFXPostGain, postGain);
}

//==================================================================================================
// Oscillators

void Keygroup::AddOscillator(std::shared_ptr<KeygroupOscillator> oscillator)
{
    if (oscillator == nullptr)
        return;

    KeygroupOscillator& added = *oscillator;
    if (added.GetName().IsEmpty())
    {
        // The first oscillator is named "Oscillator" but shown as "Oscillator 1". Later ones use
        // one text for both, numbered from 2, so the second is normally "Oscillator 2".
        const String name = oscillators.empty() ? String("Oscillator") : MakeUniqueChildName("Oscillator ", 2);
        const String displayName = oscillators.empty() ? String("Oscillator 1") : name;
        added.SetName(name);
        // An id of 0 means the oscillator has no such parameter; then only its name is set.
        if (const std::uint32_t id = added.GetParameterIdByName("DisplayName"); id != 0)
            added.SetStringParameter(id, displayName);
    }

    oscillators.push_back(&added);
    added.SetKeygroup(this);
    // The pointer is copied, not moved, so the local reference also keeps the oscillator alive
    // through the rest of this function.
    InsertChildSorted(oscillator);
    AttachChildOutput(added);

    // Passing the same output again rebuilds the wiring: a second oscillator, or one with another
    // layout, may need a mixing bus that was not there before.
    if (IsPrepared() && GetOutput(0) != nullptr)
        SetOutputBus(0, GetOutput(0));

    // The layer's glide moves the pitch in proportion to NoteTracking, like the key does.
    if (const std::uint32_t pitchId = added.GetParameterIdByName("Pitch"); pitchId != 0)
    {
        ConnectionRequest request;
        request.name = "Portamento";
        request.parameterId = pitchId;
        request.sourcePath = "$Layer/Portamento";
        // NoteTracking is read once, at this moment; the request holds a plain number that does
        // not follow later changes by itself.
        request.ratio = added.GetNoteTracking();
        request.persistent = false;
        added.AddParameterConnection(request, false);
    }

    // Sized for the new oscillator count before the change is announced, and cleared afterwards so
    // that nothing chosen from the former list carries over.
    choice.Reserve(static_cast<int>(oscillators.size()));
    CountStructureChange();
    oscillatorAdded.Emit(this, &added);
    choice.Clear();
    UpdateOscillatorsAlias();
}

void Keygroup::RemoveAllOscillators()
{
    while (! oscillators.empty())
    {
        KeygroupOscillator* const oscillator = oscillators.front();
        oscillators.erase(oscillators.begin());
        if (oscillator == nullptr)
            continue;

        // Keeps the oscillator alive through the signal and RemoveChild, which may drop the tree's
        // reference. If this is then the only reference left, use_count is 1 and the oscillator is
        // destroyed at the end of this round; with 2 or more it is detached by hand.
        const std::shared_ptr<Element> keep = oscillator->shared_from_this();
        oscillatorRemoved.Emit(this, oscillator);
        RemoveChild(*oscillator);

        // One that lives on elsewhere no longer belongs here; one that goes now stops this
        // keygroup's voices from its destructor.
        if (keep.use_count() > 1)
        {
            oscillator->SetKeygroup(nullptr);
            oscillator->SetOutputBus(0, nullptr);
        }
    }

    choice.Clear();
    UpdateOscillatorsAlias();
    CountStructureChange();
}

void Keygroup::SetOscillator(std::shared_ptr<KeygroupOscillator> oscillator)
{
    // Passing an oscillator that is already in this keygroup works: the argument holds a
    // reference, so removal only detaches it and it is added again below. A null argument leaves
    // the keygroup without oscillators.
    if (! oscillators.empty())
        RemoveAllOscillators();
    if (oscillator != nullptr)
        AddOscillator(std::move(oscillator));
}

void Keygroup::UpdateOscillatorsAlias()
{
    String text;
    if (! oscillators.empty())
    {
        text = "{";
        for (const KeygroupOscillator* oscillator : oscillators)
            text += oscillator->GetName() + ",";
        // Each name is followed by a comma, the last one too: two oscillators give
        // "{Oscillator,Oscillator 2,}". With none the text is empty, without braces.
        text += "}";
    }
    SetAlias("Oscillators", text);
}

void Keygroup::UpdateOutputBus()
{
    // Sets the current output once more so that SetOutputBus works out the oscillator layouts and
    // the need for a mixing bus afresh. Before preparation, or without an output, nothing is
    // rewired.
    if (IsPrepared() && GetOutput(0) != nullptr)
        SetOutputBus(0, GetOutput(0));
}

void Keygroup::ApplyStreamingMode()
{
    for (KeygroupOscillator* oscillator : oscillators)
        oscillator->ApplyStreamingMode();
}

//==================================================================================================
// Wiring

ChannelSetType Keygroup::GetWidestOscillatorLayout(ChannelSetType fallback) const noexcept
{
    if (oscillators.empty())
        return fallback;

    // Starts from the first oscillator, not from the fallback, so a mono oscillator alone yields
    // mono even under a stereo voice bus. Among layouts of equal channel count the earlier one
    // stays.
    ChannelSetType widest = oscillators.front()->GetOutputLayout();
    for (const KeygroupOscillator* oscillator : oscillators)
        if (GetChannelCount(oscillator->GetOutputLayout()) > GetChannelCount(widest))
            widest = oscillator->GetOutputLayout();
    return widest;
}

void Keygroup::SetOutputBus(std::uint32_t index, Bus* bus)
{
    // Only output 0 carries the oscillators, so other outputs need no rewiring here.
    if (index != 0)
    {
        VoiceSource::SetOutputBus(index, bus);
        return;
    }

    // The oscillators let go of the old voice bus before the synth element replaces it.
    for (KeygroupOscillator* oscillator : oscillators)
        oscillator->SetOutputBus(0, nullptr);
    VoiceSource::SetOutputBus(0, bus);

    // Asked for after the base call, which replaces this bus. If there is none now, every
    // oscillator is given a null output below.
    Bus* const voiceBus = GetMixBus();
    std::unique_ptr<Bus> newOscillatorBus;
    if (voiceBus != nullptr && ! oscillators.empty())
    {
        // Each oscillator renders into a bus of the widest layout and is added to the voice bus as
        // a bus of its own layout. A single oscillator renders straight into the voice bus when
        // the layouts agree.
        const ChannelSetType widest = GetWidestOscillatorLayout(voiceBus->GetLayout());
        // One stereo oscillator on a stereo voice bus renders straight into it. One mono
        // oscillator there gets a mono bus of its own, and two stereo oscillators share a stereo
        // bus even though the layouts agree.
        const bool direct = oscillators.size() == 1 && oscillators.front()->GetOutputLayout() == voiceBus->GetLayout();
        if (! direct)
        {
            // Takes the block size in force now, so a keygroup prepared with another size must
            // pass through here again before it renders.
            newOscillatorBus = std::make_unique<Bus>(widest, GetBlockSize());
            newOscillatorBus->SetClearOnFirstWrite(false);
        }
    }

    if (voiceBus != nullptr)
        voiceBus->SetClearOnFirstWrite(false);

    Bus* const oscillatorTarget = newOscillatorBus != nullptr ? newOscillatorBus.get() : voiceBus;
    for (KeygroupOscillator* oscillator : oscillators)
        oscillator->SetOutputBus(0, oscillatorTarget);

    // This assignment destroys the previous mixing bus, so it comes after every oscillator has
    // been pointed at its new target. Moving the pointer leaves the new bus at the address the
    // oscillators already hold.
    oscillatorBus = std::move(newOscillatorBus);
    CountStructureChange();
}

void Keygroup::OnPrepare(std::uint16_t blockSize, float sampleRate)
{
    // The base class is prepared first, then the oscillators with the same block size and rate.
    VoiceSource::OnPrepare(blockSize, sampleRate);
    for (KeygroupOscillator* oscillator : oscillators)
        oscillator->Prepare(blockSize, sampleRate);
}

//==================================================================================================
// Tree queries

float Keygroup::GetTotalTune() const noexcept
{
    const Layer* const layer = GetLayer();
    // Own tune plus that of the layer: 0.5 here and 12 there give 12.5. A keygroup outside a layer
    // counts only its own.
    return GetTune() + (layer != nullptr ? layer->GetTotalTune() : 0.0f);
}

void Keygroup::RefreshTreeAnswers(std::uint32_t serial) const noexcept
{
    // Walking the tree for mute, solo and tune is done here once, and the answers are stored with
    // the serial they belong to, so a reader can tell whether they are still current.
    treeAnswers.silenced = IsMuted() || ! IsAudibleUnderSolo();
    treeAnswers.tune = GetTotalTune();
    treeAnswers.serial = serial;
}

void Keygroup::GetModulationSourceNames(std::vector<String>& names)
{
    // Covers the MIDI controllers 0 to 127. Names are appended and the vector is not cleared, so
    // an empty one ends up with 143 entries: 128 controllers and the 15 names below.
    for (int controller = 0; controller < 128; ++controller)
        names.push_back(String("@MIDI CC %1").Arg(controller));

    for (const char* name : { "@Alternate", "@OrganPan", "@UnipolarRandom", "@Random", "@Unison", "@UnipolarUnison",
                              "@PitchBend", "@PolyAfterTouch", "@ChanAfterTouch", "@VoiceParam Velocity",
                              "@VoiceParam MonoVelocity", "@VoiceParam ReleaseVelocity", "@VoiceParam Key",
                              "@VoiceParam KeyFollow", "@VoiceParam LinearKeyFollow" })
        names.push_back(String(name));
}

//==================================================================================================
// Voice-state counting

void Keygroup::OnVoiceStateCreated(bool voiceCopy) noexcept
{
    // fetch_add returns the old value, hence the + 1. With the two own states present, the first
    // voice copy brings the count to 3 and is announced as 3 - 2 = 1. Relaxed order is enough for
    // the number itself, but it publishes no other data.
    const unsigned int count = voiceStateCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (voiceCopy)
        voiceCountChanged.Emit(this, count - 2, true);
}

void Keygroup::OnVoiceStateDestroyed() noexcept
{
    // Here the old value is used as it is: the last voice going from 3 to 2 announces 3 - 3 = 0.
    // At 1 or 2 one of the keygroup's own states is going; the test keeps the unsigned subtraction
    // from wrapping to a huge number.
    const unsigned int before = voiceStateCount.fetch_sub(1, std::memory_order_relaxed);
    if (before != 1 && before != 2)
        voiceCountChanged.Emit(this, before - 3, false);
}

} // namespace qel
