/*
 * Runs an insert chain over an aux bus in place each block and mixes the result into a second bus
 * with gain and pan. The constructor ties the registered parameter ids to accessors and keeps the
 * gain and pan infos, which DoProcess later uses to read their block values. InitOutputBus
 * supplies the buses: output 0 is handed to the inserts, output 1 also determines the layout of a
 * private bus for metering. Chain edits and rendering meet at the insert lock, which the audio
 * thread only tries. Loading has two paths, one of them for documents in the legacy layout, where
 * the inserts are plain child elements.
 */
#include "engine/synth/AuxEffect.h"

#include <tinyxml2.h>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BlockParameterValue.h"
#include "engine/synth/MixerParameters.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/MonitoringHelper.h"

QEL_REGISTER_ELEMENT(AuxEffect, &qel::ElementTypeRegistration::CreateNamed<qel::AuxEffect>)

namespace qel
{

namespace
{
AuxEffect::ParameterIds RegisterAuxParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    AuxEffect::ParameterIds ids;
    constexpr float maxGain = BasicSynthElement::maxGain;

    // 0 dB sits at 0.8 of the control's travel.
    const auto curve = std::make_shared<CurveMapper>(0.0f, maxGain, 0.8f, 1.0f);
    ids.gain = registry.RegisterFloat(MakeMixerGainDescription("Return Gain", 1.0f, curve, curve));
    ids.pan = registry.RegisterFloat(MakeMixerPanDescription());

    // The default repeats the initial value of the preInsert member, so the two have to change
    // together.
    ids.preInsert = registry.RegisterBool(
        ParameterDescription<bool>("PreInsert", true, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.displayName = registry.RegisterString(
        ParameterDescription<String>("DisplayName", "?????", ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const AuxEffect::ParameterIds& auxEffectRegisteredAtStart = AuxEffect::RegisterParameters();
} // namespace

const AuxEffect::ParameterIds& AuxEffect::RegisterParameters()
{
    // The local static makes the first caller register and hands everyone else the same ids. That
    // also covers an aux constructed during static initialisation, before this file's own
    // constants are set up.
    static const ParameterIds ids = RegisterAuxParameters();
    return ids;
}

AuxEffect::AuxEffect(const String& instanceName) : ProcessingElement("AuxEffect", instanceName), displayName(instanceName)
{
    SetMetersItself(true);
    // Both states must be AuxEffectState: DoProcess casts the state it is given with an unchecked
    // static_cast.
    SetStates(std::make_unique<AuxEffectState>(*this), std::make_unique<AuxEffectState>(*this));

    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    auto gain = MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &AuxEffect::SetGain, &AuxEffect::GetGain);
    // The raw pointer has to be taken before the move in the next line, which empties the local
    // owner. The info object itself stays at its address, so the pointer remains usable for
    // rendering.
    gainInfo = gain.get();
    floats.push_back(std::move(gain));
    auto pan = MakeParameterInfo(*registry.FindFloat(ids.pan), *this, &AuxEffect::SetPan, &AuxEffect::GetPan);
    panInfo = pan.get();
    floats.push_back(std::move(pan));

    // Gain and Pan above are bound to accessors that take a state, so their values live in the
    // render state. PreInsert and DisplayName are bound to plain accessors and live in the element
    // itself.
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.preInsert), *this, &AuxEffect::SetPreInsert,
                                      &AuxEffect::GetPreInsert));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayName), *this, &AuxEffect::SetDisplayName,
                                        &AuxEffect::GetDisplayName));

    AddParameters("AuxEffect", std::move(floats), std::move(bools), {}, std::move(strings));
}

AuxEffect::~AuxEffect()
{
    // The inserts are child elements and go with the other children, unannounced.
    ForgetInserts();
    meterHold.ReleaseAll();
}

//==================================================================================================
// Insert chain

void AuxEffect::SetInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    // The working bus is looked up at each edit and may be null while no bus is connected.
    // InitOutputBus passes a later bus on to the inserts already in the chain.
    DoSetInsert(*this, GetOutput(0), std::move(effect), index);
}

