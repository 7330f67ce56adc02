/*
 * Provides what synth oscillators share: tuning, gain and base note parameters, the start and
 * release of voices, pitch arithmetic and the split of blocks into sub-blocks. StartVoice fills
 * the voice's state from the note event, and DoProcess later leads through ProcessBlock and
 * RenderFrames to the virtual RenderVoice, where a subclass makes the sound. Subclasses get their
 * frequency from ComputeVoiceNote or ComputeVoiceFrequency. Changes that affect running voices,
 * such as the stereo switch, happen under GetLock, which is the layer's lock when there is a
 * layer.
 */
#include "engine/oscillators/synth/Oscillator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include <juce_events/juce_events.h>
#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/OscillatorPitchDescription.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/SignalConnection.h"
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"
#include "engine/oscillators/synth/OscillatorRender.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"
#include "foundation/AsyncSignal.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

namespace qel
{

namespace
{
Oscillator::ParameterIds RegisterOscillatorParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Oscillator::ParameterIds ids;

    ids.coarseTune = registry.RegisterInt(ParameterDescription<int>(
        "CoarseTune", 0, -24, 24, ParameterUnit::SemiTones, 0, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.fineTune = registry.RegisterInt(ParameterDescription<int>("FineTune", 0, -100, 100, ParameterUnit::Cents, 0,
                                                                  ParameterAccess::ReadWrite, ParameterScope::Element));

    // Unity sits at position 0.8 of the control range, +6 dB at its top. Modulation multiplies,
    // ramped frame by frame within each sub-block.
    ParameterDescription<float> gain("Gain", 0.0f, Oscillator::maxGain, ParameterUnit::LinearGain, 0,
                                     std::make_shared<CurveMapper>(0.0f, Oscillator::maxGain, 0.8f, 1.0f),
                                     ParameterAccess::ReadWrite, ParameterScope::State, 1.0f, 1);
    // Only the label differs: lookups and documents go by the registered name or id, not by
    // "Volume".
    gain.SetDisplayName("Volume");
    gain.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    gain.SetFlag(ParameterFlags::Bounded, false);
    ids.gain = registry.RegisterFloat(gain);

    // Pitch is registered by the element model, which needs its id for modulation routes.
    ids.pitch = GetOscillatorPitchParameterId();

    ids.noteTracking = registry.RegisterFloat(
        ParameterDescription<float>("NoteTracking", -2.0f, 2.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::Element, 1.0f));

    // Host attribute 6: the class the engine's tempo and meter parameters carry too.
    ids.baseNote = registry.RegisterInt(ParameterDescription<int>("BaseNote", 60, 0, 127, ParameterUnit::MidiKey, 6,
                                                                  ParameterAccess::ReadWrite, ParameterScope::Element));

    ids.displayName = registry.RegisterString(
        ParameterDescription<String>("DisplayName", String(), ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const Oscillator::ParameterIds& oscillatorRegisteredAtStart = Oscillator::ParameterIds::Get();

// An older document's "Tune" in semitones: whole semitones towards zero, the rest in cents.
void SplitTune(float tune, int& coarse, int& fine) noexcept
{
    // Adding 1 to the floor moves negative values towards zero: 2.25 gives 2 and 25 cents, -1.5
    // gives -1 and -50 cents. An exact negative value keeps its total in another split: -2.0 gives
    // -1 and -100 cents.
    const double whole = tune >= 0.0f ? std::floor(tune) : std::floor(tune) + 1.0;
    coarse = static_cast<int>(whole);
    const float cents = (tune - static_cast<float>(coarse)) * 100.0f; // single precision, as older files expect
    fine = static_cast<int>(std::floor(static_cast<double>(cents) + 0.5));
}
} // namespace

const Oscillator::ParameterIds& Oscillator::ParameterIds::Get()
{
    // Registration runs once, on the first call, whether that comes from static initialisation or
    // from a constructor. The function-local static makes the order among source files irrelevant.
    static const ParameterIds ids = RegisterOscillatorParameters();
    return ids;
}

Oscillator::Oscillator(const String& typeName, const String& instanceName) : KeygroupOscillator(typeName, instanceName)
{
    // Default states for oscillators without voice data of their own. A subclass with its own
    // state type calls SetStates again in its constructor, as Organ does.
    SetStates(std::make_unique<OscillatorState>(*this), std::make_unique<OscillatorState>(*this));

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &Oscillator::SetGain, &Oscillator::GetGain));
    // A plain pointer taken before the list is moved away. It stays valid because the move hands
    // over the owning pointers, not the parameter objects. GetPerFrameGains uses it to find the
    // gain's envelope.
    gainParameter = floats.back().get();
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.pitch), *this, &Oscillator::SetPitch, &Oscillator::GetPitch));
    // Kept for SetNoteTracking, which looks for the portamento route in this parameter's envelope.
    pitchParameter = floats.back().get();
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.noteTracking), *this, &Oscillator::SetNoteTracking,
                                       &Oscillator::GetNoteTracking));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.coarseTune), *this, &Oscillator::SetCoarseTune,
                                     &Oscillator::GetCoarseTune));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.fineTune), *this, &Oscillator::SetFineTune, &Oscillator::GetFineTune));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.baseNote), *this, &Oscillator::SetBaseNote, &Oscillator::GetBaseNote));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayName), *this, &Oscillator::SetDisplayName,
                                        &Oscillator::GetDisplayName));

    AddParameters("Oscillator", std::move(floats), {}, std::move(ints), std::move(strings));
}

