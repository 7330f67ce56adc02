/*
 * Turns stored parameter values into engine settings and renders each voice's blocks from the
 * oscillator's sample. A voice starts as a CloneInto copy holding a slab from the pool; Prepare
 * lays the engine's buffers out in that slab, and BeginVoice clears the start flags.
 * PrepareVoiceBlock supplies the pitch, then RenderVoice hands the engine the sample and runs
 * StartEngine on the first block in which the sample can be read. Later parameter changes arrive
 * through callbacks: most go straight to the engine, while position and wrap frame raise flags
 * that RenderVoice serves inside its RenderScope.
 */
#include "engine/oscillators/sample/GranularOscillator.h"

#include <algorithm>
#include <array>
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

using GS = GranularOscillatorState;

/** Where grains running past the sample's end continue: the loop start, else Start. */
int GranularWrapFrame(const PlaybackOptions& options) noexcept
{
    // Frames are unsigned 32-bit but the engine takes an int, so the value is capped before the
    // cast: 3000000000 becomes 2147483647 instead of a negative frame.
    return static_cast<int>(std::min<std::uint32_t>(options.loopEnabled ? options.loop.GetStart() : options.start,
                                                    0x7fffffffu));
}

// The defaults given here match the initial values of the GranularOscillatorState fields (grain
// size 100, density 1, pitchCompMode 2). Change both together, or a new state and the registry
// disagree.
GranularOscillator::ParameterIds RegisterGranularParameters()
{
    using grain::FloatParameter;
    using U = ParameterUnit;
    ParameterRegistry& r = ParameterRegistry::GetInstance();
    GranularOscillator::ParameterIds ids;
    ids.direction = r.RegisterFloat(FloatParameter("Direction", "Direction", -1.0f, 1.0f, 1.0f, U::Generic));
    ids.speed = r.RegisterFloat(
        FloatParameter("Speed", "Speed", 0.0f, 10.0f, 1.0f, U::Generic, grain::CurveThrough(0.0f, 10.0f, 1.0f)));
    // The 500 ms top equals the half second in MaxGrainFrames, from which the grain buffer is
    // sized: 24000 frames at 48 kHz. Raising one limit means raising the other.
    ids.grainSize = r.RegisterFloat(FloatParameter("GrainSize", "Grain Size", 5.0f, 500.0f, 100.0f, U::MilliSeconds,
                                                   grain::CurveThrough(5.0f, 500.0f, 100.0f)));
    ids.grainSymmetry = r.RegisterFloat(
        FloatParameter("GrainSymmetry", "Grain Symmetry", 0.0f, 1.0f, 0.5f, U::PercentNormalized));
    ids.grainFade = r.RegisterFloat(FloatParameter("GrainFade", "Grain Fade", 0.0f, 1.0f, 1.0f, U::PercentNormalized));
    ids.density = r.RegisterFloat(
        FloatParameter("Density", "Density", 0.1f, 10.0f, 1.0f, U::Generic, grain::Logarithmic(0.1f, 10.0f, 0.0f)));
    ids.jitter = r.RegisterFloat(FloatParameter("Jitter", "Jitter", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.position = r.RegisterFloat(FloatParameter("Position", "Position", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.positionVariation = r.RegisterFloat(
        FloatParameter("PositionVariation", "Position Variation", 0.0f, 500.0f, 0.0f, U::MilliSeconds));
    ids.pitchVariation = r.RegisterFloat(FloatParameter("PitchVariation", "Pitch Variation", 0.0f, 1200.0f, 0.0f,
                                                        U::Cents, grain::CurveThrough(0.0f, 1200.0f, 100.0f)));
    ids.loopMode = r.RegisterInt(grain::IntParameter("LoopMode", "Loop Mode", 0, 0, 2, &grain::GetLoopModeName));
    ids.pitchCompMode =
        r.RegisterInt(grain::IntParameter("PitchCompMode", "Pitch Correction", 2, 1, 2, &grain::GetPitchCompModeName));
    ids.window = r.RegisterInt(grain::IntParameter("Window", "Window", 0, 0, 3, &grain::GetWindowName));
    return ids;
}

// Calling Get() from a namespace-scope initialiser registers the parameters during static
// initialisation instead of when the first oscillator is built. Nothing reads the reference, hence
// the attribute.
[[maybe_unused]] const GranularOscillator::ParameterIds& granularRegisteredAtStart =
    GranularOscillator::ParameterIds::Get();

} // namespace

const GranularOscillator::ParameterIds& GranularOscillator::ParameterIds::Get()
{
    // A function-local static makes registration run once, even if two threads make the first call
    // together; later calls return the same ids.
    static const ParameterIds ids = RegisterGranularParameters();
    return ids;
}

//==================================================================================================
// Voice state

GranularOscillatorState::GranularOscillatorState(GranularOscillator& owner) noexcept : OscillatorState(owner) {}

// Copies the parameter values alone. The engine, slab, transposition and flags keep their in-class
// defaults; copying the slab pointer would make two destructors give the same memory back.
GranularOscillatorState::GranularOscillatorState(const GranularOscillatorState& other) noexcept
    : OscillatorState(other),
      position(other.position),
      positionVariation(other.positionVariation),
      density(other.density),
      jitter(other.jitter),
      grainSize(other.grainSize),
      speed(other.speed),
      direction(other.direction),
      pitchVariation(other.pitchVariation),
      loopMode(other.loopMode),
      pitchCompMode(other.pitchCompMode),
      grainSymmetry(other.grainSymmetry),
      grainFade(other.grainFade),
      window(other.window)
{
}

// The element's own states have a null slab and skip this. For a voice copy the owner must still
// exist, because the pool is reached through it.
GranularOscillatorState::~GranularOscillatorState()
{
    if (slab != nullptr)
        static_cast<GranularOscillator&>(GetOscillator()).GetVoiceMemory().Give(slab);
}

ElementState* GranularOscillatorState::CloneInto(BlockArena& arena) const
{
    void* const memory = arena.Allocate(sizeof(GS));
    if (memory == nullptr)
        return nullptr;
    auto* const clone = new (memory) GS(*this);
    clone->voiceCopy = true;
    // Take may yield null. The clone is still returned: Prepare then leaves its engine without
    // memory and RenderVoice ends the voice quietly, so the caller sees a null state only when the
    // arena is full.
    clone->slab = static_cast<GranularOscillator&>(GetOscillator()).GetVoiceMemory().Take();
    return clone;
}

void GranularOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    // Reset before the early returns below, so a voice that gets no buffers reports HasEngine()
    // false instead of keeping an engine set up for an earlier block size or rate.
    engine = GranularEngine();
    if (slab == nullptr)
        return;
    auto& owner = static_cast<GranularOscillator&>(GetOscillator());
    // With 6 render channels and 2 voice channels this gives 2. RenderVoice repeats the same clamp
    // to know how many channels the engine writes.
    const int channels =
        std::clamp(static_cast<int>(owner.GetRenderChannelCount()), 1, owner.GetVoiceChannels());
    const std::size_t bytes = owner.GetVoiceMemory().GetSlabBytes();
    // The slab has a fixed size, while the need grows with block size, sample rate and channels.
    // If it does not fit, the voice stays without an engine instead of writing past its memory.
    if (GranularOscillator::VoiceBytesFor(blockSize, sampleRate, channels) > bytes)
        return;
    const int maxGrain = GranularOscillator::MaxGrainFrames(sampleRate);
    // The two takes below must ask for the same sizes that VoiceBytesFor adds up; a further buffer
    // has to be added in both places.
    grain::SlabCursor cursor(slab, bytes);
    float* const grainBuffer = cursor.Take<float>(GranularEngine::GrainBufferFloats(maxGrain, channels));
    const int ringFrames = GranularEngine::RingFrames(maxGrain, 0, blockSize, GrainOscillatorBase::maxRatio);
    float* const ring = cursor.Take<float>(static_cast<std::size_t>(ringFrames) * channels);
    engine.Init(grainBuffer, ring, maxGrain, channels, channels, 0, blockSize, GrainOscillatorBase::maxRatio,
                sampleRate);
    // Fades and window depend on neither sample nor pitch and are not sent by StartEngine, so they
    // have to be set here for a new engine.
    owner.ApplyFadesAndWindow(*this);
}

// With engineStarted false the next render goes through StartEngine, which reads the current
// position and wrap frame itself. Changes still pending from before are therefore dropped.
void GranularOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    engineStarted = false;
    positionDirty = false;
    wrapDirty = false;
}

//==================================================================================================
// Oscillator

GranularOscillator::GranularOscillator(const String& instanceName)
    : GrainOscillatorBase("GranularOscillator", instanceName)
{
    SetStates(std::make_unique<GS>(*this), std::make_unique<GS>(*this));
    SetDisplayName("IRCAM Granular");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const auto f = [&](std::uint32_t id) { return registry.FindFloat(id); };
    const auto i = [&](std::uint32_t id) { return registry.FindInt(id); };
    using O = GranularOscillator;
    // Each callback serves the parameters that feed one calculation: speed and direction form a
    // product, grain size, density, jitter and pitch correction go through UpdateGrainTimes, and
    // symmetry, fade and window go through ApplyFadesAndWindow.
    const auto speedChanged = [](const O& o, GS& s) { o.ApplySpeed(s); };
    const auto timesChanged = [](const O& o, GS& s) { o.UpdateGrainTimes(s); };
    const auto fadesChanged = [](const O& o, GS& s) { o.ApplyFadesAndWindow(s); };

    ParameterInfoList<float> floats;
    floats.push_back(grain::BindStateField(f(ids.direction), &GS::direction, *this, speedChanged));
    floats.push_back(grain::BindStateField(f(ids.speed), &GS::speed, *this, speedChanged));
    floats.push_back(grain::BindStateField(f(ids.grainSize), &GS::grainSize, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.grainSymmetry), &GS::grainSymmetry, *this, fadesChanged));
    floats.push_back(grain::BindStateField(f(ids.grainFade), &GS::grainFade, *this, fadesChanged));
    floats.push_back(grain::BindStateField(f(ids.density), &GS::density, *this, timesChanged));
    floats.push_back(grain::BindStateField(f(ids.jitter), &GS::jitter, *this, timesChanged));
    // Only a flag is set, because the frame to jump to depends on the sample's play range, which
    // RenderVoice reads inside its scope. States without an engine never raise it.
    floats.push_back(grain::BindStateField(f(ids.position), &GS::position, *this,
                                           [](const O&, GS& s) { s.positionDirty = s.HasEngine(); }));
    floats.push_back(grain::BindStateField(f(ids.positionVariation), &GS::positionVariation, *this,
                                           [](const O& o, GS& s) { o.ApplyPositionVariation(s); }));
    floats.push_back(grain::BindStateField(f(ids.pitchVariation), &GS::pitchVariation, *this,
                                           [](const O&, GS& s) { s.engine.SetPitchVariation(s.pitchVariation); }));

    ParameterInfoList<int> ints;
    ints.push_back(grain::BindStateField(i(ids.loopMode), &GS::loopMode, *this,
                                         [](const O& o, GS& s) { o.ApplyLoopMode(s); }));
    ints.push_back(grain::BindStateField(i(ids.pitchCompMode), &GS::pitchCompMode, *this, timesChanged));
    ints.push_back(grain::BindStateField(i(ids.window), &GS::window, *this, fadesChanged));

    AddParameters("GranularOscillator", std::move(floats), {}, std::move(ints));
}

