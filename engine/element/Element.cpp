/*
 * Implements the tree node that the engine's objects are built on: sorted ownership of children,
 * render states, modified marks, aliases, properties, signals and errors. Edits follow one
 * pattern: change the data first, then count or mark the change, and emit to listeners if a signal
 * block exists. Marks, errors and memory notifications travel up through the plain parent pointer,
 * while ownership and memory totals run down through the child list. Prepare must run before
 * voices are created, because a new voice state takes its block size and rate from the values
 * stored there.
 */
#include "engine/element/Element.h"

#include <algorithm>
#include <cassert>

#include "engine/element/ElementExtras.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ElementState.h"
#include "engine/element/Error.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "vfs/Path.h"

namespace qel
{

namespace
{
// Plain serial numbers; an atomic only so that elements built on two threads at once are not a
// data race. Duplicates after a wrap are expected: the id is a hash.
std::atomic<std::uint16_t> nextElementId { 0 };

// Binary search, so it relies on the list being in name order. With children A, B, B, C and the
// key B it returns the first B, at index 1.
auto LowerBoundByName(const std::vector<ElementPtr>& children, const String& name)
{
    return std::lower_bound(children.begin(), children.end(), name,
                            [](const ElementPtr& child, const String& key) { return child->GetName() < key; });
}

} // namespace

Element::Element(const String& type, const String& name)
    : typeName(type), instanceName(name), id(nextElementId.fetch_add(1, std::memory_order_relaxed))
{
    // Make sure the element model's own parameter names are registered before any element
    // binds or reports one.
    ElementParameterIds::Get();
}

// The order matters: voice states are dropped while the parent pointer still leads to the
// ancestors, and listeners hear of the destruction while children and states still exist.
Element::~Element()
{
    DropVoiceStatesFromAncestors();

    if (extras != nullptr)
        extras->storedErrors.clear();

    EmitDestroyedOnce();

    // A count of 1 means only this list holds the child, so it dies below and keeps its parent
    // pointer for its own walk up the ancestors. A child held elsewhere outlives this element and
    // must not keep a dangling parent.
    for (const ElementPtr& child : children)
        if (child.use_count() != 1)
            child->SetParent(nullptr);

    while (! children.empty())
        children.pop_back();

    sharedState.reset();
    templateState.reset();
    // The holders listed here are children and may already be gone, so the lists are emptied
    // without touching what they point at.
    activeEnvelopes.clear();
    envelopes.clear();
    extras.reset();
    parameters.clear();
    signals.reset();
}

void Element::DropVoiceStatesFromAncestors()
{
    // The whole chain is asked for a layer before any ancestor is asked as a program, so a distant
    // layer wins over a nearer program. The first true ends both loops.
    for (const auto owner : { VoiceStateOwner::Layer, VoiceStateOwner::Program })
        for (Element* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent)
            if (ancestor->DropVoiceStatesOf(*this, owner))
                return;
}

bool Element::DropVoiceStatesOf(const Element&, VoiceStateOwner)
{
    return false;
}

void Element::EmitDestroyedOnce()
{
    if (TestFlagBits(flagDestroyedSent) || signals == nullptr)
        return;

    // Set before emitting, so a second call, from a listener or from the base destructor after a
    // subclass destructor, sends nothing.
    SetFlagBits(flagDestroyedSent, true);
    signals->destroyed.Emit(this);
}

//==================================================================================================
// Identity and lock

void Element::SetName(const String& newName)
{
    if (parent == nullptr)
    {
        instanceName = newName;
        return;
    }

    // Keep the parent's children in name order: take the entry out and put it back.
    std::vector<ElementPtr>& siblings = parent->children;
    // Compared by address, because siblings may share a name.
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [this](const ElementPtr& child) { return child.get() == this; });
    assert(it != siblings.end());
    // Moving the pointer out keeps the element alive when its emptied slot is erased.
    ElementPtr self = std::move(*it);
    siblings.erase(it);
    // The name changes only while the element is out of the list; otherwise the binary search
    // would run over an unsorted list. Renaming A to C among A, C, D leaves C, D, and the renamed
    // element goes in at index 0.
    instanceName = newName;
    siblings.insert(LowerBoundByName(siblings, GetName()), std::move(self));
}

RecursiveSpinLock& Element::GetLock() const
{
    if (parent != nullptr)
        return parent->GetLock();

    static RecursiveSpinLock dummyCriticalSection;
    return dummyCriticalSection;
}

void Element::SetParent(Element* newParent)
{
    parent = newParent;
}

//==================================================================================================
// Modified state

void Element::SetModified()
{
    for (Element* e = this; e != nullptr; e = e->parent)
    {
        // Continues rather than stops: ClearModifiedFlag clears one element only, so an ancestor
        // can be clear above a marked child.
        if (e->TestFlagBits(flagModified))
            continue;

        e->SetFlagBits(flagModified, true);
        if (e->signals != nullptr)
            e->signals->modified.Emit(e);
    }
}

