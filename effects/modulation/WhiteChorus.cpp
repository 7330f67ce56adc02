/*
 * Registers the chorus's parameters, binds them to the state's fields and renders the effect in
 * chunks of at most 64 frames. Setters only store targets; ProcessAudio loads them once per call
 * and lets speed and depth approach theirs chunk by chunk. In a chunk each channel reads its
 * centre tap, writes the filtered high band to its ring, and only then lets the voices read that
 * ring. Prepare has to run first, since it sizes the rings, sets the glide lengths and lays out
 * the LFO phases. All channels share one write index and one pair of glides.
 */
#include "effects/modulation/WhiteChorus.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(WhiteChorus, &qel::ElementTypeRegistration::CreateNamed<qel::WhiteChorus>)

namespace qel
{

namespace
{
constexpr std::uint32_t chorusChunk = WhiteChorusState::maxChunk;

// The logarithmic mapping needs a range above 0, so ranges that touch or cross 0, such as Edge
// from -1 to 1, are registered as linear.
std::uint32_t RegisterWhiteChorusFloat(const char* name, float min, float max, ParameterUnit unit, float defaultValue,
                            bool logarithmic)
{
    ParameterDescription<float> description(
        name, min, max, unit, 0, logarithmic ? std::make_shared<LogMapper>(min, max, 0.0f) : nullptr,
        ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

WhiteChorus::Ids RegisterWhiteChorusParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    WhiteChorus::Ids ids{};
    ids.speed = RegisterWhiteChorusFloat("Speed", 0.1f, 1.0f, ParameterUnit::Hertz, 0.2f, true);
    ids.depth = RegisterWhiteChorusFloat("Depth", 1.0f, 40.0f, ParameterUnit::Cents, 5.0f, false);
    ids.edge = RegisterWhiteChorusFloat("Edge", -1.0f, 1.0f, ParameterUnit::PercentNormalized, 0.0f, false);
    ids.tone = RegisterWhiteChorusFloat("Tone", 2000.0f, 22050.0f, ParameterUnit::Hertz, 22050.0f, true);
    ids.crossover = RegisterWhiteChorusFloat("Crossover", 20.0f, 5000.0f, ParameterUnit::Hertz, 20.0f, true);
    ids.lowGain = RegisterWhiteChorusFloat("LowGain", 0.0f, 2.0f, ParameterUnit::PercentNormalized, 1.0f, false);
    ids.mix = RegisterWhiteChorusFloat("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f, false);
    ids.trim = RegisterWhiteChorusFloat("Trim", -12.0f, 0.0f, ParameterUnit::Decibels, 0.0f, false);
    ids.numVoices = registry.RegisterInt(ParameterDescription<int>("NumVoices", 4, 2, 8, ParameterUnit::Generic));
    ParameterDescription<int> mode("Mode", 0, 0, 1, ParameterUnit::Generic);
    mode.SetValueToTextFunction(
        [](const Element*, int value)
        {
            static const char* const names[] = {"Standard", "Wide"};
            return value >= 0 && value < 2 ? String(names[value]) : String("");
        });
    ids.mode = registry.RegisterInt(mode);
    return ids;
}

// Registers the parameters during static initialisation rather than at the first construction. The
// local static in GetIds keeps it to one registration, whichever caller comes first.
[[maybe_unused]] const WhiteChorus::Ids& whiteChorusIdsRegisteredAtStart = WhiteChorus::GetIds();

// Where the values are used: a negative depth or a speed near 0 would shrink the centre delay
// (and with it the chunk) to nothing, a depth past the range would sweep past the ring.
float WhiteChorusSpeed(float value) noexcept
{
    return value >= 0.1f ? std::min(value, 1000.0f) : 0.1f; // NaN reads as the lowest
}

// NaN and negative depths become 0, which gives a sweep of amplitude 0 and leaves the centre delay
// at its 1 ms minimum.
float WhiteChorusDepth(float value) noexcept
{
    return value > 0.0f ? std::min(value, 40.0f) : 0.0f;
}

/** Sweep amplitude in samples: the voice's playback rate dips to 2^(-depth / 1200) at the
    steepest point of the sine. */
double SweepAmplitude(double rate, double speed, double depth) noexcept
{
    // A delay of A sin(2 pi speed t) changes by at most 2 pi speed A / rate samples per frame;
    // setting that equal to 1 - 2^(-depth / 1200) and solving for A gives this. At 48000 Hz, 0.2
    // Hz and 5 cents A is about 110 samples. Speed must be above 0, which WhiteChorusSpeed
    // ensures.
    return rate * (1.0 - std::exp2(-depth / 1200.0)) / (2.0 * std::numbers::pi * speed);
}

/** The ring at delay (in samples back from write + i) of sample i, linearly interpolated. */
float ReadChorusRing(const float* ring, std::uint32_t length, std::uint32_t write, std::uint32_t i, double d,
                     double longest) noexcept
{
    // The upper limit is below the ring length, so one addition or subtraction of the length is
    // enough to bring the position back into the ring.
    const double delay = std::clamp(d, 1.0, longest);
    double position = static_cast<double>(write) + i - delay;
    if (position < 0.0)
        position += length;
    else if (position >= length)
        position -= length;
    auto i0 = static_cast<std::uint32_t>(position);
    const auto f = static_cast<float>(position - i0);
    // A position a hair below 0 can round to exactly length when the length is added; index 0 is
    // then the right frame.
    if (i0 >= length)
        i0 = 0;
    // The neighbour wraps as well. In a ring of 100, position 99.25 gives 0.75 of frame 99 plus
    // 0.25 of frame 0.
    const std::uint32_t i1 = i0 + 1 == length ? 0 : i0 + 1;
    return ring[i0] + f * (ring[i1] - ring[i0]);
}

/** n samples at a delay gliding from d0 to d1. */
void ReadChorusRing(const float* ring, std::uint32_t length, std::uint32_t write, float* out, std::uint32_t n,
                    double d0, double d1, double longest) noexcept
{
    // The last frame stops one step short of d1, because the next chunk begins there. n must not
    // be 0; the caller's chunks have at least one frame.
    const double step = (d1 - d0) / n;
    for (std::uint32_t i = 0; i < n; ++i)
        out[i] = ReadChorusRing(ring, length, write, i, d0 + step * i, longest);
}

} // namespace

//==================================================================================================

WhiteChorusState::WhiteChorusState(const WhiteChorusState& other) noexcept
    : ProcessingElementState(other), speedTarget(other.speedTarget), depthTarget(other.depthTarget),
      edge(other.edge), tone(other.tone), crossover(other.crossover), lowGain(other.lowGain), mix(other.mix),
      trim(other.trim), numVoices(other.numVoices), mode(other.mode), speed(other.speed), depth(other.depth),
      speedGlide(other.speedGlide), depthGlide(other.depthGlide), laidOutVoices(other.laidOutVoices),
      laidOutMode(other.laidOutMode), lfos(other.lfos)
{
}

ElementState* WhiteChorusState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    // Has to be set before the clone's Prepare, which would otherwise put the rings on the heap.
    // Until then the clone has no rings and a ringCount of 0, so no channel of it is processed.
    clone->arena = &target;
    return clone;
}

void WhiteChorusState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // Glide length in frames, 14400 at 48000 Hz. ProcessAudio divides by it.
    speedGlide = static_cast<float>(static_cast<double>(sampleRate) * 0.3);
    depthGlide = speedGlide;
    const std::uint32_t channels = std::min(GetOutputChannelCount(0), maxChannels);
    // The longest sweep, and room for a whole chunk or block written ahead of the reads.
    const auto longest = static_cast<std::uint32_t>(std::ceil(0.8 * static_cast<double>(sampleRate)));
    // At 48000 Hz with blocks of 512 this is 38400 + 512 + 4 = 38916 samples.
    const std::uint32_t length = longest + std::max<std::uint32_t>(blockSize, chorusChunk) + 4;
    // An unchanged layout keeps its storage, so repeated calls take no more from the arena. A null
    // pointer forces another try after an arena had no room.
    if (length != ringLength || channels != ringCount || rings == nullptr)
    {
        const std::size_t total = static_cast<std::size_t>(length) * channels;
        if (arena != nullptr)
            rings = arena->AllocateArray<float>(total);
        else
        {
            heapRings.assign(total, 0.0f);
            rings = heapRings.data();
        }
        // Stored even if the arena gave nothing, because ProcessAudio takes writeIndex modulo this
        // length whatever the channel count.
        ringLength = length;
        ringCount = rings != nullptr ? channels : 0; // no room in the voice: this voice passes dry
    }
    for (auto& channel : lfos)
        for (LFOHelper& lfo : channel)
        {
            // A fresh helper drops the old phase, so this has to come before the phases are laid
            // out. The rate is set on every helper because ProcessIdle reads it back from there.
            lfo = LFOHelper();
            lfo.SetSampleRate(sampleRate);
        }
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        toneFilters[c] = OnePoleSection();
        crossoverFilters[c] = OnePoleSection();
    }
    // Clamped just as in ProcessAudio, so that the first block sees no change of voice count and
    // leaves the phases alone.
    laidOutVoices = std::clamp(numVoices.Load(), 2, static_cast<int>(maxVoices));
    laidOutMode = mode.Load();
    LayoutVoicePhases(channels, laidOutVoices, laidOutMode);
    // An index from an earlier, longer ring could lie past the end of the new one.
    writeIndex = 0;
    // Clears the rings in every case, also those kept from an earlier call or taken from the
    // arena, which nothing above has zeroed.
    Reset();
}

