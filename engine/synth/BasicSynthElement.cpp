/*
 * Builds and maintains one mixer node of the instrument tree: its parameter records, its children,
 * its effect and send lists, and the buses that join them. The central step is SetOutputBus for
 * index 0, which replaces the mix, meter, aux and router buses with ones shaped like the new
 * output and points every dependent at them. The add calls do the same wiring for a single
 * newcomer once the node is prepared; before that they only store it, and a later full wiring
 * supplies the buses. The lists hold plain pointers while the element tree keeps the shared
 * ownership, so each removal detaches an element from this node's buses before taking it out of
 * the tree. Structural edits raise the structure count, on which the cached render links depend.
 */
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/MixerParameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/element/EventProcessor.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BusRouter.h"
#include "plugin/bus/Bus.h"

namespace qel
{

namespace
{
String GainText(const Element*, float gain)
{
    // log10 has no finite result at 0 and none at all below it, so those gains get fixed text.
    // Above 0 the amplitude rule applies: gain 1.0 gives 0 dB and 0.5 gives about -6.02 dB.
    if (gain <= 0.0f)
        return String("-oo dB");
    return String("%1 dB").Arg(20.0 * std::log10(static_cast<double>(gain)), 2, 'f');
}

String PanText(const Element*, float pan)
{
    // Only an exact 0 reads as centre. Other values show a rounded percentage without a sign:
    // -0.25 becomes "Left 25", and 0.004 becomes "Right 0".
    if (pan == 0.0f)
        return String("Center");
    const int percent = static_cast<int>(std::lround(std::fabs(static_cast<double>(pan)) * 100.0));
    return String(pan > 0.0f ? "Right %1" : "Left %1").Arg(percent);
}

ParameterDescription<int> MakeIntDescription(const char* name, int min, int max, const char* text)
{
    ParameterDescription<int> description(name, 0, min, max, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                          ParameterScope::Element);
    // The lambda captures this String by value, so the description does not depend on the caller's
    // pointer. The captured copy is const, so each call fills "%1" afresh.
    const String format(text);
    description.SetValueToTextFunction([format](const Element*, int value) { return format.Arg(value); });
    return description;
}

BasicSynthElement::ParameterIds RegisterSynthParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    BasicSynthElement::ParameterIds ids;
    constexpr float maxGain = BasicSynthElement::maxGain;

    // Gain multiplies under modulation and is read per frame by the mixer, so its modulation
    // never forces the block to be split.
    ParameterDescription<float> gain =
        MakeMixerGainDescription("Volume", 1.0f, std::make_shared<CurveMapper>(0.0f, maxGain, 0.8f, 1.0f),
                                 std::make_shared<CurveMapper>(0.0f, maxGain, 0.7f, 1.0f));
    gain.SetValueToTextFunction(&GainText);
    ids.gain = registry.RegisterFloat(gain);

    // The description comes from the shared mixer helper; only its text function is replaced here,
    // before registration.
    ParameterDescription<float> pan = MakeMixerPanDescription();
    pan.SetValueToTextFunction(&PanText);
    ids.pan = registry.RegisterFloat(pan);

