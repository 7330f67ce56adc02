/*
 * Registers a phaser's parameters and renders it block by block. Setters only store values in a
 * state; ProcessAudio loads them at the start of a block, turns the frequency limits into a delay
 * sweep, and runs each channel through a chain of all-pass stages inside a feedback loop.
 * ApplyRate comes first on both the audio and the idle path, so the LFOs follow the current speed
 * and tempo on either. Prepare must run before audio, since it sets the record count that bounds
 * the LFO loops. The random shapes draw from a seed held per state and derived from the element's
 * seed.
 */
#include "effects/modulation/Phasor.h"

#include "dsp/AllpassStage.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/FrequencyValueText.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Phasor, &qel::ElementTypeRegistration::CreateNamed<qel::Phasor>)

namespace qel
{

namespace
{
// SetSyncToHost passes the same two limits on, and ApplyRate holds the LFOs to the upper one, so a
// changed range takes effect there too.
constexpr float phasorSpeedMin = 0.01f;
constexpr float phasorSpeedMax = 10.0f;

std::uint32_t RegisterPhasorFloat(const char* name, const char* displayName, float min, float max,
                                  ParameterUnit unit, float defaultValue, bool frequency)
{
    ParameterDescription<float> description(name, min, max, unit, frequency ? 7 : 0, nullptr,
                                            ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        description.SetDisplayName(displayName);
    // The log mapper goes to parameters whose range lies above zero; Feedback, Depth and Spread
    // include 0, where a logarithm has no value, and stay without one.
    if (frequency || unit == ParameterUnit::SyncHertz)
        description.SetControlMapper(std::make_shared<LogMapper>(min, max, 0.0f));
    if (frequency)
    {
        description.SetValueToTextFunction(&FrequencyValueToText);
        description.SetTextToValueFunction(&FrequencyTextToValue);
    }
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

Phasor::Ids RegisterPhasorParameters()
{
    Phasor::Ids ids{};
    ids.speed = RegisterPhasorFloat("Speed", nullptr, phasorSpeedMin, phasorSpeedMax, ParameterUnit::SyncHertz, 0.3f,
                                    false);
    ids.minFreq = RegisterPhasorFloat("MinFreq", "Min Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 200.0f, true);
    ids.maxFreq = RegisterPhasorFloat("MaxFreq", "Max Freq", 20.0f, 20000.0f, ParameterUnit::Hertz, 3000.0f, true);
    ids.feedback = RegisterPhasorFloat("Feedback", nullptr, -0.99f, 0.99f, ParameterUnit::PercentNormalized, 0.7f,
                                       false);
    ids.depth = RegisterPhasorFloat("Depth", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f, false);
    ids.spread = RegisterPhasorFloat("Spread", nullptr, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f, false);
    auto& registry = ParameterRegistry::GetInstance();
    // Order counts pairs of stages, so 12 fills the 24 memories of a record. A wider range needs a
    // larger maxStages and new limits in ProcessAudio and GetTailSamples, which test against 12
    // themselves.
    ids.order = registry.RegisterInt(ParameterDescription<int>("Order", 3, 1, 12, ParameterUnit::Generic, 0));
    ParameterDescription<int> shape("LFOSHape", 0, 0, 3, ParameterUnit::Generic, 4);
    shape.SetDisplayName("LFO Shape");
    shape.SetValueToTextFunction(
        [](const Element*, int value)
        {
            // Indexed by the shape number that ProcessAudio tests: 0 and 1 read the LFO's wave, 2
            // smooths held random values, 3 glides between them.
            static const char* const names[] = {"Triangle", "Sine", "S&H", "Random"};
            return value >= 0 && value < 4 ? String(names[value]) : String("");
        });
    ids.shape = registry.RegisterInt(shape);
    return ids;
}

// Binding this reference calls GetIds during static initialisation, so the parameters are
// registered without a Phasor having been constructed.
[[maybe_unused]] const Phasor::Ids& phasorIdsRegisteredAtStart = Phasor::GetIds();

/** Elements made so far: each takes its seed from this count, never from a clock. */
std::atomic<std::uint64_t> phasorElementCount{0};

// The SplitMix64 step: the added constant keeps a seed of 0 from staying 0, and the shifts and
// multiplications spread neighbouring inputs such as seed and seed + 1 over all 64 bits. Each step
// can be inverted, so different inputs never share an output.
std::uint64_t MixPhasorSeed(std::uint64_t x) noexcept
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}
} // namespace

//==================================================================================================

PhasorState::PhasorState(ProcessingElement& owner, std::uint64_t seed) noexcept : ProcessingElementState(owner)
{
    Seed(seed);
}

ElementState* PhasorState::CloneInto(BlockArena& arena) const
{
    auto* clone = CloneStateInto(arena, *this);
    // Without a new seed the copy would repeat this state's random sequence value for value. The
    // cast relies on the owner being a Phasor.
    clone->Seed(static_cast<Phasor&>(GetOwner()).NextVoiceSeed());
    return clone;
}

void PhasorState::Seed(std::uint64_t seed) noexcept
{
    random = seed;
    held = Draw();
    current = held;
}

float PhasorState::Draw() noexcept
{
    // A linear congruential step that relies on unsigned arithmetic wrapping at 2^64. The
    // conversion to float keeps the leading bits, the better ones of such a generator; scaled, 0
    // gives -1 and 2^63 gives 0.
    random = random * 1664525ull + 1013904223ull;
    return static_cast<float>(random) * 1.0842022e-19f - 1.0f; // x 2^-63
}

void PhasorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // The share of the remaining distance covered per sample, scaled so that half of it takes 1 /
    // 159.9462 s, about 6.25 ms, at any rate. At 48000 Hz that is 300 samples and a share of about
    // 0.0023.
    smoothing = 1.0f - std::exp2(-159.9462f / sampleRate);
    recordCount = std::min(GetOutputChannelCount(0), maxChannels);
    for (std::uint32_t i = 0; i < recordCount; ++i)
        records[i].lfo.SetSampleRate(sampleRate);
    // The phase offsets depend on recordCount, which may just have changed. The -1 lies outside
    // both parameter ranges, so ProcessAudio sees a difference and applies them again.
    appliedSpread = -1.0f; // offsets and tables set at the next block
    appliedShape = -1;
    Reset();
}

void PhasorState::Reset() noexcept
{
    for (Record& r : records)
        r.memory.fill(0.0f);
}

//==================================================================================================

const Phasor::Ids& Phasor::GetIds()
{
    static const Ids ids = RegisterPhasorParameters();
    return ids;
}

// The seed comes from a counter, so the same order of construction gives the same random sequences
// in each run. The states use elementSeed and elementSeed + 1, which leaves + 2 onwards to
// NextVoiceSeed; SetRandomSeed keeps this layout.
Phasor::Phasor(const String& instanceName)
    : BasicProcessingElement("Phasor", instanceName), elementSeed(MixPhasorSeed(phasorElementCount.fetch_add(1)))
{
    SetDisplayType("Phasor");
    SetStates(std::make_unique<PhasorState>(*this, MixPhasorSeed(elementSeed)),
              std::make_unique<PhasorState>(*this, MixPhasorSeed(elementSeed + 1)));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // The registry's result is dereferenced unchecked, so the ids must be registered first; the
    // GetIds call above ensures that.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = PhasorState;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &Phasor::Set<&S::speed>, &Phasor::Get<&S::speed>));
    floats.push_back(bind(ids.minFreq, &Phasor::Set<&S::minFreq>, &Phasor::Get<&S::minFreq>));
    floats.push_back(bind(ids.maxFreq, &Phasor::Set<&S::maxFreq>, &Phasor::Get<&S::maxFreq>));
    floats.push_back(bind(ids.feedback, &Phasor::Set<&S::feedback>, &Phasor::Get<&S::feedback>));
    floats.push_back(bind(ids.depth, &Phasor::Set<&S::depth>, &Phasor::Get<&S::depth>));
    floats.push_back(bind(ids.spread, &Phasor::Set<&S::spread>, &Phasor::Get<&S::spread>));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.order), *this, &Phasor::Set<&S::order>,
                                     &Phasor::Get<&S::order>));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.shape), *this, &Phasor::Set<&S::shape>,
                                     &Phasor::Get<&S::shape>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Phasor::SetSyncToHost,
                                      &Phasor::GetSyncToHost));
    AddParameters("Phasor", std::move(floats), std::move(bools), std::move(ints));
}

