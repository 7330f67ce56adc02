#include "effects/filters/SallenKeyFilter.h"

#include "dsp/DesignFrequency.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>
#include <complex>

QEL_REGISTER_ELEMENT(SKF, &qel::ElementTypeRegistration::CreateNamed<qel::SallenKeyFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& sallenKeyIdsRegisteredAtStart = SallenKeyFilter::Ids();

SallenKeyFilter::ParameterIds RegisterSallenKeyParameters()
{
    SallenKeyFilter::ParameterIds ids {};
    auto& registry = ParameterRegistry::GetInstance();
    ParameterDescription<float> range("SaturationRange", 0.0f, 15.0f, ParameterUnit::Generic, 0,
                                      std::make_shared<LogMapper>(0.0f, 15.0f, 1.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 15.0f);
    range.SetDisplayName("Saturation Range");
    ids.range = registry.RegisterFloat(range);
    ParameterDescription<float> bias("SaturationBias", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                     ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    bias.SetDisplayName("Saturation Bias");
    ids.bias = registry.RegisterFloat(bias);
    ids.output = RegisterNamedIntParameter("Output", 0, { "Soft", "Hard" }, nullptr,
                                           "Toggle between pre (soft) and post opamp (hard) outputs");
    return ids;
}

[[nodiscard]] double QualityFactor(double q) noexcept
{
    return 0.5 * std::exp2((q > 0.0 ? std::min(q, 1.0) : 0.0) * 7.643856189774724);
}

// Per-sample radius of the slowest pole of w^2 / (s^2 + w s / Qf + w^2), two trapezoidal
// substeps a sample.
[[nodiscard]] double SallenKeyPoleRadius(double qualityFactor, double step) noexcept
{
    const double b = 1.0 / qualityFactor;
    const std::complex<double> root = std::sqrt(std::complex<double>(b * b - 4.0, 0.0));
    double radius = 0.0;
    for (const auto p : { (-b + root) / 2.0, (-b - root) / 2.0 })
        radius = std::max(radius, std::abs((1.0 + p * step / 2.0) / (1.0 - p * step / 2.0)));
    return radius * radius;
}

constexpr double sallenKeyMaxTailSeconds = 3.0;

[[nodiscard]] double Excess(double u, double positive, double negative) noexcept
{
    return std::max(u - positive, 0.0) + std::min(u - negative, 0.0);
}

[[nodiscard]] double ExcessSquares(double u, double positive, double negative) noexcept
{
    const double above = std::max(u - positive, 0.0);
    const double below = std::min(u - negative, 0.0);
    return above * above + below * below;
}
} // namespace

//==================================================================================================
void SallenKeyChannel::SetCoefficients(double cutoff, double q, double positive, double negative, int choice,
                                       float sampleRate) noexcept
{
    positiveLevel = positive;
    negativeLevel = negative;
    qualityFactor = QualityFactor(q);
    output = choice;
    gain = 3.0 - 1.0 / qualityFactor;
    const double hz = sampleRate * ClampDesignFrequency(std::fmin(0.5, cutoff / sampleRate), 0.5);
    step = hz / (static_cast<double>(2.0f * sampleRate) * 0.15915494309189535);
}

bool SallenKeyChannel::IsFinite() const noexcept
{
    return std::isfinite(vc1 + vc2 + previousInput);
}

void SallenKeyChannel::Process(float* buffer, std::uint32_t count) noexcept
{
    constexpr int substeps = 2;
    const double w = step;
    const double k = gain;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const double x = buffer[i];
        double acc = 0.0;
        for (int j = 0; j < substeps; ++j)
        {
            const double a = static_cast<float>(vc2);
            double c = k;
            if (k * a < negativeLevel)
                c = negativeLevel / a;
            else if (k * a > positiveLevel)
                c = positiveLevel / a;
            const double x0 = previousInput + (x - previousInput) * j / substeps;
            const double x1 = previousInput + (x - previousInput) * (j + 1) / substeps;
            const double f = (w / 2.0) * (x0 + x1) + w * (1.0 - 2.0 * c) * vc2 - 2.0 * w * vc1;
            const double e = w * vc1 + w * (c - 1.0) * vc2;
            const double p = 1.0 + w;
            const double q = -(w / 2.0) * (1.0 - 2.0 * c);
            const double t = 1.0 - (w / 2.0) * (c - 1.0);
            const double det = p * t + (w / 2.0) * q;
            const double delta2 = (p * e + (w / 2.0) * f) / det;
            const double delta1 = (t * f - q * e) / det;
            const double next = vc2 + delta2;
            const double mid = (vc2 + next) / 2.0;
            if (output == hard)
            {
                const double d = std::fabs(delta2) >= 1.0e-5
                                     ? (ExcessSquares(k * next, positiveLevel, negativeLevel)
                                        - ExcessSquares(k * vc2, positiveLevel, negativeLevel))
                                           / (2.0 * k * delta2)
                                     : Excess(k * vc2, positiveLevel, negativeLevel);
                acc += mid - d / k; // (K mid - D) / K, exactly mid while nothing clips
            }
            else
                acc += mid;
            vc1 += delta1;
            vc2 = next;
        }
        buffer[i] = static_cast<float>(acc / substeps);
        previousInput = x;
    }
}

//==================================================================================================
ElementState* SallenKeyFilterState::CloneInto(BlockArena& arena) const
{
    return CloneAtRest(arena, *this, &SallenKeyFilterState::channels);
}

void SallenKeyFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
}