    ParameterDescription<bool> mute("Mute", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    mute.SetFlag(ParameterFlags::Modulatable, true);
    ids.mute = registry.RegisterBool(mute);

    // Unlike Mute and Solo, this description is registered without setting the Modulatable flag.
    ids.midiMute = registry.RegisterBool(
        ParameterDescription<bool>("MidiMute", false, ParameterAccess::ReadWrite, ParameterScope::Element));

    ParameterDescription<bool> solo("Solo", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    solo.SetFlag(ParameterFlags::Modulatable, true);
    ids.solo = registry.RegisterBool(solo);

    ids.displayName = registry.RegisterString(
        ParameterDescription<String>("DisplayName", "?????", ParameterAccess::ReadWrite, ParameterScope::Element));

    ids.coarseTune = registry.RegisterInt(MakeIntDescription("CoarseTune", -24, 24, "%1 Semitones"));
    ids.fineTune = registry.RegisterInt(MakeIntDescription("FineTune", -100, 100, "%1 Cents"));
    ids.transposeOctaves = registry.RegisterInt(MakeIntDescription("TransposeOctaves", -2, 2, "%1"));
    ids.transposeSemiTones = registry.RegisterInt(MakeIntDescription("TransposeSemiTones", -24, 24, "%1"));

    ids.outputName = registry.RegisterString(
        ParameterDescription<String>("OutputName", String(), ParameterAccess::ReadWrite, ParameterScope::Element));

    ids.exclusiveGroup = registry.RegisterInt(MakeIntDescription("ExclusiveGroup", 0, 32, "%1"));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const BasicSynthElement::ParameterIds& basicSynthElementRegisteredAtStart = BasicSynthElement::RegisterParameters();
} // namespace

// The function-local static runs the registration on the first call, whoever makes it, and the
// language makes that first call thread-safe. Another static initialiser or a constructor may
// therefore ask for the ids before this file's own start-up reference has been initialised.
const BasicSynthElement::ParameterIds& BasicSynthElement::RegisterParameters()
{
    static const ParameterIds ids = RegisterSynthParameters();
    return ids;
}

//==================================================================================================
// Construction

BasicSynthElement::BasicSynthElement(const String& typeName, const String& instanceName)
    : ProcessingElement(typeName, instanceName), displayName(instanceName), outputName(String())
{
    SetReceivesEvents(true);
    SetMetersItself(true);
    SetStates(std::make_unique<BasicSynthElementState>(*this), std::make_unique<BasicSynthElementState>(*this));
}

// The teardown runs in the destructor body while the buses, lists and signals still exist, so each
// element can be unhooked from a live node. Auxes go before routers: a router of this node that
// sends into an aux bus is still in the tree when that bus disappears and gets its destination
// resolved again.
BasicSynthElement::~BasicSynthElement()
{
    RemoveAllSynthChildren();
    ClearInserts();
    ClearAuxes();
    RemoveAllBusRouters();
}

void BasicSynthElement::BindSynthParameters(SynthParameters which)
{
    // Fetching the ids also guarantees that the descriptions are registered, which the
    // dereferenced Find results below rely on.
    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    ParameterInfoList<int> ints;
    ParameterInfoList<String> strings;

    if (HasAny(which, SynthParameters::Gain))
    {
        auto record = MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &BasicSynthElement::SetGain,
                                        &BasicSynthElement::GetGain);
        // The plain pointer is taken before the record moves into the list. Moving the owner, or
        // growing the list, does not move the record itself, so gainInfo stays valid for as long
        // as the element keeps the record. panInfo is set the same way.
        gainInfo = record.get();
        floats.push_back(std::move(record));
    }
    if (HasAny(which, SynthParameters::Pan))
    {
        auto record = MakeParameterInfo(*registry.FindFloat(ids.pan), *this, &BasicSynthElement::SetPan,
                                        &BasicSynthElement::GetPan);
        panInfo = record.get();
        floats.push_back(std::move(record));
    }
    if (HasAny(which, SynthParameters::Mute))
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.mute), *this, &BasicSynthElement::SetMute,
                                          &BasicSynthElement::GetMute));
    if (HasAny(which, SynthParameters::Solo))
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.solo), *this, &BasicSynthElement::SetSolo,
                                          &BasicSynthElement::GetSolo));
    if (HasAny(which, SynthParameters::MidiMute))
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.midiMute), *this, &BasicSynthElement::SetMidiMute,
                                          &BasicSynthElement::GetMidiMute));
    // No SynthParameters bit guards this one: even SynthParameters::None binds the insert bypass.
    bools.push_back(MakeParameterInfo(*registry.FindBool(HasInsertEffectsInterface::GetBypassInsertFXParameterId()),
                                      *this, &BasicSynthElement::SetBypassInsertFX,
                                      &BasicSynthElement::GetBypassInsertFX));

    if (HasAny(which, SynthParameters::DisplayName))
        strings.push_back(MakeParameterInfo(*registry.FindString(ids.displayName), *this,
                                            &BasicSynthElement::SetDisplayName, &BasicSynthElement::GetDisplayName));
    if (HasAny(which, SynthParameters::OutputName))
        strings.push_back(MakeParameterInfo(*registry.FindString(ids.outputName), *this,
                                            &BasicSynthElement::SetOutputName, &BasicSynthElement::GetOutputName));

    if (HasAny(which, SynthParameters::Tune))
    {
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.coarseTune), *this, &BasicSynthElement::SetCoarseTune,
                                         &BasicSynthElement::GetCoarseTune));
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.fineTune), *this, &BasicSynthElement::SetFineTune,
                                         &BasicSynthElement::GetFineTune));
    }
    if (HasAny(which, SynthParameters::Transpose))
    {
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.transposeOctaves), *this,
                                         &BasicSynthElement::SetTransposeOctaves,
                                         &BasicSynthElement::GetTransposeOctaves));
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.transposeSemiTones), *this,
                                         &BasicSynthElement::SetTransposeSemiTones,
                                         &BasicSynthElement::GetTransposeSemiTones));
    }
    if (HasAny(which, SynthParameters::ExclusiveGroup))
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.exclusiveGroup), *this,
                                         &BasicSynthElement::SetExclusiveGroup, &BasicSynthElement::GetExclusiveGroup));

    // All records go over in one call under the type name, which is why the four typed lists are
    // filled first.
    AddParameters(GetTypeName(), std::move(floats), std::move(bools), std::move(ints), std::move(strings));
}