float Phasor::FeedbackInUse(float feedback) noexcept
{
    // Clamp alone would let a NaN through. All-pass stages have unit gain, so this factor is the
    // loop's gain: below 1 in size the ringing decays, and the logarithm in GetTailSamples stays
    // off 0.
    return std::isfinite(feedback) ? std::clamp(feedback, -0.99f, 0.99f) : 0.0f;
}

void Phasor::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const PhasorState*>(GetTemplateState());
    sync.Set(*this, value, GetIds().speed, source.speed.Load(), phasorSpeedMin, phasorSpeedMax);
}

void Phasor::SetRandomSeed(std::uint64_t seed) noexcept
{
    elementSeed = seed;
    // Restarting the count gives the next voice copies the same seeds again: the first takes seed
    // + 2, the second seed + 3, each mixed.
    voiceSeeds.store(0);
    static_cast<PhasorState*>(GetTemplateState())->Seed(MixPhasorSeed(seed));
    static_cast<PhasorState*>(GetSharedState())->Seed(MixPhasorSeed(seed + 1));
}

std::uint64_t Phasor::NextVoiceSeed() noexcept
{
    return MixPhasorSeed(elementSeed + 2 + voiceSeeds.fetch_add(1));
}

std::uint32_t Phasor::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The position in this table is the public meaning of a generic id, and it differs from the
    // field order of Ids: base + 3 is Depth and base + 4 is Feedback.
    const std::uint32_t generic[] = {ids.speed,    ids.minFreq, ids.maxFreq, ids.depth,
                                     ids.feedback, ids.order,   ids.spread,  ids.shape};
    if (parameterId >= base && parameterId - base < 8)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

