#include "effects/filters/RezFilter.h"

#include "dsp/DesignFrequency.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

QEL_REGISTER_ELEMENT(Rez, &qel::ElementTypeRegistration::CreateNamed<qel::RezFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t rezModeRegisteredAtStart = RezFilter::ModeId();

struct RezCoefficients
{
    double f, damping;
};

[[nodiscard]] RezCoefficients RezDesign(const FilterEffectState& state, float rate) noexcept
{
    const float tracked =
        state.freq.Load() * std::exp2(state.keyTracking.Load() * 0.083333336f * (state.note.Load() - 60.0f));
    // NaN and negative ratios give the lowest cut-off; nothing reaches half the rate.
    const double r = ClampDesignFrequency(static_cast<double>(tracked / rate));
    const double f = std::min(2.0 * std::sin(std::numbers::pi * r), 1.55);
    const float resonance = ClampForUse(state.q.Load(), 0.0f, 1.0f);
    return { f, static_cast<double>(std::fma(resonance, -0.41000003f, 0.49f)) };
}

// Largest pole radius of the recursion L' = L + f B, B' = B (1 - f q - f^2) - f L.
[[nodiscard]] double RezSlowestPoleRadius(const RezCoefficients& c) noexcept
{
    const double trace = 2.0 - c.f * c.damping - c.f * c.f;
    const double det = 1.0 - c.f * c.damping;
    const std::complex<double> root = std::sqrt(std::complex<double>(trace * trace - 4.0 * det, 0.0));
    return std::max(std::abs((trace + root) / 2.0), std::abs((trace - root) / 2.0));
}

constexpr double rezMaxTailSeconds = 3.0;
} // namespace

void RezFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<RezFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

std::uint32_t RezFilter::ModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("Mode", 0, { "LP", "HP", "BP" });
    return id;
}

RezFilter::RezFilter(const String& instanceName)
    : FilterEffect("Rez", instanceName, KeyTracking::followsNote, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<RezFilterState>(*this), std::make_unique<RezFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(ModeId()), *this, &RezFilter::SetMode,
                                     &RezFilter::GetMode));
    AddParameters("Rez", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ModeId(), ids.freq, ids.q, ids.keyTracking });
}

void RezFilter::SetMode(RezFilterState& state, int value) noexcept
{
    state.mode.Store(value);
    state.dirty.Raise();
}

std::uint32_t RezFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    return DecayTailSamples(RezSlowestPoleRadius(RezDesign(*state, rate)), 2, rate, rezMaxTailSeconds);
}

bool RezFilter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    FilterEffect::ReadProperties(xml, version);
    if (version == ElementLoadContext::legacyLayout)
        if (const auto mode = XmlGetOptionalInt(&xml, "RezMode"))
            SetIntParameter(ModeId(), *mode);
    return true;
}

void RezFilter::UpdateCoefficients(RezFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const RezCoefficients c = RezDesign(state, rate);
    if (c.f == state.f && c.damping == state.damping && state.energy.IsValid())
        return;
    // The integrators hold the signal times the damping (the input is scaled by it, the output by
    // its inverse): a new damping takes them along, so the output carries on at its level instead
    // of jumping by up to the damping's range of six times and ringing down from there (a new
    // setting every frame: 21 times the loudest held). Where the new design would give them more
    // energy than they had (StateEnergy), they are scaled down to it: two resonant settings within
    // an octave alternated every frame otherwise pumped them up without end (1e34 times).
    const auto energy = StateEnergy<2>::Of({ 1.0, c.f, -c.f, 1.0 - c.f * c.damping - c.f * c.f });
    const double scale = state.damping > 0.0 ? c.damping / state.damping : 1.0;
    for (auto& channel : state.channels)
    {
        const double before[2] { channel.low, channel.band };
        const double after[2] { channel.low * scale, channel.band * scale };
        const double factor = scale * energy.CarryFactor(state.energy, before, after);
        channel.low *= factor;
        channel.band *= factor;
    }
    state.energy = energy;
    state.f = c.f;
    state.damping = c.damping;
    state.inverseDamping = 1.0 / c.damping;
}

void RezFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                             float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<RezFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const double f = state.f;
    const double q = state.damping;
    const double inverse = state.inverseDamping;
    const int mode = std::clamp(state.mode.Load(), 0, 2);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t ch = 0; ch < count; ++ch)
    {
        auto [low, band] = state.channels[ch];
        float* const buffer = channels[ch];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            low += f * band;
            const double high = (static_cast<double>(buffer[i]) - band) * q - low;
            band += f * high;
            buffer[i] = static_cast<float>((mode == 0 ? low : mode == 1 ? high : band) * inverse);
        }
        // A NaN sample must not stay in the integrators: the channel starts afresh.
        state.channels[ch] = std::isfinite(low + band) ? RezFilterState::Channel { low, band } : RezFilterState::Channel {};
    }
}

void RezFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<RezFilterState&>(base).Reset();
}

} // namespace qel
