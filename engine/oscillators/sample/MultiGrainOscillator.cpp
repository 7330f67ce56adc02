/*
 * Plays one sample through up to eight grain streams per voice and connects the element's
 * parameters to each voice's grain engine. The element holds two template states that only store
 * values; a starting voice is a clone of such a state, with a memory slab from the owner's pool
 * from which its engine takes its buffers. Prepare sets up the engine, PrepareVoiceBlock passes it
 * the pitch, and the first RenderVoice calls StartEngine to push the stored values into the
 * streams. After that, parameter callbacks write to the running engine directly, except Position,
 * which waits for the next block, and NumVoices, which waits for the next voice. The newest voice
 * publishes its stream positions through atomics for display.
 */
#include "engine/oscillators/sample/MultiGrainOscillator.h"

#include <algorithm>
#include <cmath>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/sample/GrainParameters.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/SampleRef.h"

namespace qel
{

namespace
{

using MS = MultiGrainOscillatorState;

// Floats are given as minimum, maximum, default, but integers as default, minimum, maximum:
// NumVoices "1, 1, 8" starts at 1 and runs to 8. The defaults equal the field initialisers in
// MultiGrainOscillatorState, so change both together or a new element will hold values that differ
// from its registered defaults.
MultiGrainOscillator::ParameterIds RegisterMultiGrainParameters()
{
    using grain::FloatParameter;
    using U = ParameterUnit;
    ParameterRegistry& r = ParameterRegistry::GetInstance();
    MultiGrainOscillator::ParameterIds ids;
    ids.direction = r.RegisterFloat(FloatParameter("Direction", "Direction", -1.0f, 1.0f, 1.0f, U::Generic));
    ids.speed = r.RegisterFloat(
        FloatParameter("Speed", "Speed", 0.0f, 10.0f, 1.0f, U::Generic, grain::CurveThrough(0.0f, 10.0f, 1.0f)));
    ids.position = r.RegisterFloat(FloatParameter("Position", "Position", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.grainSize = r.RegisterFloat(FloatParameter("GrainSize", "Grain Size", 5.0f, 500.0f, 100.0f, U::MilliSeconds,
                                                   grain::CurveThrough(5.0f, 500.0f, 100.0f)));
    ids.grainSymmetry = r.RegisterFloat(
        FloatParameter("GrainSymmetry", "Grain Symmetry", 0.0f, 1.0f, 0.5f, U::PercentNormalized));
    ids.grainFade = r.RegisterFloat(FloatParameter("GrainFade", "Grain Fade", 0.0f, 1.0f, 1.0f, U::PercentNormalized));
    ids.positionVariation =
        r.RegisterFloat(FloatParameter("PositionVariation", "Position Variation", 0.0f, 500.0f, 0.0f, U::MilliSeconds,
                                       grain::Logarithmic(0.0f, 500.0f, 1.0f), 7));
    // The maximum equals maxStreams, the size of the engine and of the display array. The state's
    // copy constructor clamps to the same limit again before it fixes the stream count.
    ids.numVoices = r.RegisterInt(grain::IntParameter("NumVoices", "Num Voices", 1, 1, 8, nullptr, 0));
    ids.positionSpread =
        r.RegisterFloat(FloatParameter("PositionSpread", "Position Spread", 0.0f, 10000.0f, 0.0f, U::MilliSeconds,
                                       grain::Logarithmic(0.0f, 10000.0f, 1.0f), 7));
    ids.density = r.RegisterFloat(
        FloatParameter("Density", "Density", 0.1f, 10.0f, 1.0f, U::Generic, grain::Logarithmic(0.1f, 10.0f, 0.0f)));
    ids.jitter = r.RegisterFloat(FloatParameter("Jitter", "Jitter", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.durationVariation = r.RegisterFloat(
        FloatParameter("DurationVariation", "Duration Variation", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.detune = r.RegisterFloat(FloatParameter("Detune", "Detune", 0.0f, 50.0f, 0.0f, U::Cents));
    ids.window = r.RegisterInt(grain::IntParameter("Window", "Window", 0, 0, 3, &grain::GetWindowName));
    ids.loopMode = r.RegisterInt(grain::IntParameter("LoopMode", "Loop Mode", 0, 0, 2, &grain::GetLoopModeName));
    {
        ParameterDescription<bool> reverse("Reverse", false, ParameterAccess::ReadWrite, ParameterScope::State);
        reverse.SetDisplayName("Reverse");
        ids.reverse = r.RegisterBool(std::move(reverse));
    }
    ids.timeSpread = r.RegisterFloat(FloatParameter("TimeSpread", "Time Spread", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.pitchVariation = r.RegisterFloat(FloatParameter("PitchVariation", "Pitch Variation", 0.0f, 1200.0f, 0.0f,
                                                        U::Cents, grain::CurveThrough(0.0f, 1200.0f, 100.0f)));
    // Mode values start at 1 here, unlike Window and LoopMode, which start at 0.
    ids.pitchCompMode =
        r.RegisterInt(grain::IntParameter("PitchCompMode", "Pitch Correction", 2, 1, 2, &grain::GetPitchCompModeName));
    return ids;
}

// Binding this reference calls Get() during static initialisation, so the parameters are
// registered before any oscillator is constructed at run time. Nothing reads the variable, hence
// maybe_unused.
[[maybe_unused]] const MultiGrainOscillator::ParameterIds& multiGrainRegisteredAtStart =
    MultiGrainOscillator::ParameterIds::Get();

constexpr int triggersPerStream = 128;

} // namespace

const MultiGrainOscillator::ParameterIds& MultiGrainOscillator::ParameterIds::Get()
{
    // A function-local static registers once, on the first call, even if that call comes from
    // another file's static initialiser or from several threads together.
    static const ParameterIds ids = RegisterMultiGrainParameters();
    return ids;
}

//==================================================================================================
// Voice state

MultiGrainOscillatorState::MultiGrainOscillatorState(MultiGrainOscillator& owner) noexcept : OscillatorState(owner) {}

// Copies parameter values only. The engine, source table, cursor and slab start empty, because two
// states must not share one slab, and CloneInto and Prepare fill them later. The transposition
// also returns to "not known" until the voice's first pitch update. The stream count is fixed
// here, so a later NumVoices change cannot alter the loops of a running voice.
MultiGrainOscillatorState::MultiGrainOscillatorState(const MultiGrainOscillatorState& other) noexcept
    : OscillatorState(other),
      position(other.position),
      speed(other.speed),
      direction(other.direction),
      grainSize(other.grainSize),
      numVoices(other.numVoices),
      appliedSpread(other.positionSpread),
      positionSpread(other.positionSpread),
      density(other.density),
      jitter(other.jitter),
      positionVariation(other.positionVariation),
      detune(other.detune),
      grainSymmetry(other.grainSymmetry),
      grainFade(other.grainFade),
      window(other.window),
      durationVariation(other.durationVariation),
      loopMode(other.loopMode),
      reverse(other.reverse),
      timeSpread(other.timeSpread),
      pitchVariation(other.pitchVariation),
      pitchCompMode(other.pitchCompMode),
      isTemplate(false),
      streams(std::clamp(other.numVoices, 1, MultiGrainOscillator::maxStreams))
{
}

MultiGrainOscillatorState::~MultiGrainOscillatorState()
{
    // The slab goes back whole, and with it every buffer the engine took from it. Templates, and
    // clones made while the pool was empty, have none to return.
    if (slab != nullptr)
        static_cast<MultiGrainOscillator&>(GetOscillator()).GetVoiceMemory().Give(slab);
}

// Allocation callback for the engine. The context must be the SlabCursor given to Init; as that is
// a member of this state, the state must stay at its address while the engine can still ask for
// memory.
void* MultiGrainOscillatorState::Serve(void*, std::size_t bytes, int, void* context) noexcept
{
    // A fresh piece for every request; nothing is copied or given back (the slab goes whole).
    return bytes == 0 ? nullptr : static_cast<grain::SlabCursor*>(context)->Take<std::byte>(bytes);
}

ElementState* MultiGrainOscillatorState::CloneInto(BlockArena& arena) const
{
    // Without arena memory there is no voice at all, and the caller gets null. An empty slab pool
    // is milder: the clone is still returned, Prepare leaves its engine uninitialised, and
    // RenderVoice then ends the voice quietly.
    void* const memory = arena.Allocate(sizeof(MS));
    if (memory == nullptr)
        return nullptr;
    auto* const clone = new (memory) MS(*this);
    clone->slab = static_cast<MultiGrainOscillator&>(GetOscillator()).GetVoiceMemory().Take();
    return clone;
}

void MultiGrainOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    // The base is prepared even when there is no slab, since such a voice still passes through the
    // normal voice calls until RenderVoice ends it.
    OscillatorState::Prepare(blockSize, sampleRate);
    if (slab == nullptr)
        return;
    auto& owner = static_cast<MultiGrainOscillator&>(GetOscillator());
    // std::clamp needs its lower bound not to exceed the upper one, so GetVoiceChannels() must be
    // at least 1. RenderVoice uses the same formula and has to stay in step with this one.
    const int channels = std::clamp(static_cast<int>(owner.GetRenderChannelCount()), 1, owner.GetVoiceChannels());
    const std::size_t bytes = owner.GetVoiceMemory().GetSlabBytes();
    // Slabs have one fixed size, while the need grows with block size, sample rate and channel
    // count. If this voice needs more than a slab holds, Init is never reached and HasEngine()
    // does not become true through this call.
    if (MultiGrainOscillator::VoiceBytesFor(blockSize, sampleRate, channels) > bytes)
        return;
    // A new cursor covers the whole slab again, so a repeated Prepare reuses the same memory
    // instead of continuing behind the earlier buffers.
    cursor = grain::SlabCursor(slab, bytes);
    engine.Init(&MultiGrainOscillatorState::Serve, &cursor, channels, MultiGrainOscillator::maxStreams,
                triggersPerStream);
    // Half a second of frames, the 500 ms maximum of GrainSize: 24000 at 48 kHz. VoiceBytesFor
    // uses the same length and the same maxRatio, so the size check above matches what is prepared
    // here.
    const int maxGrain = MultiGrainOscillator::MaxGrainFrames(sampleRate);
    engine.Prepare(maxGrain, maxGrain, blockSize, GrainOscillatorBase::maxRatio, sampleRate);
}

void MultiGrainOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    // Clearing engineStarted makes the next RenderVoice run StartEngine. A pending position move
    // can be dropped because StartEngine places the streams from the stored position anyway.
    OscillatorState::BeginVoice(context);
    engineStarted = false;
    positionDirty = false;
}

//==================================================================================================
// Oscillator

MultiGrainOscillator::MultiGrainOscillator(const String& instanceName)
    : GrainOscillatorBase("MultiGrainOscillator", instanceName)
{
    SetStates(std::make_unique<MS>(*this), std::make_unique<MS>(*this));
    SetDisplayName("IRCAM Multi Granular");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const auto f = [&](std::uint32_t id) { return registry.FindFloat(id); };
    const auto i = [&](std::uint32_t id) { return registry.FindInt(id); };
    using O = MultiGrainOscillator;
    // The callbacks serve templates as well as playing voices, so each engine update passes this
    // test first. It is false for a template and for a voice that got no usable memory; for those
    // the value is just stored.
    const auto live = [](const MS& s) { return ! s.isTemplate && s.HasEngine(); };
    const auto speedChanged = [live](const O& o, MS& s)
    {
        if (live(s))
            o.ApplySpeed(s);
    };
    // Period, length, delay and gain are computed together, so a change to any one of their inputs
    // recomputes them all. Pitch correction belongs here too, because its mode goes into the same
    // calculation.
    const auto timesChanged = [live](const O& o, MS& s)
    {
        if (live(s))
            o.UpdateStreamGrainTimes(s);
    };
    const auto fadesChanged = [live](const O& o, MS& s)
    {
        if (live(s))
            o.ApplyFadesAndWindow(s);
    };

    ParameterInfoList<float> floats;
    floats.push_back(grain::BindStateField(f(ids.direction), &MS::direction, *this, speedChanged));
    floats.push_back(grain::BindStateField(f(ids.speed), &MS::speed, *this, speedChanged));
    // Only marks the move; RenderVoice carries it out at the start of the next block. Several
    // changes within one block therefore cost a single move.
    floats.push_back(grain::BindStateField(f(ids.position), &MS::position, *this,
                                           [live](const O&, MS& s) { s.positionDirty = live(s); }));
    floats.push_back(grain::BindStateField(f(ids.grainSize), &MS::grainSize, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.grainSymmetry), &MS::grainSymmetry, *this, fadesChanged));
    floats.push_back(grain::BindStateField(f(ids.grainFade), &MS::grainFade, *this, fadesChanged));
    floats.push_back(grain::BindStateField(f(ids.positionVariation), &MS::positionVariation, *this,
                                           [live](const O& o, MS& s)
                                           {
                                               if (live(s))
                                                   o.ApplyPositionVariation(s);
                                           }));
    floats.push_back(grain::BindStateField(f(ids.positionSpread), &MS::positionSpread, *this,
                                           [live](const O& o, MS& s)
                                           {
                                               // This must run before appliedSpread is updated: it
                                               // needs the old spread to work out the centre from
                                               // the current position of stream 0. In the other
                                               // order the centre would shift with every change.
                                               if (live(s))
                                                   o.RespreadStreamPositions(s);
                                               s.appliedSpread = s.positionSpread;
                                           }));
    floats.push_back(grain::BindStateField(f(ids.density), &MS::density, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.jitter), &MS::jitter, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.durationVariation), &MS::durationVariation, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.detune), &MS::detune, *this,
                                           [live](const O& o, MS& s)
                                           {
                                               // ApplyStreamTransposition marks the transposition
                                               // as known, so calling it before the first pitch
                                               // update would pass off the initial 0 as the note's
                                               // real pitch. Until then the detune is just stored,
                                               // and the first pitch update applies it.
                                               if (live(s) && s.transpositionKnown)
                                                   o.ApplyStreamTransposition(s, s.transposition);
                                           }));
    floats.push_back(grain::BindStateField(f(ids.timeSpread), &MS::timeSpread, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.pitchVariation), &MS::pitchVariation, *this,
                                           [live](const O&, MS& s)
                                           {
                                               if (live(s))
                                                   for (int k = 0; k < s.GetStreamCount(); ++k)
                                                       s.engine.SetStreamPitchVariation(k, s.pitchVariation);
                                           }));

    ParameterInfoList<bool> bools;
    bools.push_back(grain::BindStateField(registry.FindBool(ids.reverse), &MS::reverse, *this,
                                          [live](const O&, MS& s)
                                          {
                                              if (live(s))
                                                  for (int k = 0; k < s.GetStreamCount(); ++k)
                                                      s.engine.SetStreamReverse(k, s.reverse);
                                          }));

    ParameterInfoList<int> ints;
    // A running voice keeps its stream count; the next voice takes the new one.
    ints.push_back(grain::BindStateField(i(ids.numVoices), &MS::numVoices, *this, [](const O&, MS&) {}));
    ints.push_back(grain::BindStateField(i(ids.window), &MS::window, *this, fadesChanged));
    ints.push_back(grain::BindStateField(i(ids.loopMode), &MS::loopMode, *this,
                                         [live](const O&, MS& s)
                                         {
                                             if (live(s))
                                                 for (int k = 0; k < s.GetStreamCount(); ++k)
                                                     s.engine.SetStreamLoopMode(k, s.loopMode);
                                         }));
    ints.push_back(grain::BindStateField(i(ids.pitchCompMode), &MS::pitchCompMode, *this, timesChanged));

    AddParameters("MultiGrainOscillator", std::move(floats), std::move(bools), std::move(ints));
}

MultiGrainOscillator::~MultiGrainOscillator()
{
    // Voices have to end while this is still a complete MultiGrainOscillator. Once the base
    // destructor runs, the overrides and the position array that RenderVoice uses are gone, and
    // the state's destructor also casts its owner to this class.
    StopKeygroupVoices();
}

std::uint32_t MultiGrainOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& d = ParameterIds::Get();
    // The order is the mapping: base + 0 is NumVoices, base + 3 is Position, base + 18 is
    // PitchCompMode. Moving an entry redirects every generic id that used its place. Ids outside
    // these 19 come back unchanged.
    const std::array<std::uint32_t, 19> generic{
        d.numVoices,      d.detune,       d.density,   d.position,       d.jitter,           d.loopMode, d.direction,
        d.timeSpread,     d.durationVariation, d.positionSpread, d.grainFade, d.window, d.speed, d.grainSize,
        d.pitchVariation, d.positionVariation, d.grainSymmetry, d.reverse, d.pitchCompMode};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

// Sized for maxStreams rather than for a voice's own count, so any slab fits a voice with any
// NumVoices. VoiceBytes and the check in Prepare both rely on this one calculation.
std::size_t MultiGrainOscillator::VoiceBytesFor(int blockSize, float sampleRate, int channels) noexcept
{
    const int maxGrain = MaxGrainFrames(sampleRate);
    return MultiGrainEngine::RequiredBytes(channels, maxStreams, maxGrain, maxGrain, blockSize, maxRatio);
}

// The sum over all streams is zero, so the group stays balanced around its centre. Five streams
// give 0, 1/2, -1/2, 1, -1; four give 1/2, -1/2, 1, -1. With an even count no stream lies at the
// centre, not even stream 0, which is why the position code has to add and remove stream 0's own
// offset. A single stream or an index out of range gives 0.
float MultiGrainOscillator::SpreadCoefficient(int i, int n) noexcept
{
    if (n <= 1 || i < 0 || i >= n)
        return 0.0f;
    if (n % 2 == 1)
    {
        const int k = (n - 1) / 2;
        if (i == 0)
            return 0.0f;
        return i % 2 == 1 ? static_cast<float>((i + 1) / 2) / static_cast<float>(k)
                          : -static_cast<float>(i / 2) / static_cast<float>(k);
    }
    const int k = n / 2;
    return i % 2 == 0 ? static_cast<float>(i / 2 + 1) / static_cast<float>(k)
                      : -static_cast<float>((i + 1) / 2) / static_cast<float>(k);
}

// The index is checked against the array size, not against the current stream count. Slots beyond
// GetStreamPositionCount() keep values from earlier voices, so readers should stop at that count.
double MultiGrainOscillator::GetStreamPosition(int stream) const noexcept
{
    return stream >= 0 && stream < maxStreams ? streamPositions[static_cast<std::size_t>(stream)].load(std::memory_order_relaxed)
                                              : 0.0;
}

//==================================================================================================
// Engine units

void MultiGrainOscillator::ApplySpeed(MultiGrainOscillatorState& s) const noexcept
{
    const float sampleRate = GetSampleRateOfSample();
    // Written as a negation so that NaN is rejected along with zero and negative rates.
    if (! (sampleRate > 0.0f))
        return;
    // The rate quotient makes speed 1 follow the sample's own tempo whatever the output rate.
    // Speed 2 with direction -1, for a 44.1 kHz sample in a 48 kHz voice, gives 2 * -1 * 44100 /
    // 48000 = -1.8375.
    const double value = static_cast<double>(s.speed) * s.direction * sampleRate / s.GetSampleRate();
    for (int k = 0; k < s.GetStreamCount(); ++k)
        s.engine.SetStreamSpeed(k, value);
}

void MultiGrainOscillator::RespreadStreamPositions(MultiGrainOscillatorState& s) const noexcept
{
    if (! (GetSampleRateOfSample() > 0.0f))
        return;
    const int n = s.GetStreamCount();
    const double unit = 0.001 * s.GetSampleRate();
    // The centre is not stored but recovered from where stream 0 is now, so streams that have
    // already moved on keep their place. With two streams at 48 kHz, a spread of 100 ms and stream
    // 0 at 14800, the centre is 14800 - 4800 = 10000; a new spread of 200 ms puts the streams at
    // 19600 and 400.
    const double centre = s.engine.GetStreamPosition(0) - s.appliedSpread * unit * SpreadCoefficient(0, n);
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamPosition(k, centre + s.positionSpread * unit * SpreadCoefficient(k, n));
}

void MultiGrainOscillator::ApplyPositionVariation(MultiGrainOscillatorState& s) const noexcept
{
    if (! (GetSampleRateOfSample() > 0.0f))
        return;
    for (int k = 0; k < s.GetStreamCount(); ++k)
        s.engine.SetStreamPositionVariation(k, static_cast<double>(s.positionVariation) * 0.001 * s.GetSampleRate());
}

void MultiGrainOscillator::UpdateStreamGrainTimes(MultiGrainOscillatorState& s) const noexcept
{
    const int n = s.GetStreamCount();
    for (int k = 0; k < n; ++k)
    {
        // Must match the sum in ApplyStreamTransposition, so that the grain times fit the pitch
        // each stream really plays. Two semitones with a detune of 10 and two streams give 210 and
        // 190 cents.
        const double cents = 100.0 * s.transposition + static_cast<double>(s.detune) * SpreadCoefficient(k, n);
        const grain::GrainTimes times = grain::ComputeGrainTimes(s.grainSize, s.density, s.pitchCompMode,
                                                                 s.GetSampleRate(), s.transpositionKnown, cents, n);
        s.engine.SetStreamPeriod(k, times.period, 0.0);
        s.engine.SetStreamDuration(k, times.length, 0.0);
        s.engine.SetStreamJitter(k, 0.0, s.jitter);
        s.engine.SetStreamDurationVariation(k, 0.0, s.durationVariation);
        // Staggers the streams within one period. Four streams with a period of 1000 and a full
        // TimeSpread start at 0, 250, 500 and 750; a TimeSpread of 0 starts them together.
        s.engine.SetStreamDelay(k, k * static_cast<double>(s.timeSpread) * times.period / n);
        s.engine.SetStreamGain(k, times.gain);
    }
}

void MultiGrainOscillator::ApplyStreamTransposition(MultiGrainOscillatorState& s, float semitones) const noexcept
{
    // Both fields are stored first because UpdateStreamGrainTimes, called at the end, reads them
    // instead of taking the pitch as an argument.
    s.transposition = semitones;
    s.transpositionKnown = true;
    const int n = s.GetStreamCount();
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamTranspose(k, semitones * 100.0 + static_cast<double>(s.detune) * SpreadCoefficient(k, n));
    UpdateStreamGrainTimes(s);
}

void MultiGrainOscillator::ApplyFadesAndWindow(MultiGrainOscillatorState& s) const noexcept
{
    // Both fades depend on both parameters, so a change to either one sets the two of them again,
    // on every stream.
    const grain::Fades fades = grain::ComputeFades(s.grainFade, s.grainSymmetry);
    const float* const table = grain::GetWindowTable(s.window);
    for (int k = 0; k < s.GetStreamCount(); ++k)
    {
        s.engine.SetStreamFadeIn(k, 0.0, fades.in);
        s.engine.SetStreamFadeOut(k, 0.0, fades.out);
        s.engine.SetStreamWindow(k, table, table, grain::windowTableBits);
    }
}

// Moves stream 0 alone, so a call to RespreadStreamPositions must follow to bring the others
// along. That call subtracts appliedSpread while this one adds positionSpread, so the two must be
// equal at this point. For a range of 10000 to 50000, position 0.25 gives the centre 20000; with
// two streams and 100 ms at 48 kHz, stream 0 goes to 24800 and the second stream then to 15200.
void MultiGrainOscillator::PlaceStreamZero(MultiGrainOscillatorState& s) const noexcept
{
    const grain::Bounds range = grain::PlayRange(GetPlaybackOptions(), GetSampleFrameCount());
    const double centre = range.start + static_cast<double>(s.position) * (range.end - range.start);
    s.engine.SetStreamPosition(
        0, centre + s.positionSpread * 0.001 * s.GetSampleRate() * SpreadCoefficient(0, s.GetStreamCount()));
}

//==================================================================================================
// Voices

void MultiGrainOscillator::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    // The pitch offset and tuning reference are refreshed before the transposition is computed for
    // this block.
    state.cachedPitchOffset = GetPitchOffset();
    state.cachedTuningReference = context.GetTuningReference();
    GrainOscillatorBase::PrepareVoiceBlock(state, context);
    UpdatePitch(state, context, state.keyPitch + state.pitchValue);
    // The full pitch has just been applied, so a change flagged earlier needs no second update.
    state.pitchDirty = false;
}

void MultiGrainOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<MS&>(state);
    // The result is in semitones; detune is added per stream further down, in cents.
    ApplyStreamTransposition(s, ComputeTransposition(state, notePitch));
}

