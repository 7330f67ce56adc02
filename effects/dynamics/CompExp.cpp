/*
 * Connects DynamicsCore to the element system: it registers the parameters, binds each to a field
 * of CompExpState and passes audio blocks to the core. A setter stores its value and raises the
 * state's dirty flag; the next block takes the flag and hands the values over before processing.
 * The shared state makes its own core and a reserve of prepared ones, from which voice copies
 * borrow. Its Prepare therefore has to run first, as a state without a core leaves the audio
 * untouched.
 */
#include "effects/dynamics/CompExp.h"

#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <array>

QEL_REGISTER_ELEMENT(CompExp, &qel::ElementTypeRegistration::CreateNamed<qel::CompExp>)

namespace qel
{
namespace
{

// A curveMidValue of 0 means no curve: the mapper stays null. A curve midpoint therefore has to be
// positive, so a range such as -130..0 dB cannot have one through this helper.
std::uint32_t RegisterCompExpFloat(const char* name, const char* displayName, float min, float max,
                                   ParameterUnit unit, float defaultValue, float curveMidValue = 0.0f)
{
    ParameterDescription<float>::MapperPointer mapper;
    if (curveMidValue > 0.0f)
        mapper = std::make_shared<CurveMapper>(min, max, 0.5f, curveMidValue);
    ParameterDescription<float> description(name, min, max, unit, 0, mapper, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

// The float defaults repeat the initial values of the CompExpState fields (CompRatio 10,
// GateThreshold -130); change both together, or a new element will not start at its registered
// defaults.
CompExpParameterIds RegisterCompExpParameters()
{
    CompExpParameterIds ids{};
    ParameterDescription<bool> autoMakeUp("AutoMakeUp", false);
    autoMakeUp.SetDisplayName("Auto MakeUp");
    ids.autoMakeUp = ParameterRegistry::GetInstance().RegisterBool(autoMakeUp);
    ids.makeUpGain = RegisterCompExpFloat("MakeUpGain", "MakeUp Gain", -30.0f, 30.0f, ParameterUnit::Decibels, 0.0f);
    ids.compThreshold =
        RegisterCompExpFloat("CompThreshold", "Comp Threshold", -130.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
    ids.compRatio = RegisterCompExpFloat("CompRatio", "Comp Ratio", 1.0f, 30.0f, ParameterUnit::Generic, 10.0f);
    ids.compAttack =
        RegisterCompExpFloat("CompAttack", "Comp Attack", 0.0f, 500.0f, ParameterUnit::MilliSeconds, 10.0f, 30.0f);
    ids.compRelease =
        RegisterCompExpFloat("CompRelease", "Comp Release", 0.0f, 5000.0f, ParameterUnit::MilliSeconds, 100.0f, 100.0f);
    ids.gateThreshold =
        RegisterCompExpFloat("GateThreshold", "Gate Threshold", -130.0f, 0.0f, ParameterUnit::Decibels, -130.0f);
    ids.gateRatio = RegisterCompExpFloat("GateRatio", "Gate Ratio", 0.1f, 30.0f, ParameterUnit::Generic, 1.0f);
    ids.gateAttack =
        RegisterCompExpFloat("GateAttack", "Gate Attack", 0.0f, 500.0f, ParameterUnit::MilliSeconds, 10.0f, 30.0f);
    ids.gateRelease =
        RegisterCompExpFloat("GateRelease", "Gate Release", 0.0f, 5000.0f, ParameterUnit::MilliSeconds, 100.0f, 100.0f);
    ids.mix = RegisterCompExpFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

// Registers the parameters during static initialisation instead of waiting for the first CompExp
// to be constructed.
[[maybe_unused]] const CompExpParameterIds& compExpIdsRegisteredAtStart = CompExp::Ids();

} // namespace

// Copies the values but neither the dirty flag nor the core: a copy must not share the source's
// processing, and CloneInto lends it a core of its own.
CompExpState::CompExpState(const CompExpState& other) noexcept
    : ProcessingElementState(other), autoMakeUp(other.autoMakeUp), makeUpGain(other.makeUpGain),
      compThreshold(other.compThreshold), compRatio(other.compRatio), compAttack(other.compAttack),
      compRelease(other.compRelease), gateThreshold(other.gateThreshold), gateRatio(other.gateRatio),
      gateAttack(other.gateAttack), gateRelease(other.gateRelease), mix(other.mix)
{
}

CompExpState::~CompExpState() = default;

void CompExpState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // A borrowed core was already prepared by ReserveVoiceCopies, so this branch just loads and
    // clears it.
    if (core.IsBorrowed())
    {
        // A voice starts from rest with its own values.
        dirty.Take();
        // The flag is taken before the values are read. A setter that runs in between raises it
        // again and the next block picks the value up; taken afterwards, that change would be
        // lost.
        ApplyValues();
        core.Get()->Reset();
        return;
    }
    if (GetOwner().GetSharedState() != this)
        return; // the voice template renders nothing: no storage
    // Has to come before ApplyValues, which dereferences the core without a check.
    core.MakeOwn();
    dirty.Take();
    ApplyValues();
    core.Get()->Prepare(blockSize, GetOutputChannelCount(0), sampleRate);
    ReserveVoiceCopies();
}

void CompExpState::ReserveVoiceCopies()
{
    const float rate = GetSampleRate();
    const std::uint32_t channels = GetOutputChannelCount(0);
    const std::uint16_t blockSize = GetBlockSize();
    const auto& owner = static_cast<const BasicProcessingElement&>(GetOwner());
    // A look-ahead ring of 1 ms for each channel a bus can have.
    const std::size_t bytes = DynamicsCore::kMaxChannels * (static_cast<std::size_t>(0.001f * rate) + 1) * sizeof(float);
    // A rate of 0 gives a count of 0, so a call from OnVoiceCopiesChanged before a rate is known
    // reserves nothing. The size passed in is an estimate per copy: at 44.1 kHz, 44 + 1 floats or
    // 180 bytes for each channel.
    const std::uint32_t count = rate > 0.0f ? owner.GetVoiceCopyCount(bytes) : 0;
    // Each core is fully prepared here, because the voice that borrows it later does no more than
    // apply values and reset.
    core.Reserve(count, [&] {
        auto made = std::make_unique<DynamicsCore>();
        made->Prepare(blockSize, channels, rate);
        return made;
    });
}

void CompExpState::Reset() noexcept
{
    if (core.Get() != nullptr)
        core.Get()->Reset();
}

void CompExpState::UpdateCore() noexcept
{
    // The core is tested first, so a state without one keeps its flag raised. Several changes
    // between two blocks cost one pass over the values.
    if (core.Get() != nullptr && dirty.Take())
        ApplyValues();
}

// Requires a core; the callers see to that. Every value is handed over, whichever one changed,
// since the flag does not record which it was.
void CompExpState::ApplyValues() noexcept
{
    core.Get()->SetAutoMakeUp(autoMakeUp.Load());
    core.Get()->SetMakeUpGain(makeUpGain.Load());
    core.Get()->SetCompThreshold(compThreshold.Load());
    core.Get()->SetCompRatio(compRatio.Load());
    core.Get()->SetCompAttack(compAttack.Load());
    core.Get()->SetCompRelease(compRelease.Load());
    core.Get()->SetGateThreshold(gateThreshold.Load());
    core.Get()->SetGateRatio(gateRatio.Load());
    core.Get()->SetGateAttack(gateAttack.Load());
    core.Get()->SetGateRelease(gateRelease.Load());
    core.Get()->SetMix(mix.Load());
}

//==================================================================================================

const CompExpParameterIds& CompExp::Ids()
{
    static const CompExpParameterIds ids = RegisterCompExpParameters();
    return ids;
}

CompExp::CompExp(const String& instanceName) : BasicProcessingElement("CompExp", instanceName)
{
    // One state is the shared one, the other the voice template, which Prepare leaves without a
    // core.
    SetStates(std::make_unique<CompExpState>(*this), std::make_unique<CompExpState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    using S = CompExpState;
    // Dereferences the registry's result unchecked, so Ids() must have registered the parameters
    // first, as the call above ensures.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.autoMakeUp), *this, &CompExp::SetAutoMakeUp, &CompExp::GetAutoMakeUp));
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.makeUpGain, &CompExp::Set<&S::makeUpGain>, &CompExp::Get<&S::makeUpGain>));
    floats.push_back(bind(ids.compThreshold, &CompExp::Set<&S::compThreshold>, &CompExp::Get<&S::compThreshold>));
    floats.push_back(bind(ids.compRatio, &CompExp::Set<&S::compRatio>, &CompExp::Get<&S::compRatio>));
    floats.push_back(bind(ids.compAttack, &CompExp::Set<&S::compAttack>, &CompExp::Get<&S::compAttack>));
    floats.push_back(bind(ids.compRelease, &CompExp::Set<&S::compRelease>, &CompExp::Get<&S::compRelease>));
    floats.push_back(bind(ids.gateThreshold, &CompExp::Set<&S::gateThreshold>, &CompExp::Get<&S::gateThreshold>));
    floats.push_back(bind(ids.gateRatio, &CompExp::Set<&S::gateRatio>, &CompExp::Get<&S::gateRatio>));
    floats.push_back(bind(ids.gateAttack, &CompExp::Set<&S::gateAttack>, &CompExp::Get<&S::gateAttack>));
    floats.push_back(bind(ids.gateRelease, &CompExp::Set<&S::gateRelease>, &CompExp::Get<&S::gateRelease>));
    floats.push_back(bind(ids.mix, &CompExp::Set<&S::mix>, &CompExp::Get<&S::mix>));
    AddParameters("CompExp", std::move(floats), std::move(bools), {}, {});
}

std::uint32_t CompExp::GetLatencySamples() const noexcept
{
    // The rate is cut to whole hertz, then a millisecond of it is rounded: 48,000 gives 48.5, cut
    // to 48, and a latency of 47. Below 500 Hz the length is 0, and the test keeps 0 - 1 from
    // wrapping to a huge unsigned number.
    const auto length = static_cast<std::uint32_t>(static_cast<double>(static_cast<std::uint32_t>(GetSampleRate())) * 0.001 + 0.5);
    return length == 0 ? 0 : length - 1;
}

std::uint32_t CompExp::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = Ids();
    // The position in this table decides which generic id reaches which parameter, so reordering
    // it redirects existing ids.
    const std::array<std::uint32_t, 11> targets{ids.autoMakeUp, ids.makeUpGain, ids.compThreshold, ids.compRatio,
                                                ids.compAttack, ids.compRelease, ids.gateThreshold, ids.gateRatio,
                                                ids.gateAttack, ids.gateRelease, ids.mix};
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    // An id that comes back unchanged was not in the table and is left to the base class.
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool CompExp::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    // AutoMakeUp and Mix have no entry here and keep what they had after the base read.
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"CompExpMakeupGain", ids.makeUpGain},       {"CompExpCompThreshold", ids.compThreshold},
        {"CompExpCompRatio", ids.compRatio},         {"CompExpCompAttack", ids.compAttack},
        {"CompExpCompRelease", ids.compRelease},     {"CompExpGateThreshold", ids.gateThreshold},
        {"CompExpGateRatio", ids.gateRatio},         {"CompExpGateAttack", ids.gateAttack},
        {"CompExpGateRelease", ids.gateRelease}};
    for (const auto& [name, id] : legacy)
    {
        // Runs after the base read, so a value found under an old name wins. An absent name leaves
        // its parameter alone, except for the gate threshold: it goes to 0 dB, the top of its
        // range, not to the registered default of -130.
        if (const auto value = ReadLegacyFloat(xml, name))
            SetFloatParameter(id, *value);
        else if (id == ids.gateThreshold)
            SetFloatParameter(id, 0.0f);
    }
    return true;
}

std::uint32_t CompExp::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

void CompExp::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<CompExpState&>(base);
    DynamicsCore* const core = state.GetCore();
    if (core == nullptr)
        return;
    state.UpdateCore();
    // Set for every block, so the core follows the element's current channel count and not the one
    // it was prepared with.
    core->SetChannelCount(GetChannelCount());
    core->Process(numFrames, channels);
}

//==================================================================================================

ElementState* CompExpState::CloneInto(BlockArena& arena) const
{
    const auto* shared = static_cast<const CompExpState*>(GetOwner().GetSharedState());
    if (shared == nullptr)
        return nullptr;
    // The reserve belongs to the shared state, while the values come from this state, which may be
    // the template. The copy is built in arena memory by placement new; a failed allocation gives
    // nullptr.
    return shared->core.LendTo(
        [&]() -> CompExpState* {
            void* memory = arena.Allocate(sizeof(CompExpState));
            return memory != nullptr ? new (memory) CompExpState(*this) : nullptr;
        },
        &CompExpState::core);
}

void CompExp::OnVoiceCopiesChanged()
{
    static_cast<CompExpState*>(GetSharedState())->ReserveVoiceCopies();
}

} // namespace qel
