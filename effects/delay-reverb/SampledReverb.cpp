/*
 * Registers the sampled reverb's parameters, binds them to the element's setters and getters, and
 * turns their current values into a convolution engine. A setter stores its value and, where the
 * impulse or the partitioning depends on it, requests a rebuild; BuildEngine then passes a
 * Snapshot and the raw impulse to BuildSampledReverb. The floats live in a SampledReverbState, the
 * integers and bools in atomics of the element, because setters and rebuilds run on different
 * threads.
 */
#include "effects/delay-reverb/SampledReverb.h"
#include "engine/element/ElementSaveContext.h"

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "foundation/SampleConversion.h"
#include "foundation/XmlAttributes.h"
#include "vfs/StoredReference.h"

#include <cmath>
#include <utility>

QEL_REGISTER_ELEMENT(SampledReverb, &qel::ElementTypeRegistration::CreateNamed<qel::SampledReverb>)

namespace qel
{
namespace sampled_reverb
{

// Floats are registered with State scope and the rest with Element scope, which matches their
// setters: SetStateFloat takes a state, the others act on the element.
SampledReverbParameterIds RegisterParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto floatParameter = [&](const char* name, float min, float max, ParameterUnit unit, float value) {
        return registry.RegisterFloat(ParameterDescription<float>(name, min, max, unit, 0, nullptr,
                                                                  ParameterAccess::ReadWrite, ParameterScope::State,
                                                                  value));
    };
    const auto boolParameter = [&](const char* name, bool value, bool saved) {
        ParameterDescription<bool> d(name, value, ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetFlag(ParameterFlags::Saved, saved);
        return registry.RegisterBool(d);
    };

    SampledReverbParameterIds ids {};
    ids.dry = floatParameter("Dry", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    ids.wet = floatParameter("Wet", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.5f);
    // The range starts at 0.1 and not 0, so the length ratio that Snapshot derives from it stays
    // above zero.
    ids.time = floatParameter("Time", 0.1f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    ids.dampingLow = floatParameter("DampingLow", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.dampingHigh = floatParameter("DampingHigh", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.preDelay = floatParameter("PreDelay", 0.0f, 100.0f, ParameterUnit::MilliSeconds, 50.0f);
    ids.width = floatParameter("Width", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.samplePath = registry.RegisterString(
        ParameterDescription<String>("SamplePath", String(), ParameterAccess::ReadWrite, ParameterScope::Element, 7));
    // The partition settings are tuning for the device at hand (not saved) and base-2 logarithms
    // of block sizes in frames, which their texts show.
    const auto partitionParameter = [&](const char* name, int value, int min, int max) {
        ParameterDescription<int> d(name, value, min, max, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite,
                                    ParameterScope::Element);
        d.SetFlag(ParameterFlags::Saved, false);
        // The value is an exponent and the text a frame count: 7 is shown as 128. The test for 0
        // to 30 keeps the shift within a positive int.
        d.SetValueToTextFunction([](const Element*, int log2) {
            return log2 >= 0 && log2 < 31 ? String::Number(1 << log2) : String::Number(log2);
        });
        // The reverse way: "2048" gives 11, while "1000" is refused because 1000 & 999 is 992 and
        // not 0. A refusal returns before log2 is written. The parameter's own range is not
        // checked here, so "1" yields 0.
        d.SetTextToValueFunction([](const Element*, const String& text, int& log2) {
            const juce::String trimmed = text.ToJuce().trim();
            if (trimmed.isEmpty() || ! trimmed.containsOnly("0123456789"))
                return false;
            const juce::int64 frames = trimmed.getLargeIntValue();
            if (frames <= 0 || frames > (juce::int64 { 1 } << 30) || (frames & (frames - 1)) != 0)
                return false;
            log2 = 0;
            while ((juce::int64 { 1 } << log2) < frames)
                ++log2;
            return true;
        });
        return registry.RegisterInt(d);
    };
    // In frames the ranges are 64 to 2048, 2048 to 65536 and 256 to 4096. MinPartition ends at 11,
    // where MaxPartition begins, so values within range never put the smallest partition above the
    // largest. The defaults 7, 15 and 11 are repeated in the class's member initialisers and have
    // to agree with them.
    ids.minPartition = partitionParameter("MinPartition", 7, 6, 11);
    ids.maxPartition = partitionParameter("MaxPartition", 15, 11, 16);
    ids.threadPartition = partitionParameter("ThreadPartition", 11, 8, 12);
    ids.useThread = boolParameter("UseThread", true, false);
    ids.useAutoThreadSize = boolParameter("UseAutoThreadSize", true, false);
    ids.optimizeLength = boolParameter("OptimizeLength", true, false);
    ids.normalizePower = boolParameter("NormalizePower", true, true);
    ids.useWindowAtOriginalSize = boolParameter("UseWindowAtOriginalSize", false, true);
    return ids;
}

} // namespace sampled_reverb

//==================================================================================================

const SampledReverbParameterIds& SampledReverb::Ids()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // constructor needs the ids as early as its base initialiser.
    static const SampledReverbParameterIds ids = sampled_reverb::RegisterParameters();
    return ids;
}

SampledReverb::SampledReverb(const String& instanceName)
    : ImpulseReverbElement("SampledReverb", instanceName, Ids().samplePath, "SampledReverbIIUpdateThread")
{
    // Snapshot casts the shared state to SampledReverbState without a check, so the states set
    // here have to be of that type.
    SetStates(std::make_unique<SampledReverbState>(*this), std::make_unique<SampledReverbState>(*this));
    SetBusOnly(); // the engine is rebuilt by the update thread for the shared state alone

    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using Self = SampledReverb;
    using S = SampledReverbState;
    const auto floatInfo = [&](std::uint32_t id, auto setter, auto getter) {
        return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter);
    };
    ParameterInfoList<float> floats;
    // The false argument leaves out RequestRebuild: dry and wet are gains applied while mixing and
    // do not shape the impulse. The other floats go into its preparation and pass true.
    floats.push_back(floatInfo(ids.dry, &Self::SetStateFloat<&S::dry, false>, &Self::GetStateFloat<&S::dry>));
    floats.push_back(floatInfo(ids.wet, &Self::SetStateFloat<&S::wet, false>, &Self::GetStateFloat<&S::wet>));
    floats.push_back(floatInfo(ids.time, &Self::SetStateFloat<&S::time, true>, &Self::GetStateFloat<&S::time>));
    floats.push_back(floatInfo(ids.dampingLow, &Self::SetStateFloat<&S::dampingLow, true>,
                               &Self::GetStateFloat<&S::dampingLow>));
    floats.push_back(floatInfo(ids.dampingHigh, &Self::SetStateFloat<&S::dampingHigh, true>,
                               &Self::GetStateFloat<&S::dampingHigh>));
    floats.push_back(
        floatInfo(ids.preDelay, &Self::SetStateFloat<&S::preDelay, true>, &Self::GetStateFloat<&S::preDelay>));
    floats.push_back(floatInfo(ids.width, &Self::SetStateFloat<&S::width, true>, &Self::GetStateFloat<&S::width>));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.useThread), *this, &Self::SetUseThread, &Self::GetUseThread));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.useAutoThreadSize), *this, &Self::SetUseAutoThreadSize,
                                      &Self::GetUseAutoThreadSize));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.optimizeLength), *this, &Self::SetOptimizeLength,
                                      &Self::GetOptimizeLength));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.normalizePower), *this, &Self::SetNormalizePower,
                                      &Self::GetNormalizePower));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.useWindowAtOriginalSize), *this,
                                      &Self::SetUseWindowAtOriginalSize, &Self::GetUseWindowAtOriginalSize));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.minPartition), *this, &Self::SetMinPartition,
                                     &Self::GetMinPartition));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.maxPartition), *this, &Self::SetMaxPartition,
                                     &Self::GetMaxPartition));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.threadPartition), *this, &Self::SetThreadPartition,
                                     &Self::GetThreadPartition));

    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.samplePath), *this, &Self::SetSamplePath,
                                        &Self::GetSamplePath));

    AddParameters("SampledReverb", std::move(floats), std::move(bools), std::move(ints), std::move(strings));
}

