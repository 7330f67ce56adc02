/*
 * Splits a bus into low, mid and high bands at two movable crossovers, runs each band through its
 * own chain of sub-elements and adds the bands again, through a post chain if there is one. The
 * crossover setters only store a frequency and raise a flag; the next ProcessAudio call redesigns
 * the filters before it splits. Sub-elements, their states and their forwarded parameters sit in
 * parallel lists under the same indices, target 0 being the post chain and 1 to 3 the bands. A
 * subclass must install its states first, then add sub-elements, then forward their parameters.
 */
#include "effects/dynamics/ThreeBandFX.h"

#include "dsp/DesignFrequency.h"
#include "effects/dynamics/DynamicsSupport.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"

#include <algorithm>
#include <cmath>

namespace qel
{
namespace
{

std::uint32_t RegisterCrossoverFrequency(const char* name, const char* displayName, float defaultValue)
{
    ParameterDescription<float> description(name, 20.0f, 20000.0f, ParameterUnit::Hertz, 7,
                                            std::make_shared<LogMapper>(20.0f, 20000.0f, 0.0f),
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

// Binding this reference calls Ids() during static initialisation, so both frequencies are
// registered then and not only when an element is first built.
[[maybe_unused]] const ThreeBandFXParameterIds& threeBandIdsRegisteredAtStart = ThreeBandFX::Ids();

/** Loads design into a band's two sections. Kept memories carry on from the gain applied after
    them to the new design's, then are scaled down where the new design (energy `to`) would give
    them more energy than they had under the old (`from`): close crossovers alternated every few
    frames otherwise pumped them up without end (1e33 times the louder setting held). */
void LoadDesign(std::array<FourthOrderSection, 2>& sections, const CrossoverDesign& design, bool keep,
                float appliedGain, const StateEnergy<4>& from, const StateEnergy<4>& to) noexcept
{
    for (std::size_t k = 0; k < sections.size(); ++k)
    {
        // Taken before SetDesign and ScaleState touch the section: LimitEnergy below needs the
        // memories as they stood under the old design.
        const FourthOrderSection::State before = sections[k].GetState();
        sections[k].SetDesign(design);
        if (! keep)
        {
            sections[k].Reset();
            continue;
        }
        if (float(design.gain) != appliedGain)
            sections[k].ScaleState(CrossoverStateScale(appliedGain, float(design.gain), int(k)));
        sections[k].LimitEnergy(before, from, to);
    }
}

} // namespace

// Neither filters nor dirty is carried over, so UpdateCrossovers does nothing on a copy. Only the
// pointers in processorStates are copied: the copy refers to the same sub-element states as its
// source.
ThreeBandFXState::ThreeBandFXState(const ThreeBandFXState& other)
    : ProcessingElementState(other), lowMidFreq(other.lowMidFreq), midHighFreq(other.midHighFreq),
      processorStates(other.processorStates)
{
}

ThreeBandFXState::~ThreeBandFXState() = default;

void ThreeBandFXState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The shared state is recognised by its address, so the owner must have its states installed
    // before this runs.
    if (GetOwner().GetSharedState() != this)
        return; // the voice template and any copy render nothing: no filters
    if (filters == nullptr)
        filters = std::make_unique<Filters>();
    // Lowered before the frequencies are read; lowering it afterwards would discard a raise that
    // arrived in between.
    dirty.Take();
    DesignCrossovers(false, lowMidFreq.Load(), midHighFreq.Load());
}

void ThreeBandFXState::DesignCrossovers(bool keep, float lowMid, float midHigh) noexcept
{
    // Stored as given, unclamped, and ahead of the early returns: a state that has no filters or
    // no rate yet keeps the values for a later Prepare to design from.
    lowMidFreq.Store(lowMid);
    midHighFreq.Store(midHigh);
    if (filters == nullptr)
        return;
    const float rate = GetSampleRate();
    // The negated test turns away a NaN rate along with zero and negative ones.
    if (! (rate > 0.0f))
        return;
    const float half = 0.5f * rate;
    // NaN needs its own test because std::min(f, half) would hand it back.
    const auto clampHalf = [half](float f) { return std::isnan(f) ? half : std::min(f, half); };
    const float a = clampHalf(lowMid);
    const float b = clampHalf(midHigh);
    // Sorted, so the low band ends at the smaller edge whichever way round they were set. At 48000
    // Hz, 3000 and 1000 give lo = 0.0208 and hi = 0.0625, with the mid band silent because 3000 <
    // 1000 fails. 30000 and 40000 are in the right order but both clamp to 24000, so lo equals hi
    // and the mid band is silent again.
    const double lo = static_cast<double>(std::min(a, b) / rate);
    const double hi = static_cast<double>(std::max(a, b) / rate);

    // Edges that meet once clamped have no band-pass between them (its design divides by their
    // distance): the mid band is then silent, as it is for crossovers set the wrong way round.
    const bool midSilent = ! (lowMid < midHigh) || ! (ClampDesignFrequency(lo) < ClampDesignFrequency(hi));
    // When midSilent is set, mid is never designed, and its gain and energy must not be read
    // below.
    CrossoverDesign low, mid, high;
    DesignCrossover(low, int(CrossoverMode::lowpass), lo, lo);
    if (! midSilent)
        DesignCrossover(mid, int(CrossoverMode::bandpass), lo, hi);
    DesignCrossover(high, int(CrossoverMode::highpass), hi, hi);
    // An edge moved by an octave or more leaves memories its new design meets ringing many times
    // louder than either setting held (a new setting every 16 frames: 4,000 times): the bands on
    // that edge start at rest. Nearer moves carry the signal on.
    const bool keepLow = keep && DesignWithinAnOctave(filters->lowEdge, lo);
    // Moving only the upper crossover from 2000 to 8000 Hz is two octaves: the high and mid bands
    // restart, while the low band carries on undisturbed.
    const bool keepHigh = keep && DesignWithinAnOctave(filters->highEdge, hi);
    const StateEnergy<4> lowEnergy = FourthOrderSection::EnergyOf(low);
    const StateEnergy<4> midEnergy = midSilent ? StateEnergy<4> {} : FourthOrderSection::EnergyOf(mid);
    const StateEnergy<4> highEnergy = FourthOrderSection::EnergyOf(high);
    // Loads all the channels in storage, whatever the bus uses. The band-pass depends on both
    // edges, so the mid band keeps its memories only if neither edge moved far.
    for (std::uint32_t c = 0; c < kMaxChannels; ++c)
    {
        LoadDesign(filters->low[c], low, keepLow, filters->lowGain, filters->lowEnergy, lowEnergy);
        LoadDesign(filters->high[c], high, keepHigh, filters->highGain, filters->highEnergy, highEnergy);
        if (midSilent)
            for (FourthOrderSection& section : filters->mid[c])
                section.Clear();
        else
            LoadDesign(filters->mid[c], mid, keepLow && keepHigh, filters->midGain,
                       filters->midEnergy, midEnergy);
    }
    // Recorded only after the loop, because LoadDesign and the octave tests above compare the new
    // design with these values from the previous one.
    filters->lowEnergy = lowEnergy;
    filters->midEnergy = midEnergy;
    filters->highEnergy = highEnergy;
    filters->lowEdge = lo;
    filters->highEdge = hi;
    filters->lowGain = static_cast<float>(low.gain);
    // This zero is what silences the mid band: ProcessAudio skips its sections but still copies
    // the input and multiplies it by the gain, so a sample of 0.5 comes out as 0.
    filters->midGain = midSilent ? 0.0f : static_cast<float>(mid.gain);
    filters->highGain = static_cast<float>(high.gain);
    filters->midSilent = midSilent;
}

void ThreeBandFXState::UpdateCrossovers() noexcept
{
    // The flag is taken only if there are filters to redesign, and before the frequencies are
    // loaded, so a raise during the design is left for the next block.
    if (filters != nullptr && dirty.Take())
        DesignCrossovers(true, lowMidFreq.Load(), midHighFreq.Load());
}

//==================================================================================================

const ThreeBandFXParameterIds& ThreeBandFX::Ids()
{
    // Registered on the first call, whoever makes it, so users in other files don't depend on the
    // order in which statics are initialised.
    static const ThreeBandFXParameterIds ids{ RegisterCrossoverFrequency("LowMidFreq", "Low/Mid Freq", 250.0f),
                                              RegisterCrossoverFrequency("MidHighFreq", "Mid/High Freq", 2000.0f) };
    return ids;
}

ThreeBandFX::ThreeBandFX(const String& typeName, const String& instanceName)
    : BasicProcessingElement(typeName, instanceName)
{
    // A copy shares the crossover filters and lists the sub-elements' own states, which render
    // for the whole bus: a voice of its own would need sub-elements of its own.
    SetBusOnly();
}

ThreeBandFX::~ThreeBandFX()
{
    // The sub-elements are shared pointers and may outlive this element, while the buses they
    // render into belong to it; they are detached before those buses go.
    for (auto& list : processors)
        for (auto& processor : list)
            processor->InitOutputBus(0, nullptr);
}

void ThreeBandFX::InstallStates(std::unique_ptr<ThreeBandFXState> templateState,
                                std::unique_ptr<ThreeBandFXState> shared)
{
    // Has to come before the first AddProcessor, which casts and dereferences both states.
    SetStates(std::move(templateState), std::move(shared));
}

void ThreeBandFX::AddProcessor(int target, std::shared_ptr<ProcessingElement> processor)
{
    // The target is not range-checked and must be 0 to 3.
    const auto t = static_cast<std::size_t>(target);
    static_cast<ThreeBandFXState*>(GetTemplateState())->processorStates[t].push_back(processor->GetTemplateState());
    static_cast<ThreeBandFXState*>(GetSharedState())->processorStates[t].push_back(processor->GetSharedState());
    processor->SetPerVoice(false);
    // The processor is moved from here, so its states have to be fetched above. The empty list
    // added next gives ForwardParameter a place for this processor's parameters and keeps both
    // lists the same length.
    processors[t].push_back(std::move(processor));
    forwarded[t].emplace_back();
}

void ThreeBandFX::AddBandProcessor(int band, std::shared_ptr<ProcessingElement> processor)
{
    // Shifted by one because list 0 is the post chain: band 2 (high) goes to target 3.
    AddProcessor(band + 1, std::move(processor));
}

void ThreeBandFX::AddPostProcessor(std::shared_ptr<ProcessingElement> processor)
{
    AddProcessor(0, std::move(processor));
}

void ThreeBandFX::ForwardParameter(int target, int processor, std::uint32_t parameterId, std::uint32_t ownId,
                                   ParameterInfoList<float>& list)
{
    // The processor must have been added already, as it indexes lists that AddProcessor grows.
    auto& targets = forwarded[static_cast<std::size_t>(target)][static_cast<std::size_t>(processor)];
    // The size before the push is the index the new entry gets. An entry is pushed even when the
    // lookup gives null, so positions stay in step; SetForwarded then ignores writes and
    // GetForwarded returns 0.
    const auto position = static_cast<std::uint16_t>(targets.size());
    targets.push_back(processors[static_cast<std::size_t>(target)][static_cast<std::size_t>(processor)]
                          ->GetFloatParameterInfo(parameterId));
    // ownId must be registered by now, since the lookup is dereferenced unchecked. Target,
    // processor and position are bound into the parameter and come back as arguments to
    // SetForwarded and GetForwarded.
    list.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(ownId), *this,
                                     &ThreeBandFX::SetForwarded, &ThreeBandFX::GetForwarded,
                                     static_cast<std::uint16_t>(target), static_cast<std::uint16_t>(processor),
                                     position));
}