std::uint32_t Phasor::GetTailSamples() const noexcept
{
    const auto& state = *static_cast<const PhasorState*>(GetSharedState());
    const double rate = GetSampleRate();
    if (! (rate > 0.0))
        return 0;
    // Each stage delays low frequencies by d samples, at most sr / (lower edge x Order); each
    // pass round the loop scales the ringing by the feedback.
    const int order = std::clamp(state.order.Load(), 1, 12);
    // The smaller value is the lower edge even with MinFreq above MaxFreq, and the floor of 1
    // avoids a division by zero. At 48000 Hz, 200 Hz and Order 3, pass is 6 x 80 + 1 = 481
    // samples; the 1 is the loop's own sample of delay.
    const double edge = std::max(std::min(state.minFreq.Load(), state.maxFreq.Load()), 1.0f);
    const double pass = 2.0 * order * (rate / (edge * order)) + 1.0;
    const double feedback = std::fabs(FeedbackInUse(state.feedback.Load()));
    // A fall of 120 dB is a factor of 10^-6, so feedback 0.7 needs about 38.7 passes, some 18600
    // samples with the 481 above. At 0.99 about 1375 passes run into the 10 s limit.
    const double passes = feedback > 0.0 ? -6.0 / std::log10(feedback) : 1.0;
    return static_cast<std::uint32_t>(std::clamp(pass * passes, 0.1 * rate, 10.0 * rate));
}

float Phasor::ApplyRate(PhasorState& state, float tempo) noexcept
{
    sync.NoteTempo(tempo);
    const float rate = BlockRate(state.speed.Load(), sync.IsOn(), tempo);
    const float limited = rate < phasorSpeedMax ? rate : phasorSpeedMax; // NaN counts as the limit
    for (std::uint32_t i = 0; i < state.recordCount; ++i)
    {
        LFOHelper& lfo = state.records[i].lfo;
        lfo.SetPhaseIncrement(SaturatedPhaseIncrement(limited, lfo.GetSampleRate()));
    }
    // ProcessAudio takes the random glide's length from this unlimited rate: at 20 Hz the LFOs
    // would be set for 10 Hz while a glide lasts sr / 20 samples.
    return rate;
}

