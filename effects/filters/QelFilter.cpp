#include "effects/filters/QelFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>
#include <complex>

QEL_REGISTER_ELEMENT(QelFilter, &qel::ElementTypeRegistration::CreateNamed<qel::QelFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& qelIdsRegisteredAtStart = QelFilter::Ids();

QelFilter::ParameterIds RegisterQelParameters()
{
    QelFilter::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    ids.cutoff = registry.RegisterFloat(ParameterDescription<float>("Cutoff", -1.0f, 1.0f, ParameterUnit::QelFilter, 0,
                                                                    nullptr, ParameterAccess::ReadWrite,
                                                                    ParameterScope::State, 0.0f));
    ids.q = registry.RegisterFloat(ParameterDescription<float>("Q", 0.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                                               ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));
    ids.mappingMode =
        RegisterNamedIntParameter("MappingMode", 0, { "Standard", "Legacy 1", "Legacy 2" }, "Mapping Mode");
    return ids;
}

// The knob as the core takes it: NaN is the centre (off).
[[nodiscard]] float KnobForUse(float position) noexcept
{
    return std::isfinite(position) ? std::clamp(position, -1.0f, 1.0f) : 0.0f;
}

// Largest pole radius of 1 + a1 z^-1 + a2 z^-2.
[[nodiscard]] double PoleRadius(const BiquadCoeffs& c) noexcept
{
    const std::complex<double> root = std::sqrt(std::complex<double>(c.a1 * c.a1 - 4.0 * c.a2, 0.0));
    return std::max(std::abs((-c.a1 + root) / 2.0), std::abs((-c.a1 - root) / 2.0));
}

constexpr double qelMaxTailSeconds = 3.0;
} // namespace

void QelFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    RestartCore(GetOutputChannelCount(0));
}

void QelFilterState::RestartCore(std::uint32_t channels) noexcept
{
    coreChannels = std::min(channels, QelFilterHelper2::kMaxChannels);
    core.Prepare(coreChannels, GetProcessingElement().GetSampleRate());
}

const QelFilter::ParameterIds& QelFilter::Ids()
{
    static const ParameterIds ids = RegisterQelParameters();
    return ids;
}

QelFilter::QelFilter(const String& instanceName)
    : FilterEffect("QelFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<QelFilterState>(*this), std::make_unique<QelFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.cutoff), *this, &QelFilter::SetCutoff, &QelFilter::GetCutoff));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.q), *this, &QelFilter::SetResonance, &QelFilter::GetResonance));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mappingMode), *this, &QelFilter::SetMappingMode,
                                     &QelFilter::GetMappingMode));
    AddParameters("QelFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.cutoff, ids.q, ids.mappingMode });
}

void QelFilter::SetCutoff(QelFilterState& state, float value) noexcept
{
    state.cutoff.Store(value);
    state.dirty.Raise();
    ResetTail();
}

void QelFilter::SetResonance(QelFilterState& state, float value) noexcept
{
    state.resonance.Store(value);
    state.dirty.Raise();
    ResetTail();
}

void QelFilter::SetMappingMode(QelFilterState& state, int value) noexcept
{
    state.mappingMode.Store(value);
    state.dirty.Raise();
    ResetTail();
}

std::uint32_t QelFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const QelFilterState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    const BiquadCoeffs design = QelFilterHelper2::Design(state->mappingMode.Load(), KnobForUse(state->cutoff.Load()),
                                                         ClampForUse(state->resonance.Load(), 0.0f, 1.0f), rate);
    // A crossing fades over 256 samples before the new filter rings.
    return 2 * QelFilterHelper2::kFadeLength + DecayTailSamples(PoleRadius(design), 2, rate, qelMaxTailSeconds);
}

void QelFilter::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    FilterEffect::WriteProperties(xml, version);
}

bool QelFilter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = FilterEffect::ReadProperties(xml, version);
    if (version == ElementLoadContext::legacyLayout)
        if (const auto cutoff = XmlGetOptionalFloat(&xml, "QelFreq"))
            SetFloatParameter(Ids().cutoff, *cutoff);
    if (version <= 0)
        SetIntParameter(Ids().mappingMode, 2);
    return result;
}

void QelFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<QelFilterState&>(base);
    const std::uint32_t count = std::min(GetChannelCount(), QelFilterHelper2::kMaxChannels);
    if (count != state.coreChannels)
        state.RestartCore(count);
    if (state.dirty.Take())
    {
        state.core.SetFrequency(KnobForUse(state.cutoff.Load()));
        state.core.SetQ(ClampForUse(state.resonance.Load(), 0.0f, 1.0f));
        state.core.SetMode(state.mappingMode.Load());
    }
    state.core.Process(channels, numFrames);
    // A NaN sample must not stay in the sections: the core starts afresh (and designs at once).
    for (std::uint32_t c = 0; c < count; ++c)
        if (! IsFiniteBlock(channels[c], numFrames))
        {
            state.RestartCore(count);
            break;
        }
}

void QelFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    auto& state = static_cast<QelFilterState&>(base);
    state.RestartCore(std::min(GetChannelCount(), QelFilterHelper2::kMaxChannels));
}

} // namespace qel