void WhiteChorusState::Reset() noexcept
{
    if (rings != nullptr)
        std::fill_n(rings, static_cast<std::size_t>(ringLength) * ringCount, 0.0f);
    for (std::uint32_t c = 0; c < maxChannels; ++c)
    {
        toneFilters[c].SetState(0.0f);
        crossoverFilters[c].SetState(0.0f);
    }
}

void WhiteChorusState::LayoutVoicePhases(std::uint32_t channels, int voices, int layoutMode) noexcept
{
    if (layoutMode != 0 && layoutMode != 1)
        return;
    const double n = voices;
    const double c = channels;
    for (std::uint32_t i = 0; i < std::min(channels, maxChannels); ++i)
        for (int j = 0; j < voices && j < static_cast<int>(maxVoices); ++j)
        {
            // Standard shifts each channel by a fraction of one voice step, while Wide gives each
            // channel its own stretch of x. With 2 channels and 4 voices, voice 0 of channel 1
            // gets x = 0.5 / 4 = 0.125 in Standard, phase 0.091, and x = 4 / 8 = 0.5 in Wide,
            // phase 0.414. The power of two spaces later phases further apart.
            const double x = layoutMode == 0 ? (i / c + j) / n : (n * i + j) / (n * c);
            const auto share = static_cast<float>(std::fmod(std::exp2(x) - 1.0, 1.0) * 4294967296.0);
            // As a float the limit rounds to 2^32, which does not fit the 32-bit phase; a share
            // rounded up to it is a full cycle and so becomes 0.
            lfos[i][static_cast<std::size_t>(j)].SetPhase(share >= 4294967295.0f ? 0u
                                                                                 : static_cast<std::uint32_t>(share));
        }
}