void ThreeBandFX::AppendCrossoverParameters(ParameterInfoList<float>& list)
{
    auto& registry = ParameterRegistry::GetInstance();
    // Evaluating Ids() registers the frequencies if nothing has yet, so the lookup that follows
    // finds them.
    list.push_back(MakeParameterInfo(*registry.FindFloat(Ids().lowMidFreq), *this, &ThreeBandFX::SetLowMid,
                                     &ThreeBandFX::GetLowMid));
    list.push_back(MakeParameterInfo(*registry.FindFloat(Ids().midHighFreq), *this, &ThreeBandFX::SetMidHigh,
                                     &ThreeBandFX::GetMidHigh));
}

void ThreeBandFX::SetLowMid(ThreeBandFXState& state, float value) noexcept
{
    // The value is stored before the flag is raised, so that whoever takes the flag finds the new
    // frequency to load; UpdateCrossovers reads in the opposite order.
    state.lowMidFreq.Store(value);
    state.dirty.Raise();
}

void ThreeBandFX::SetMidHigh(ThreeBandFXState& state, float value) noexcept
{
    state.midHighFreq.Store(value);
    state.dirty.Raise();
}

void ThreeBandFX::SetForwarded(ThreeBandFXState& state, std::uint16_t target, std::uint16_t processor,
                               std::uint16_t position, float value)
{
    ParameterInfo<float>* const info = forwarded[target][processor][position];
    // The state passed in decides which sub-element state is written: the template state lists
    // template states, the shared one shared states.
    if (info != nullptr)
        info->SetValue(*processors[target][processor], state.processorStates[target][processor], value);
}