// Only the base part is left when this runs. A subclass whose voice states call back into it must
// therefore release the voices in its own destructor first, as Organ does.
Oscillator::~Oscillator()
{
    // Voice states of this oscillator live in the keygroup's voices: end them first.
    if (Keygroup* keygroup = GetKeygroup())
        oscillator_keygroup::ReleaseVoices(*keygroup);
}

//==================================================================================================
// The stereo switch of subclasses

void Oscillator::SetStereoSwitch(std::atomic<bool>& stereo, bool value, const AsyncSignal<>* post)
{
    // The exchange stores the flag and detects a change in one step, so setting the same value
    // again neither stops voices nor rebuilds the bus.
    if (stereo.exchange(value, std::memory_order_relaxed) == value)
        return;
    // Asks for the message manager without creating one, so merely setting the flag does not bring
    // it into being. With no manager and no signal, the flag is stored and nothing else happens.
    const juce::MessageManager* const manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && manager->isThisTheMessageThread())
        ApplyStereo();
    else if (post != nullptr)
        post->Emit();
}

void Oscillator::ApplyStereo()
{
    Keygroup* const keygroup = GetKeygroup();
    // Without a keygroup or before preparation there is no bus to rebuild yet, and the stored flag
    // is enough.
    if (keygroup == nullptr || ! IsPrepared())
        return;
    // One hold covers both steps, so no other holder of the lock can run between the end of the
    // voices and the new bus. Voices go first because they were started for the old channel
    // layout.
    const ScopedSpinLock hold(GetLock());
    oscillator_keygroup::ReleaseVoices(*keygroup);
    keygroup->UpdateOutputBus();
}

//==================================================================================================
// Element operations

std::uint32_t Oscillator::MapParameterId(std::uint32_t parameterId) const
{
    // The first generic id means Pitch here, and other ids pass through. An override that gives
    // that id its own meaning, as Organ does for its first drawbar, replaces this mapping.
    return parameterId == ElementParameterIds::Get().GenericBase() ? ParameterIds::Get().pitch : parameterId;
}