// Expects the source to be set already. The order matters: the stream count comes first,
// PlaceStreamZero comes before RespreadStreamPositions, which reads stream 0 back, and activation
// comes last, so that no first grain starts with settings still missing. The transposition is not
// computed here but is the one left by the last pitch update.
void MultiGrainOscillator::StartEngine(MultiGrainOscillatorState& s) noexcept
{
    const int n = s.GetStreamCount();
    s.engine.SetActiveStreamCount(n);
    ApplySpeed(s);
    PlaceStreamZero(s);
    RespreadStreamPositions(s);
    ApplyPositionVariation(s);
    UpdateStreamGrainTimes(s);
    ApplyFadesAndWindow(s);
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamLoopMode(k, s.loopMode);
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamReverse(k, s.reverse);
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamPitchVariation(k, s.pitchVariation);
    const grain::Bounds bounds = grain::EffectiveLoopBounds(GetPlaybackOptions(), s.loopMode, GetSampleFrameCount());
    for (int k = 0; k < n; ++k)
    {
        s.engine.SetStreamMode(k, 0);
        // Source 0 is the slot RenderVoice fills through SetSource.
        s.engine.SetStreamSource(k, 0);
        s.engine.SetStreamLoop(k, bounds.start, bounds.end);
        s.engine.SetStreamCentred(k, true);
    }
    // Each stream starts its first grain at once (plus its delay).
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamActive(k, true);
    // From now on RenderVoice skips this setup and leaves changes to the callbacks and the
    // position flag.
    s.engineStarted = true;
    s.positionDirty = false;
}