//==================================================================================================

const WhiteChorus::Ids& WhiteChorus::GetIds()
{
    static const Ids ids = RegisterWhiteChorusParameters();
    return ids;
}

WhiteChorus::WhiteChorus(const String& instanceName) : BasicProcessingElement("WhiteChorus", instanceName)
{
    SetStates(std::make_unique<WhiteChorusState>(*this), std::make_unique<WhiteChorusState>(*this));
    SetDisplayType("Velmiro");
    // Fetched before the lookups below: their results are dereferenced, so the ids must already be
    // registered.
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    const auto bindInt = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindInt(id), *this, setter, getter); };
    using S = WhiteChorusState;
    using W = WhiteChorus;
    ParameterInfoList<float> floats;
    // Speed and Depth bind to the targets, not to the gliding values, which ProcessAudio alone
    // moves.
    floats.push_back(bind(ids.speed, &W::Set<&S::speedTarget>, &W::Get<&S::speedTarget>));
    floats.push_back(bind(ids.depth, &W::Set<&S::depthTarget>, &W::Get<&S::depthTarget>));
    floats.push_back(bind(ids.edge, &W::SetEdge, &W::Get<&S::edge>));
    floats.push_back(bind(ids.tone, &W::Set<&S::tone>, &W::Get<&S::tone>));
    floats.push_back(bind(ids.crossover, &W::Set<&S::crossover>, &W::Get<&S::crossover>));
    floats.push_back(bind(ids.lowGain, &W::Set<&S::lowGain>, &W::Get<&S::lowGain>));
    floats.push_back(bind(ids.mix, &W::Set<&S::mix>, &W::Get<&S::mix>));
    floats.push_back(bind(ids.trim, &W::Set<&S::trim>, &W::Get<&S::trim>));
    ParameterInfoList<int> ints;
    ints.push_back(bindInt(ids.numVoices, &W::SetInt<&S::numVoices>, &W::GetInt<&S::numVoices>));
    ints.push_back(bindInt(ids.mode, &W::SetInt<&S::mode>, &W::GetInt<&S::mode>));
    AddParameters("WhiteChorus", std::move(floats), {}, std::move(ints));
}