float ThreeBandFX::GetForwarded(const ThreeBandFXState& state, std::uint16_t target, std::uint16_t processor,
                                std::uint16_t position) const
{
    const ParameterInfo<float>* const info = forwarded[target][processor][position];
    return info != nullptr ? info->CallGetter(state.processorStates[target][processor]) : 0.0f;
}

std::uint32_t ThreeBandFX::MapParameterId(std::uint32_t parameterId) const
{
    // The order here fixes the numbering: index 0 is "Param0". An id that comes back unchanged is
    // passed on to the base class.
    const std::array<std::uint32_t, 2> targets{ Ids().lowMidFreq, Ids().midHighFreq };
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool ThreeBandFX::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    // A value that is missing from the XML leaves the parameter as it was.
    if (const auto value = ReadLegacyFloat(xml, "Band1_2"))
        SetFloatParameter(Ids().lowMidFreq, *value);
    if (const auto value = ReadLegacyFloat(xml, "Band2_3"))
        SetFloatParameter(Ids().midHighFreq, *value);
    return true;
}

void ThreeBandFX::InitOutputBus(std::uint32_t index, Bus* bus)
{
    BasicProcessingElement::InitOutputBus(index, bus);
    std::array<std::unique_ptr<Bus>, 3> bands;
    std::unique_ptr<Bus> sum;
    if (bus != nullptr)
    {
        // With a null bus these stay null, and the loops below detach the sub-elements.
        for (auto& band : bands)
            band = std::make_unique<Bus>(bus->GetLayout(), GetBlockSize());
        // Made only if post processors exist by now, so they must be added before the bus is set.
        if (! processors[0].empty())
            sum = std::make_unique<Bus>(bus->GetLayout(), GetBlockSize());
    }
    // A band's sub-elements all get the same bus, which is how they work in series: each finds
    // there what the one before it left.
    for (std::size_t b = 0; b < 3; ++b)
        for (auto& processor : processors[b + 1])
            processor->InitOutputBus(0, bands[b].get());
    for (auto& processor : processors[0])
        processor->InitOutputBus(0, sum.get());
    // The old buses are freed here, after the sub-elements have been pointed at the new ones; the
    // other way round they would hold dangling pointers.
    bandBuses = std::move(bands);
    sumBus = std::move(sum);
}