//==================================================================================================
// Parameters and flags

void BasicSynthElement::SetSolo(bool soloed)
{
    // The own bit must be stored before the parent rescans, because the rescan reads it through
    // GetSolo. Only the direct parent is told; its soloed-child bit says nothing about deeper
    // descendants.
    SetSynthFlag(flagSoloed, soloed);
    if (BasicSynthElement* parent = GetSynthParent())
        parent->UpdateSoloState();
}

// Looks one level down and skips children that are not synth nodes. SetSynthFlag advances the tree
// serial only when the bit really changes, so a rescan with the same outcome leaves cached answers
// valid.
void BasicSynthElement::UpdateSoloState()
{
    bool any = false;
    for (ProcessingElement* child : synthChildren)
        if (const auto* synthChild = dynamic_cast<const BasicSynthElement*>(child))
            any = any || synthChild->GetSolo();
    SetSynthFlag(flagChildSoloed, any);
}

void BasicSynthElement::SetTransposeOctaves(int octaves)
{
    transposeOctaves = octaves;
    TransposeChanged();
}

void BasicSynthElement::SetTransposeSemiTones(int semitones)
{
    transposeSemiTones = semitones;
    TransposeChanged();
}

// The filter follows the sum, not the single fields: one octave up with -12 semitones totals 0 and
// switches it off. The virtual hook runs last so that an override can have the final say on the
// filter.
void BasicSynthElement::TransposeChanged()
{
    SetEventFilter(GetTranspose() != 0);
    UpdateEventFiltering();
}

BasicSynthElement* BasicSynthElement::GetSynthParent() const noexcept
{
    // The static_cast is valid because SetParent sets the flag from a dynamic_cast of the same
    // parent. This spares the tree walks below a runtime type check at each level, but it ties the
    // flag strictly to the parent pointer.
    return HasSynthParent() ? static_cast<BasicSynthElement*>(GetParent()) : nullptr;
}

// Walks from this node up to the last synth ancestor and stops at the first mute, so the cost
// grows with the depth of the tree.
bool BasicSynthElement::IsMuted() const noexcept
{
    for (const BasicSynthElement* node = this; node != nullptr; node = node->GetSynthParent())
        if (node->GetMute())
            return true;
    return false;
}

// A node is silenced when a sibling is soloed and it is not, and the same test is then repeated
// for each ancestor. With A soloed beside B, B fails at their parent, while A passes on to the
// parent's own answer. An unsoloed child of A whose siblings are not soloed either simply inherits
// A's result.
bool BasicSynthElement::IsAudibleUnderSolo() const noexcept
{
    const BasicSynthElement* const parent = GetSynthParent();
    // The topmost synth node has no siblings to compete with, so its own solo bit is not
    // consulted.
    if (parent == nullptr)
        return true;
    if (parent->HasSoloedChild() && ! GetSolo())
        return false;
    return parent->IsAudibleUnderSolo();
}

std::uint32_t BasicSynthElement::GetParameterIdByName(const char* name) const
{
    const std::uint32_t id = ProcessingElement::GetParameterIdByName(name);
    // Id 0 stands for "not found". The name is checked before strcmp, which must not get a null
    // pointer, and the alias answers only where Gain was bound.
    if (id == 0 && name != nullptr && std::strcmp(name, "Volume") == 0 && gainInfo != nullptr)
        return gainInfo->GetId();
    return id;
}

//==================================================================================================
// Synth children

