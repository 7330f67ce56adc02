#include "effects/drive/Redux.h"

#include "dsp/Crossover.h"
#include "dsp/DesignFrequency.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/BlepTables.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(Redux, &qel::ElementTypeRegistration::CreateNamed<qel::Redux>)

namespace qel
{

namespace
{
[[maybe_unused]] const ReduxIds& reduxIdsRegisteredAtStart = Redux::GetIds();

constexpr std::uint32_t pointsPerSample = BlepTables::pointsPerSample;

/** The order-16 Butterworth low-pass at a cut-off held below half the rate, as eight
    state-variable sections, into fixed storage (the design runs on the audio thread). */
void DesignAntialias(std::array<SvfCoeffs, ReduxState::antialiasSections>& out, double cutoff) noexcept
{
    const double w = 2.0 * std::numbers::pi * cutoff;
    constexpr double n = 2.0 * ReduxState::antialiasSections;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double theta = (2.0 * double(i + 1) + n - 1.0) * std::numbers::pi / (2.0 * n);
        out[i] = BilinearSvf(0.0, 0.0, 1.0, -2.0 * std::cos(theta), 1.0, w);
    }
}

/** The step and impulse tables in single precision, as the reducer reads them, laid out by
    phase: row g holds the entries g, g + 64, g + 128 ... of the 32 frames after an instant, so
    one instant reads two neighbouring rows straight through. The step's rows hold step - 1, the
    rise still to come (the held value stands at the new level already). Row 64 is row 0 one frame
    on. */
struct PhaseTables
{
    using Rows = std::array<std::array<float, ReduxState::ringSize>, BlepTables::pointsPerSample + 1>;
    Rows rise{};
    Rows pulse{};
};

PhaseTables MakePhaseTables() noexcept
{
    PhaseTables tables;
    for (std::size_t g = 0; g <= BlepTables::pointsPerSample; ++g)
        for (std::size_t k = 0; k < ReduxState::ringSize; ++k)
        {
            const std::size_t e = g + BlepTables::pointsPerSample * k;
            tables.rise[g][k] = static_cast<float>(BlepTables::step[e]) - 1.0f;
            tables.pulse[g][k] = static_cast<float>(BlepTables::impulse[e]);
        }
    return tables;
}

// Built while static objects are initialised, from the constant data of the tables.
const PhaseTables phaseTables = MakePhaseTables();

/** Frames for a pole pair of radius r to fall by 120 dB. */
std::uint32_t PairDecay(double radius, float rate)
{
    return DecayTailSamples(radius, 2, rate);
}
} // namespace

ReduxState::ReduxState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    jitterRandom.Seed(kReduxJitterSeed);
    ditherRandom.Seed(kReduxDitherSeed);
}

void ReduxState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    jitterRandom.Seed(kReduxJitterSeed);
    ditherRandom.Seed(kReduxDitherSeed);
    Reset();
}

void ReduxState::Reset() noexcept
{
    antialias = {};
    antialiasCutoff = 0.0;
    for (auto& filter : filters)
        filter.Reset();
    previousInput = {};
    held = {};
    rings = {};
    phase = 0.0f;
    ringPosition = 0;
    jitterPosition = 0;
}

const ReduxIds& Redux::GetIds()
{
    static const ReduxIds ids = RegisterReduxParameters(false);
    return ids;
}