std::uint32_t MultiGrainOscillator::RenderVoice(RenderContext& context, OscillatorState& state,
                                                std::uint32_t numFrames, float* const* channels) noexcept
{
    auto& s = static_cast<MS&>(state);
    const SampleRef* const held = GetSampleRef();
    // With no sample assigned, the voice yields no frames but is not ended, unlike the failed
    // cases below.
    if (held == nullptr)
        return 0;
    if (! s.HasEngine() || ! held->IsLoaded())
    {
        // No memory left in the pool, or a sample that failed to load: nothing will sound.
        if (! s.isTemplate)
            FinishQuietly(context, state);
        return 0;
    }
    // A named object, so that it lasts until the function returns; everything below that reads the
    // sample runs inside it.
    const RenderScope scope(*this);
    if (! scope.IsValid())
        return 0;

    const std::uint32_t renderChannels = GetRenderChannelCount();
    const int engineChannels = std::clamp(static_cast<int>(renderChannels), 1, GetVoiceChannels());
    // The clamp never goes below 1, so this holds only when there are no render channels at all,
    // and there is nothing to write to.
    if (renderChannels < static_cast<std::uint32_t>(engineChannels))
        return 0;

    const std::uint32_t frames = GetSampleFrameCount();
    s.engine.SetSourceTable(&s.sourceTable);
    // Set again every block, ahead of StartEngine and Process, so the engine works with the frame
    // pointer obtained inside the current scope.
    s.engine.SetSource(0, GetSampleFrames().data(), nullptr, static_cast<int>(frames),
                       static_cast<int>(GetSampleChannelCount()), 0, 0, GetSampleRateOfSample());
    if (! s.engineStarted)
    {
        StartEngine(s);
    }
    else if (s.positionDirty)
    {
        // The same pair of calls as in StartEngine, in the same order: first stream 0, then the
        // others around the centre derived from it.
        PlaceStreamZero(s);
        RespreadStreamPositions(s);
        s.positionDirty = false;
    }
    const grain::Bounds bounds = grain::EffectiveLoopBounds(GetPlaybackOptions(), s.loopMode, frames);
    const int n = s.GetStreamCount();
    // The LoopMode callback changes only the streams' mode; the bounds that go with the new mode
    // reach them here.
    for (int k = 0; k < n; ++k)
        s.engine.SetStreamLoop(k, bounds.start, bounds.end);

    s.engine.Process(channels, static_cast<int>(numFrames));
    // The engine fills just its own channels. With six render channels and a two-channel voice,
    // channels 2 to 5 are set to silence instead of keeping old data.
    for (std::uint32_t c = static_cast<std::uint32_t>(engineChannels); c < renderChannels; ++c)
        std::fill_n(channels[c], numFrames, 0.0f);

    // Older voices that are still sounding skip this, so they do not overwrite the display values.
    // Relaxed atomics keep each value whole but set no order between them: a reader may see
    // positions and a count from different blocks, so use them for display only.
    if (const VoiceContext* voice = context.GetVoiceContext(); voice != nullptr && voice->GetId() == GetLastVoiceId())
    {
        for (int k = 0; k < n; ++k)
            streamPositions[static_cast<std::size_t>(k)].store(s.engine.GetStreamPosition(k), std::memory_order_relaxed);
        streamPositionCount.store(n, std::memory_order_relaxed);
        SetLastVoicePosition(s.engine.GetStreamPosition(0));
    }
    return numFrames;
}

} // namespace qel

// Stands outside the namespace, so the factory and the class it creates are named with their full
// qualification.
QEL_REGISTER_ELEMENT(MultiGrainOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::MultiGrainOscillator>)
