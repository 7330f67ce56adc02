/*
 * Builds a mastering chain from ready-made processors: each of three bands gets a gain and then an
 * exciter, and a compressor followed by a limiter is added as post processing. The constructor
 * sets the order, and the rest of the code finds processors by position: group 0 is the post
 * chain, groups 1 to 3 are the bands, and the second index is the place within the group. Adding
 * or reordering a processor therefore means changing the forwards and the tube amount accessors
 * too. Parameter ids come from Ids(), which registers them on its first call.
 */
#include "effects/dynamics/QELMastering.h"

#include "effects/drive/Exciter.h"
#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/CompExp.h"
#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <cmath>
#include <string>

QEL_REGISTER_ELEMENT(QELMastering, &qel::ElementTypeRegistration::CreateNamed<qel::QELMastering>)

namespace qel
{
namespace
{

std::uint32_t RegisterMasteringFloat(const char* name, const char* displayName, float min, float max,
                                     ParameterUnit unit, float defaultValue)
{
    // State scope and read-write access are the same for each parameter registered here; callers
    // choose only names, range, unit and default.
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

float LinearFromDecibels(float db)
{
    // The factor is ln(10) / 20, so this equals 10^(db / 20): -12 dB gives about 0.251, 0 dB gives
    // 1 and 6 dB about 1.995.
    return std::exp(db * 0.115129255f);
}

QELMasteringParameterIds RegisterMasteringParameters()
{
    QELMasteringParameterIds ids{};
    const float low = LinearFromDecibels(-12.0f);
    const float high = LinearFromDecibels(6.0f);
    ids.tubeAmount = RegisterMasteringFloat("TubeAmount", "Tube Amount", 0.0f, 15.0f, ParameterUnit::Generic, 0.0f);
    ids.lowVolume = RegisterMasteringFloat("LowVolume", "Low Volume", low, high, ParameterUnit::LinearGain, 1.0f);
    ids.mediumVolume =
        RegisterMasteringFloat("MediumVolume", "Medium Volume", low, high, ParameterUnit::LinearGain, 1.0f);
    ids.highVolume = RegisterMasteringFloat("HighVolume", "High Volume", low, high, ParameterUnit::LinearGain, 1.0f);
    ids.compThres = RegisterMasteringFloat("CompThres", "Comp Threshold", -20.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
    ids.compAttack =
        RegisterMasteringFloat("CompAttack", "Comp Attack", 0.0f, 500.0f, ParameterUnit::MilliSeconds, 10.0f);
    ids.limiterThres =
        RegisterMasteringFloat("LimiterThres", "Limiter Threshold", -20.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
    // The id DummyGain uses for its own level, with a maximum of about 3.98. The constructor
    // forwards it under the three band volume ids, so it has no entry of its own in
    // MapParameterId.
    ids.volume = RegisterMasteringFloat("Volume", "Volume", 0.0f, LinearFromDecibels(12.0f), ParameterUnit::LinearGain,
                                        1.0f);
    return ids;
}

// Calls Ids() during static initialisation, so the parameters are registered without waiting for a
// first instance.
[[maybe_unused]] const QELMasteringParameterIds& masteringIdsRegisteredAtStart = QELMastering::Ids();

/** A band level of the mastering chain: its bus times one gain. Not in the registry. */
class DummyGainState : public ProcessingElementState
{
public:
    explicit DummyGainState(ProcessingElement& owner) : ProcessingElementState(owner) {}
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    RelaxedValue<float> gain{1.0f};

protected:
    friend class ElementState;
    // The base and the gain are copied explicitly. A field added to this class must be added here
    // too, or a copy would start from that field's default.
    DummyGainState(const DummyGainState& other) noexcept : ProcessingElementState(other), gain(other.gain) {}
};

class DummyGain : public BasicProcessingElement
{
public:
    explicit DummyGain(const String& instanceName) : BasicProcessingElement("DummyGain", instanceName)
    {
        SetStates(std::make_unique<DummyGainState>(*this), std::make_unique<DummyGainState>(*this));
        SetPerVoice(false);
        ParameterInfoList<float> floats;
        // Evaluating Ids() registers the volume parameter before FindFloat looks it up, which
        // matters because the result is dereferenced unchecked.
        floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(QELMastering::Ids().volume),
                                           *this, &DummyGain::SetVolume, &DummyGain::GetVolume));
        AddParameters("DummyGain", std::move(floats));
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return 0; }

    void SetVolume(DummyGainState& state, float value) noexcept { state.gain.Store(value); }
    [[nodiscard]] float GetVolume(const DummyGainState& state) const noexcept { return state.gain.Load(); }

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames, float* const* channels,
                      std::uint8_t*) noexcept override
    {
        // Loaded once per call, so all channels and frames of a block share one value; a change
        // made meanwhile is heard from the next block, as a step without a ramp.
        const float gain = static_cast<DummyGainState&>(base).gain.Load();
        for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][i] *= gain;
    }
};

} // namespace