GranularOscillator::~GranularOscillator()
{
    // Voices play in this oscillator's memory and read its sample copy: they go first.
    StopKeygroupVoices();
}

// Translates generic ids, counted from GenericBase(), to this oscillator's own. The order of the
// table is the contract: base + 0 is direction, base + 1 grainSize and base + 12 window, so
// reordering it redirects existing generic ids. Base + 13 and ids below the base come back
// unchanged.
std::uint32_t GranularOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& d = ParameterIds::Get();
    const std::array<std::uint32_t, 13> generic{d.direction,     d.grainSize, d.jitter,  d.position,
                                                d.grainFade,     d.pitchCompMode, d.loopMode, d.speed,
                                                d.density,       d.pitchVariation, d.positionVariation,
                                                d.grainSymmetry, d.window};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

// Uses the same MaxGrainFrames and RingFrames arguments as Prepare, which compares this sum with
// the slab size before it places the buffers.
std::size_t GranularOscillator::VoiceBytesFor(int blockSize, float sampleRate, int channels) noexcept
{
    const int maxGrain = MaxGrainFrames(sampleRate);
    const int ringFrames = GranularEngine::RingFrames(maxGrain, 0, blockSize, maxRatio);
    return grain::SlabCursor::BytesFor<float>(GranularEngine::GrainBufferFloats(maxGrain, channels)) +
           grain::SlabCursor::BytesFor<float>(static_cast<std::size_t>(ringFrames) * channels);
}

