#include "effects/filters/SVFFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(SVF, &qel::ElementTypeRegistration::CreateNamed<qel::SVFFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t svfFilterModeRegisteredAtStart = SVFFilter::FilterModeId();
[[maybe_unused]] const std::uint32_t svfDriveModeRegisteredAtStart = SVFFilter::DriveModeId();

struct SvfDesign
{
    float cutoff, damping;
};

[[nodiscard]] SvfDesign SvfDesignFor(const FilterEffectState& state, float rate) noexcept
{
    // std::fmin ignores a NaN frequency: the cut-off is then half the rate.
    const float cutoff = std::fmin(0.5f * rate, state.GetTrackedFrequency());
    return { cutoff, 1.0f - ClampForUse(state.q.Load(), 0.0f, 1.0f - SVFFilter::minDamping) };
}

// Radius of the slowest pole of the trapezoidal filter 1 / (s^2 + 2 R s + 1) warped by g.
[[nodiscard]] double SvfSlowestPoleRadius(double g, double damping) noexcept
{
    if (damping < 1.0)
        return std::sqrt((1.0 - 2.0 * g * damping + g * g) / (1.0 + 2.0 * g * damping + g * g));
    const double root = std::sqrt(damping * damping - 1.0);
    double radius = 0.0;
    for (const double s : { -damping + root, -damping - root })
        radius = std::max(radius, std::fabs((1.0 + g * s) / (1.0 - g * s)));
    return radius;
}

constexpr double svfMaxTailSeconds = 3.0;
} // namespace

void SVFFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<SVFFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

void SVFFilterState::Reset() noexcept
{
    for (auto& channel : channels)
        channel.Reset();
}

std::uint32_t SVFFilter::FilterModeId()
{
    static const std::uint32_t id =
        RegisterNamedIntParameter("FilterMode", 0, { "LP", "BP", "HP", "Peak", "Notch" }, "Filter Mode");
    return id;
}

std::uint32_t SVFFilter::DriveModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("DriveMode", 0, { "Linear", "Soft" }, "Drive Mode");
    return id;
}

SVFFilter::SVFFilter(const String& instanceName)
    : FilterEffect("SVF", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<SVFFilterState>(*this), std::make_unique<SVFFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(FilterModeId()), *this, &SVFFilter::SetFilterMode,
                                     &SVFFilter::GetFilterMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(DriveModeId()), *this, &SVFFilter::SetDriveMode,
                                     &SVFFilter::GetDriveMode));
    AddParameters("SVF", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.freq, ids.q, ids.keyTracking, FilterModeId(), DriveModeId() });
}

void SVFFilter::SetFilterMode(SVFFilterState& state, int value) noexcept
{
    state.filterMode.Store(value);
}

void SVFFilter::SetDriveMode(SVFFilterState& state, int value) noexcept
{
    state.driveMode.Store(value);
}

std::uint32_t SVFFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    const auto [cutoff, damping] = SvfDesignFor(*state, rate);
    ZdfSvf design;
    design.SetCutoff(cutoff, rate);
    return DecayTailSamples(SvfSlowestPoleRadius(design.GetG(), damping), 2, rate, svfMaxTailSeconds);
}

void SVFFilter::UpdateCoefficients(SVFFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const auto [cutoff, damping] = SvfDesignFor(state, rate);
    for (auto& channel : state.channels)
    {
        channel.SetCutoff(cutoff, rate);
        channel.SetResonance(1.0f - damping);
    }
}

void SVFFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<SVFFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const int mode = state.filterMode.Load();
    const int drive = state.driveMode.Load();
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& channel = state.channels[c];
        channel.Process(channels[c], numFrames, mode, drive);
        // A non-finite sample must not stay in the integrators: the channel starts afresh.
        if (! channel.IsFinite())
            channel.Reset();
    }
}

void SVFFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<SVFFilterState&>(base).Reset();
}

} // namespace qel
