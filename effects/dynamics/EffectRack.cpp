/*
 * Runs several effect chains in parallel on copies of one input and replaces that input with the
 * sum of their returns. SetBus creates the two buses the chains work on, PrepareChain sizes them
 * to the block, and ProcessAudio fills and sums them from the block arena. The list of chains
 * holds plain pointers, while ownership lies with the element tree, so a chain leaves the list and
 * lets go of the buses before it leaves the tree. Saving writes the chains into a section of the
 * rack's own element, and loading replaces the current chains with that section's.
 */
#include "effects/dynamics/EffectRack.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/synth/AuxEffect.h"
#include "foundation/RecursiveSpinLock.h"
#include "plugin/bus/Bus.h"
#include "vfs/StoredReference.h"

#include <tinyxml2.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace
{
// The constructor takes a type name as well as an instance name, so the rack has its own creation
// function; the instance name starts empty.
std::shared_ptr<qel::Element> CreateRack(const qel::String& typeName)
{
    return std::make_shared<qel::EffectRack>(typeName, qel::String());
}
} // namespace

QEL_REGISTER_ELEMENT(EffectRack, &CreateRack)

namespace qel
{
namespace
{
constexpr const char* chainsSection = "Chains";
constexpr const char* backgroundImagePath = "BackgroundImagePath";
constexpr std::uint32_t endlessTail = 0xFFFFFFFFu;

void DetachChain(AuxEffect& chain)
{
    // The chain buses belong to the rack: a chain kept elsewhere must not point at them.
    chain.InitOutputBus(0, nullptr);
    chain.InitOutputBus(1, nullptr);
}
} // namespace

// A subclass passes its own type name, as FeedbackMachine does; an empty one falls back to
// "EffectRack". The first chain is added without a name, so AddAux gives it one.
EffectRack::EffectRack(const String& typeName, const String& instanceName)
    : BasicProcessingElement(typeName.IsEmpty() ? String("EffectRack") : typeName, instanceName)
{
    SetStates(std::make_unique<ProcessingElementState>(*this), std::make_unique<ProcessingElementState>(*this));
    auto chain = std::make_shared<AuxEffect>(String());
    chain->SetDisplayName("Chain1");
    AddAux(std::move(chain));
    SetDisplayType("Effect Rack");
    AddParameters(GetTypeName(), {});
}

EffectRack::~EffectRack()
{
    // A chain may outlive the rack if someone else shares ownership of it, so each is detached
    // while the buses still exist; the buses are released only after the loop.
    while (! auxes.empty())
    {
        AuxEffect* const chain = auxes.front();
        auxes.erase(auxes.begin());
        DetachChain(*chain);
        RemoveChild(*chain);
    }
    chainOutputBus.reset();
    chainInputBus.reset();
}

//==================================================================================================
// Chains

void EffectRack::AddAux(std::shared_ptr<AuxEffect> chain)
{
    if (chain == nullptr)
        return;

    const ScopedSpinLock tree(GetLock());
    // The plain pointer is kept because the shared pointer is moved into the tree at the end,
    // after which only this one can be used.
    AuxEffect* const added = chain.get();
    if (added->GetName().IsEmpty())
        added->SetName(MakeUniqueChildName("Chain", 1));
    added->SetRackChain(true);
    added->SetSkipWhenEmpty(false);
    auxes.push_back(added);

    if (IsPrepared())
        added->Prepare(GetBlockSize(), GetSampleRate());
    // SetBus creates and drops both buses together, so testing one covers both. Without buses the
    // chain stays unconnected until SetBus hands them to every chain in the list.
    if (chainInputBus != nullptr)
    {
        added->InitOutputBus(0, chainInputBus.get());
        added->InitOutputBus(1, chainOutputBus.get());
    }
    InsertChildSorted(std::move(chain));
}

void EffectRack::RemoveAux(AuxEffect& chain)
{
    const ScopedSpinLock tree(GetLock());
    const auto it = std::find(auxes.begin(), auxes.end(), &chain);
    if (it == auxes.end())
        return;
    // The tree may hold the last owning reference, so RemoveChild comes last: the chain must
    // already be out of the list and detached, as it may be gone afterwards.
    auxes.erase(it);
    DetachChain(chain);
    RemoveChild(chain);
}

void EffectRack::ClearAuxes()
{
    const ScopedSpinLock tree(GetLock());
    while (! auxes.empty())
    {
        AuxEffect* const chain = auxes.front();
        auxes.erase(auxes.begin());
        DetachChain(*chain);
        RemoveChild(*chain);
    }
}

//==================================================================================================
// Preparation, buses, voices

void EffectRack::PrepareChain()
{
    // The processing element's preparation: the rack's tail follows its chains, asked anew at
    // every silent stretch.
    ProcessingElement::DoInit();
    for (AuxEffect* chain : auxes)
    {
        // Both flags are set again, so a chain whose flags were changed since AddAux is back in
        // rack mode before it is prepared.
        chain->SetRackChain(true);
        chain->SetSkipWhenEmpty(false);
        chain->Prepare(GetBlockSize(), GetSampleRate());
    }
    // The buses are missing until an output bus has been set. Either order works: SetBus creates
    // them at the current block size, and a later preparation resizes them here.
    if (chainInputBus != nullptr)
        chainInputBus->SetNumFrames(GetBlockSize());
    if (chainOutputBus != nullptr)
        chainOutputBus->SetNumFrames(GetBlockSize());
}

void EffectRack::ResetState()
{
    BasicProcessingElement::Reset();
}

void EffectRack::SetBus(std::uint32_t index, Bus* bus)
{
    BasicProcessingElement::InitOutputBus(index, bus);
    if (index != 0)
        return;

    // The new buses are built in locals and the members replaced only after the loop, so no chain
    // in the list is left pointing at a bus that has just been destroyed. A null bus disconnects
    // the chains in the same way.
    std::unique_ptr<Bus> input = bus != nullptr ? std::make_unique<Bus>(bus->GetLayout(), GetBlockSize()) : nullptr;
    std::unique_ptr<Bus> output = bus != nullptr ? std::make_unique<Bus>(bus->GetLayout(), GetBlockSize()) : nullptr;
    for (AuxEffect* chain : auxes)
    {
        chain->InitOutputBus(0, input.get());
        chain->InitOutputBus(1, output.get());
    }
    chainInputBus = std::move(input);
    chainOutputBus = std::move(output);
}

void EffectRack::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    // The rack's own part of the event runs first, then the chains in list order; retrigger and
    // release keep the same order.
    BasicProcessingElement::StartVoice(context, noteEvent);
    for (AuxEffect* chain : auxes)
        if (chain != nullptr)
            chain->StartVoice(context, noteEvent);
}

