/*
 * Samples each channel in place at a chosen, possibly wandering rate, rounds the samples to coarse
 * levels and rebuilds a full-rate signal from them. Setters store values in a Redux2State;
 * ProcessAudio loads them before its frame loop and redesigns a set of banks only when the value
 * behind it has changed. The signal then passes through the input bank, the quantiser and the
 * output bank, with one resonant filter before or after them and the dry mix last. Banks, held
 * levels, phase and random generators carry over from block to block in the state, and Prepare
 * gives the banks their first design, so it comes before the first block.
 */
#include "effects/drive/Redux2.h"

#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Redux2, &qel::ElementTypeRegistration::CreateNamed<qel::Redux2>)

namespace qel
{

namespace
{
// Binding this reference calls GetIds during static initialisation, so the parameters are
// registered even if no instance is ever built.
[[maybe_unused]] const ReduxIds& redux2IdsRegisteredAtStart = Redux2::GetIds();


/** Frames for a bank designed at cutoff (of the rate) to fall by 120 dB: its slowest pole has
    the real part 2 pi cutoff x 0.195. */
std::uint32_t BankDecay(double cutoff, float rate)
{
    // The exponential is the decay factor per frame. At 16 kHz and a 48 kHz rate, x = 1/3 and the
    // factor is exp(-0.409) = 0.665; a lower cut-off brings it nearer 1 and lengthens the tail.
    const double x = std::clamp(cutoff, ButterworthPoleBank::minCutoff, ButterworthPoleBank::maxCutoff);
    return DecayTailSamples(std::exp(-1.2257886448646709 * x), 2, rate);
}
} // namespace

Redux2State::Redux2State(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    jitterRandom.Seed(kReduxJitterSeed);
    ditherRandom.Seed(kReduxDitherSeed);
}

void Redux2State::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    const auto start = ButterworthPoleBank::Design(0.8 * static_cast<double>(20000.0f / sampleRate));
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        antialias[c].SetDesign(start);
        reconstruction[c].SetDesign(start);
    }
    // "Frequency" is held to 200..44,100 before it is compared, so -1 matches no setting and the
    // next block designs the anti-aliasing banks for the value in force.
    designedFrequency = -1.0f;
    jitterRandom.Seed(kReduxJitterSeed);
    ditherRandom.Seed(kReduxDitherSeed);
    Reset();
    // The flag is taken before the value is read: a set landing in between raises it again, and
    // the next block picks the new value up.
    bandLimitDirty.Take();
    static_cast<const Redux2&>(GetOwner()).RecomputeBandLimit(*this);
}

// Designs, designedFrequency and both generators are left alone, so a Reset without Prepare
// continues the random sequences instead of replaying them.
void Redux2State::Reset() noexcept
{
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        antialias[c].Clear();
        reconstruction[c].Clear();
        filters[c].Reset();
    }
    held = {};
    previousInput = {};
    phase = 0.0f;
}

const ReduxIds& Redux2::GetIds()
{
    // The function-local static registers the table once, however many instances ask; true selects
    // the second reducer's ranges.
    static const ReduxIds ids = RegisterReduxParameters(true);
    return ids;
}

Redux2::Redux2(const String& instanceName) : DriveEffect("Redux2", instanceName)
{
    SetStates(std::make_unique<Redux2State>(*this), std::make_unique<Redux2State>(*this));
    const ReduxIds& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    const auto addFloat = [&](std::uint32_t id, auto setter, auto getter)
    { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter)); };
    using S = Redux2State;
    addFloat(ids.frequency, &Redux2::Set<float, &S::frequency>, &Redux2::Get<float, &S::frequency>);
    addFloat(ids.jitter, &Redux2::Set<float, &S::jitter>, &Redux2::Get<float, &S::jitter>);
    addFloat(ids.dither, &Redux2::Set<float, &S::dither>, &Redux2::Get<float, &S::dither>);
    addFloat(ids.filterFreq, &Redux2::Set<float, &S::filterFreq>, &Redux2::Get<float, &S::filterFreq>);
    addFloat(ids.filterRes, &Redux2::Set<float, &S::filterRes>, &Redux2::Get<float, &S::filterRes>);
    addFloat(ids.mix, &Redux2::Set<float, &S::mix>, &Redux2::Get<float, &S::mix>);
    // "Bits" belongs in the float list because the second table registers it as a float; the id
    // has to be looked up under the type it was registered with.
    addFloat(ids.bits, &Redux2::Set<float, &S::bits>, &Redux2::Get<float, &S::bits>);
    // This value needs its own setter, since the generic one would not raise bandLimitDirty and
    // the banks would keep their old cut-off.
    addFloat(ids.bandLimitFreq, &Redux2::SetBandLimit, &Redux2::Get<float, &S::bandLimitFreq>);
    ParameterInfoList<int> ints;
    const auto addInt = [&](std::uint32_t id, auto setter, auto getter)
    { ints.push_back(MakeParameterInfo(*registry.FindInt(id), *this, setter, getter)); };
    addInt(ids.type, &Redux2::Set<int, &S::type>, &Redux2::Get<int, &S::type>);
    addInt(ids.quantizeLaw, &Redux2::Set<int, &S::quantizeLaw>, &Redux2::Get<int, &S::quantizeLaw>);
    addInt(ids.filterMode, &Redux2::Set<int, &S::filterMode>, &Redux2::Get<int, &S::filterMode>);
    addInt(ids.filterPosition, &Redux2::Set<int, &S::filterPosition>, &Redux2::Get<int, &S::filterPosition>);
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.antialiasing), *this, &Redux2::Set<bool, &S::antialiasing>,
                                      &Redux2::Get<bool, &S::antialiasing>));
    AddParameters("Redux2", std::move(floats), std::move(bools), std::move(ints));
    SetGenericIds({ids.frequency, ids.type, ids.bits, ids.jitter, ids.dither, ids.quantizeLaw, ids.antialiasing,
                   ids.filterMode, ids.filterPosition, ids.filterFreq, ids.filterRes, ids.mix, ids.bandLimitFreq});
}