Redux::Redux(const String& instanceName) : DriveEffect("Redux", instanceName)
{
    SetStates(std::make_unique<ReduxState>(*this), std::make_unique<ReduxState>(*this));
    const ReduxIds& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    const auto addFloat = [&](std::uint32_t id, auto setter, auto getter)
    { floats.push_back(MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter)); };
    addFloat(ids.frequency, &Redux::Set<float, &ReduxState::frequency>, &Redux::Get<float, &ReduxState::frequency>);
    addFloat(ids.jitter, &Redux::Set<float, &ReduxState::jitter>, &Redux::Get<float, &ReduxState::jitter>);
    addFloat(ids.dither, &Redux::Set<float, &ReduxState::dither>, &Redux::Get<float, &ReduxState::dither>);
    addFloat(ids.filterFreq, &Redux::Set<float, &ReduxState::filterFreq>, &Redux::Get<float, &ReduxState::filterFreq>);
    addFloat(ids.filterRes, &Redux::Set<float, &ReduxState::filterRes>, &Redux::Get<float, &ReduxState::filterRes>);
    addFloat(ids.mix, &Redux::Set<float, &ReduxState::mix>, &Redux::Get<float, &ReduxState::mix>);
    ParameterInfoList<int> ints;
    const auto addInt = [&](std::uint32_t id, auto setter, auto getter)
    { ints.push_back(MakeParameterInfo(*registry.FindInt(id), *this, setter, getter)); };
    addInt(ids.type, &Redux::Set<int, &ReduxState::type>, &Redux::Get<int, &ReduxState::type>);
    addInt(ids.bits, &Redux::Set<int, &ReduxState::bits>, &Redux::Get<int, &ReduxState::bits>);
    addInt(ids.quantizeLaw, &Redux::Set<int, &ReduxState::quantizeLaw>, &Redux::Get<int, &ReduxState::quantizeLaw>);
    addInt(ids.filterMode, &Redux::Set<int, &ReduxState::filterMode>, &Redux::Get<int, &ReduxState::filterMode>);
    addInt(ids.filterPosition, &Redux::Set<int, &ReduxState::filterPosition>,
           &Redux::Get<int, &ReduxState::filterPosition>);
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.antialiasing), *this,
                                      &Redux::Set<bool, &ReduxState::antialiasing>,
                                      &Redux::Get<bool, &ReduxState::antialiasing>));
    AddParameters("Redux", std::move(floats), std::move(bools), std::move(ints));
    SetGenericIds({ids.frequency, ids.type, ids.bits, ids.jitter, ids.dither, ids.quantizeLaw, ids.antialiasing,
                   ids.filterMode, ids.filterPosition, ids.filterFreq, ids.filterRes, ids.mix});
}

std::uint32_t Redux::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const ReduxState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return ReduxState::ringSize;
    std::uint32_t tail = 0;
    if (state->antialiasing.Load())
    {
        // The slowest pair of an order-16 Butterworth has the real part w sin(pi / 32); the cut-off
        // follows the period at its longest (the jitter at its lowest).
        const float frequency = ClampForUse(state->frequency.Load(), kReduxMinFrequency, kReduxMaxFrequency);
        const double cutoff = ClampDesignFrequency(0.375 * frequency * 0.95 / rate);
        tail = PairDecay(std::exp(-2.0 * std::numbers::pi * cutoff * std::sin(std::numbers::pi / 32.0)), rate);
    }
    const int position = state->filterPosition.Load();
    if (position == 1 || position == 2)
    {
        const BiquadCoeffs c = ReduxFilterCoefficients(state->filterMode.Load(), state->filterFreq.Load(),
                                                       state->filterRes.Load(), rate);
        tail += PairDecay(std::sqrt(std::fabs(c.a2)), rate);
    }
    return std::min(tail, static_cast<std::uint32_t>(rate)) + ReduxState::ringSize;
}