void SallenKeyFilterState::Reset() noexcept
{
    ClearEach(channels);
}

const SallenKeyFilter::ParameterIds& SallenKeyFilter::Ids()
{
    static const ParameterIds ids = RegisterSallenKeyParameters();
    return ids;
}

SallenKeyFilter::SallenKeyFilter(const String& instanceName)
    : FilterEffect("SKF", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<SallenKeyFilterState>(*this), std::make_unique<SallenKeyFilterState>(*this));
    const auto& shared = RegisterFilterParameters();
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.range), *this, &SallenKeyFilter::SetRange, &SallenKeyFilter::GetRange));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.bias), *this, &SallenKeyFilter::SetBias, &SallenKeyFilter::GetBias));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.output), *this, &SallenKeyFilter::SetOutput, &SallenKeyFilter::GetOutput));
    AddParameters("SKF", std::move(floats), {}, std::move(ints));
    SetGenericIds({ shared.freq, shared.q, shared.keyTracking, ids.range, ids.bias, ids.output });
}

SallenKeyFilter::Levels SallenKeyFilter::LevelsFor(float range, float bias) noexcept
{
    const float r = ClampForUse(range, 0.0f, 15.0f);
    const float b = ClampForUse(bias, -1.0f, 1.0f);
    if (b <= 0.0f)
        return { r * (1.0f + b), -r };
    return { r, r * (b - 1.0f) };
}

void SallenKeyFilter::SetRange(SallenKeyFilterState& state, float value) noexcept
{
    state.range.Store(value);
    state.dirty.Raise();
}

void SallenKeyFilter::SetBias(SallenKeyFilterState& state, float value) noexcept
{
    state.bias.Store(value);
    state.dirty.Raise();
}

void SallenKeyFilter::SetOutput(SallenKeyFilterState& state, int value) noexcept
{
    state.output.Store(value);
    state.dirty.Raise();
}

std::uint32_t SallenKeyFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    SallenKeyChannel design;
    design.SetCoefficients(std::fmin(0.5f * rate, state->GetTrackedFrequency()), state->q.Load(), 1.0, -1.0, 0, rate);
    return DecayTailSamples(SallenKeyPoleRadius(design.qualityFactor, design.step), 2, rate, sallenKeyMaxTailSeconds);
}

void SallenKeyFilter::WriteProperties(tinyxml2::XMLElement& xml, int& version)
{
    version = 1;
    FilterEffect::WriteProperties(xml, version);
}

bool SallenKeyFilter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    const bool result = FilterEffect::ReadProperties(xml, version);
    if (result && version <= 0)
    {
        const float positive = XmlGetFloat(&xml, "PositiveSaturation", 15.0f);
        const float negative = XmlGetFloat(&xml, "NegativeSaturation", -15.0f);
        const float range = std::fmax(positive, std::fabs(negative));
        const float bias = range > 0.0f ? (negative + positive) / range : 0.0f;
        SetFloatParameter(Ids().range, range);
        SetFloatParameter(Ids().bias, bias);
    }
    return result;
}

void SallenKeyFilter::UpdateCoefficients(SallenKeyFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const auto [positive, negative] = LevelsFor(state.range.Load(), state.bias.Load());
    const double cutoff = std::fmin(0.5f * rate, state.GetTrackedFrequency());
    const int output = std::clamp(state.output.Load(), 0, 1);
    for (auto& channel : state.channels)
        channel.SetCoefficients(cutoff, state.q.Load(), positive, negative, output, rate);
}

void SallenKeyFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                   float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<SallenKeyFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& channel = state.channels[c];
        channel.Process(channels[c], numFrames);
        // A non-finite sample must not stay in the network: the channel starts afresh.
        if (! channel.IsFinite())
            channel.ClearState();
    }
}

void SallenKeyFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<SallenKeyFilterState&>(base).Reset();
}

} // namespace qel