void Element::ClearModifiedFlag()
{
    if (! TestFlagBits(flagModified))
        return;

    // Cleared before the signal. The same signal reports setting and clearing, so a listener has
    // to read the flag to tell them apart.
    SetFlagBits(flagModified, false);
    if (signals != nullptr)
        signals->modified.Emit(this);
}

//==================================================================================================
// Children

Element& Element::AddChild(std::unique_ptr<Element> child)
{
    Element& added = *child;
    InsertChildSorted(ElementPtr(std::move(child)));
    return added;
}

void Element::InsertChildSorted(ElementPtr child)
{
    assert(child != nullptr && child->parent == nullptr);

    // Taken before the move below, which leaves the shared pointer empty.
    Element* const added = child.get();
    children.insert(LowerBoundByName(children, added->GetName()), std::move(child));

    // The parent must be set before the flush, which does nothing on a parentless element.
    added->SetParent(this);
    added->FlushPendingErrors();

    CountStructureChange();
    if (signals != nullptr)
        signals->childAdded.Emit(this, added);

    SetModified();
}

void Element::RemoveChild(Element& child)
{
    // Equal names may occur: search the run of equal names for this very element.
    auto it = LowerBoundByName(children, child.GetName());
    while (it != children.end() && it->get() != &child && (*it)->GetName() == child.GetName())
        ++it;

    if (it == children.end() || it->get() != &child)
        return;

    // Keeps the child alive until this method returns, so the signal below still passes a valid
    // element.
    const ElementPtr keep = *it;
    // With a count of 2 the child dies on return. Its parent pointer stays set so that its
    // destructor can still reach the ancestors that hold its voice states.
    if (keep.use_count() >= 3) // this reference, the list's and at least one other owner
        child.SetParent(nullptr);

    children.erase(it);

    // A mapper is listed besides being a child; the list must not keep a pointer to an element
    // that may be destroyed below.
    if (extras != nullptr)
        std::erase(extras->mappers, &child);
    CountStructureChange();

    if (signals != nullptr)
        signals->childRemoved.Emit(this, &child);

    SetModified();
}

Element* Element::FindChild(const String& name) const
{
    const auto it = LowerBoundByName(children, name);
    // The lower bound may be a later name or the end, hence both checks. Among equal names this
    // finds the one inserted last.
    return it != children.end() && (*it)->GetName() == name ? it->get() : nullptr;
}

//==================================================================================================
// States, preparation and memory

void Element::SetStates(std::unique_ptr<ElementState> voiceTemplate, std::unique_ptr<ElementState> shared)
{
    templateState = std::move(voiceTemplate);
    sharedState = std::move(shared);
}

ElementState* Element::CloneState(BlockArena& arena) const
{
    assert(templateState != nullptr);
    return templateState != nullptr ? templateState->CloneInto(arena) : nullptr;
}

ElementState* Element::CreateVoiceState(BlockArena& arena)
{
    if (templateState == nullptr)
        return nullptr;

    // Done before cloning, so the new voice starts with values that were set but not yet taken.
    ApplyPendingParameters(*templateState);
    ElementState* state = CloneState(arena);
    if (state != nullptr)
        state->Prepare(blockSize, sampleRate);
    return state;
}

ElementState* Element::FindOrCreateVoiceState(RenderContext& context, VoiceContext& voice)
{
    if (ElementState* existing = voice.FindInBuckets(*this))
        return existing;

    ElementState* created = CreateVoiceState(voice.GetArena());
    // No template or a full arena: the element renders with the shared state, which may itself be
    // null.
    if (created == nullptr)
        return sharedState.get();

    if (! context.AddVoiceElementState(*this, *created))
    {
        // The state lives in arena memory, so only its destructor runs and nothing is deleted.
        std::destroy_at(created);
        return sharedState.get();
    }
    return created;
}

void Element::Prepare(std::uint16_t newBlockSize, float newSampleRate)
{
    // Stored before the calls below, since DoInit reads both members.
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    SetFlagBits(flagPrepared, true);

    for (ElementParamEnvelope* envelope : envelopes)
        envelope->Prepare(newBlockSize, newSampleRate);

    DoInit();
}

void Element::DoInit()
{
    if (sharedState != nullptr)
        sharedState->Prepare(blockSize, sampleRate);
}

void Element::Reset()
{
    if (IsPrepared() && sharedState != nullptr)
        sharedState->Reset();
}

float Element::GetMemoryUsageMB() const
{
    constexpr float bytesToMB = 1.0f / 1048576.0f;
    // An estimate from the record count: 10 records give 10 × 88 + 240 = 1120 bytes, about 0.00107
    // MB.
    return static_cast<float>(parameters.size()) * 88.0f * bytesToMB + 240.0f * bytesToMB;
}

float Element::GetTotalMemoryUsageMB() const
{
    float total = GetMemoryUsageMB();
    for (const ElementPtr& child : children)
        total += child->GetTotalMemoryUsageMB();
    return total;
}

//==================================================================================================
// Extras, aliases and properties

ElementExtras& Element::GetExtras()
{
    if (extras == nullptr)
        extras = std::make_unique<ElementExtras>();
    return *extras;
}