//==================================================================================================
// Engine units

void GranularOscillator::ApplySpeed(GranularOscillatorState& s) const noexcept
{
    const float sampleRate = GetSampleRateOfSample();
    if (! s.HasEngine() || ! (sampleRate > 0.0f))
        return;
    // Converts to sample frames per output frame. Speed 2 with direction -0.5 on a 44100 Hz sample
    // in a 48000 Hz voice gives 2 * -0.5 * 0.91875 = -0.91875, which moves backwards. StartEngine
    // holds the same formula; keep the two alike.
    s.engine.SetSpeed(static_cast<double>(s.speed) * s.direction * sampleRate / s.GetSampleRate());
}

void GranularOscillator::ApplyPositionVariation(GranularOscillatorState& s) const noexcept
{
    // Milliseconds become frames at the voice's rate: 10 ms at 48 kHz is 480.
    s.engine.SetPositionVariation(static_cast<double>(s.positionVariation) * 0.001 * s.GetSampleRate());
}

// Length, period and gain come out of one calculation, so a change to any of its inputs sends all
// of them again. It also runs after each pitch update, since transposition is one of those inputs.
void GranularOscillator::UpdateGrainTimes(GranularOscillatorState& s) const noexcept
{
    if (! s.HasEngine())
        return;
    const grain::GrainTimes times = grain::ComputeGrainTimes(s.grainSize, s.density, s.pitchCompMode, s.GetSampleRate(),
                                                             s.transpositionKnown, s.transposition * 100.0, 1);
    s.engine.SetGrainDuration(times.length);
    s.engine.SetPeriod(times.period);
    s.engine.SetJitter(s.jitter);
    // The linear gain becomes decibels: 1 gives 0 dB, 0.5 about -6 dB. The logarithm needs a gain
    // above zero.
    s.engine.SetGainDb(20.0 * std::log10(times.gain));
}