void BasicSynthElement::AddSynthChild(std::shared_ptr<ProcessingElement> child)
{
    if (child == nullptr)
        return;

    // The plain pointer is kept because the shared pointer is moved into the tree below.
    ProcessingElement* const added = child.get();
    synthChildren.push_back(added);
    InsertChildSorted(std::move(child));
    // This must follow the insertion into the tree: a child whose OutputName holds a path is
    // resolved by walking from the child itself, which needs its parent in place.
    AttachChildOutput(*added);
    // The flag stood for the other children: only the new one can change it (a rescan of all
    // children at every add would make building a layer of many keygroups quadratic).
    const auto* synthChild = dynamic_cast<const BasicSynthElement*>(added);
    // The bit is only ever set here, never cleared, since an unsoloed newcomer says nothing about
    // its siblings. A solo set before the child had a parent could not reach this node, so it is
    // picked up now.
    if (synthChild != nullptr && synthChild->GetSolo())
        SetSynthFlag(flagChildSoloed, true);
    CountStructureChange();
}

void BasicSynthElement::RemoveSynthChild(ProcessingElement& child)
{
    // A child that is not in the list leaves everything untouched, including the structure count.
    const auto it = std::find(synthChildren.begin(), synthChildren.end(), &child);
    if (it == synthChildren.end())
        return;

    // Only a soloed child can change the flag when it goes (a rescan for every child would make
    // clearing a layer of many keygroups quadratic).
    const auto* synthChild = dynamic_cast<const BasicSynthElement*>(&child);
    // Read before the removal, because RemoveChild may drop the last reference and end the child's
    // life.
    const bool wasSoloed = synthChild != nullptr && synthChild->GetSolo();
    synthChildren.erase(it);
    child.InitOutputBus(0, nullptr); // the mix bus is ours; a child kept elsewhere must not point at it
    RemoveChild(child);
    // The rescan comes after the erase; otherwise the departing child would still count as soloed.
    if (wasSoloed)
        UpdateSoloState();
    CountStructureChange();
}

void BasicSynthElement::RemoveAllSynthChildren()
{
    // Each call erases the front entry, so the loop ends. Taking the front anew each time avoids
    // holding an iterator across the erase.
    while (! synthChildren.empty())
        RemoveSynthChild(*synthChildren.front());
}

//==================================================================================================
// Insert chain

void BasicSynthElement::SetInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    // The shared interface code edits the chain and receives the mix bus as the bus to work on.
    // Before the first wiring that pointer is null; SetOutputBus hands the real bus to the whole
    // chain later. Counting the change afterwards makes the render links be looked up again.
    DoSetInsert(*this, mixBus.get(), std::move(effect), index);
    CountStructureChange();
}

void BasicSynthElement::InsertInsert(std::shared_ptr<ProcessingElement> effect, std::uint32_t index)
{
    DoInsertInsert(*this, mixBus.get(), std::move(effect), index);
    CountStructureChange();
}

void BasicSynthElement::AddInsert(std::shared_ptr<ProcessingElement> effect)
{
    DoAddInsert(*this, mixBus.get(), std::move(effect));
    CountStructureChange();
}

void BasicSynthElement::RemoveInsert(ProcessingElement& effect)
{
    DoRemoveInsert(*this, effect);
    CountStructureChange();
}

void BasicSynthElement::RemoveInsertAt(std::uint32_t index)
{
    DoRemoveInsertAt(*this, index);
    CountStructureChange();
}

void BasicSynthElement::ClearInserts()
{
    DoClearInserts(*this);
    CountStructureChange();
}

//==================================================================================================
// Auxes and bus routers

namespace
{
// Routers below this node keep a plain pointer to the bus they send into; a bus that goes away
// must not stay behind in them.
void ResolveRoutersAimingAt(Element& root, const Bus* bus)
{
    // Callers may pass null for an aux that had no bus. Without this exit, null would match each
    // router that has no destination and resolve it again for nothing.
    if (bus == nullptr)
        return;

    // Searches the whole subtree depth first and leaves the root itself out. Buses are matched by
    // address, so callers keep the old bus alive until this returns; a freed address could already
    // belong to a new bus.
    for (const ElementPtr& child : root.GetChildList())
    {
        if (auto* router = dynamic_cast<BusRouter*>(child.get()))
            if (router->GetDestinationBus() == bus)
                router->ResolveDestination();
        ResolveRoutersAimingAt(*child, bus);
    }
}
} // namespace

Bus* BasicSynthElement::GetAuxBus(std::uint32_t index) const noexcept
{
    // The bound is the bus list, not the aux list: an aux added before the node was prepared has
    // no entry here yet. An entry may also be null when there was no output to copy.
    return index < auxBuses.size() ? auxBuses[index].get() : nullptr;
}

Bus* BasicSynthElement::GetRouterBus(std::uint32_t index) const noexcept
{
    return index < routerBuses.size() ? routerBuses[index].get() : nullptr;
}