void AuxEffect::InsertInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    DoInsertInsert(*this, GetOutput(0), std::move(effect), index);
}

void AuxEffect::AddInsert(std::shared_ptr<ProcessingElement> effect)
{
    DoAddInsert(*this, GetOutput(0), std::move(effect));
}

void AuxEffect::RemoveInsert(ProcessingElement& effect)
{
    DoRemoveInsert(*this, effect);
}

void AuxEffect::RemoveInsertAt(std::uint32_t index)
{
    DoRemoveInsertAt(*this, index);
}

void AuxEffect::ClearInserts()
{
    DoClearInserts(*this);
}

//==================================================================================================
// Element slots

std::uint32_t AuxEffect::MapParameterId(std::uint32_t parameterId) const
{
    const ElementParameterIds& element = ElementParameterIds::Get();
    const ParameterIds& ids = RegisterParameters();
    const std::uint32_t base = element.GenericBase();
    // Only the four ids from base to base + 3 are translated, which also keeps the table index
    // below within 0 to 3. For example, base + 1 gives the gain id on a normal aux, but the bypass
    // id on a rack chain.
    if (parameterId < base || parameterId > base + 3)
        return parameterId;

    const std::uint32_t normal[4] = { element.bypass, ids.gain, ids.pan, ids.preInsert };
    const std::uint32_t rack[4] = { ids.displayName, element.bypass, ids.gain, ids.pan };
    return (isRackChain ? rack : normal)[parameterId - base];
}

void AuxEffect::InitOutputBus(std::uint32_t index, Bus* bus)
{
    ProcessingElement::InitOutputBus(index, bus);

    if (index == 0)
    {
        SetInsertOutputs(bus);
    }
    else if (index == 1)
    {
        // Without output 1 there is no meter bus, and FeedMeter checks for that before it captures
        // anything.
        if (bus == nullptr)
        {
            returnMeterBus.reset();
            return;
        }

        returnMeterBus = std::make_unique<Bus>(bus->GetLayout(), GetBlockSize(), nullptr);
        returnMeterBus->SetClearOnFirstWrite(true);
    }
}

void AuxEffect::DoInit()
{
    ProcessingElement::DoInit();
    PrepareInserts(GetBlockSize(), GetSampleRate());
}

void AuxEffect::Reset()
{
    ProcessingElement::Reset();
    ResetInserts();
}

bool AuxEffect::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    [[maybe_unused]] const bool base = ProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;

    // Old documents name their auxes Aux0, Aux1, ... and show them from 1.
    const String& name = GetName();
    bool isNumber = false;
    // The first three characters are skipped and the rest is parsed: "Aux0" gives 0 and is shown
    // as "Aux 1". A name of three characters or fewer, or one whose rest is not a number, is shown
    // unchanged.
    const int number = name.GetLength() > 3 ? name.Mid(3).ToInt(&isNumber) : 0;
    SetDisplayName(isNumber ? String("Aux %1").Arg(number + 1) : name);

    if (const char* const volume = xml.Attribute("Volume"))
    {
        // A missing or unparsable Volume leaves the gain as it was.
        bool ok = false;
        const float gain = String(volume).ToFloat(&ok);
        if (ok)
            SetFloatParameter(RegisterParameters().gain, gain);
    }
    return true;
}

void AuxEffect::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    ProcessingElement::SaveToXml(parent, context);
    // This relies on the base call having just appended the aux's own element as the last child of
    // parent; the inserts are written inside it.
    if (tinyxml2::XMLElement* const xml = parent.LastChildElement())
        SaveInserts(*xml, context);
}

bool AuxEffect::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = ProcessingElement::LoadFromXml(xml, context, version);

    // LoadInserts stands first in the condition so that the inserts are loaded even when the base
    // load failed.
    if (version != ElementLoadContext::legacyLayout)
        return LoadInserts(xml, context, version) && loaded;

    // The loop below only appends, so inserts from before the load have to go first.
    ClearInserts();
    bool result = loaded;
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        // The child's tag name is the type to create. Children that do not yield a processing
        // element are passed over without making the load fail.
        auto effect = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(String(child->Name())));
        // Sources and event processors among the children came with the processing element's load.
        if (effect == nullptr || dynamic_cast<ControlSignalSource*>(effect.get()) != nullptr)
            continue;

        // An effect joins the chain only after it has loaded. One that fails is dropped and turns
        // the result false, but its later siblings are still loaded, in document order.
        if (! effect->LoadFromXml(*child, context, ElementLoadContext::legacyLayout))
        {
            result = false;
            continue;
        }
        AddInsert(std::move(effect));
    }
    return result;
}