SampledReverb::~SampledReverb()
{
    // The update thread calls the virtual BuildEngine, which reads this class's atomics, so it has
    // to stop while the object is still a complete SampledReverb; a base destructor would be too
    // late.
    StopUpdates(); // before any member or base part goes
}

void SampledReverb::SetRebuildingInt(std::atomic<int>& field, int value)
{
    // exchange stores the value and returns the old one in a single atomic step, so of two threads
    // setting the same new value just one sees a difference. Going from 7 to 9 requests a rebuild;
    // setting 9 again does not.
    if (field.exchange(value) != value)
        RequestRebuild();
}

void SampledReverb::SetRebuildingBool(std::atomic<bool>& field, bool value)
{
    if (field.exchange(value) != value)
        RequestRebuild();
}

std::uint32_t SampledReverb::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // Seven consecutive generic ids are translated by position, so the order of the table matters:
    // base + 0 is the pre-delay, base + 1 the time, base + 6 the dry level. The bound has to
    // follow the table's length.
    if (parameterId >= base && parameterId < base + 7)
    {
        const auto& ids = Ids();
        const std::uint32_t mapped[] = { ids.preDelay, ids.time, ids.dampingLow, ids.dampingHigh,
                                         ids.width,    ids.wet,  ids.dry };
        return mapped[parameterId - base];
    }
    return BasicProcessingElement::MapParameterId(parameterId);
}

void SampledReverb::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    BasicProcessingElement::WriteProperties(xml, version);
}