// Copies only the channel layout; the frame count comes from this node and the content is not
// carried over. The name matters, because outputs are looked up by it.
std::unique_ptr<Bus> BasicSynthElement::MakeBusLike(const Bus& bus, const String& name) const
{
    auto made = std::make_unique<Bus>(bus.GetLayout(), GetBlockSize());
    made->SetName(name);
    return made;
}

void BasicSynthElement::DetachAux(AuxEffect& aux)
{
    // Both buses of an aux belong to this node; an aux kept elsewhere must not point at them.
    aux.InitOutputBus(0, nullptr);
    aux.InitOutputBus(1, nullptr);
}

void BasicSynthElement::AddAux(std::shared_ptr<AuxEffect> aux)
{
    if (aux == nullptr)
        return;

    AuxEffect* const added = aux.get();
    // The name must be settled before the bus is made, since the bus takes it over.
    if (added->GetName().IsEmpty())
        added->SetName(MakeUniqueChildName("Aux", 0));

    // Pushed before the output index is computed, so the sizes below already include the new aux.
    auxes.push_back(added);
    if (IsPrepared())
    {
        added->Prepare(GetBlockSize(), GetSampleRate());

        const Bus* const main = GetOutput(0);
        std::unique_ptr<Bus> bus = main != nullptr ? MakeBusLike(*main, added->GetName()) : nullptr;
        Bus* const auxBus = bus.get();
        // A null entry is stored as well when there is no main output, so that the aux still has
        // its slot in the list.
        auxBuses.push_back(std::move(bus));
        // The new output goes behind the existing ones: with one router and the second aux just
        // added, the index is 1 + 2 = 3. The next full wiring renumbers, with auxes first from 1
        // and routers after them.
        ProcessingElement::InitOutputBus(static_cast<std::uint32_t>(busRouters.size() + auxes.size()), auxBus);

        // The return goes into the mix bus at once, so it passes the inserts, Gain and Pan like
        // every other signal of this node (not straight into output 0).
        added->InitOutputBus(0, auxBus);
        added->InitOutputBus(1, auxBus != nullptr ? mixBus.get() : nullptr);
    }

    InsertChildSorted(std::move(aux));
}

void BasicSynthElement::RemoveAux(AuxEffect& aux)
{
    const auto it = std::find(auxes.begin(), auxes.end(), &aux);
    if (it == auxes.end())
        return;

    const auto index = static_cast<std::size_t>(it - auxes.begin());
    std::unique_ptr<Bus> bus;
    // An aux without a bus entry, added before preparation, skips this block and is only detached
    // and removed.
    if (index < auxBuses.size())
    {
        // The local owner keeps the bus alive to the end of the function, so routers can still be
        // matched against its address after the list entry and the output are gone.
        bus = std::move(auxBuses[index]);
        auxBuses.erase(auxBuses.begin() + static_cast<std::ptrdiff_t>(index));
        if (bus != nullptr)
            RemoveOutput(bus.get());
    }

    auxes.erase(it);
    // Detach first: RemoveChild may release the last reference, after which aux must not be
    // touched.
    DetachAux(aux);
    RemoveChild(aux);
    ResolveRoutersAimingAt(*this, bus.get());
}

void BasicSynthElement::ClearAuxes()
{
    while (! auxes.empty())
    {
        AuxEffect* const aux = auxes.front();
        auxes.erase(auxes.begin());
        DetachAux(*aux);
        RemoveChild(*aux);
    }

    // Taking the whole list makes GetAuxBus answer null while routers resolve again, yet the buses
    // live until this function returns.
    std::vector<std::unique_ptr<Bus>> removed = std::move(auxBuses);
    auxBuses.clear();
    for (const std::unique_ptr<Bus>& bus : removed)
        if (bus != nullptr)
        {
            RemoveOutput(bus.get());
            ResolveRoutersAimingAt(*this, bus.get());
        }
}