void Element::SetAlias(const String& name, const String& target)
{
    ElementExtras& e = GetExtras();
    const auto found = e.aliases.find(name);
    const bool isNew = found == e.aliases.end();

    if (! isNew && found->second == target)
        return;

    // Stored before any signal, so a listener that resolves the name gets the new target.
    e.aliases[name] = target;

    if (signals == nullptr)
        return;

    if (isNew)
        signals->aliasAdded.Emit(this, name);

    EmitAliasChangedChain(name);
}

// Needs both signals and extras to exist; SetAlias ensures this. With b→a, c→b and a→c, a change
// of a reports a, b, c and then ends, as a is already listed.
void Element::EmitAliasChangedChain(const String& name)
{
    // Breadth-first over the aliases that point at a changed name. Each name is reported once, so
    // a cycle of aliases ends.
    std::vector<String> changed { name };
    for (std::size_t next = 0; next < changed.size(); ++next)
    {
        // A copy, because push_back below may reallocate the vector and invalidate a reference
        // into it.
        const String current = changed[next];
        signals->aliasChanged.Emit(this, current);

        for (const auto& [alias, target] : extras->aliases)
            if (target == current && std::find(changed.begin(), changed.end(), alias) == changed.end())
                changed.push_back(alias);
    }
}

bool Element::HasAlias(const String& name) const
{
    return extras != nullptr && extras->aliases.count(name) != 0;
}

// With a→b and b→c, the text a becomes c. With a→b and b→a it ends at a again and still returns
// true, so true does not prove that the text differs.
bool Element::ResolveAlias(String& text) const
{
    if (extras == nullptr || extras->aliases.empty())
        return false;

    std::vector<String> visited;
    for (auto it = extras->aliases.find(text); it != extras->aliases.end(); it = extras->aliases.find(text))
    {
        if (std::find(visited.begin(), visited.end(), text) != visited.end())
            break; // a cycle: stop at the first name met again
        visited.push_back(text);
        text = it->second;
    }

    return ! visited.empty();
}

bool Element::SetProperty(const String& key, const ElementProperty& property)
{
    auto& properties = GetExtras().properties;
    const auto [it, inserted] = properties.insert_or_assign(key, property);

    // Emitted even when the stored value equals the new one.
    if (signals != nullptr)
        signals->propertyChanged.Emit(it->first, it->second);

    return inserted;
}

bool Element::HasProperty(const String& key) const
{
    return extras != nullptr && extras->properties.count(key) != 0;
}

ElementProperty Element::GetProperty(const String& key) const
{
    if (extras == nullptr)
        return {};

    const auto it = extras->properties.find(key);
    return it != extras->properties.end() ? it->second : ElementProperty {};
}

//==================================================================================================
// Signals and notification

ElementSignals& Element::GetSignals()
{
    if (signals == nullptr)
        signals = std::make_unique<ElementSignals>();
    return *signals;
}

void Element::NotifyParameterChanged(std::uint32_t parameterId) const
{
    if (signals == nullptr)
        return;

    signals->parameterChanged.Emit(*this, parameterId);
    signals->parameterChangedAsync.Emit(*this, parameterId);
}

void Element::NotifyChangedToRoot() const
{
    const std::uint32_t memorySize = ElementParameterIds::Get().memorySize;
    // Each ancestor reports too, because its memory total includes this element.
    for (const Element* e = this; e != nullptr; e = e->parent)
        e->NotifyParameterChanged(memorySize);
}

void Element::ParameterChanged(std::uint32_t parameterId, bool markModified)
{
    // Marked first, so parameter listeners already see the element as modified.
    if (markModified)
        SetModified();
    NotifyParameterChanged(parameterId);
}

//==================================================================================================
// Errors

void Element::ReportErrorMessage(const String& title, const String& message)
{
    ReportError(std::make_unique<Error>(String(), message, title));
}

void Element::PutNameInFront(Error& error) const
{
    // The file system's joining rule: exactly one "/" between the parts, so the name of the
    // reporting element ends up followed by "/" ("Layer/Keygroup/").
    error.SetPath((Path(GetName()) / Path(error.GetPath())).GetString());
}

void Element::ReportError(std::unique_ptr<Error> error)
{
    if (error == nullptr)
        return;

    if (parent != nullptr)
    {
        PutNameInFront(*error);
        parent->ReportError(std::move(error));
    }
    else
    {
        // The name is not added here; FlushPendingErrors adds it when the error moves up, so it
        // enters the path once.
        GetExtras().storedErrors.push_back(std::move(error));
    }
}

void Element::FlushPendingErrors()
{
    if (parent == nullptr || extras == nullptr)
        return;

    auto& queue = extras->storedErrors;
    // The parent is tested again on each pass, since reporting calls a virtual method that may run
    // other code.
    while (! queue.empty() && parent != nullptr)
    {
        std::unique_ptr<Error> error = std::move(queue.front());
        // The entry leaves the queue before it is reported, so a nested flush cannot send it
        // twice.
        queue.erase(queue.begin());
        PutNameInFront(*error);
        parent->ReportError(std::move(error));
    }
}

} // namespace qel
