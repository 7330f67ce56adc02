#include "effects/filters/FxFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>

QEL_REGISTER_ELEMENT(FxFilter, &qel::ElementTypeRegistration::CreateNamed<qel::FxFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& fxFilterIdsRegisteredAtStart = FxFilter::Ids();

constexpr int sweepMapping = 2; // the knob filters' cut-off curve

std::uint32_t RegisterSweepFloat(const char* name, const char* displayName, float min, float max, ParameterUnit unit)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, 0.0f);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

FxFilter::ParameterIds RegisterFxFilterParameters()
{
    FxFilter::ParameterIds ids {};
    ids.lowFreq = RegisterSweepFloat("LowFreq", "Low Freq", -1.0f, 0.0f, ParameterUnit::QelFilter);
    ids.highFreq = RegisterSweepFloat("HighFreq", "High Freq", 0.0f, 1.0f, ParameterUnit::QelFilter);
    ids.lowQ = RegisterSweepFloat("LowQ", "Low Q", 0.0f, 1.0f, ParameterUnit::Generic);
    ids.highQ = RegisterSweepFloat("HighQ", "High Q", 0.0f, 1.0f, ParameterUnit::Generic);
    return ids;
}

void Rebuild(QelFilterHelper2& stage, std::uint32_t channels, float rate, float position, float resonance) noexcept
{
    stage = QelFilterHelper2 {};
    stage.SetMode(sweepMapping);
    stage.Prepare(channels, rate);
    stage.SetFrequency(position);
    stage.SetQ(resonance);
}
} // namespace

FxFilterState::FxFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner)
{
    low.SetMode(sweepMapping);
    high.SetMode(sweepMapping);
}

void FxFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    RebuildStages();
}

void FxFilterState::RebuildStages() noexcept
{
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), maxChannels);
    const float rate = GetProcessingElement().GetSampleRate();
    Rebuild(low, channels, rate, lowFreq.Load(), lowQ.Load());
    Rebuild(high, channels, rate, highFreq.Load(), highQ.Load());
}

const FxFilter::ParameterIds& FxFilter::Ids()
{
    static const ParameterIds ids = RegisterFxFilterParameters();
    return ids;
}

FxFilter::FxFilter(const String& instanceName)
    : FilterEffect("FxFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<FxFilterState>(*this), std::make_unique<FxFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowFreq), *this, &FxFilter::SetLowFreq, &FxFilter::GetLowFreq));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.highFreq), *this, &FxFilter::SetHighFreq, &FxFilter::GetHighFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowQ), *this, &FxFilter::SetLowQ, &FxFilter::GetLowQ));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highQ), *this, &FxFilter::SetHighQ, &FxFilter::GetHighQ));
    AddParameters("FxFilter", std::move(floats));
    SetGenericIds({ ids.lowFreq, ids.lowQ, ids.highFreq, ids.highQ });
}

std::uint32_t FxFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate() * 0.1f);
}

void FxFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames, float* const* channels,
                            std::uint8_t*) noexcept
{
    auto& state = static_cast<FxFilterState&>(base);
    if (state.dirty.Take())
    {
        // The stages take the values here, on the audio thread: a change of side starts their fade.
        state.low.SetFrequency(state.lowFreq.Load());
        state.low.SetQ(state.lowQ.Load());
        state.high.SetFrequency(state.highFreq.Load());
        state.high.SetQ(state.highQ.Load());
    }
    state.low.Process(channels, numFrames);
    state.high.Process(channels, numFrames);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
        if (! IsFiniteBlock(channels[c], numFrames))
        {
            state.RebuildStages();
            break;
        }
}

} // namespace qel
