/*
 * Shapes the signal with a selectable curve between two one-pole filters, all at the oversampled
 * rate. ProcessAudio reads the settings once per call, takes the drive at the call's two ends from
 * DriveRange and lets the samplers hand it chunks, in which the channels pass low-pass, input
 * gain, ApplyCurve, wet gain and high-pass before joining the dry signal. ApplyCurve uses
 * precomputed terms for some curves while the drive holds still and otherwise calls Curve per
 * sample. Filter memories and the last wet gain live in the state and carry over between calls
 * until Reset, which Prepare also runs.
 */
#include "effects/drive/WaveShaper.h"

#include "dsp/DesignFrequency.h"
#include "effects/drive/DriveParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <vector>

QEL_REGISTER_ELEMENT(WaveShaper, &qel::ElementTypeRegistration::CreateNamed<qel::WaveShaper>)

namespace qel
{

namespace
{
// Half of pi in single precision: at drive 1 an input of 1 lands on the peak of the sine.
constexpr float K = 1.5707964f;

WaveShaper::Ids RegisterWaveShaperParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto frequency = [&](const char* name, const char* display, float min, float max, float value)
    {
        ParameterDescription<float> d(name, min, max, ParameterUnit::Hertz, 6,
                                      std::make_shared<LogMapper>(min, max, 0.0f), ParameterAccess::ReadWrite,
                                      ParameterScope::State, value);
        d.SetDisplayName(display);
        return registry.RegisterFloat(d);
    };
    WaveShaper::Ids ids{};
    ids.inputGain = RegisterDriveFloat("InputGain", "Input Gain", -40.0f, 40.0f, ParameterUnit::Generic, 0.0f);
    ids.outputGain = RegisterDriveFloat("OutputGain", "Output Gain", -40.0f, 40.0f, ParameterUnit::Generic, 0.0f);
    ids.amount = RegisterDriveFloat("Amount", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f);
    ids.knee = RegisterDriveFloat("Knee", nullptr, -10.0f, 10.0f, ParameterUnit::Generic, 0.0f);
    ids.mix = RegisterDriveFloat("Mix", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    // The pre frequency sets the low-pass ahead of the curve, the post frequency the high-pass
    // behind it.
    ids.preFreq = frequency("PreFreq", "Pre Freq", 20.0f, 22000.0f, 20000.0f);
    ids.postFreq = frequency("PostFreq", "Post Freq", 2.0f, 20000.0f, 20.0f);
    ids.oversampling = RegisterOversamplingParameter();
    // A name's place in this list is the number that Curve and ApplyCurve switch on, so the order
    // here and the cases there must change together.
    ids.mode = RegisterNamedDriveInt("Mode", 0,
                                     {"sine", "Fold-back", "tanh", "atan", "asym exp", "HyperSine", "Rectifier",
                                      "Half-wave", "Damped sat", "Asym", "Exp", "Diode Rectifier"},
                                     ParameterScope::Element);
    return ids;
}

// Calling GetIds from a namespace-scope initialiser registers the parameters during static
// initialisation, before any WaveShaper is built.
[[maybe_unused]] const WaveShaper::Ids& waveShaperIdsRegisteredAtStart = WaveShaper::GetIds();

[[nodiscard]] float Sign(float x) noexcept
{
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

// Keeps later exp and sinh calls below single-precision overflow. A NaN fails both comparisons and
// comes back as NaN.
[[nodiscard]] float Limit50(float x) noexcept
{
    return x > 50.0f ? 50.0f : (x < -50.0f ? -50.0f : x);
}

/** The normalised saturation of "tanh" and "atan": x = 2 maps to 1. */
template <typename Saturate> [[nodiscard]] float KneeCurve(float x, float a, float p, Saturate saturate) noexcept
{
    // A knee setting of 0 gives p = 1 exactly, where the powers cancel out. With tanh, a = 1 and x
    // = 1 the result is 0.762 / 0.964, about 0.79.
    if (p == 1.0f)
        return saturate(a * x) / saturate(2.0f * a);
    // The power takes the magnitude, since pow of a negative base with a fractional exponent is
    // NaN, and Sign restores the polarity. A larger p keeps the curve straight for longer and
    // bends it more sharply.
    return Sign(x) * std::pow(saturate(std::pow(std::fabs(a * x), p)), 1.0f / p) *
           std::pow(saturate(std::pow(2.0f * a, p)), -1.0f / p);
}

/** The curve over n samples, the drive moving from a0 by step per sample. */
template <typename F> void Apply(float* w, std::uint32_t n, float a0, float step, float p, F f) noexcept
{
    // The drive is computed from i instead of being summed up, so rounding errors do not pile up
    // along the chunk.
    for (std::uint32_t i = 0; i < n; ++i)
        w[i] = f(w[i], a0 + step * static_cast<float>(i), p);
}

/** "tanh" and "atan" at a constant drive: the normaliser once per call. */
template <typename Saturate>
void ApplyKneeCurve(float* w, std::uint32_t n, float a, float p, Saturate saturate) noexcept
{
    if (p == 1.0f)
    {
        const float scale = 1.0f / saturate(2.0f * a);
        for (std::uint32_t i = 0; i < n; ++i)
            w[i] = saturate(a * w[i]) * scale;
        return;
    }
    // The factor of KneeCurve that does not depend on x. Both forms must stay the same curve, or
    // the sound would change whenever the drive starts or stops moving.
    const float scale = std::pow(saturate(std::pow(2.0f * a, p)), -1.0f / p);
    const float inverse = 1.0f / p;
    for (std::uint32_t i = 0; i < n; ++i)
        w[i] = Sign(w[i]) * std::pow(saturate(std::pow(std::fabs(a * w[i]), p)), inverse) * scale;
}

void ApplyCurve(int mode, float* w, std::uint32_t n, float a0, float step, float p) noexcept
{
    // An unknown mode leaves the samples as they are, which is also what the default case of Curve
    // does.
    if (mode < 0 || mode >= WaveShaper::curveCount)
        return;
    // The exact comparison is enough: DriveRange returns two equal ends when no envelope moves the
    // drive, and their difference is exactly 0.
    if (step == 0.0f)
    {
        // A constant drive: what depends on the drive and the knee only is computed once.
        switch (mode)
        {
            case 2:
                ApplyKneeCurve(w, n, a0, p, [](float v) { return std::tanh(v); });
                return;
            case 3:
                ApplyKneeCurve(w, n, a0, p, [](float v) { return std::atan(v); });
                return;
            case 10:
            {
                const float d = a0 / 10.0f;
                const float k = d * p;
                const float sinhP = std::sinh(p);
                // The input ceiling that keeps exp from overflowing. At the ceiling exp(...) - 1
                // equals 10 * a0 * sinhP, and times scale that is 25, where tanh is already 1 in
                // single precision; so the clamp does not alter the curve, whose top is 4.
                const float top = std::log(1.0f + 10.0f * a0 * sinhP) / k;
                const float scale = 1.0f / (4.0f * d * sinhP);
                for (std::uint32_t i = 0; i < n; ++i)
                    w[i] = 4.0f * std::tanh((std::exp(k * std::min(w[i], top)) - 1.0f) * scale);
                return;
            }
            default:
                break;
        }
    }
    Apply(w, n, a0, step, p, [mode](float x, float a, float knee) { return WaveShaper::Curve(mode, x, a, knee); });
}
} // namespace

const WaveShaper::Ids& WaveShaper::GetIds()
{
    static const Ids ids = RegisterWaveShaperParameters();
    return ids;
}

float WaveShaper::Curve(int mode, float x, float a, float p) noexcept
{
    switch (mode)
    {
        case 0:
            // Past the peak the sine folds back: at a = 1 an input of 1 gives 1 and an input of 2
            // gives about 0.
            return std::sin(K * a * x);
        case 1:
            // asin undoes the sine within a quarter turn, which leaves straight folds. At a = 1 an
            // input of 1.5 has the sine 0.707 and comes out as 0.5.
            return std::asin(std::sin(K * a * x)) / K;
        case 2:
            return KneeCurve(x, a, p, [](float v) { return std::tanh(v); });
        case 3:
            return KneeCurve(x, a, p, [](float v) { return std::atan(v); });
        case 4:
        {
            // Neither drive nor knee acts here. The extra exponent g fades as the input grows and
            // makes the halves unequal: 1 gives about 0.81 and -1 about -1.29. Without the limit,
            // exp would reach infinity near 89 and the quotient would become NaN.
            const float u = Limit50(x);
            const double g = std::exp(-0.75 * std::sqrt(std::fabs(static_cast<double>(u))));
            const float h = std::exp(u);
            return (h - std::exp(u * static_cast<float>(-1.0 - g))) / (h + 1.0f / h);
        }
        case 5:
            // The drive times the limited input is limited again: sinh of more than about 89
            // overflows single precision and the sample would become NaN.
            return std::sin(K * std::sinh(Limit50(std::pow(a, 0.25f) * Limit50(x))));
        case 6:
            return std::fabs(x);
        case 7:
            return x > 0.0f ? x : 0.0f;
        case 8:
        {
            // The result peaks at 1 where m is 1, that is at an input of 1 for any knee, and falls
            // again beyond: at p = 1 an input of 4 gives m = 2 and 2 / e, about 0.74.
            const float m = p == 1.0f ? std::sqrt(std::fabs(x)) : std::pow(std::fabs(x), p * 0.5f);
            return Sign(x) * m * std::exp(1.0f - m);
        }
        case 9:
            // Only the positive half saturates, at 1 / a, so a drive of 256 holds it below about
            // 0.004. Both halves have slope 1 at zero and join without a corner. The division
            // relies on a drive above 0, which DriveRange's power of two gives.
            return x > 0.0f ? std::tanh(a * x) / a : x;
        case 10:
        {
            const float d = a / 10.0f;
            const float k = d * p;
            const float sinhP = std::sinh(p);
            // The same curve and ceiling as the constant-drive loop in ApplyCurve, recomputed per
            // sample because a moves; change the two together.
            const float limit = std::log(1.0f + 10.0f * a * sinhP);
            return 4.0f * std::tanh((std::exp(k * std::min(x, limit / k)) - 1.0f) / (4.0f * d * sinhP));
        }
        case 11:
            // Even in x, so both polarities come out positive: close to x squared for small inputs
            // and levelling off at 2 * cosh(1) - 2, about 1.09.
            return 2.0f * std::cosh(std::tanh(x)) - 2.0f;
        default:
            return x;
    }
}

void WaveShaperState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    samplers.Design(sampleRate);
    Reset();
}

void WaveShaperState::Reset() noexcept
{
    samplers.Reset();
    for (std::uint32_t c = 0; c < DriveOversampling::maxChannels; ++c)
    {
        preFilters[c].SetState(0.0f);
        postFilters[c].SetState(0.0f);
    }
    // With 0 stored, the next call cannot find a smaller wet gain, so it neither rescales the
    // cleared memories nor divides by zero.
    postGain = 0.0f;
}

WaveShaper::WaveShaper(const String& instanceName) : DriveEffect("WaveShaper", instanceName)
{
    SetStates(std::make_unique<WaveShaperState>(*this), std::make_unique<WaveShaperState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.inputGain, &WaveShaper::Set<&WaveShaperState::inputGainDb>,
                          &WaveShaper::Get<&WaveShaperState::inputGainDb>));
    floats.push_back(bind(ids.outputGain, &WaveShaper::Set<&WaveShaperState::outputGainDb>,
                          &WaveShaper::Get<&WaveShaperState::outputGainDb>));
    floats.push_back(
        bind(ids.amount, &WaveShaper::Set<&WaveShaperState::amount>, &WaveShaper::Get<&WaveShaperState::amount>));
    // Taken while the entry just added is still last in the list. The pointer is to the parameter
    // object itself, so moving the list into AddParameters does not invalidate it; DriveRange uses
    // it to find the envelope.
    amountInfo = floats.back().get();
    floats.push_back(
        bind(ids.knee, &WaveShaper::Set<&WaveShaperState::knee>, &WaveShaper::Get<&WaveShaperState::knee>));
    floats.push_back(bind(ids.mix, &WaveShaper::Set<&WaveShaperState::mix>, &WaveShaper::Get<&WaveShaperState::mix>));
    floats.push_back(
        bind(ids.preFreq, &WaveShaper::Set<&WaveShaperState::preFreq>, &WaveShaper::Get<&WaveShaperState::preFreq>));
    floats.push_back(
        bind(ids.postFreq, &WaveShaper::Set<&WaveShaperState::postFreq>, &WaveShaper::Get<&WaveShaperState::postFreq>));
    ParameterInfoList<int> ints;
    ints.push_back(MakeOversamplingInfo(ids.oversampling));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.mode), *this, &WaveShaper::SetMode, &WaveShaper::GetMode));
    AddParameters("WaveShaper", std::move(floats), {}, std::move(ints));
    SetGenericIds({ids.inputGain, ids.outputGain, ids.mode, ids.amount, ids.knee, ids.oversampling, ids.preFreq,
                   ids.postFreq, ids.mix});
}