void EffectRack::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    BasicProcessingElement::RetriggerVoice(context, noteEvent);
    for (AuxEffect* chain : auxes)
        if (chain != nullptr)
            chain->RetriggerVoice(context, noteEvent);
}

void EffectRack::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    BasicProcessingElement::ReleaseVoice(context, noteEvent);
    for (AuxEffect* chain : auxes)
        if (chain != nullptr)
            chain->ReleaseVoice(context, noteEvent);
}

std::uint32_t EffectRack::GetTailSamples() const noexcept
{
    std::uint32_t longest = 0;
    for (const AuxEffect* chain : auxes)
    {
        if (chain == nullptr)
            continue;
        for (const ProcessingElement* insert : chain->GetInserts())
        {
            if (insert == nullptr)
                continue;
            const std::uint32_t tail = insert->GetTailSamples();
            // A value above 2147483647 counts as endless and ends the search at once. Otherwise
            // the maximum is kept, since the chains run side by side: tails of 48000 and 96000
            // give 96000, not their sum.
            if (tail > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                return endlessTail;
            longest = std::max(longest, tail);
        }
    }
    return longest;
}

//==================================================================================================
// Block

void EffectRack::ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                              float* const*, std::uint8_t*) noexcept
{
    Bus* const own = GetOutputBus();
    if (own == nullptr || chainInputBus == nullptr || chainOutputBus == nullptr || numFrames == 0)
        return;

    BlockArena& arena = context.GetBlockArena();
    if (! chainInputBus->Allocate(arena, numFrames) || ! chainOutputBus->Allocate(arena, numFrames))
        return; // no room this block: the input passes dry

    // The element model may hand the block over in sub-blocks: this call's frames start there.
    const std::uint32_t offset = state.subBlockPosition;
    for (AuxEffect* chain : auxes)
    {
        if (chain == nullptr)
            continue;
        // The input bus is refilled for every chain, so none hears what an earlier one left there.
        // With a sub-block position of 128 and 64 frames, frames 128 to 191 of the rack's bus are
        // copied to 0 to 63, and the sum goes back to 128 to 191 after the loop. The rack's bus
        // must stay untouched until then, as every chain reads from it.
        own->CopyInto(*chainInputBus, numFrames, 0, offset);
        chain->Render(context, numFrames);
    }

    // Still silent when no chain returned anything: the rack's bus keeps the dry input.
    chainOutputBus->CopyInto(*own, numFrames, offset, 0);
}

