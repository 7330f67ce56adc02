/*
 * Keeps an ordered list of plain pointers to effects in step with the child list of the owner,
 * which holds the effects themselves. The Do... operations change the list first and then pass the
 * effect to EnterChain or LeaveChain, which do the wiring, the signal and the tree change.
 * LoadInserts works through the virtual ClearInserts and AddInsert, so the owner's own versions
 * run. RenderInsertChain walks the same list, but only when it gets the insert lock at once.
 */
#include "engine/synth/HasInsertEffectsInterface.h"

#include <algorithm>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
std::uint32_t RegisterBypassInsertFX()
{
    ParameterDescription<bool> bypass("BypassInsertFX", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    return ParameterRegistry::GetInstance().RegisterBool(bypass);
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const std::uint32_t hasInsertEffectsInterfaceRegisteredAtStart = HasInsertEffectsInterface::GetBypassInsertFXParameterId();

constexpr const char* insertsSection = "Inserts";
constexpr const char* emptyInsert = "EmptyInsert";
} // namespace

HasInsertEffectsInterface::HasInsertEffectsInterface() = default;

HasInsertEffectsInterface::~HasInsertEffectsInterface() = default;

std::uint32_t HasInsertEffectsInterface::GetBypassInsertFXParameterId()
{
    // The function-local static registers on the first call, whichever static initialiser or
    // caller that comes from, so the id is valid regardless of initialisation order.
    static const std::uint32_t id = RegisterBypassInsertFX();
    return id;
}

void HasInsertEffectsInterface::RegisterParameters()
{
    [[maybe_unused]] const std::uint32_t id = GetBypassInsertFXParameterId();
}

ProcessingElement* HasInsertEffectsInterface::GetInsert(std::uint32_t index) const noexcept
{
    return index < inserts.size() ? inserts[index] : nullptr;
}

//==================================================================================================
// Entering and leaving

void HasInsertEffectsInterface::EnterChain(ProcessingElement& owner, Bus* workingBus,
                                           std::shared_ptr<ProcessingElement> effect)
{
    if (effect == nullptr)
        return;

    // The plain pointer is kept because effect is moved into the child list before the signal goes
    // out.
    ProcessingElement* const added = effect.get();
    if (added->GetName().IsEmpty())
        added->SetName(owner.MakeUniqueChildName("InsertFX", 0));

    // With an unprepared owner the effect joins without preparation or bus; PrepareInserts and
    // SetInsertOutputs supply both to entries already in the list.
    if (owner.IsPrepared())
    {
        added->Prepare(owner.GetBlockSize(), owner.GetSampleRate());
        added->InitOutputBus(0, workingBus);
    }

    owner.InsertChildSorted(std::move(effect));
    InsertAdded.Emit(this, added);
}

void HasInsertEffectsInterface::LeaveChain(ProcessingElement& owner, ProcessingElement* effect)
{
    if (effect == nullptr)
        return;

    // The signal comes first because RemoveChild may drop the last reference; after that call the
    // pointer must not be used.
    InsertRemoved.Emit(this, effect);
    effect->InitOutputBus(0, nullptr); // the working bus is the owner's
    owner.RemoveChild(*effect);
}

//==================================================================================================
// The six operations

void HasInsertEffectsInterface::DoSetInsert(ProcessingElement& owner, Bus* workingBus,
                                            std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    // Index 4 on a list of two grows it to five entries, with 2 and 3 left empty.
    if (index >= inserts.size())
        inserts.resize(static_cast<std::size_t>(index) + 1, nullptr);

    ProcessingElement* const previous = inserts[index];
    // The slot is emptied before the old effect leaves, so a listener reading the chain during
    // InsertRemoved no longer finds it there.
    inserts[index] = nullptr;
    LeaveChain(owner, previous);

    // The pointer is read before the move empties effect. A null effect simply leaves the slot
    // empty, since EnterChain then does nothing.
    inserts[index] = effect.get();
    EnterChain(owner, workingBus, std::move(effect));
}

void HasInsertEffectsInterface::DoInsertInsert(ProcessingElement& owner, Bus* workingBus,
                                               std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    // An index past the end appends: 9 on a list of three becomes 3.
    const std::size_t at = std::min<std::size_t>(index, inserts.size());
    inserts.insert(inserts.begin() + static_cast<std::ptrdiff_t>(at), effect.get());
    EnterChain(owner, workingBus, std::move(effect));
}

void HasInsertEffectsInterface::DoAddInsert(ProcessingElement& owner, Bus* workingBus,
                                            std::shared_ptr<ProcessingElement> effect)
{
    inserts.push_back(effect.get());
    EnterChain(owner, workingBus, std::move(effect));
}

void HasInsertEffectsInterface::DoRemoveInsert(ProcessingElement& owner, ProcessingElement& effect)
{
    const auto it = std::find(inserts.begin(), inserts.end(), &effect);
    if (it == inserts.end())
        return;

    // Erased before LeaveChain, so the list never points to an effect that RemoveChild has
    // destroyed.
    inserts.erase(it);
    LeaveChain(owner, &effect);
}

void HasInsertEffectsInterface::DoRemoveInsertAt(ProcessingElement& owner, std::uint32_t index)
{
    if (index >= inserts.size())
        return;

    // This may be nullptr for an empty entry; then the list just gets shorter and no signal is
    // sent.
    ProcessingElement* const effect = inserts[index];
    inserts.erase(inserts.begin() + static_cast<std::ptrdiff_t>(index));
    LeaveChain(owner, effect);
}

void HasInsertEffectsInterface::DoClearInserts(ProcessingElement& owner)
{
    // Entries go one at a time, so a listener sees the chain without the leaving effect but with
    // those still to go.
    while (! inserts.empty())
    {
        ProcessingElement* const effect = inserts.front();
        inserts.erase(inserts.begin());
        LeaveChain(owner, effect);
    }
}

void HasInsertEffectsInterface::CompactInserts() noexcept
{
    // The chain A, empty, B becomes A, B, so the index of B drops from 2 to 1.
    inserts.erase(std::remove(inserts.begin(), inserts.end(), nullptr), inserts.end());
}

void HasInsertEffectsInterface::PrepareInserts(std::uint16_t blockSize, float sampleRate)
{
    for (ProcessingElement* effect : inserts)
        if (effect != nullptr)
            effect->Prepare(blockSize, sampleRate);
}

void HasInsertEffectsInterface::SetInsertOutputs(Bus* bus)
{
    for (ProcessingElement* effect : inserts)
        if (effect != nullptr)
            effect->InitOutputBus(0, bus);
}

void HasInsertEffectsInterface::ResetInserts()
{
    for (ProcessingElement* effect : inserts)
        if (effect != nullptr)
            effect->Reset();
}

//==================================================================================================
// XML

void HasInsertEffectsInterface::SaveInserts(tinyxml2::XMLElement& xml, ElementSaveContext& context, bool flat)
{
    if (inserts.empty())
        return;

    tinyxml2::XMLElement* section = &xml;
    if (! flat)
    {
        // tinyxml2 needs a node to be made by the document it is inserted into, hence the detour
        // through GetDocument.
        section = xml.GetDocument()->NewElement(insertsSection);
        xml.InsertEndChild(section);
    }

    // Empty entries leave no trace in the XML, so A, empty, B loads back as two adjacent entries.
    for (ProcessingElement* effect : inserts)
        if (effect != nullptr && effect->IsSaved())
            effect->SaveToXml(*section, context);
}

bool HasInsertEffectsInterface::LoadInserts(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // Clearing comes before the section is looked up, so XML without inserts leaves an empty
    // chain.
    ClearInserts();

    const tinyxml2::XMLElement* const section = xml.FirstChildElement(insertsSection);
    if (section == nullptr)
        return true;

    bool result = true;
    for (const tinyxml2::XMLElement* child = section->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        const String typeName(child->Name());
        if (typeName == emptyInsert)
            continue;

        std::shared_ptr<Element> created = ElementFactory::Instance().Create(typeName);
        // The cast gives null both for an unknown type and for an element that cannot process
        // audio; either is skipped without failing the load.
        auto effect = std::dynamic_pointer_cast<ProcessingElement>(created);
        if (effect == nullptr)
            continue;

        // Loading happens before the effect joins, so one that fails is never prepared or
        // announced; the remaining children still load.
        if (! effect->LoadFromXml(*child, context, version))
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

bool HasInsertEffectsInterface::RenderInsertChain(RenderContext& context, std::uint32_t numFrames,
                                                  bool* anyActive, bool* anySplit) noexcept
{
    // TryLock does not wait, so rendering cannot stall behind an edit. On false the two output
    // flags stay unwritten, and the caller must not read them as results.
    if (! insertLock.TryLock())
        return false;

    bool active = false;
    // A chain with no effects therefore reports every entry as splittable and none as active.
    bool everySplit = true;
    for (ProcessingElement* effect : inserts)
    {
        if (effect == nullptr)
            continue;

        everySplit = everySplit && effect->RendersAnyCallSplit();

        if (anyActive != nullptr)
            if (const auto* state = static_cast<const ProcessingElementState*>(effect->GetStateFor(context)))
                active = active || ! state->IsBypassed();

        // Bypassed effects are rendered too; the bypass state only feeds the active flag here.
        effect->Render(context, numFrames);
    }

    insertLock.Unlock();

    if (anyActive != nullptr)
        *anyActive = active;
    if (anySplit != nullptr)
        *anySplit = everySplit;
    return true;
}

} // namespace qel
