#include "effects/filters/BiquadFilter.h"

#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

QEL_REGISTER_ELEMENT(BiquadFilter, &qel::ElementTypeRegistration::CreateNamed<qel::BiquadFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t biquadModeRegisteredAtStart = BiquadFilter::ModeId();

// Keeps the recursion clear of denormal numbers once the input has decayed to silence.
constexpr double denormalFloor = 1.0e-30;
} // namespace

void BiquadFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<BiquadFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

void BiquadFilterState::Reset() noexcept
{
    const std::uint32_t wanted = std::min(GetOutputChannelCount(0), maxChannels);
    for (std::uint32_t c = records; c < wanted; ++c)
        histories[c] = SvfState {};
    records = std::max(records, wanted);
}

std::uint32_t BiquadFilter::ModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("Mode", 1, { "HP", "LP", "BP", "Notch" });
    return id;
}

BiquadFilter::BiquadFilter(const String& instanceName)
    : FilterEffect("BiquadFilter", instanceName, KeyTracking::none, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<BiquadFilterState>(*this), std::make_unique<BiquadFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeQInfo());
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(ModeId()), *this,
                                     &BiquadFilter::SetMode, &BiquadFilter::GetMode));
    AddParameters("BiquadFilter", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ModeId(), ids.freq, ids.q });
}

void BiquadFilter::SetMode(BiquadFilterState& state, int value) noexcept
{
    state.mode.Store(value);
    state.dirty.Raise();
}

std::uint32_t BiquadFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate());
}

bool BiquadFilter::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = FilterEffect::LoadFromXml(xml, context, version);
    const std::pair<const char*, int> oldTypes[] = {
        { "LPFBiQuad", 1 }, { "HPFBiQuad", 0 }, { "BandBiQuad", 2 }, { "NotchBiQuad", 3 }
    };
    for (const auto& [name, mode] : oldTypes)
        if (std::strcmp(xml.Name(), name) == 0)
            SetIntParameter(ModeId(), mode);
    return result;
}

void BiquadFilter::UpdateCoefficients(BiquadFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const int mode = state.mode.Load();
    float k = 0.0f;
    switch (mode)
    {
        case 0: k = 24.0f; break;
        case 1: k = 12.0f; break;
        case 2:
        case 3: k = 8.0f; break;
        default: return; // any other mode keeps the section it has
    }
    const float freq = LimitToDesignRange(state.freq.Load(), rate);
    const float w = 2.0f * std::numbers::pi_v<float> * freq / rate;
    // The cookbook's alpha = sin w / (2 Q') with 2 Q' = q K + 1: H(s) over s^2 + s / Q' + 1,
    // pre-warped at w.
    const double damping = 2.0 / static_cast<double>(ClampForUse(state.q.Load(), 0.0f, 1.0f) * k + 1.0f);
    const double wide = static_cast<double>(w);
    SvfCoeffs section;
    switch (mode)
    {
        case 0: section = BilinearSvf(1.0, 0.0, 0.0, damping, 1.0, wide); break;
        case 1: section = BilinearSvf(0.0, 0.0, 1.0, damping, 1.0, wide); break;
        case 2: section = BilinearSvf(0.0, damping, 0.0, damping, 1.0, wide); break;
        default: section = BilinearSvf(1.0, 0.0, 1.0, damping, 1.0, wide); break;
    }
    // A design far from the last (an octave, a doubled damping, another mode's taps) meets states
    // another response shaped, which its taps read as a swing many times louder than either design
    // held (every parameter swapped between its ends every 16 frames: 34 times at 8 kHz): the
    // channels start at rest. Nearer designs carry the signal on.
    if (IsFarFrom(state.section, section))
        std::fill(state.histories.begin(), state.histories.end(), SvfState {});
    state.section = section;
}

void BiquadFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<BiquadFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const std::uint32_t count = std::min(state.records, GetChannelCount());
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& h = state.histories[c];
        ProcessSvf(state.section, h.s1, h.s2, channels[c], numFrames);
        // A non-finite sample must not stay in the recursion: the channel starts afresh. States
        // decayed far below any signal are cleared, so silence never reaches denormal numbers.
        if (! std::isfinite(h.s1 + h.s2))
            h = {};
        if (std::abs(h.s1) + std::abs(h.s2) < denormalFloor)
            h = {};
    }
}

float BiquadResonanceToQ(float gain) noexcept
{
    return std::clamp((2.0f * gain - 1.0f) / 12.0f, 0.0f, 1.0f);
}

} // namespace qel