std::uint32_t WaveShaper::GetTailSamples() const noexcept
{
    // The design's 1 ms, or longer while the filters still ring: the post high-pass at 2 Hz takes
    // most of a second to let go of the DC of a rectified signal.
    const float rate = GetSampleRate();
    const auto* state = static_cast<const WaveShaperState*>(GetSharedState());
    const float part = rate * 0.001f;
    // The test comes first because converting a negative or NaN float to unsigned is undefined.
    const std::uint32_t minimum = part > 0.0f ? static_cast<std::uint32_t>(part) : 0u;
    if (state == nullptr || ! (rate > 0.0f))
        return minimum;
    // The lower cutoff has the longer ring, so it alone decides the tail. At the default settings
    // that is the high-pass at 20 Hz, not the low-pass at 20 kHz. The values come from the shared
    // state.
    const double slowest =
        std::min(static_cast<double>(state->preFreq.Load()), static_cast<double>(state->postFreq.Load()));
    const double pole = OnePoleCoefficient(ClampDesignFrequency(slowest / rate));
    return std::max(minimum, DecayTailSamples(pole, 1, rate));
}

void WaveShaper::DriveRange(RenderContext& context, const WaveShaperState& state, std::uint32_t numFrames, float& first,
                            float& last) noexcept
{
    // The amount spans eight doublings: 0 gives a drive of 1, 0.5 gives 16 and 1 gives 256.
    const auto drive = [](float amount)
    { return static_cast<float>(std::pow(2.0, 8.0 * static_cast<double>(amount))); };
    // Both ends start from the stored amount, so each early return below leaves a valid, constant
    // drive.
    first = last = drive(state.amount.Load());
    ElementParamEnvelope* const holder = amountInfo != nullptr ? amountInfo->GetEnvelope() : nullptr;
    const auto* const envelope =
        holder != nullptr ? static_cast<const ElementParamEnvelopeState*>(holder->GetStateFor(context)) : nullptr;
    if (envelope == nullptr || envelope->constant || envelope->valueBuffer == nullptr || numFrames <= 1)
        return;
    // Per-frame values, or one per 32-frame sub-block and one for the block's end: the call's
    // first value and the one at its end.
    const std::uint32_t from = state.subBlockPosition;
    const bool perFrame = holder->IsPerFrame();
    const std::uint32_t i0 = perFrame ? from : from / 32u;
    // Without per-frame values, a call starting at frame 64 reads entries 2 and 3, the values at
    // the start and end of its sub-block.
    const std::uint32_t i1 = perFrame ? from + numFrames - 1 : i0 + 1;
    // The number of entries that may be read: a block of 100 frames has 4 sub-blocks and the end
    // value, so 5. A call reaching past them falls back to the stored amount.
    const std::uint32_t limit = perFrame ? envelope->blockFrames : (envelope->blockFrames + 31u) / 32u + 1u;
    if (i1 >= limit)
        return;
    first = drive(envelope->valueBuffer[i0]);
    last = drive(envelope->valueBuffer[i1]);
}