void GranularOscillator::ApplyFadesAndWindow(GranularOscillatorState& s) const noexcept
{
    if (! s.HasEngine())
        return;
    const grain::Fades fades = grain::ComputeFades(s.grainFade, s.grainSymmetry);
    s.engine.SetFadeIn(fades.in);
    s.engine.SetFadeOut(fades.out);
    const float* const table = grain::GetWindowTable(s.window);
    s.engine.SetWindow(table, table, grain::windowTableBits);
}

void GranularOscillator::ApplyLoopMode(GranularOscillatorState& s) const noexcept
{
    // Turning the loop off also cancels a pending wrap update, since mode 0 sets no wrap frame.
    s.engine.SetLoopMode(s.loopMode);
    // The wrap frame comes from the options, read at the next block under the sample lock.
    s.wrapDirty = s.HasEngine() && s.loopMode != 0;
}

double GranularOscillator::StartPosition(const GranularOscillatorState& s) const noexcept
{
    const grain::Bounds range = grain::PlayRange(GetPlaybackOptions(), GetSampleFrameCount());
    return range.start + static_cast<double>(s.position) * (range.end - range.start) -
           0.0005 * static_cast<double>(s.grainSize) * GetSampleRateOfSample();
}

//==================================================================================================
// Voices

void GranularOscillator::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    state.cachedPitchOffset = GetPitchOffset();
    state.cachedTuningReference = context.GetTuningReference();
    GrainOscillatorBase::PrepareVoiceBlock(state, context);
    // Runs whether or not pitchDirty is set, so the flag can be cleared afterwards.
    UpdatePitch(state, context, state.keyPitch + state.pitchValue);
    state.pitchDirty = false;
}