void WhiteChorus::SetEdge(WhiteChorusState& state, float value) noexcept
{
    state.edge.Store(value);
    // Comes after the store, so that a tail computed from here on sees the new Edge if this is the
    // shared state.
    ResetTail();
}

void WhiteChorus::Reset()
{
    BasicProcessingElement::Reset();
    started.store(false, std::memory_order_release);
}

std::uint32_t WhiteChorus::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The generic order is not that of Ids: Mode and NumVoices come before Mix and Trim, so base +
    // 7 is NumVoices.
    const std::uint32_t generic[] = {ids.speed,   ids.depth,     ids.edge,      ids.tone, ids.crossover,
                                     ids.lowGain, ids.mode,      ids.numVoices, ids.mix,  ids.trim};
    if (parameterId >= base && parameterId - base < 10)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

std::uint32_t WhiteChorus::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const WhiteChorusState*>(GetSharedState());
    if (state != nullptr && std::abs(state->edge.Load()) >= 0.6f)
        return 0xFFFFFFFFu;
    // 4800 frames at 48000 Hz; a rate of 0 gives no tail.
    const float samples = GetSampleRate() * 0.1f;
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

void WhiteChorus::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<WhiteChorusState&>(base);
    const float speedTarget = WhiteChorusSpeed(state.speedTarget.Load());
    const float depthTarget = WhiteChorusDepth(state.depthTarget.Load());
    // Values set before the first block (or since a reset) apply at once; later ones glide.
    if (!started.exchange(true, std::memory_order_acq_rel))
    {
        state.speed = speedTarget;
        state.depth = depthTarget;
    }
    // Keeps the stored glides in range too, so the division by speed in SweepAmplitude stays valid
    // and a NaN cannot persist.
    state.speed = WhiteChorusSpeed(state.speed);
    state.depth = WhiteChorusDepth(state.depth);
    const double fs = GetSampleRate();
    // Channels without a ring are left as they came in, which is how a voice without arena room
    // passes dry.
    const std::uint32_t count = std::min(GetChannelCount(), state.ringCount);
    const int voices = std::clamp(state.numVoices.Load(), 2, static_cast<int>(WhiteChorusState::maxVoices));
    const float edge = std::clamp(state.edge.Load(), -1.0f, 1.0f);
    const float inverse = 1.0f / static_cast<float>(voices);
    // Edge 0 gives 1 / voices, 1 gives 0.95 and -1 gives 0. With 4 voices and Edge 0.5, g is 0.25
    // + 0.5 * 0.7 = 0.6. Staying below 1 makes the fed-back signal shrink on each pass.
    const float g = edge >= 0.0f ? inverse + edge * (0.95f - inverse) : (1.0f + edge) * inverse;
    // Voices at different delays add roughly in power, so 4 voices are each scaled by 0.5.
    const float v = 1.0f / std::sqrt(static_cast<float>(voices));
    if (voices != state.laidOutVoices)
    {
        state.laidOutVoices = voices;
        state.LayoutVoicePhases(count, voices, state.mode.Load());
    }
    if (const int mode = state.mode.Load(); mode != state.laidOutMode)
    {
        // Stored even for a mode that LayoutVoicePhases ignores, so the comparison fails once per
        // change and not in every block.
        state.laidOutMode = mode;
        state.LayoutVoicePhases(count, voices, mode);
    }
    const float mix = std::clamp(state.mix.Load(), 0.0f, 1.0f);
    // The squares of dry and wet sum to 1; a mix of 0.5 gives 0.707 for both.
    const float dry = std::sqrt(1.0f - mix);
    const float wet = std::sqrt(mix);
    const float trim = std::clamp(state.trim.Load(), -12.0f, 0.0f);
    const float trimGain = trim != 0.0f ? std::pow(10.0f, trim * 0.05f) : 1.0f;
    const float lowGain = state.lowGain.Load();
    const auto toneA = static_cast<float>(OnePoleCoefficient(state.tone.Load() / fs));
    const auto crossA = static_cast<float>(OnePoleCoefficient(state.crossover.Load() / fs));
    for (std::uint32_t c = 0; c < count; ++c)
    {
        state.toneFilters[c].SetCoefficient(toneA);
        state.crossoverFilters[c].SetCoefficient(crossA);
    }
    // Must match the limit in Prepare, which sized the ring for it.
    const double longest = std::ceil(0.8 * fs);
    // The centre is this plus the amplitude, so the shortest swept delay is 1 ms, or 48 samples at
    // 48000 Hz.
    const double minimumCentre = 0.001 * fs;
    const auto centre = [&](double amplitude) { return minimumCentre + amplitude; };

    std::array<float, chorusChunk> low{}, high{}, tap{}, out{};
    std::uint32_t p = 0;
    while (p < numFrames)
    {
        const std::uint32_t m = std::min(numFrames - p, chorusChunk);
        const double speed = state.speed, depth = state.depth;
        const double a0 = static_cast<float>(SweepAmplitude(fs, speed, depth));
        const double g0 = static_cast<float>(centre(a0));
        // Each chunk covers m / speedGlide of the distance still left, an exponential approach
        // with a time constant of 0.3 s. This trial at the full chunk length only serves to choose
        // l.
        const double trialSpeed = speed + (speedTarget - speed) * m / state.speedGlide;
        const double trialDepth = depth + (depthTarget - depth) * m / state.depthGlide;
        const double trialG = static_cast<float>(centre(SweepAmplitude(fs, trialSpeed, trialDepth)));
        // The centre tap must not reach frames of its own chunk.
        const auto bound = static_cast<std::int64_t>(std::min(trialG, g0)) - 1;
        // At 48000 Hz and depth 0 the centre is 48 samples, so a chunk has at most 47 frames. The
        // spare frame leaves room for the newer neighbour that interpolation reads.
        const auto l = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bound, 1, m));
        // Computed again from l, which can be shorter than m. These end values become the next
        // chunk's start values, so the delay curve joins without a step.
        const float speed1 = static_cast<float>(speed + (speedTarget - speed) * l / state.speedGlide);
        const float depth1 = static_cast<float>(depth + (depthTarget - depth) * l / state.depthGlide);
        const double a1 = static_cast<float>(SweepAmplitude(fs, speed1, depth1));
        const double g1 = static_cast<float>(centre(a1));
        for (std::uint32_t c = 0; c < count; ++c)
        {
            float* x = channels[c] + p;
            float* ring = state.GetRing(c);
            // Every channel writes at the same index, which moves on only after the channel loop.
            const std::uint32_t w = state.writeIndex;
            std::copy_n(x, l, low.data());
            state.crossoverFilters[c].ProcessLowpass(low.data(), l);
            // The high band is the input minus the low band, so the two add up to the input again.
            for (std::uint32_t i = 0; i < l; ++i)
                high[i] = x[i] - low[i];
            // Read before this chunk is written to the ring. Whole-sample ends mean a settled
            // delay reads single frames, without the treble loss of interpolation.
            ReadChorusRing(ring, state.ringLength, w, tap.data(), l, std::floor(g0), std::floor(g1), longest);
            for (std::uint32_t i = 0; i < l; ++i)
                out[i] = high[i] - g * tap[i];
            // The tone filter lies inside the feedback loop, so each pass through the line loses
            // more treble.
            state.toneFilters[c].ProcessLowpass(out.data(), l);
            for (std::uint32_t i = 0; i < l; ++i)
            {
                // A NaN or infinity is not kept in the line.
                const float s = std::isfinite(out[i]) ? out[i] : 0.0f;
                out[i] = s;
                ring[(w + i) % state.ringLength] = s;
            }
            // A filter memory that went bad would spoil every later frame, so it restarts from 0.
            if (!std::isfinite(state.toneFilters[c].GetState()))
                state.toneFilters[c].SetState(0.0f);
            if (!std::isfinite(state.crossoverFilters[c].GetState()))
                state.crossoverFilters[c].SetState(0.0f);
            // The line's input returns with the same g that the tap was subtracted with, as in an
            // all-pass section whose delayed output is replaced by the voices. The low band skips
            // the line.
            for (std::uint32_t i = 0; i < l; ++i)
                out[i] = g * out[i] + lowGain * low[i];
            // One increment for all voices and channels keeps their phase offsets as laid out.
            const std::uint32_t increment = LFOHelper::ComputeIncrement(static_cast<float>(speed), static_cast<float>(fs));
            // The voices read after the ring is written because their delay can be shorter than
            // the chunk: with 64 frames and a delay of 48, frame 60 reads frame 12 of this same
            // chunk.
            for (int j = 0; j < voices; ++j)
            {
                LFOHelper& lfo = state.lfos[c][static_cast<std::size_t>(j)];
                lfo.SetPhaseIncrement(increment);
                // The sine is read at every frame, so the sweep does not depend on where calls
                // and chunks begin.
                for (std::uint32_t i = 0; i < l; ++i)
                {
                    const double t = static_cast<double>(i) / l;
                    // Centre and amplitude move linearly over the chunk, and the sine swings the
                    // delay between centre minus and centre plus amplitude.
                    const double delay = g0 + (g1 - g0) * t + (a0 + (a1 - a0) * t) * lfo.GetValue();
                    lfo.Advance(1);
                    out[i] += v * ReadChorusRing(ring, state.ringLength, w, i, delay, longest);
                }
            }
            for (std::uint32_t i = 0; i < l; ++i)
            {
                // The input is still needed here for the dry part, which is why the bands were
                // built in separate buffers.
                const float wetOut = dry > 0.0f ? out[i] * wet + x[i] * dry : out[i];
                x[i] = wetOut * trimGain;
            }
        }
        state.writeIndex = (state.writeIndex + l) % state.ringLength;
        state.speed = speed1;
        state.depth = depth1;
        p += l;
    }
}

// Keeps the sweep turning without rendering, so the voices resume where their cycles would have
// got to. It runs at the target speed and leaves glides, rings and filters alone. All eight LFOs
// of a channel advance, whatever the voice count.
void WhiteChorus::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames) noexcept
{
    auto& state = static_cast<WhiteChorusState&>(base);
    const float speed = WhiteChorusSpeed(state.speedTarget.Load());
    for (std::uint32_t c = 0; c < state.ringCount; ++c)
        for (LFOHelper& lfo : state.lfos[c])
        {
            lfo.SetPhaseIncrement(LFOHelper::ComputeIncrement(speed, lfo.GetSampleRate()));
            lfo.Advance(numFrames);
        }
}

} // namespace qel