//==================================================================================================
// Rendering

void AuxEffect::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept
{
    state.subBlockPosition = 0;

    // An owner without a main bus gives the aux no buses: nothing to return, no meter.
    Bus* const auxBus = GetOutput(0);
    Bus* const returnBus = GetOutput(1);
    if (auxBus == nullptr || returnBus == nullptr)
        return;

    // The lock is held until DoProcess returns, so the chain cannot change between rendering,
    // mixing and metering.
    const ScopedTrySpinLock hold(GetInsertLock());
    if (! hold.IsLocked())
        return; // the chain is being edited: no return this block

    // Returning here also skips the meter for this block. With skipWhenEmpty off, an empty chain
    // still reaches FeedMeter.
    if (GetNumInserts() == 0 && skipWhenEmpty)
        return;

    bool active = false;
    [[maybe_unused]] const bool rendered = RenderInsertChain(context, numFrames, &active);

    const auto& auxState = static_cast<const AuxEffectState&>(state);
    BusMixer mixer;
    // Gain and pan go into one mixer that serves both the return bus and the meter copy, so the
    // meter shows the level that is actually returned.
    BlockParameterValue::Read(context, gainInfo, auxState.gain, 0).ApplyAsGain(mixer);
    BlockParameterValue::Read(context, panInfo, auxState.pan, 0).ApplyAsPan(mixer);

    // The aux bus holds the raw sends: it goes back only through an active insert.
    if (active)
        mixer.Process(*auxBus, *returnBus, numFrames, context.GetBlockArena());

    FeedMeter(context, numFrames, active, mixer);
}

void AuxEffect::FeedMeter(RenderContext& context, std::uint32_t numFrames, bool active, const BusMixer& mixer) noexcept
{
    MonitoringHelper* const meter = meterHold.Get([this] { return LockOutputMeter(); });
    if (meter == nullptr)
        return;

    Bus* const auxBus = GetOutput(0);
    if (returnMeterBus != nullptr && auxBus != nullptr && meter->IsBusEnabled(0))
    {
        BlockArena& arena = context.GetBlockArena();
        const std::uint32_t numChannels = returnMeterBus->GetNumChannels();
        // The channel table and the sample buffers come from the block arena, and the first failed
        // allocation ends the loop. With 2 channels and 512 frames this asks for two pointers,
        // then twice for 512 floats. If anything is missing, the meter is fed silence instead.
        auto* const table = static_cast<float**>(arena.Allocate(std::size_t { numChannels } * sizeof(float*)));
        bool complete = table != nullptr;
        for (std::uint32_t c = 0; complete && c < numChannels; ++c)
        {
            table[c] = static_cast<float*>(arena.Allocate(std::size_t { numFrames } * sizeof(float)));
            complete = table[c] != nullptr;
        }

        if (complete)
        {
            // The buffers are set anew on each call because they belong to this block's arena.
            // With no active insert nothing is mixed into them.
            returnMeterBus->SetBuffers(table);
            returnMeterBus->Allocate(numFrames);
            if (active)
                mixer.Process(*auxBus, *returnMeterBus, numFrames, arena);
        }

        // The meter's ring follows the aux bus's layout; a narrower return bus cannot fill it.
        if (complete && ! returnMeterBus->IsSilent() && meter->GetNumChannels(0) <= numChannels)
            meter->Capture(0, numFrames, returnMeterBus->GetBuffers(), false);
        else
            meter->Capture(0, numFrames, nullptr, true);
    }

    // Placed after the branch so that a meter obtained above is also given back when its bus is
    // disabled or no buffers could be had.
    meterHold.Done();
}

} // namespace qel
