#include "effects/filters/MoogFilter.h"

#include "dsp/Crossover.h"
#include "dsp/LadderLoop.h"
#include "dsp/StateEnergy.h"
#include "effects/filters/AnalogLadder.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(MoogFilter, &qel::ElementTypeRegistration::CreateNamed<qel::MoogFilter>)

namespace qel
{

namespace
{
constexpr double ladderMaxTailSeconds = 3.0;

/** The cut-off as a fraction of half the rate. */
[[nodiscard]] float CutoffFor(const FilterEffectState& state, float rate) noexcept
{
    return std::min(2.0f * FilterEffect::LimitToDesignRange(state.GetTrackedFrequency(), rate) / rate, 1.0f);
}

[[nodiscard]] MoogLadderGains DesignFor(const FilterEffectState& state, float rate) noexcept
{
    return DesignMoogLadder(CutoffFor(state, rate), state.q.Load());
}

/** The ladder's recursion as a matrix over its memories (s0 to s4), row by row: the response
    of one frame to each memory alone. */
[[nodiscard]] StateEnergy<5>::Matrix LadderMatrix(const MoogLadderGains& gains) noexcept
{
    StateEnergy<5>::Matrix a {};
    const double k = gains.k, p = gains.p, b = gains.b;
    for (std::size_t j = 0; j < 5; ++j)
    {
        double s[5] {};
        s[j] = 1.0;
        const double u = -k * s[4];
        const double t1 = (u + s[0]) * p - s[1] * b;
        const double t2 = (t1 + s[1]) * p - s[2] * b;
        const double t3 = (t2 + s[2]) * p - s[3] * b;
        const double t4 = (t3 + s[3]) * p - s[4] * b;
        const double next[5] { u, t1, t2, t3, t4 };
        for (std::size_t i = 0; i < 5; ++i)
            a[i * 5 + j] = next[i];
    }
    return a;
}

/** One frame of the ladder: u = x - k s4, then four stages t = (in + s) p - s_next b. */
inline float RunLadder(MoogFilterState::Ladder& s, float x, float k, float p, float b) noexcept
{
    const float u = x - k * s[4];
    const float t1 = (u + s[0]) * p - s[1] * b;
    const float t2 = (t1 + s[1]) * p - s[2] * b;
    const float t3 = (t2 + s[2]) * p - s[3] * b;
    const float t4 = (t3 + s[3]) * p - s[4] * b;
    s = { u, t1, t2, t3, t4 };
    return t4;
}
} // namespace

MoogLadderGains DesignMoogLadder(float fc, float q) noexcept
{
    const float p = fc + 0.8f * fc * (1.0f - fc);
    const float b = 2.0f * p - 1.0f;
    const float res = ClampForUse(q, 0.0f, 0.9f);
    float k = res * (1.0f + 0.5f * (1.0f - fc) * (fc + 5.6f * (1.0f - fc) * (1.0f - fc)));
    // The compensation's fit reaches 1.115 times the ladder's own limit (near 0.26 of half the
    // rate), so at res 0.9 it put the feedback up to 0.34 % beyond it between 0.22 and 0.31, and
    // a held ladder grew without end: the feedback is held at 0.998 of the limit (the ringing of
    // the fit's own design at 0.2). Below res 0.85 the fit stays under 0.95 of it.
    if (res > 0.85f)
        k = std::min(k, static_cast<float>(0.998 * LadderLoopFeedbackLimit(p, p, b, std::numbers::pi * p)));
    return { k, p, b };
}

void MoogFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<MoogFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

MoogFilter::MoogFilter(const String& instanceName)
    : FilterEffect("MoogFilter", instanceName, KeyTracking::followsNote, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<MoogFilterState>(*this), std::make_unique<MoogFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    AddParameters("MoogFilter", std::move(floats));
    SetGenericIds({ ids.freq, ids.q, ids.keyTracking });
}

std::uint32_t MoogFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    // From the ladder's slowest poles, not by running it: the ladder is the analog filter's
    // (stage feedback b, stage gain p, resonance k), without its clip.
    const MoogLadderGains gains = DesignFor(*state, rate);
    const auto slowest = AnalogLadder::FindSlowestPoles({ double(gains.b), double(gains.p), double(gains.k) });
    return DecayTailSamples(slowest.radius, slowest.count, rate, ladderMaxTailSeconds);
}

void MoogFilter::UpdateCoefficients(MoogFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const float fc = CutoffFor(state, rate);
    const auto gains = DesignMoogLadder(fc, state.q.Load());
    const bool changed = gains.k != state.k || gains.p != state.p || ! state.energy.IsValid();
    const auto energy = changed ? StateEnergy<5>::Of(LadderMatrix(gains)) : state.energy;
    // The ladder's memories, met by gains for a cut-off an octave or more away, ring many times
    // louder than either design held (every parameter swapped between its ends every 16 frames:
    // 4.5e37 times at 44.1 kHz): such a design starts the ladder at rest. Nearer ones carry the
    // memories on, scaled down where the new design would give them more energy than the old
    // (StateEnergy): two resonant designs within an octave alternated every frame otherwise
    // pump the ladder up without end (1,523 and 2,664 Hz at 8 kHz: 1.3e38).
    if (! EdgeWithinAnOctave(state.fc, fc))
        state.ladders.fill({});
    else if (changed)
        for (auto& ladder : state.ladders)
        {
            const double s[5] { ladder[0], ladder[1], ladder[2], ladder[3], ladder[4] };
            const auto factor = static_cast<float>(energy.CarryFactor(state.energy, s));
            if (factor != 1.0f)
                for (float& memory : ladder)
                    memory *= factor;
        }
    state.fc = fc;
    state.energy = energy;
    state.k = gains.k;
    state.p = gains.p;
    state.b = gains.b;
}

void MoogFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<MoogFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const float k = state.k, p = state.p, b = state.b;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto ladder = state.ladders[c];
        float* const buffer = channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
            buffer[i] = RunLadder(ladder, buffer[i], k, p, b);
        if (! std::isfinite(ladder[0] + ladder[1] + ladder[2] + ladder[3] + ladder[4]))
            ladder = {};
        state.ladders[c] = ladder;
    }
}

void MoogFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<MoogFilterState&>(base).Reset();
}

} // namespace qel