void Phasor::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                          float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<PhasorState&>(base);
    const float rate = ApplyRate(state, context.GetMusicalContext().tempo);
    const std::uint32_t count = std::min(GetChannelCount(), state.recordCount);
    // Past this point there is at least one frame, which the reads of d[0] and d[numFrames - 1]
    // need.
    if (numFrames == 0 || count == 0)
        return;

    // Spread and shape as set: the setters only store, the LFOs change here.
    const float spread = state.spread.Load();
    const int shape = state.shape.Load();
    if (spread != state.appliedSpread)
    {
        const float s = std::isfinite(spread) ? std::clamp(spread, 0.0f, 1.0f) : 0.0f;
        // Phases count 2^32 to a cycle. With Spread 1 and two records the second gets 2^31 x 1 / 2
        // = 2^30, a quarter cycle; with twelve the last sits 11/24 of a cycle ahead. As i stays
        // below recordCount, the result fits the cast.
        for (std::uint32_t i = 0; i < state.recordCount; ++i)
            state.records[i].lfo.SetPhaseOffset(
                static_cast<std::uint32_t>(2147483648.0 * s * i / static_cast<double>(state.recordCount)));
        state.appliedSpread = spread;
    }
    const bool reshaped = shape != state.appliedShape;
    if (reshaped)
    {
        // Shapes 2 and 3 use only the LFO's phase, so its wave is left alone.
        if (shape == 0 || shape == 1)
            for (std::uint32_t i = 0; i < state.recordCount; ++i)
                state.records[i].lfo.SetShape(shape == 0 ? WaveShape::Triangle : WaveShape::Sine);
        state.appliedShape = shape;
    }

    const float sr = GetSampleRate();
    const int order = state.order.Load();
    const auto o = static_cast<float>(order);
    // A sweep position p from 0 to 1 gives the delay dmin x ratio^p. At 48000 Hz with 200 to 3000
    // Hz and Order 3, dmin is 5.33 samples and ratio 15, so p = 0.5 gives about 20.7 and p = 1
    // gives 80.
    const float dmin = sr / (state.maxFreq.Load() * o);
    const float ratio = sr / ((state.minFreq.Load() * o) * dmin);
    const float depth = state.depth.Load();
    const float norm = std::sqrt(depth * depth + 1.0f);
    const float dry = 1.0f / norm;
    const float wet = depth / norm;
    const float feedback = FeedbackInUse(state.feedback.Load());
    const float spreadUsed = std::isfinite(spread) ? std::clamp(spread, 0.0f, 1.0f) : 0.0f;
    // These are the values that place the sweep; Order enters through dmin. The limited Spread is
    // stored because a NaN would differ from itself in every block.
    const std::array<float, 3> swept { dmin, ratio, spreadUsed };
    const bool retuned = reshaped || swept != state.sweptSettings;
    state.sweptSettings = swept;

    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* d = scratch.AllocateArray<float>(numFrames);
    float* position = (shape == 2 || shape == 3) ? scratch.AllocateArray<float>(numFrames) : nullptr;
    if (d == nullptr || ((shape == 2 || shape == 3) && position == nullptr))
    {
        // Without scratch memory the channels keep their input, but the LFOs still move on so that
        // the sweep does not fall behind.
        for (std::uint32_t i = 0; i < state.recordCount; ++i)
            state.records[i].lfo.Advance(numFrames);
        return;
    }
    if (position != nullptr)
    {
        LFOHelper& first = state.records[0].lfo;
        const std::uint32_t p0 = first.GetPhase();
        const std::uint32_t inc = first.GetPhaseIncrement();
        if (shape == 2)
        {
            // The phase of the last frame rendered, kept across blocks so that a wrap falling
            // exactly between two blocks is noticed. Steps of 2^30 run 2^30, 2^31, 3 x 2^30, 0:
            // the fall to 0 triggers the draw.
            std::uint32_t prev = state.lastPhase;
            for (std::uint32_t k = 0; k < numFrames; ++k)
            {
                const std::uint32_t phase = p0 + k * inc;
                if (phase <= prev)
                    state.held = state.Draw();
                prev = phase;
                state.current += (state.held - state.current) * state.smoothing;
                position[k] = 0.5f * state.current + 0.5f;
            }
            first.SetPhase(p0 + numFrames * inc);
            state.lastPhase = p0 + (numFrames - 1) * inc;
        }
        else
        {
            std::uint32_t q = p0;
            for (std::uint32_t k = 0; k < numFrames; ++k)
            {
                if (q <= state.lastPhase)
                {
                    state.held = state.Draw();
                    // One cycle in samples, so a glide ends about when the next draw comes: 0.3 Hz
                    // at 48000 Hz gives 160000. A zero rate gives infinity, which fails the test
                    // below, as NaN and negative lengths do; the upper bound keeps the cast within
                    // int.
                    const float length = sr * (1.0f / rate);
                    state.glide.SetTarget(length >= 0.0f && length < 2.0e9f ? static_cast<int>(length) : 0,
                                          state.held);
                }
                state.lastPhase = q;
                q += inc;
                state.glide.Fill(&state.current, 1);
                position[k] = 0.5f * state.current + 0.5f;
            }
            first.SetPhase(q);
        }
        // Record 0 has already moved through SetPhase. The others follow so that their phases are
        // in step when the shape returns to a wave.
        for (std::uint32_t i = 1; i < state.recordCount; ++i)
            state.records[i].lfo.Advance(numFrames);
    }

    for (std::uint32_t l = 0; l < count; ++l)
    {
        PhasorState::Record& record = state.records[l];
        if (position == nullptr)
            for (std::uint32_t k = 0; k < numFrames; ++k)
            {
                d[k] = std::pow(ratio, 0.5f * record.lfo.GetValue() + 0.5f) * dmin;
                record.lfo.Advance(1);
            }
        else
        {
            // Channels share one random movement, shifted and wrapped: with two channels and
            // Spread 1 the second adds 0.25, so 0.9 becomes 0.15. Channel 0 skips the wrap, which
            // would turn a position of exactly 1 into 0.
            const float shift = static_cast<float>(l) * 0.5f * spreadUsed / static_cast<float>(count);
            for (std::uint32_t k = 0; k < numFrames; ++k)
                d[k] = std::pow(ratio, l == 0 ? position[k] : std::fmod(position[k] + shift, 1.0f)) * dmin;
        }
        // Outside this range the stage count would overrun the memories or be no chain at all, so
        // the channel stays dry. The test follows the sweep loop to let the LFO advance first.
        if (order < 1 || order > 12)
            continue;
        const std::uint32_t stages = 2u * static_cast<std::uint32_t>(order);
        float* x = channels[l];
        float g = record.feedback;
        // The memories in a local copy: the compiler keeps them apart from the channel buffer.
        std::array<float, PhasorState::maxStages> z = record.memory;
        for (std::uint32_t k = 0; k < numFrames; ++k)
            d[k] = AllpassCoefficient(d[k]);
        // Settings that move the sweep carry the memories into its new place without giving them
        // energy (AllpassCarry): two close settings alternated every frame otherwise pumped the
        // loop up without end. The sweep itself moves the coefficient plainly.
        if (retuned)
        {
            const float carry = AllpassCarry(record.coefficient, d[0]);
            for (std::uint32_t j = 0; j < stages; ++j)
                z[j] *= carry;
        }
        for (std::uint32_t k = 0; k < numFrames; ++k)
        {
            const float input = x[k];
            // Plain multiply-adds: std::fma is a library call on targets without the instruction.
            float u = input + feedback * g;
            const float c = d[k];
            for (std::uint32_t j = 0; j < stages; ++j)
            {
                // The output needs the old memory, and the new memory needs the output. With c =
                // 0.5, an impulse of 1 gives 0.5, then 0.75, then -0.375; the squares add up to 1,
                // which is the all-pass property.
                const float out = c * u + z[j];
                z[j] = u - c * out;
                u = out;
            }
            g = u;
            x[k] = input * dry + g * wet;
        }
        // A stage out of the chain (a lower order) rejoins it at rest: its memory was shaped by
        // a coefficient the carry no longer knows.
        std::fill(z.begin() + stages, z.end(), 0.0f);
        record.memory = z;
        record.coefficient = d[numFrames - 1];
        // Testing g is enough to find a NaN: one in any active memory makes that stage's output
        // and next memory NaN as well, so it lasts to the block's end.
        if (! std::isfinite(g))
        {
            // A NaN or infinity is forgotten: the channel's chain starts from rest.
            g = 0.0f;
            record.memory.fill(0.0f);
        }
        record.feedback = g;
    }
}

void Phasor::ProcessIdle(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<PhasorState&>(base);
    // Only rates and phases move while idle; stage memories, feedback and the random values stay
    // as the last audio block left them.
    ApplyRate(state, context.GetMusicalContext().tempo);
    for (std::uint32_t i = 0; i < state.recordCount; ++i)
        state.records[i].lfo.Advance(numFrames);
}

} // namespace qel
