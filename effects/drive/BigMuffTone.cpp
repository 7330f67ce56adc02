/*
 * Filters each channel through one second-order section that models a tone network and its output
 * gain. The setters only store values; ProcessAudio reads them once per call, has Design turn them
 * into coefficients, and installs these in the sections at once or gradually, depending on the
 * state's jumpToTarget. StartVoice raises that flag and ProcessAudio lowers it. The network's
 * poles don't depend on either parameter, so GetTailSamples works from the sample rate alone.
 */
#include "effects/drive/BigMuffTone.h"

#include "effects/drive/DriveParameters.h"
#include "effects/support/EffectTail.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(BigMuffTone, &qel::ElementTypeRegistration::CreateNamed<qel::BigMuffTone>)

namespace qel
{

namespace
{
/** The pre-warping frequency of the bilinear transform, rad/s. */
constexpr float toneWarp = 5397.9189453125f;
// The prototype's fixed denominator B2 s^2 + B1 s + B0.
constexpr double toneB2 = static_cast<double>(0.003432f);
// The value is rounded to single precision before it is widened, so a plain double literal would
// shift the coefficients slightly.
constexpr double toneB1 = static_cast<double>(59.812f);
constexpr double toneB0 = 161000.0;

BigMuffTone::Ids RegisterBigMuffToneParameters()
{
    BigMuffTone::Ids ids{};
    ids.tone = RegisterDriveFloat("Tone", nullptr, 0.0f, 10.0f, ParameterUnit::Generic, 5.0f);
    ids.gain = RegisterDriveFloat("Gain", nullptr, 0.0f, 10.0f, ParameterUnit::Decibels, 6.0f);
    return ids;
}

// Initialising this reference calls GetIds during static initialisation, so the parameters are
// registered without waiting for a first instance.
[[maybe_unused]] const BigMuffTone::Ids& bigMuffToneIdsRegisteredAtStart = BigMuffTone::GetIds();

/** K = w / tan(w / 2 fs): s = K (1 - 1/z) / (1 + 1/z). */
[[nodiscard]] double WarpedScale(float rate) noexcept
{
    // At 48000 Hz this gives about 95900, close to the 2 fs of an unwarped transform. A ratio of
    // 0, as from an infinite rate, would divide by tan(0), so 1 is returned instead.
    const float r = toneWarp / rate;
    return r == 0.0f ? 1.0 : static_cast<double>(toneWarp) / std::tan(static_cast<double>(r) / 2.0);
}
} // namespace

const BigMuffTone::Ids& BigMuffTone::GetIds()
{
    static const Ids ids = RegisterBigMuffToneParameters();
    return ids;
}

BigMuffTone::BigMuffTone(const String& instanceName) : DriveEffect("BigMuffTone", instanceName)
{
    SetStates(std::make_unique<BigMuffToneState>(*this), std::make_unique<BigMuffToneState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = BigMuffToneState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.tone), *this, &BigMuffTone::Set<&S::tone>,
                                       &BigMuffTone::Get<&S::tone>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gain), *this, &BigMuffTone::Set<&S::gain>,
                                       &BigMuffTone::Get<&S::gain>));
    AddParameters("BigMuffTone", std::move(floats));
    SetGenericIds({ids.tone, ids.gain});
}

// Substitutes s in (a2 s^2 + a1 s + a0) / (B2 s^2 + B1 s + B0) and multiplies out (1 + 1/z)^2,
// which gives the sums below. Tone changes a2 and a0 only: at 0 the s^2 term vanishes and a0 is
// 122000, at 10 a2 about equals B2 and a0 falls to 22000.
BiquadCoeffs BigMuffTone::Design(float toneValue, float gainDb, float rate) noexcept
{
    const float t = ClampForUse(toneValue, 0.0f, 10.0f);
    // 6 dB becomes a factor of about 1.995. It scales the numerator only, so the gain can't move
    // the poles.
    const float g = std::pow(10.0f, ClampForUse(gainDb, 0.0f, 10.0f) * 0.05f);
    const auto a2 = static_cast<double>(t * 0.00034320002f);
    const double a1 = static_cast<double>(12.232f);
    const auto a0 = static_cast<double>(std::fma(-10000.0f, t, 122000.0f));
    const double k = WarpedScale(rate);
    const double kk = k * k;
    // Dividing by this sum makes the leading denominator coefficient 1, which is why the result
    // has no a0.
    const double d = toneB0 + toneB1 * k + toneB2 * kk;
    BiquadCoeffs c;
    c.b0 = (a0 + a1 * k + a2 * kk) / d * g;
    c.b1 = 2.0 * (a0 - a2 * kk) / d * g;
    c.b2 = (a0 - a1 * k + a2 * kk) / d * g;
    c.a1 = 2.0 * (toneB0 - toneB2 * kk) / d;
    c.a2 = (toneB0 - toneB1 * k + toneB2 * kk) / d;
    return c;
}

std::uint32_t BigMuffTone::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    const float samples = rate * 0.001f;
    // The test keeps a negative or NaN product away from the conversion to unsigned.
    const std::uint32_t minimum = samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
    if (! (rate > 0.0f))
        return minimum;
    // The denominator's two real poles; the slower one, mapped by the transform, sets the decay.
    const double root = std::sqrt(toneB1 * toneB1 - 4.0 * toneB2 * toneB0);
    // The poles are real, and the slower one lies near -3327 rad/s. At 48000 Hz it maps to a
    // radius of about 0.933.
    const double slow = (-toneB1 + root) / (2.0 * toneB2);
    const double k = WarpedScale(rate);
    const double radius = std::fabs((k + slow) / (k - slow));
    return std::max(minimum, DecayTailSamples(radius, 1, rate));
}

void BigMuffTone::StartVoice(RenderContext& context, const RenderEvent& noteEvent)
{
    DriveEffect::StartVoice(context, noteEvent);
    // A copied state can arrive with the flag already lowered by an earlier ProcessAudio, and the
    // voice would then glide in from the copied coefficients.
    if (auto* state = static_cast<BigMuffToneState*>(GetStateFor(context)))
        state->jumpToTarget = true;
}

void BigMuffTone::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<BigMuffToneState&>(base);
    const float rate = GetSampleRate();
    const BiquadCoeffs design = Design(state.tone.Load(), state.gain.Load(), rate);
    // Channels beyond the twelve sections pass through unchanged.
    const std::uint32_t count = std::min<std::uint32_t>(GetChannelCount(), BigMuffToneState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        BiquadSection& section = state.sections[c];
        if (state.jumpToTarget)
            section.SetCoefficients(design);
        else
            section.SetCoefficientsSmoothed(design, 10.0f / rate, 0.001f);
        section.Process(channels[c], numFrames);
        if (! IsFiniteBlock(channels[c], numFrames))
        {
            // A NaN or infinity reached the memories: they start again, the block is dropped.
            section.Reset();
            std::fill(channels[c], channels[c] + numFrames, 0.0f);
        }
    }
    // Lowered only after the loop, so that all channels jump together; inside it, the first
    // channel would jump and the rest would glide.
    state.jumpToTarget = false;
}

} // namespace qel