void BasicSynthElement::AddBusRouter(std::shared_ptr<BusRouter> router)
{
    if (router == nullptr)
        return;

    BusRouter* const added = router.get();
    if (added->GetName().IsEmpty())
        added->SetName(MakeUniqueChildName("AuxSend", 0));

    // Pushed first so that the output index below counts the new router. With two auxes and the
    // first router it is 1 + 2 = 3, the same place a full wiring gives it.
    busRouters.push_back(added);
    InsertChildSorted(std::move(router));

    if (IsPrepared())
    {
        const Bus* const main = GetOutput(0);
        std::unique_ptr<Bus> bus = main != nullptr ? MakeBusLike(*main, added->GetName()) : nullptr;
        Bus* const sendBus = bus.get();
        routerBuses.push_back(std::move(bus));
        ProcessingElement::InitOutputBus(static_cast<std::uint32_t>(busRouters.size() + auxes.size()), sendBus);
        added->Prepare(GetBlockSize(), GetSampleRate());
        added->InitOutputBus(0, sendBus);
    }

    CountStructureChange();
    // Emitted last, so listeners meet a router that is already in the tree and, on a prepared
    // node, prepared and wired.
    BusRouterAdded.Emit(this, added);
}

void BasicSynthElement::RemoveAllBusRouters()
{
    while (! busRouters.empty())
    {
        BusRouter* const router = busRouters.front();
        // Emitted before the erase, so listeners still find the router alive, in the list and
        // connected to its bus.
        BusRouterRemoved.Emit(this, router);
        busRouters.erase(busRouters.begin());
        router->InitOutputBus(0, nullptr); // its send bus goes with this node
        RemoveChild(*router);
    }

    // The outputs must drop their plain pointers before clear() destroys the buses they point to.
    for (const std::unique_ptr<Bus>& bus : routerBuses)
        if (bus != nullptr)
            RemoveOutput(bus.get());
    routerBuses.clear();
    CountStructureChange();
}

//==================================================================================================
// Wiring

void BasicSynthElement::InitOutputBus(std::uint32_t index, Bus* bus)
{
    // This entry point is final and forwards to the virtual step, so derived wiring cannot be
    // bypassed. SetOutputBus in turn calls the base version by its qualified name; an unqualified
    // call would come straight back here.
    SetOutputBus(index, bus);
}

void BasicSynthElement::SetOutputBus(std::uint32_t index, Bus* bus)
{
    // Outputs other than 0 are merely stored; the internal buses depend on the main output alone.
    ProcessingElement::InitOutputBus(index, bus);
    if (index != 0)
        return;

    SetMeterBus(bus);

    // The old mix bus stays alive until everything points at the new one.
    std::unique_ptr<Bus> newMixBus = bus != nullptr ? MakeBusLike(*bus, String("Main Out")) : nullptr;
    // After the swap newMixBus holds the old bus. The swap has to precede the rebuilding of the
    // aux buses, which reads mixBus for each aux return.
    std::swap(mixBus, newMixBus);

    // Auxes come before children because a child's OutputName may name an aux output of this node,
    // and AssignChildOutputs must then find the new bus. With a null bus the same steps run and
    // disconnect everything.
    RebuildAuxBuses(bus);
    AssignChildOutputs(mixBus.get());
    SetInsertOutputs(mixBus.get());
    newMixBus.reset();
    RebuildBusRouterBuses(bus);
    CountStructureChange();
}

void BasicSynthElement::SetMeterBus(Bus* bus)
{
    if (bus == nullptr)
    {
        meterBus.reset();
        return;
    }

    meterBus = std::make_unique<Bus>(bus->GetLayout(), GetBlockSize(), nullptr);
    meterBus->SetClearOnFirstWrite(true);
}

void BasicSynthElement::RebuildAuxBuses(Bus* bus)
{
    // The old buses are held until the end so that routers aiming at them can be recognised by
    // address and resolved again once all the new buses are registered.
    std::vector<std::unique_ptr<Bus>> old = std::move(auxBuses);
    auxBuses.clear();

    for (std::size_t i = 0; i < auxes.size(); ++i)
    {
        AuxEffect* const aux = auxes[i];
        std::unique_ptr<Bus> made = bus != nullptr ? MakeBusLike(*bus, aux->GetName()) : nullptr;
        Bus* const auxBus = made.get();
        auxBuses.push_back(std::move(made));
        // Output 0 is the main bus, so aux i sits at i + 1. A null auxBus clears the output and
        // both connections of the aux.
        ProcessingElement::InitOutputBus(static_cast<std::uint32_t>(i + 1), auxBus);
        aux->InitOutputBus(0, auxBus);
        aux->InitOutputBus(1, auxBus != nullptr ? mixBus.get() : nullptr);
    }

    for (const std::unique_ptr<Bus>& gone : old)
        ResolveRoutersAimingAt(*this, gone.get());
}