void Oscillator::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    KeygroupOscillator::StartVoice(context, noteEvent);

    // Looked up after the base has handled the event. Without a state for this context there is
    // nothing to initialise.
    ElementState* const base = GetStateFor(context);
    if (base == nullptr)
        return;

    auto& state = static_cast<OscillatorState&>(*base);
    // The key is stored as a float since pitch arithmetic adds fractional semitones to it.
    state.keyPitch = static_cast<float>(noteEvent.data1);
    state.statusBits |= OscillatorState::startedBit;
    state.startPending = true;
    state.finished = false;
    // Marks the pitch as changed, while the offset and the reference start from neutral values: no
    // offset and 440 Hz.
    state.pitchDirty = true;
    state.cachedPitchOffset = 0.0f;
    state.cachedTuningReference = 440.0f;
}

void Oscillator::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    KeygroupOscillator::ReleaseVoice(context, noteEvent);

    // Release is virtual, which is how OrganState gets to give back its held count.
    if (ElementState* const base = GetStateFor(context))
        static_cast<OscillatorState&>(*base).Release(context, noteEvent);
}

bool Oscillator::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    KeygroupOscillator::ReadProperties(xml, version);
    // Runs after the base has read the element, so tuning found on an outer element overrides what
    // was just read. The result is true whatever the base returned.
    ImportOlderTuning(xml, version);
    return true;
}

void Oscillator::ImportOlderTuning(const tinyxml2::XMLElement& xml, int version)
{
    const tinyxml2::XMLNode* const parentNode = xml.Parent();
    // The parent may be the document itself, which is not an element; ToElement then returns null.
    const tinyxml2::XMLElement* const parent = parentNode != nullptr ? parentNode->ToElement() : nullptr;

    if (version == ElementLoadContext::legacyLayout)
    {
        float tune = 0.0f;
        // The oldest layout keeps one fractional "Tune" on the parent element. If it is absent,
        // the present tuning stays.
        if (parent == nullptr || parent->QueryFloatAttribute("Tune", &tune) != tinyxml2::XML_SUCCESS)
            return;

        int coarse = 0;
        int fine = 0;
        SplitTune(tune, coarse, fine);
        SetFineTune(fine);
        SetCoarseTune(coarse);
        return;
    }

    const tinyxml2::XMLNode* const grandparentNode = parentNode != nullptr ? parentNode->Parent() : nullptr;
    const tinyxml2::XMLElement* const grandparent = grandparentNode != nullptr ? grandparentNode->ToElement() : nullptr;
    // Later layouts are looked up one level higher, with whole semitones and cents as separate
    // attributes. Each is applied only if present, so one can be set without the other.
    if (grandparent == nullptr)
        return;

    int value = 0;
    if (grandparent->QueryIntAttribute("FineTune", &value) == tinyxml2::XML_SUCCESS)
        SetFineTune(value);
    if (grandparent->QueryIntAttribute("CoarseTune", &value) == tinyxml2::XML_SUCCESS)
        SetCoarseTune(value);
}

void Oscillator::SetOutputBus(std::uint32_t index, Bus* bus)
{
    KeygroupOscillator::SetOutputBus(index, bus);

    // Layout and channel count are cached here, so a bus whose layout changes has to be set again.
    // The index is not looked at: the latest call decides.
    outputBus = bus;
    outputLayout = bus != nullptr ? bus->GetLayout() : ChannelSetType::Empty;
    outputChannelCount = qel::GetChannelCount(outputLayout);
}

bool Oscillator::IsVoiceFinished(const ElementState& voiceState) const noexcept
{
    return static_cast<const OscillatorState&>(voiceState).finished;
}

std::uint32_t Oscillator::GetFinishedCallFrames(const ElementState& voiceState) const noexcept
{
    const auto& state = static_cast<const OscillatorState&>(voiceState);
    // The stored count has meaning only once the voice has finished; until then the answer is 0.
    return state.finished ? state.finishedCallFrames : 0;
}

//==================================================================================================
// Operations the oscillator introduces

void Oscillator::FinishVoice(RenderContext&, OscillatorState& state) noexcept
{
    state.MarkFinished();
}

