/*
 * Implements a send that resolves a textual destination to a bus elsewhere in the element tree and
 * mixes its own output 0 into that bus at the send level. The lookup runs whenever references are
 * resolved or an output bus is set, and leaves its result in destinationBus. Rendering works from
 * that pointer alone and adds nothing while it is null. Destinations from old files are marked as
 * bare bus names when read, and the first successful lookup rewrites them as relative paths, so
 * resolution has to follow loading.
 */
#include "engine/synth/BusRouter.h"

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BlockParameterValue.h"
#include "engine/synth/MixerParameters.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

QEL_REGISTER_ELEMENT(BusRouter, &qel::ElementTypeRegistration::CreateNamed<qel::BusRouter>)

namespace qel
{

namespace
{
BusRouter::ParameterIds RegisterRouterParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    BusRouter::ParameterIds ids;
    constexpr float maxGain = BasicSynthElement::maxGain;

    // Curve 0.9: mid travel gives 5 % of the range, about -20 dB.
    const auto curve = std::make_shared<CurveMapper>(0.0f, maxGain, 0.9f);
    ids.gain = registry.RegisterFloat(MakeMixerGainDescription("Send Level", 0.0f, curve, curve));

    ids.destination = registry.RegisterString(
        ParameterDescription<String>("Destination", "?????", ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.preFader = registry.RegisterBool(
        ParameterDescription<bool>("PreFader", false, ParameterAccess::ReadWrite, ParameterScope::Element));
    return ids;
}

// Registered at static initialisation, like the parameters of every element type.
[[maybe_unused]] const BusRouter::ParameterIds& busRouterRegisteredAtStart = BusRouter::RegisterParameters();
} // namespace

const BusRouter::ParameterIds& BusRouter::RegisterParameters()
{
    // The function-local static registers on the first call and returns the same ids afterwards,
    // so it does not matter whether the namespace-scope reference above or a constructor gets here
    // first.
    static const ParameterIds ids = RegisterRouterParameters();
    return ids;
}

BusRouter::BusRouter(const String& instanceName) : ProcessingElement("BusRouter", instanceName)
{
    SetStates(std::make_unique<BusRouterState>(*this), std::make_unique<BusRouterState>(*this));

    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();

    ParameterInfoList<float> floats;
    auto gain = MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &BusRouter::SetSendLevel,
                                  &BusRouter::GetSendLevel);
    // Taken before the move below leaves gain empty. The info object itself stays where it is, and
    // DoProcess reads the modulated level through this pointer.
    gainInfo = gain.get();
    floats.push_back(std::move(gain));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.preFader), *this, &BusRouter::SetPreFader,
                                      &BusRouter::GetPreFader));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.destination), *this, &BusRouter::SetDestination,
                                        &BusRouter::GetDestination));

    AddParameters("BusRouter", std::move(floats), std::move(bools), {}, std::move(strings));
}

BusRouter::~BusRouter() = default;

// New text is taken to be in path form. A caller that wants the search by bare name must set the
// mark after this call, as ReadProperties does.
void BusRouter::SetDestination(const String& text)
{
    destinationIsBusName = false;
    destination = text;
}

//==================================================================================================
// Resolution

void BusRouter::ResolveReferences()
{
    ProcessingElement::ResolveReferences();
    ResolveDestination();
}

void BusRouter::InitOutputBus(std::uint32_t index, Bus* bus)
{
    ProcessingElement::InitOutputBus(index, bus);
    // A destination without a slash names one of the router's own outputs, so the result can
    // depend on the bus just stored.
    ResolveDestination();
}

Element* BusRouter::FindRelativeElement(Element& from, const String& path)
{
    // The destination "../Aux0" arrives here as "..", and is looked up as "../". A path such as
    // "../.." already holds a slash and is passed on as it is.
    if (path == "." || path == "..")
        return from.FindElement(path + "/");
    return from.FindElement(path);
}

void BusRouter::ResolveDestination()
{
    if (destinationIsBusName)
    {
        // Counts the steps from the router up to ancestor, 1 for the parent. It also rises past
        // ancestors that lack the bus or are no ProcessingElement, so it matches the number of
        // "../" needed. The nearest ancestor with the bus wins.
        int levels = 1;
        for (Element* ancestor = GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent(), ++levels)
        {
            auto* const processing = dynamic_cast<ProcessingElement*>(ancestor);
            Bus* const found = processing != nullptr ? processing->FindOutputByName(destination) : nullptr;
            if (found == nullptr)
                continue;

            // With "Aux0" found at the second ancestor, levels is 2 and the text becomes
            // "../../Aux0". Clearing the mark makes later lookups take the path branch.
            String path;
            for (int i = 0; i < levels; ++i)
                path += "../";
            destination = path + destination;
            destinationIsBusName = false;
            destinationBus = found;
            return;
        }

        // The text and the mark stay as they are, so the next resolution searches again.
        destinationBus = nullptr;
        return;
    }

    // Splits at the last slash: "../../Aux0" has it at index 5, giving the element path "../.."
    // and the bus "Aux0". Without a slash the router itself is the target.
    const std::optional<std::size_t> slash = destination.LastIndexOf('/');
    ProcessingElement* target = this;
    String busName = destination;
    if (slash.has_value())
    {
        target = dynamic_cast<ProcessingElement*>(FindRelativeElement(*this, destination.Left(*slash)));
        busName = destination.Mid(*slash + 1);
    }

    // An element that is not found, one that is no ProcessingElement, or text ending in a slash
    // gives nullptr, and DoProcess then sends nothing.
    destinationBus = target != nullptr && ! busName.IsEmpty() ? target->FindOutputByName(busName) : nullptr;
}