void Redux2::SetBandLimit(Redux2State& state, float value) noexcept
{
    // Store comes before Raise: in the other order a block could take the flag, read the old value
    // and never be told of the new one.
    state.bandLimitFreq.Store(value);
    state.bandLimitDirty.Raise();
    ResetTail();
}

void Redux2::RecomputeBandLimit(Redux2State& state) const noexcept
{
    const float fs = GetSampleRate();
    if (! IsPrepared() || ! (fs > 0.0f))
        return;
    // All three limits are fractions of the rate. At 48 kHz the default 20,000 Hz gives 0.417 and
    // the fixed limit 0.333, so the fixed one wins; settings under 16 kHz take effect.
    const float cutoff = std::min({16000.0f / fs, state.bandLimitFreq.Load() / fs, 0.5f});
    const auto set = ButterworthPoleBank::Design(cutoff);
    for (auto& bank : state.reconstruction)
        bank.SetDesign(set);
}

std::uint32_t Redux2::GetTailSamples() const noexcept
{
    constexpr std::uint32_t base = 20;
    const auto* state = static_cast<const Redux2State*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return base;
    const double band = std::min({16000.0 / rate, double(state->bandLimitFreq.Load()) / rate, 0.5});
    // The stages run in series, so their decays are added.
    std::uint32_t tail = BankDecay(std::isnan(band) ? 0.0 : band, rate);
    if (state->antialiasing.Load())
        tail += BankDecay(0.4 * ClampForUse(state->frequency.Load(), kReduxMinFrequency, kReduxMaxFrequency) / rate, rate);
    const int position = state->filterPosition.Load();
    if (position == 1 || position == 2)
    {
        const BiquadCoeffs c = ReduxFilterCoefficients(state->filterMode.Load(), state->filterFreq.Load(),
                                                       state->filterRes.Load(), rate);
        // The quality is never below 0.5, so both poles have the same radius, and a2 is its
        // square; the root is the decay factor per frame.
        tail += DecayTailSamples(std::sqrt(std::fabs(c.a2)), 2, rate);
    }
    // The cap applies before the 20 frames are added: at 48 kHz the answer is at most 48,020.
    return std::min(tail, static_cast<std::uint32_t>(rate)) + base;
}