// Stores the transposition and marks it known before calling UpdateGrainTimes, which reads both.
// The engine takes the value times 100, so 7 is passed as 700.
void GranularOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<GS&>(state);
    s.transposition = ComputeTransposition(state, notePitch);
    s.transpositionKnown = true;
    s.engine.SetTranspose(static_cast<double>(s.transposition) * 100.0);
    UpdateGrainTimes(s);
}

// Sends what depends on the sample, plus values stored before the engine ran. Transposition is
// absent because UpdatePitch sets it, and jitter goes out through UpdateGrainTimes. Both dirty
// flags are cleared since position and wrap frame have just been read.
void GranularOscillator::StartEngine(GranularOscillatorState& s) noexcept
{
    const PlaybackOptions& options = GetPlaybackOptions();
    const double rateRatio = static_cast<double>(GetSampleRateOfSample()) / s.GetSampleRate();
    s.engine.SetLoopMode(s.loopMode);
    s.engine.SetSpeed(static_cast<double>(s.speed) * s.direction * rateRatio);
    s.engine.SetPosition(StartPosition(s));
    ApplyPositionVariation(s);
    s.engine.SetPitchVariation(s.pitchVariation);
    if (s.loopMode != 0)
        s.engine.SetWrapFrame(GranularWrapFrame(options));
    UpdateGrainTimes(s);
    s.engineStarted = true;
    s.positionDirty = false;
    s.wrapDirty = false;
}

// Returns numFrames once the engine has run, and 0 on every path where nothing was written to the
// channels.
std::uint32_t GranularOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                              float* const* channels) noexcept
{
    auto& s = static_cast<GS&>(state);
    const SampleRef* const held = GetSampleRef();
    if (held == nullptr)
        return 0;
    if (! s.HasEngine() || ! held->IsLoaded())
    {
        // No memory left in the pool, or a sample that failed to load: nothing will sound.
        if (s.IsVoiceCopy())
            FinishQuietly(context, state);
        return 0;
    }
    // Must live until the method returns: the sample frames, the playback options and the loop
    // bounds are all read below while it is held.
    const RenderScope scope(*this);
    if (! scope.IsValid())
        return 0; // the sample is being replaced or edited: silence for this block

    const std::uint32_t renderChannels = GetRenderChannelCount();
    const int engineChannels = std::clamp(static_cast<int>(renderChannels), 1, GetVoiceChannels());
    // True just when there are no render channels: the clamp lifts 0 to 1, and the engine would
    // write to a channel that does not exist.
    if (renderChannels < static_cast<std::uint32_t>(engineChannels))
        return 0;

    // The copy's address is taken afresh every block: an edit may have replaced it.
    const std::uint32_t frames = GetSampleFrameCount();
    s.engine.SetSource(0, GetSampleFrames().data(), static_cast<int>(frames), static_cast<int>(GetSampleChannelCount()));
    if (! s.engineStarted)
    {
        StartEngine(s);
    }
    else if (s.positionDirty)
    {
        s.engine.SetPosition(StartPosition(s));
        s.positionDirty = false;
    }
    const PlaybackOptions& options = GetPlaybackOptions();
    if (s.wrapDirty)
    {
        s.engine.SetWrapFrame(GranularWrapFrame(options));
        s.wrapDirty = false;
    }
    // Worked out anew for every block, so edited loop points reach a voice that is already
    // playing.
    const grain::Bounds bounds = grain::EffectiveLoopBounds(options, s.loopMode, frames);
    s.engine.SetLoopStart(bounds.start);
    s.engine.SetLoopEnd(bounds.end);

    s.engine.Process(channels, static_cast<int>(numFrames));
    // The returned frame count covers all render channels, so those beyond the engine's are
    // silenced: with 6 render and 2 engine channels, channels 2 to 5.
    for (std::uint32_t c = static_cast<std::uint32_t>(engineChannels); c < renderChannels; ++c)
        std::fill_n(channels[c], numFrames, 0.0f);

    // Several voices may render in turn; letting just the latest one report keeps the published
    // position from jumping between them.
    if (const VoiceContext* voice = context.GetVoiceContext(); voice != nullptr && voice->GetId() == GetLastVoiceId())
        SetLastVoicePosition(s.engine.GetPlayPosition());
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(GranularOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::GranularOscillator>)