bool SampledReverb::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // The base goes first, so that the conversions below overwrite what it has read and not the
    // other way round.
    BasicProcessingElement::ReadProperties(xml, version);
    const auto& ids = Ids();
    if (version == ElementLoadContext::legacyLayout)
    {
        // Old documents stored dry and wet in percent; without them the effect was fully dry.
        const auto dryPercent = XmlGetOptionalFloat(&xml, "SampledReverbDry");
        const auto wetPercent = XmlGetOptionalFloat(&xml, "SampledReverbWet");
        // A stored 35 becomes 0.35. A missing or non-finite value gives dry 1 and wet 0, not the
        // registered default of 0.5.
        SetFloatParameter(ids.dry, dryPercent && std::isfinite(*dryPercent) ? *dryPercent * 0.01f : 1.0f);
        SetFloatParameter(ids.wet, wetPercent && std::isfinite(*wetPercent) ? *wetPercent * 0.01f : 0.0f);
        const std::pair<const char*, std::uint32_t> plain[] = {
            { "SampledReverbTime", ids.time },         { "SampledReverbLFDamping", ids.dampingLow },
            { "SampledReverbHFDamping", ids.dampingHigh }, { "SampledReverbPreDelay", ids.preDelay },
            { "SampledReverbWidth", ids.width },
        };
        for (const auto& [name, id] : plain)
            if (const auto value = XmlGetOptionalFloat(&xml, name); value && std::isfinite(*value))
                SetFloatParameter(id, *value);

        // Old documents named volumes as device folders ("/Rooms/Hall.wav"): a device path that
        // does not exist is read as the volume path ("$Rooms/Hall.wav").
        const String stored = GetSamplePath();
        if (stored.StartsWith("/") && ! Path(stored).GetInfo().exists)
            SetSamplePath(String("$") + stored.Mid(1));
    }
    // Covers version 0 and the legacy layout, -1, so a legacy document passes through both blocks.
    if (version <= 0)
    {
        // Documents from before the power normalisation keep the sound they were made with.
        SetUseWindowAtOriginalSize(true);
        SetNormalizePower(false);
    }
    return true;
}

bool SampledReverb::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    // The path is fetched after the base load, when the element holds the document's parameters.
    // The return value is the base's alone; the outcome of loading the impulse does not enter into
    // it.
    const bool result = BasicProcessingElement::LoadFromXml(xml, context, version);
    Path path(GetSamplePath());
    if (! context.baseFolder.IsEmpty())
        path = FromStoredReference(path, Path(context.baseFolder));
    LoadImpulse(path);
    return result;
}

// Reads the values one after another without a lock. Setters store first and request the rebuild
// afterwards, so a change that arrives midway is followed by a request of its own.
SampledReverbBuildSettings SampledReverb::Snapshot() const
{
    const auto& state = *static_cast<const SampledReverbState*>(GetSharedState());
    SampledReverbBuildSettings s;
    auto& p = s.preparation;
    p.targetRate = static_cast<std::uint32_t>(GetSampleRate());
    p.optimiseLength = optimizeLength.load();
    p.timeRatio = state.Load(state.time) / 1.0f; // Time over the top of its range
    p.lowDamping = state.Load(state.dampingLow);
    p.highDamping = state.Load(state.dampingHigh);
    p.preDelayMs = state.Load(state.preDelay);
    p.width = state.Load(state.width);
    p.normalisePower = normalizePower.load();
    p.windowAtFullLength = useWindowAtOriginalSize.load();
    s.busChannels = GetChannelCount();
    s.blockSize = GetBlockSize();
    // The casts count on non-negative exponents, which the registered ranges (from 6, 11 and 8
    // upwards) provide.
    s.minPartition = static_cast<std::uint32_t>(minPartition.load());
    s.maxPartition = static_cast<std::uint32_t>(maxPartition.load());
    s.threadPartition = static_cast<std::uint32_t>(threadPartition.load());
    s.useThread = useThread.load();
    s.autoThreadSize = useAutoThreadSize.load();
    return s;
}

SampledReverbBuild SampledReverb::BuildEngine(const RawImpulse& impulse) const
{
    return BuildSampledReverb(impulse, Snapshot());
}

std::uint32_t SampledReverb::GetScratchPartitionLog2() const noexcept
{
    return static_cast<std::uint32_t>(minPartition.load());
}

void SampledReverb::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    BasicProcessingElement::SaveToXml(parent, context);
    // Relies on the base having just appended this element as the parent's last child, so nothing
    // else may be added to the parent in between.
    tinyxml2::XMLElement* const xml = parent.LastChildElement();
    if (xml == nullptr)
        return;

    // Has to precede the GetSamplePath call below, since making the file findable can change the
    // path to be written. SetAttribute then replaces any "SamplePath" value already on the
    // element.
    MakeImpulseFindable(context);

    // The impulse was copied above when the save collects its files.
    xml->SetAttribute("SamplePath", ToStoredReferenceWithoutCopy(Path(GetSamplePath()), context).GetString().CStr());
}

} // namespace qel