bool Oscillator::SetPurged(bool, double, double)
{
    // The base has nothing to unload, so it ignores the arguments and reports that nothing was
    // purged.
    return false;
}

bool Oscillator::IsPurged() const
{
    return false;
}

void Oscillator::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    // BeginVoice is virtual, so a subclass's state resets itself here. An override of this method
    // should call it before using the state, as Organ's does.
    state.BeginVoice(context);
}

void Oscillator::UpdatePitch(OscillatorState&, RenderContext&, float) noexcept {}

//==================================================================================================
// Lock, tune and the pitch rule

RecursiveSpinLock& Oscillator::GetLock()
{
    // Which lock this is depends on the oscillator's place in the tree. Inside a layer the
    // oscillators share the layer's lock, and outside one the element's own lock serves.
    if (Keygroup* keygroup = GetKeygroup())
        if (Element* layer = oscillator_keygroup::GetLayer(*keygroup))
            return layer->GetLock();

    return KeygroupOscillator::GetLock();
}

float Oscillator::GetPitchOffset() const noexcept
{
    const Keygroup* const keygroup = GetKeygroup();
    // Without a keygroup only the oscillator's own tune counts.
    return AddOwnTune(keygroup != nullptr ? oscillator_keygroup::GetTotalTune(*keygroup) : 0.0f);
}

float Oscillator::ComputeVoiceNote(const OscillatorState& state, float notePitch) const noexcept
{
    const float pitch = state.pitchValue;
    const float base = static_cast<float>(GetBaseNote());
    // Tracking scales the distance of the key from the base note, while the pitch value is taken
    // out first and added back unscaled. With base note 60, tracking 0.5, key 72 and pitch 2,
    // notePitch is 74 and the result (74 - 62) x 0.5 + 2 + 60 = 68, before the offset.
    return (notePitch - (pitch + base)) * GetNoteTracking() + pitch + 60.0f + state.cachedPitchOffset;
}

float Oscillator::NoteToFrequency(float note, float tuningReference) noexcept
{
    // 0.99999994 is the float just below 1; 2^(note / 12 - 5.75) is 2^((note - 69) / 12).
    return tuningReference * 0.99999994f * std::exp2(note / 12.0f - 5.75f);
}

float Oscillator::ComputeVoiceFrequency(const OscillatorState& state, float notePitch) const noexcept
{
    // Uses the reference cached in the voice's state, so both steps work on the values held for
    // that voice.
    return NoteToFrequency(ComputeVoiceNote(state, notePitch), state.cachedTuningReference);
}

//==================================================================================================
// Parameters

void Oscillator::SetNoteTracking(float value)
{
    noteTracking.store(value, std::memory_order_relaxed);

    // A glide moves the pitch in proportion to the key: the keygroup's "Portamento" route on
    // Pitch has NoteTracking as its ratio.
    ElementParamEnvelope* const holder = pitchParameter != nullptr ? pitchParameter->GetEnvelope() : nullptr;
    // With no envelope on Pitch there is no glide to adjust, and the stored tracking value is
    // sufficient.
    if (holder == nullptr)
        return;

    if (Element* const route = holder->FindChild("Portamento"))
        route->SetFloatParameter(SignalConnection::ParameterIds::Get().ratio, value);
}

void Oscillator::SetDisplayName(const String& name)
{
    // Guards against being handed a reference to the stored name itself.
    if (&name != &displayName)
        displayName = name;
}

void Oscillator::SetPitch(OscillatorState& state, float semitones) noexcept
{
    state.pitchValue = semitones;
    // Set even if the value is the same, so writing the pitch always asks for an update.
    state.pitchDirty = true;
}

//==================================================================================================
// Rendering