bool BusRouter::IsSilent() noexcept
{
    ElementState* const state = GetTemplateState();
    if (state == nullptr)
        return true;

    // Comes before the comparison, or a level that was just set would be judged by its old value.
    // The test is for exactly 0, so a very low level still counts as sounding.
    ApplyPendingParameters(*state);
    return static_cast<const BusRouterState*>(state)->sendLevel == 0.0f;
}

//==================================================================================================
// Parameters and XML

std::uint32_t BusRouter::MapParameterId(std::uint32_t parameterId) const
{
    const ElementParameterIds& generic = ElementParameterIds::Get();
    const ParameterIds& ids = RegisterParameters();
    if (parameterId == generic.generic[0])
        return generic.bypass;
    if (parameterId == generic.generic[1])
        return ids.preFader;
    if (parameterId == generic.generic[2])
        return ids.gain;
    return parameterId;
}

void BusRouter::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    ProcessingElement::WriteProperties(xml, version);
    // ReadProperties takes the destination of a version 0 element for a bare bus name; writing 1
    // keeps the saved path from being marked that way.
    version = 1;
}

bool BusRouter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    [[maybe_unused]] const bool base = ProcessingElement::ReadProperties(xml, version);

    if (version == ElementLoadContext::legacyLayout)
    {
        const ParameterIds& ids = RegisterParameters();
        if (const char* const bus = xml.Attribute("DstBus"))
            SetStringParameter(ids.destination, String(bus));

        if (const char* const volume = xml.Attribute("Volume"))
        {
            bool ok = false;
            const float level = String(volume).ToFloat(&ok);
            if (ok)
                SetFloatParameter(ids.gain, level);
        }
        // Must follow the setting of the destination, because SetDestination clears this mark.
        destinationIsBusName = true;
    }
    else if (version == 0)
    {
        destinationIsBusName = true;
    }
    return true;
}

//==================================================================================================
// Rendering

void BusRouter::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept
{
    state.subBlockPosition = 0;

    Bus* const destinationBusNow = destinationBus;
    Bus* const source = GetOutput(0);
    if (destinationBusNow == nullptr || source == nullptr || numFrames == 0)
        return;

    const auto& routerState = static_cast<const BusRouterState&>(state);
    BusMixer mixer; // centre pan
    BlockParameterValue::Read(context, gainInfo, routerState.sendLevel, 0).ApplyAsGain(mixer);

    BlockArena& arena = context.GetBlockArena();
    const auto position = static_cast<std::uint32_t>(context.GetSubBlockOffset());
    Bus& destination = *destinationBusNow;

    if (position == 0)
    {
        // The mixer is given only numFrames frames. If this is a first piece of 64 frames in a bus
        // of 256, frames 64 to 255 would keep stale content once the bus counts as sounding, so
        // the whole bus is cleared first.
        if (destination.IsSilent() && destination.GetNumFrames() != numFrames)
            destination.Clear();
        mixer.Process(*source, destination, numFrames, arena);
        return;
    }

    // Later in the block (a layer renders its block in pieces): a view over the destination from
    // the position on. A destination still silent holds stale frames before the position unless
    // it clears itself on first write, so it is zeroed whole first.
    const bool wasSilent = destination.IsSilent();
    // Asked, like wasSilent, before the writable buffers are fetched, so both describe the bus as
    // it was before this write.
    const bool clearsItself = destination.ClearsOnFirstWrite();
    float* const* const channels = destination.GetWritableBuffers();
    if (channels == nullptr)
        return;
    if (wasSilent && ! clearsItself)
        destination.Clear();

    const std::uint32_t numChannels = destination.GetNumChannels();
    // The shifted channel pointers live in the block arena, which avoids a heap allocation on the
    // audio thread. If the arena is full, this piece of the send is dropped.
    auto* const table = static_cast<float**>(arena.Allocate(std::size_t { numChannels } * sizeof(float*)));
    if (table == nullptr)
        return;
    // At position 128, frame 0 of the view is frame 128 of the destination.
    for (std::uint32_t c = 0; c < numChannels; ++c)
        table[c] = channels[c] + position;

    Bus view(destination.GetLayout(), numFrames, table, true);
    // The view is a separate Bus, so it has to be told whether the destination held any signal.
    view.SetSilent(wasSilent);
    mixer.Process(*source, view, numFrames, arena);

    // Silence mixed into silence adds nothing, so the destination is marked silent again after its
    // buffers were opened for writing.
    if (wasSilent && source->IsSilent())
        destination.SetSilent(true);
}

} // namespace qel