const QELMasteringParameterIds& QELMastering::Ids()
{
    // A function-local static: registration runs once, on whichever call comes first, and later
    // calls return the same ids.
    static const QELMasteringParameterIds ids = RegisterMasteringParameters();
    return ids;
}

QELMastering::QELMastering(const String& instanceName) : ThreeBandFX("QELMastering", instanceName)
{
    InstallStates(std::make_unique<ThreeBandFXState>(*this), std::make_unique<ThreeBandFXState>(*this));
    SetDisplayType("QEL Mastering");
    const auto& own = Ids();
    const auto& exciterIds = Exciter::GetIds();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindFloat(own.tubeAmount), *this,
                                       &QELMastering::SetTubeAmount, &QELMastering::GetTubeAmount));
    const std::uint32_t volumes[3] = { own.lowVolume, own.mediumVolume, own.highVolume };
    for (int b = 0; b < 3; ++b)
    {
        AddBandProcessor(b, std::make_shared<DummyGain>(String(("Gain" + std::to_string(b)).c_str())));
        // Group b + 1, position 0 is the gain just added. For b = 2, the volume of Gain2 in group
        // 3 appears as HighVolume.
        ForwardParameter(b + 1, 0, own.volume, volumes[b], floats);
        auto exciter = std::make_shared<Exciter>(String(("Exciter" + std::to_string(b)).c_str()));
        exciter->SetFloatParameter(exciterIds.mix, 100.0f);
        exciter->SetIntParameter(exciterIds.mode, 1);
        // Fetched before the move below, which leaves the local pointer null.
        exciterAmounts[static_cast<std::size_t>(b)] = exciter->GetFloatParameterInfo(exciterIds.amount);
        AddBandProcessor(b, std::move(exciter));
    }
    auto comp = std::make_shared<CompExp>(String());
    comp->SetBoolParameter(CompExp::Ids().autoMakeUp, true);
    comp->SetFloatParameter(CompExp::Ids().compRatio, 4.0f);
    comp->SetFloatParameter(CompExp::Ids().compRelease, 150.0f);
    // A non-owning pointer kept for GetLatencySamples, taken before ownership moves to the post
    // chain.
    compressor = comp.get();
    AddPostProcessor(std::move(comp));
    ForwardParameter(0, 0, CompExp::Ids().compThreshold, own.compThres, floats);
    ForwardParameter(0, 0, CompExp::Ids().compAttack, own.compAttack, floats);
    auto limiter = std::make_shared<BrickwallLimiter>(String());
    limiter->SetFloatParameter(BrickwallLimiter::Ids().margin, -0.1f);
    AddPostProcessor(std::move(limiter));
    // Position 1 because the compressor was added first.
    ForwardParameter(0, 1, BrickwallLimiter::Ids().threshold, own.limiterThres, floats);
    AppendCrossoverParameters(floats);
    // The list is moved away here, so each forward must have been appended before this point.
    AddParameters("QELMastering", std::move(floats));
}

QELMastering::~QELMastering() = default;

std::uint32_t QELMastering::GetLatencySamples() const noexcept
{
    // The two run in series, so their delays add up.
    return compressor->GetLatencySamples() + BrickwallLimiter::kLatency;
}

void QELMastering::SetTubeAmount(ThreeBandFXState& state, float value)
{
    // Index 1 is the exciter, behind the gain at 0. The state index is b + 1 since entry 0 belongs
    // to the post chain, while GetBandProcessors counts bands from 0.
    for (std::size_t b = 0; b < 3; ++b)
        if (exciterAmounts[b] != nullptr)
            exciterAmounts[b]->SetValue(*GetBandProcessors(static_cast<int>(b))[1], state.processorStates[b + 1][1],
                                        value);
}

float QELMastering::GetTubeAmount(const ThreeBandFXState& state) const
{
    // The low band can stand for all three because SetTubeAmount writes one value to each.
    return exciterAmounts[0] != nullptr ? exciterAmounts[0]->CallGetter(state.processorStates[1][1]) : 0.0f;
}

std::uint32_t QELMastering::MapParameterId(std::uint32_t parameterId) const
{
    const auto& own = Ids();
    // The position in this array is the number in the generic name, so Param4 reaches CompThres.
    // Reordering entries would redirect existing generic ids.
    const std::array<std::uint32_t, 9> targets{ own.tubeAmount, own.lowVolume, own.mediumVolume,
                                                own.highVolume, own.compThres, own.compAttack,
                                                own.limiterThres, ThreeBandFX::Ids().lowMidFreq,
                                                ThreeBandFX::Ids().midHighFreq };
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    // An unchanged id means no generic match, and the base class then gets its turn.
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

std::uint32_t QELMastering::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    // One second is as many frames as the rate, such as 44,100 at 44.1 kHz. The test yields 0
    // while the rate is zero and keeps a negative value out of the unsigned cast.
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

} // namespace qel