void Oscillator::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept
{
    // Generators always run in sub-blocks of at most 32 frames, even when nothing is modulated:
    // their renderers write at most 32 frames per call.
    const bool varying = ! state.HasConstantParameters();
    // The flag is overwritten here, which is why it had to be read into varying first.
    state.SetConstantParameters(true);
    state.subBlockPosition = 0;

    // Taken only if nothing varies, since a single call could not pick up new control values at
    // each sub-block.
    if (! varying && RendersWholeBlocks())
    {
        RenderWholeBlock(context, numFrames, state,
                         [this](RenderContext& c, OscillatorState& v, std::uint32_t n, float* const* channels) noexcept
                         { return RenderVoice(c, v, n, channels); });
        return;
    }

    for (std::uint32_t subBlock = 0; subBlock * subBlockFrames < numFrames; ++subBlock)
    {
        // Control values are brought up to date before the sub-block that uses them is rendered.
        if (varying)
            UpdateControlSignals(context, state, subBlock, numFrames);
        // The last sub-block takes the remainder: with 32-frame sub-blocks, 100 frames run as 32,
        // 32, 32 and 4.
        ProcessBlock(context, state, std::min(subBlockFrames, numFrames - subBlock * subBlockFrames));
        state.subBlockPosition += subBlockFrames;
    }
}

void Oscillator::ProcessBlock(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept
{
    // Caps the length again, so a direct caller cannot make a renderer write more than one
    // sub-block.
    RenderFrames(context, state, std::min(numFrames, subBlockFrames));
}

void Oscillator::RenderFrames(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept
{
    RenderFramesWith(context, state, numFrames,
                     [this](RenderContext& c, OscillatorState& v, std::uint32_t n, float* const* channels) noexcept
                     { return RenderVoice(c, v, n, channels); });
}

const float* Oscillator::GetPerFrameGains(RenderContext& context, const OscillatorState& state,
                                          std::uint32_t numFrames) const noexcept
{
    // A gain that varies within the block comes frame by frame from the holder's buffer, which
    // covers the whole block; a constant one has been written into the state.
    // Holders at rest hold one value: no need to look at the gain's.
    if (HoldersRestFor(state, context.GetVoiceContext()))
        return nullptr;
    // The count is read before the record: an edit counted meanwhile is worked in next time.
    const std::uint32_t count = GetStructureCount();
    // Finding the envelope is repeated only when the structure count has moved, which spares the
    // lookup in most calls.
    if (gainHolderCount != count)
    {
        gainHolder = gainParameter != nullptr ? gainParameter->GetEnvelope() : nullptr;
        gainHolderCount = count;
    }
    ElementParamEnvelope* const holder = gainHolder;
    const ElementState* const holderBase = holder != nullptr ? holder->GetStateFor(context) : nullptr;
    const auto* const holderState = static_cast<const ElementParamEnvelopeState*>(holderBase);

    // The buffer must reach the end of this stretch: at position 64 with 32 frames it needs at
    // least 96. Otherwise the result is null and ApplyGain falls back to the state's single gain.
    const bool perFrame = holderState != nullptr && ! holderState->constant && holderState->valueBuffer != nullptr &&
                          holderState->blockFrames >= state.subBlockPosition + numFrames;
    return perFrame ? holderState->valueBuffer + state.subBlockPosition : nullptr;
}

void Oscillator::ApplyGain(const OscillatorState& state, const float* gains, std::uint32_t numFrames,
                           float* const* channels, std::uint32_t numChannels) noexcept
{
    // The per-frame values replace the state's gain. Applying both would count the gain twice.
    if (gains != nullptr)
    {
        for (std::uint32_t c = 0; c < numChannels; ++c)
            VecMul(numFrames, gains, channels[c]);
        return;
    }

    const float gain = state.gainValue;
    // Unity leaves the samples as they are, so the exact comparison saves the multiplication.
    if (gain == 1.0f)
        return;

    for (std::uint32_t c = 0; c < numChannels; ++c)
        VecScale(numFrames, channels[c], gain);
}

} // namespace qel