void Redux2::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* x, std::uint8_t*) noexcept
{
    auto& state = static_cast<Redux2State&>(base);
    const float fs = GetSampleRate();
    const int type = state.type.Load();
    const int law = state.quantizeLaw.Load();
    // An unknown type or law leaves the audio and the state untouched, and a raised band-limit
    // flag stays raised for the next block that renders.
    if (! (fs > 0.0f) || type < 0 || type > 1 || law < 0 || law > 1)
        return;
    if (state.bandLimitDirty.Take())
        RecomputeBandLimit(state);
    // The state's arrays hold twelve channels; channels beyond that pass through unchanged.
    const std::uint32_t count = std::min(GetChannelCount(), Redux2State::maxChannels);

    // Every value is held to its range where it is used.
    const float frequency = ClampForUse(state.frequency.Load(), kReduxMinFrequency, kReduxMaxFrequency);
    const float jitter = ClampForUse(state.jitter.Load(), 0.0f, 1.0f);
    const float dither = ClampForUse(state.dither.Load(), 0.0f, 2.0f);
    const float bits = ClampForUse(state.bits.Load(), 1.0f, 32.0f);
    const bool blocker = type == 1;
    const bool muLaw = law == 1;
    const bool antialias = state.antialiasing.Load();
    const int position = state.filterPosition.Load();

    if (frequency != state.designedFrequency)
    {
        // A cut-off of 0.4 "Frequency", held below half the rate by the design.
        const auto set = ButterworthPoleBank::Design(0.8 * static_cast<double>(frequency / (2.0f * fs)));
        for (std::uint32_t c = 0; c < count; ++c)
            state.antialias[c].SetDesign(set);
        state.designedFrequency = frequency;
    }

    // Processing is in place, so the dry signal has to be copied before anything below overwrites
    // x.
    const ReduxDryCopy dry(context.GetBlockArena(), state.mix.Load(), x, count, numFrames);
    ReduxClearNonFinite(x, count, numFrames);

    const float levels = std::exp2(bits - 1.0f);
    const float step = 1.0f / levels;
    const SvfCoeffs filter =
        ReduxFilterSvf(state.filterMode.Load(), state.filterFreq.Load(), state.filterRes.Load(), fs);
    // Position is read once per block, so the filter memories serve either this pass or the one
    // after the loop, never both.
    if (position == 1)
        for (std::uint32_t c = 0; c < count; ++c)
        {
            state.filters[c].SetCoefficients(filter);
            state.filters[c].Process(x[c], numFrames);
        }

    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        // phase below 1 means a sampling instant falls before the next frame. Since phase is
        // shared, all channels are sampled at the same instants.
        if (state.phase < 1.0f)
        {
            const float a = state.phase;
            // One draw serves all channels, and it is made even with "Dither" at 0, so that
            // setting does not shift the sequence. The next lines shape it into a triangular value
            // in -1..1: u = 0.125 gives -0.5, u = 0.5 gives 0 and u = 0.875 gives 0.5.
            const float u = state.ditherRandom.NextUnit();
            const float w = 2.0f * u;
            const float t = u >= 0.5f ? 1.0f - std::sqrt(2.0f - w) : std::sqrt(w) - 1.0f;
            // Every channel's banks share their design, so the instant's exponentials are
            // worked out once.
            ButterworthPoleBank::Durations sampling;
            ButterworthPoleBank::Durations rebuilding;
            if (count > 0)
            {
                if (antialias)
                    state.antialias[0].FactorsFor(a, sampling);
                state.reconstruction[0].FactorsFor(a, rebuilding);
            }
            for (std::uint32_t c = 0; c < count; ++c)
            {
                const float in = x[c][i];
                float d;
                if (antialias)
                {
                    d = state.antialias[c].OutputAtPart(in, sampling);
                    state.antialias[c].StepSample(in);
                }
                else
                {
                    d = in + a * (state.previousInput[c] - in);
                    state.previousInput[c] = in;
                }
                auto& bank = state.reconstruction[c];
                // The output is read before the bank moves on, because the new level starts at or
                // after this frame and is first heard in the next one.
                x[c][i] = bank.Output();
                // held[c] is still the old level here. It drives the bank up to the instant and
                // the new level drives it for the rest of the frame: with a = 0.25, a quarter and
                // three quarters.
                if (blocker)
                    bank.AdvanceStepPart(state.held[c], rebuilding);
                else
                    bank.AdvanceImpulsePart(0.0, rebuilding);
                const float sign = d >= 0.0f ? 1.0f : -1.0f;
                // Full scale reaches levels under both laws: for mu-law, ln 256 x 0.18033688 = 1.
                const float m = muLaw ? levels * 0.18033688f * std::log(1.0f + 255.0f * std::fabs(d)) : std::fabs(d) * levels;
                // Rounded and clamped in floating point: 2^31 levels overflow an int.
                float k = std::round(m + dither * t);
                // The top level is levels - 1: at 8 bits, linear and undithered, d = 1 gives m =
                // 128, k = 127 and an output of 0.9921875. At 1 bit levels is 1, so k is always 0
                // and the held level is silent. A NaN fails the first comparison and also becomes
                // 0.
                k = k > 0.0f ? (k < levels - 1.0f ? k : levels - 1.0f) : 0.0f;
                // The mu-law branch undoes the logarithm: k = 0 gives exactly 0, and k = 64 of 128
                // gives (16 - 1) / 255 = 0.0588.
                const float level = muLaw ? sign * (std::exp2(8.0f * k * step) * 0.003921569f - 0.003921569f)
                                          : sign * k * step;
                state.held[c] = level;
                if (blocker)
                    bank.AdvanceStepRest(level, rebuilding);
                else
                    bank.AdvanceImpulseRest(level, rebuilding);
            }
            const float r = state.jitterRandom.NextUnit() - 0.5f;
            // At 48 kHz and 12,000 Hz the period is 4 samples, or 3.81 to 4.21 with full jitter.
            // The floor of 1 allows at most one instant per frame, which is all the loop handles,
            // and keeps phase from going negative below.
            state.phase += std::max(fs / (frequency * (1.0f + 0.1f * jitter * r)), 1.0f);
        }
        else
            for (std::uint32_t c = 0; c < count; ++c)
            {
                // The input has to be consumed before x[c][i] is overwritten with the output.
                if (antialias)
                    state.antialias[c].StepSample(x[c][i]);
                else
                    state.previousInput[c] = x[c][i];
                auto& bank = state.reconstruction[c];
                x[c][i] = bank.Output();
                if (blocker)
                    bank.StepSample(state.held[c]);
                else
                    bank.ImpulseSample(0.0);
            }
        // With a period of 4, an instant at phase 0 leaves 3, then 2, 1 and 0, so the next one
        // falls four frames later.
        state.phase -= 1.0f;
    }

    if (position == 2)
        for (std::uint32_t c = 0; c < count; ++c)
        {
            state.filters[c].SetCoefficients(filter);
            state.filters[c].Process(x[c], numFrames);
        }
    dry.Blend(x);
}

} // namespace qel