//==================================================================================================
// XML

void EffectRack::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    if (HasProperty(backgroundImagePath))
    {
        // The stored form is the property's value only while the element is written.
        const ElementProperty previous = GetProperty(backgroundImagePath);
        const Path image(previous.value.IsValid() ? previous.value.Get() : String());
        SetProperty(backgroundImagePath, ElementProperty(ToStoredReference(image, context).GetString(), previous.persistent));
        BasicProcessingElement::SaveToXml(parent, context);
        // Puts the usable path back, keeping its persistent flag, so saving leaves the live
        // element as it was.
        SetProperty(backgroundImagePath, previous);
    }
    else
    {
        BasicProcessingElement::SaveToXml(parent, context);
    }

    // The base call has just appended the rack's element as the last child of parent, which is how
    // it is found here. Without chains no section is written.
    tinyxml2::XMLElement* const own = parent.LastChildElement();
    if (own == nullptr || auxes.empty())
        return;
    tinyxml2::XMLElement* const section = own->GetDocument()->NewElement(chainsSection);
    own->InsertEndChild(section);
    for (AuxEffect* chain : auxes)
        if (chain->IsSaved())
            chain->SaveToXml(*section, context);
}

bool EffectRack::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Works on a copy, so turning connections on affects the rack and its chains but not the
    // caller's context.
    ElementLoadContext local = context;
    local.loadConnections = true;

    const bool loaded = BasicProcessingElement::LoadFromXml(xml, local, version);
    if (loaded && HasProperty(backgroundImagePath))
    {
        const ElementProperty stored = GetProperty(backgroundImagePath);
        const Path image(stored.value.IsValid() ? stored.value.Get() : String());
        SetProperty(backgroundImagePath,
                    ElementProperty(FromStoredReference(image, Path(local.baseFolder)).GetString(), stored.persistent));
    }

    // Drops the chain made by the constructor as well as any earlier ones, before looking for the
    // section. A rack saved without chains therefore also loads without any.
    ClearAuxes();
    const tinyxml2::XMLElement* const section = xml.FirstChildElement(chainsSection);
    if (section == nullptr)
        return loaded;

    bool chainsLoaded = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        auto chain = std::dynamic_pointer_cast<AuxEffect>(ElementFactory::Instance().Create(String(child->Name())));
        if (chain == nullptr)
            continue; // unknown or not a chain: skipped
        // A chain that fails to load is left out and makes the result false, but the remaining
        // ones are still tried. An element skipped above for its type does not affect the result.
        if (! chain->LoadFromXml(*child, local, version))
        {
            chainsLoaded = false;
            continue;
        }
        AddAux(std::move(chain));
    }
    return loaded && chainsLoaded;
}

} // namespace qel