void BasicSynthElement::RebuildBusRouterBuses(Bus* bus)
{
    // Kept until the function returns, by which time each output and each router refers to its new
    // bus.
    std::vector<std::unique_ptr<Bus>> old = std::move(routerBuses);
    routerBuses.clear();

    for (std::size_t k = 0; k < busRouters.size(); ++k)
    {
        BusRouter* const router = busRouters[k];
        std::unique_ptr<Bus> made = bus != nullptr ? MakeBusLike(*bus, router->GetName()) : nullptr;
        Bus* const sendBus = made.get();
        routerBuses.push_back(std::move(made));
        // Routers follow the auxes: with two auxes, routers 0 and 1 take outputs 3 and 4.
        ProcessingElement::InitOutputBus(static_cast<std::uint32_t>(auxes.size() + k + 1), sendBus);
        router->InitOutputBus(0, sendBus);
    }
}

void BasicSynthElement::AttachChildOutput(ProcessingElement& child)
{
    // Nothing to wire yet: the child is prepared by OnPrepare and gets its bus when the output is
    // set.
    if (! IsPrepared())
        return;

    child.Prepare(GetBlockSize(), GetSampleRate());
    // Old output names are left as they are on this path; only the full assignment rewrites them.
    child.InitOutputBus(0, ResolveChildOutput(child, mixBus.get(), false));
}

void BasicSynthElement::AssignChildOutputs(Bus* defaultBus)
{
    for (ProcessingElement* child : synthChildren)
        child->InitOutputBus(0, ResolveChildOutput(*child, defaultBus, true));
}