void Redux::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                         float* const* x, std::uint8_t*) noexcept
{
    auto& state = static_cast<ReduxState&>(base);
    const float fs = GetSampleRate();
    if (! (fs > 0.0f))
        return;
    const std::uint32_t count = std::min(GetChannelCount(), ReduxState::maxChannels);
    const ReduxDryCopy dry(context.GetBlockArena(), state.mix.Load(), x, count, numFrames);
    ReduxClearNonFinite(x, count, numFrames);

    // Every value is held to its range where it is used.
    const float frequency = ClampForUse(state.frequency.Load(), kReduxMinFrequency, kReduxMaxFrequency);
    const float jitter = ClampForUse(state.jitter.Load(), 0.0f, 1.0f);
    const float dither = ClampForUse(state.dither.Load(), 0.0f, 1.0f);
    const int bits = std::clamp(state.bits.Load(), 1, 32);
    const double levels = std::ldexp(1.0, bits);
    const bool blocker = state.type.Load() == 1;
    const bool muLaw = state.quantizeLaw.Load() == 1;
    const bool antialias = state.antialiasing.Load();
    const int position = state.filterPosition.Load();
    const SvfCoeffs filter =
        ReduxFilterSvf(state.filterMode.Load(), state.filterFreq.Load(), state.filterRes.Load(), fs);
    const PhaseTables::Rows& rows = blocker ? phaseTables.rise : phaseTables.pulse;

    // The period is drawn every 32 frames of the running signal, not per call, so any split of
    // the blocks gives the same output.
    for (std::uint32_t offset = 0; offset < numFrames;)
    {
        if (state.jitterPosition == 0)
        {
            const float r = state.jitterRandom.NextUnit() - 0.5f;
            state.period = fs / (frequency * (1.0f + 0.1f * jitter * r));
        }
        if (! antialias)
            state.antialiasCutoff = 0.0;
        else if (const double cutoff = ClampDesignFrequency(0.375 / static_cast<double>(state.period));
                 cutoff != state.antialiasCutoff)
        {
            if (! DesignWithinAnOctave(state.antialiasCutoff, cutoff))
                state.antialias = {};
            DesignAntialias(state.antialiasDesign, cutoff);
            state.antialiasCutoff = cutoff;
        }
        const std::uint32_t n = std::min(numFrames - offset, ReduxState::jitterFrames - state.jitterPosition);
        if (antialias)
            for (std::uint32_t c = 0; c < count; c += 2)
                for (std::uint32_t s = 0; s < ReduxState::antialiasSections; ++s)
                {
                    const SvfCoeffs& design = state.antialiasDesign[s];
                    if (c + 1 < count)
                        ProcessSvfPair(design, state.antialias[c][s], x[c] + offset, design, state.antialias[c + 1][s],
                                       x[c + 1] + offset, n);
                    else
                        ProcessSvf(design, state.antialias[c][s].s1, state.antialias[c][s].s2, x[c] + offset, n);
                }
        for (std::uint32_t c = 0; c < count; ++c)
        {
            float* channel = x[c] + offset;
            if (position == 1)
            {
                state.filters[c].SetCoefficients(filter);
                state.filters[c].Process(channel, n);
            }
        }

        const float d = state.period;
        const float pulseGain = std::sqrt(d);
        std::uint32_t u = state.ringPosition;
        for (std::uint32_t i = offset; i < offset + n; ++i)
        {
            if (state.phase >= d)
            {
                while (state.phase >= d)
                    state.phase -= d;
                state.phase = std::fmod(state.phase, 1.0f);
                // The instant lies a samples before this frame: between the previous input and
                // this one, and a samples into the tables when this frame is read.
                const float a = state.phase;
                const float r2 = state.ditherRandom.NextUnit() - 0.5f;
                const float scaled = a * static_cast<float>(pointsPerSample);
                const auto g = std::min(static_cast<std::uint32_t>(scaled), pointsPerSample - 1);
                const float b = scaled - static_cast<float>(g);
                // The table read a + k samples after the instant, the same for every channel,
                // between entries j and j + 1; pulses are sqrt(d) high.
                const auto& row = rows[g];
                const auto& next = rows[g + 1];
                const float scale = blocker ? 1.0f : pulseGain;
                std::array<float, ReduxState::ringSize> shape;
                for (std::uint32_t k = 0; k < ReduxState::ringSize; ++k)
                    shape[k] = (row[k] + b * (next[k] - row[k])) * scale;
                for (std::uint32_t c = 0; c < count; ++c)
                {
                    const float previous = state.previousInput[c];
                    float j = x[c][i] - a * (x[c][i] - previous);
                    if (muLaw)
                        j = std::copysign(std::log(1.0f + 255.0f * std::fabs(j)) * 0.18033688f, j);
                    // In double precision and clamped before any integer: 2^32 levels overflow an int.
                    double q = std::floor((0.5 * double(j) + 0.5) * levels + double(dither * r2));
                    q = q > 0.0 ? (q < levels - 1.0 ? q : levels - 1.0) : 0.0;
                    auto level = static_cast<float>(q * (2.0 / levels) - 1.0);
                    if (muLaw)
                        level = std::copysign(std::exp2(8.0f * std::fabs(level)) * 0.003921569f - 0.003921569f, level);
                    const float last = state.held[c];
                    state.held[c] = level;
                    // Blocker: the output rises from the last level to the new one along the
                    // step; the held value already stands at the new one.
                    const float weight = blocker ? level - last : level;
                    // The ring from this frame on, in two runs around its end.
                    float* ring = state.rings[c].data();
                    const std::uint32_t first = ReduxState::ringSize - u;
                    for (std::uint32_t k = 0; k < first; ++k)
                        ring[u + k] += weight * shape[k];
                    for (std::uint32_t k = 0; k < u; ++k)
                        ring[k] += weight * shape[first + k];
                }
            }
            for (std::uint32_t c = 0; c < count; ++c)
            {
                state.previousInput[c] = x[c][i];
                x[c][i] = state.rings[c][u] + (blocker ? state.held[c] : 0.0f);
                state.rings[c][u] = 0.0f;
            }
            state.phase += 1.0f;
            u = (u + 1) % ReduxState::ringSize;
        }
        state.ringPosition = u;

        if (position == 2)
            for (std::uint32_t c = 0; c < count; ++c)
            {
                state.filters[c].SetCoefficients(filter);
                state.filters[c].Process(x[c] + offset, n);
            }
        offset += n;
        state.jitterPosition = (state.jitterPosition + n) % ReduxState::jitterFrames;
    }
    dry.Blend(x);
}

} // namespace qel