void WaveShaper::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<WaveShaperState&>(base);
    const float rate = GetSampleRate();
    if (! (rate > 0.0f) || numFrames == 0)
        return;
    const int stages = GetOversamplingStages();
    // The filters run on oversampled chunks, so their cutoffs are divided by this rate. At 48 kHz,
    // two stages make 192 kHz.
    const double fastRate = static_cast<double>(rate) * static_cast<double>(1 << stages);
    const float gin = std::pow(10.0f, 0.05f * state.inputGainDb.Load());
    const float gout = std::pow(10.0f, 0.05f * state.outputGainDb.Load());
    // The knee setting of -10 to 10 becomes an exponent from 0.1 to 10, with 0 giving 1.
    const float p = std::pow(10.0f, 0.1f * state.knee.Load());
    const float mix = state.mix.Load();
    const float pre = static_cast<float>(OnePoleCoefficient(ClampDesignFrequency(state.preFreq.Load() / fastRate)));
    const float post = static_cast<float>(OnePoleCoefficient(ClampDesignFrequency(state.postFreq.Load() / fastRate)));
    const int curve = mode.Load();
    float a0 = 1.0f;
    float a1 = 1.0f;
    DriveRange(context, state, numFrames, a0, a1);
    // The high-passes' memories follow the wet gain down, never up: a curve's offset formed
    // under a loud setting would otherwise come out under a quiet one (or, with the gain after
    // the high-pass, under a louder one), many times what either gives when held.
    const float wet = mix * gout;
    if (wet < state.postGain)
        for (OnePoleSection& high : state.postFilters)
            high.SetState(high.GetState() * (wet / state.postGain));
    // Stored on a rise as well, so that the next fall is measured from the gain the memories last
    // ran with. A fall from 2 to 0.5 scales them by 0.25.
    state.postGain = wet;
    const std::uint32_t total = numFrames << stages;
    // The ramp is spread over oversampled samples: 32 frames at two stages are 128 steps. The last
    // sample stays one step short of a1.
    const float slope = (a1 - a0) * (1.0f / static_cast<float>(total));
    std::uint32_t done = 0;

    BlockArena& scratch = context.GetBlockArena();
    state.samplers.Run(scratch, channels, GetChannelCount(), numFrames, stages,
                       [&](float* const* d, std::uint32_t count, std::uint32_t n) noexcept
                       {
                           const ScopedArenaPosition keep(scratch);
                           float* const w = scratch.AllocateArray<float>(n);
                           // With no room in the arena the chunk stays as it came, unshaped.
                           if (w == nullptr)
                               return;
                           // done counts the oversampled samples of earlier chunks, so the ramp
                           // continues across chunk borders instead of restarting at a0.
                           const float start = a0 + slope * static_cast<float>(done);
                           for (std::uint32_t c = 0; c < count; ++c)
                           {
                               // The input gain comes after the low-pass and the wet gain before
                               // the high-pass (the same output for a held setting), so that
                               // both memories hold the signal at the level it had where it
                               // passed them: a gain switched every few frames then never lifts
                               // a memory formed under another.
                               std::copy_n(d[c], n, w);
                               // Filters are kept per channel, while the buffer w is reused by one
                               // channel after another.
                               OnePoleSection& low = state.preFilters[c];
                               OnePoleSection& high = state.postFilters[c];
                               low.SetCoefficient(pre);
                               low.ProcessLowpass(w, n);
                               for (std::uint32_t i = 0; i < n; ++i)
                                   w[i] *= gin;
                               ApplyCurve(curve, w, n, start, slope, p);
                               for (std::uint32_t i = 0; i < n; ++i)
                                   w[i] *= wet;
                               high.SetCoefficient(post);
                               high.ProcessHighpass(w, n);
                               // d[c] still holds the unshaped input here, because the shaping ran
                               // on the copy. Mixing at the oversampled rate sends dry and wet
                               // through the same sampler stages afterwards, so they stay aligned.
                               for (std::uint32_t i = 0; i < n; ++i)
                                   d[c][i] = d[c][i] * (1.0f - mix) + w[i];
                               // A NaN or infinity in the filters' memories would stay: clear them.
                               if (! std::isfinite(low.GetState()) || ! std::isfinite(high.GetState()))
                               {
                                   low.SetState(0.0f);
                                   high.SetState(0.0f);
                               }
                           }
                           // Advanced after the channel loop, so that all channels of a chunk get
                           // the same drive ramp.
                           done += n;
                       });
}

} // namespace qel