namespace
{
// "...QELStagehost 3-4" names one stereo pair of an old host's outputs: Out 3.
bool RewriteStagehostPair(const String& name, String& rewritten)
{
    const char* const text = name.CStr();
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Accepts only the first digit of a run, so each number is tried once and "13-14" is not
        // read again as "3-14".
        if (text[i] < '0' || text[i] > '9' || (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9'))
            continue;

        // Output numbers of any real host are small; longer digit runs saturate so that the
        // arithmetic below stays in range.
        constexpr long largestPairNumber = 999999;
        std::size_t j = i;
        long first = 0;
        while (j < length && text[j] >= '0' && text[j] <= '9')
            first = std::min(first * 10 + (text[j++] - '0'), largestPairNumber);
        // The number must be followed directly by a dash and another digit; otherwise the scan
        // goes on. In "Bus 2 3-4" the 2 is passed over and the 3 matches. The value of the second
        // number is not read.
        if (j >= length || text[j] != '-' || j + 1 >= length || text[j + 1] < '0' || text[j + 1] > '9')
            continue;

        // Integer division turns the first channel into a pair index, and the outputs start at 2:
        // 1-2 gives (1 - 1) / 2 + 2 = Out 2, 3-4 gives Out 3, 5-6 gives Out 4.
        rewritten = String("Out %1").Arg(static_cast<int>((first - 1) / 2 + 2));
        return true;
    }
    return false;
}
} // namespace

// Three outcomes must be told apart: no parameter or an empty name gives the default bus, a name
// that is found gives that bus, and a name that is not found gives null, which leaves the child
// unconnected rather than falling back to the mix.
Bus* BasicSynthElement::ResolveChildOutput(ProcessingElement& child, Bus* defaultBus, bool rewriteOldNames)
{
    const std::uint32_t id = child.GetParameterIdByName("OutputName");
    if (id == 0 || child.GetStringParameterInfo(id) == nullptr)
        return defaultBus;

    const String text = child.GetStringParameter(id);
    if (text.IsEmpty())
        return defaultBus;

    String path;
    String name = text;
    // Splitting at the last slash lets the path have several levels: "A/B/Out 1" becomes path
    // "A/B" and name "Out 1".
    const std::optional<std::size_t> slash = text.LastIndexOf('/');
    if (slash.has_value())
    {
        path = text.Left(*slash);
        name = text.Mid(*slash + 1);
    }

    if (rewriteOldNames)
    {
        String rewritten;
        bool changed = false;
        if (text.StartsWith("QELStagehost"))
        {
            rewritten = name.Replace(String("QELStagehost"), String("Out"));
            changed = true;
        }
        else if (text.IndexOf("QELStagehost").has_value())
        {
            // Only the part after the last slash is rewritten. "$Engine/QELStagehost 3-4" passes
            // "QELStagehost 3-4", gets back "Out 3" and is stored as "$Engine/Out 3". Without a
            // digit pair the name stays unchanged.
            changed = RewriteStagehostPair(name, rewritten);
        }

        if (changed)
        {
            name = rewritten;
            // Stored in the child as well, so later lookups start from the new name.
            child.SetStringParameter(id, slash.has_value() ? path + "/" + name : name);
        }
    }

    // A path is followed from the child; a bare name is searched among this node's own outputs.
    Element* const target = slash.has_value() ? BusRouter::FindRelativeElement(child, path) : static_cast<Element*>(this);
    auto* const processing = dynamic_cast<ProcessingElement*>(target);
    return processing != nullptr ? processing->FindOutputByName(name) : nullptr;
}

//==================================================================================================
// Lifecycle

void BasicSynthElement::DoInit()
{
    // Routes the base class's hook into the virtual OnPrepare, which derived classes extend.
    OnPrepare(GetBlockSize(), GetSampleRate());
}

void BasicSynthElement::OnPrepare(std::uint16_t blockSize, float sampleRate)
{
    // The qualified call runs the base step only. A virtual call would reach DoInit of this class,
    // which calls OnPrepare again without end.
    ProcessingElement::DoInit();

    for (ProcessingElement* child : synthChildren)
        child->Prepare(blockSize, sampleRate);
    PrepareInserts(blockSize, sampleRate);
    for (AuxEffect* aux : auxes)
        aux->Prepare(blockSize, sampleRate);
    for (BusRouter* router : busRouters)
        router->Prepare(blockSize, sampleRate);

    // The node may be prepared before it has an output, in which case no mix bus exists yet.
    if (mixBus != nullptr)
        mixBus->SetNumFrames(blockSize);
}

void BasicSynthElement::Reset()
{
    ProcessingElement::Reset();

    for (ProcessingElement* child : synthChildren)
        child->Reset();
    ResetInserts();
    for (AuxEffect* aux : auxes)
        aux->Reset();
    for (BusRouter* router : busRouters)
        router->Reset();
}

void BasicSynthElement::SetParent(Element* newParent)
{
    ProcessingElement::SetParent(newParent);
    // SetSynthFlag counts a change only when the bit flips. A move from one synth parent to
    // another leaves the bit set, so the explicit count below is what invalidates cached mute,
    // solo and tune answers.
    SetSynthFlag(flagSynthParent, dynamic_cast<BasicSynthElement*>(newParent) != nullptr);
    CountTreeChange(); // the ancestors changed
}

void BasicSynthElement::ResolveReferences()
{
    // Iterates over a copy, so a child that alters the child list while resolving does not upset
    // the loop.
    const std::vector<ElementPtr> snapshot = GetChildList();
    for (const ElementPtr& child : snapshot)
        if (dynamic_cast<EventProcessor*>(child.get()) == nullptr)
            child->ResolveReferences();

    // Event processors are left out of the first pass and resolved here, after the other children
    // have settled their references. This list is copied for the same reason.
    const std::vector<EventProcessor*> processors = GetEventProcessors();
    for (EventProcessor* processor : processors)
        if (processor != nullptr)
            processor->ResolveReferences();

    // Flushed once both passes are through, so errors from either are included.
    FlushPendingErrors();
}

//==================================================================================================
// Voices

void BasicSynthElement::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ProcessingElement::StartVoice(context, noteEvent);
    StartVoiceOnInserts(context, noteEvent);
}

void BasicSynthElement::RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ProcessingElement::RetriggerVoice(context, noteEvent);
    // The insert chain can hold empty slots, hence the null check here and in the two insert
    // helpers below.
    for (ProcessingElement* effect : GetInserts())
        if (effect != nullptr)
            effect->RetriggerVoice(context, noteEvent);
}

void BasicSynthElement::ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    ProcessingElement::ReleaseVoice(context, noteEvent);
    ReleaseVoiceOnInserts(context, noteEvent);
}

void BasicSynthElement::StartVoiceOnBusRouters(RenderContext& context, const RenderEvent& noteEvent)
{
    // Unlike the insert chain, this list has no empty slots: AddBusRouter refuses null and removal
    // erases the entry.
    for (BusRouter* router : busRouters)
        router->StartVoice(context, noteEvent);
}

void BasicSynthElement::StartVoiceOnInserts(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ProcessingElement* effect : GetInserts())
        if (effect != nullptr)
            effect->StartVoice(context, noteEvent);
}

void BasicSynthElement::ReleaseVoiceOnInserts(RenderContext& context, const RenderEvent& noteEvent)
{
    for (ProcessingElement* effect : GetInserts())
        if (effect != nullptr)
            effect->ReleaseVoice(context, noteEvent);
}

} // namespace qel