void ThreeBandFX::DoInit()
{
    BasicProcessingElement::DoInit();
    for (std::size_t t : { 1u, 2u, 3u, 0u })
        for (auto& processor : processors[t])
            processor->Prepare(GetBlockSize(), GetSampleRate());
    for (auto& band : bandBuses)
        if (band != nullptr)
            band->SetNumFrames(GetBlockSize());
    if (sumBus != nullptr)
        sumBus->SetNumFrames(GetBlockSize());
}

void ThreeBandFX::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ThreeBandFXState&>(base);
    ThreeBandFXState::Filters* const filters = state.GetFilters();
    Bus* const own = GetOutputBus();
    if (filters == nullptr || own == nullptr || numFrames == 0 || bandBuses[0] == nullptr)
        return;
    if (! processors[0].empty() && sumBus == nullptr)
        return;
    // Runs before midSilent and the gains are read, since a redesign changes both.
    state.UpdateCrossovers();
    BlockArena& arena = context.GetBlockArena();
    // Limits the loops to the channels that have filters.
    const std::uint32_t count = std::min(GetChannelCount(), ThreeBandFXState::kMaxChannels);
    const bool midSilent = filters->midSilent;
    const float gains[3] = { filters->lowGain, filters->midGain, filters->highGain };
    std::array<std::array<FourthOrderSection, 2>, ThreeBandFXState::kMaxChannels>* const sections[3] = {
        &filters->low, &filters->mid, &filters->high
    };
    for (std::size_t b = 0; b < 3; ++b)
    {
        Bus& band = *bandBuses[b];
        if (! band.Allocate(arena, numFrames))
            return; // no room this block: the input passes unsplit
        float* const* out = band.GetWritableBuffers();
        for (std::uint32_t c = 0; c < count; ++c)
        {
            // Each band filters its own copy, so all three start from the same input.
            std::copy_n(channels[c], numFrames, out[c]);
            if (! (b == 1 && midSilent))
            {
                for (FourthOrderSection& section : (*sections[b])[c])
                    section.Process(out[c], numFrames);
                if (! IsFiniteBlock(out[c], numFrames))
                {
                    // A NaN or infinity reached the memories: forget it rather than latch.
                    for (FourthOrderSection& section : (*sections[b])[c])
                        section.Reset();
                    std::fill_n(out[c], numFrames, 0.0f);
                }
            }
            const float gain = gains[b];
            for (std::uint32_t i = 0; i < numFrames; ++i)
                out[c][i] *= gain;
        }
    }
    for (std::size_t t : { 1u, 2u, 3u })
        for (auto& processor : processors[t])
            processor->Render(context, numFrames);

    // Band and sum buses hold just this sub-block and start at frame 0; the offset applies only
    // when writing to the element's own bus.
    const std::uint32_t offset = state.subBlockPosition;
    if (processors[0].empty())
    {
        // The copy must come first: it overwrites what the bus held, and the other two bands are
        // added to it.
        bandBuses[0]->CopyInto(*own, numFrames, offset, 0);
        bandBuses[1]->MixInto(*own, numFrames, offset, 0);
        bandBuses[2]->MixInto(*own, numFrames, offset, 0);
        return;
    }
    if (! sumBus->Allocate(arena, numFrames))
        return;
    bandBuses[0]->CopyInto(*sumBus, numFrames, 0, 0);
    bandBuses[1]->MixInto(*sumBus, numFrames, 0, 0);
    bandBuses[2]->MixInto(*sumBus, numFrames, 0, 0);
    for (auto& processor : processors[0])
        processor->Render(context, numFrames);
    // The own bus is written only here, after the post chain has worked on the sum in place.
    sumBus->CopyInto(*own, numFrames, offset, 0);
}

} // namespace qel
