/*
 * Implements a plucked-string voice whose strings can be excited by a streamed sample, along with
 * its parameters and string memory. Parameters are registered at start-up and bound to voice state
 * fields or oscillator accessors in the constructor. Loading builds the preload first and then
 * publishes it with the sample reference under both locks. A note is a clone of the state holding
 * a slab of string memory; BeginVoice opens a cursor on the sample, PrepareVoiceBlock tunes the
 * voice, and RenderVoice feeds the excitation through the strings until they fall quiet. Voices
 * borrow the preload and the slabs, so they are stopped before either goes away.
 */
#include "engine/oscillators/sample/PluckOscillator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include <tinyxml2.h>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

using S = PluckOscillatorState;

// One flat table holding three lists back to back: four decay types from 0, three interpolation
// modes from 4 and eight coupling modes from 7. PluckInt picks the length from the start index, so
// an entry added or moved here must be matched there and at the registrations.
constexpr std::array<const char*, 15> pluckTexts{"LP1",      "MA",     "MA2",    "Shelf",   "Lo-fi",
                                                 "Standard", "Best",   "Rot1",   "Rot2",    "Rot3",
                                                 "Rot4",     "Serial", "Bridge", "Beating", "Inharmonic"};

std::function<String(const Element*, int)> TextsFrom(int offset, int count)
{
    // A value outside the list gives an empty text instead of reading a neighbouring list.
    return [offset, count](const Element*, int v)
    { return v >= 0 && v < count ? String(pluckTexts[static_cast<std::size_t>(v + offset)]) : String(); };
}

// These are state-scoped, so a voice carries its own value. The parameters registered here as
// logarithmic have a minimum above zero, as a logarithmic scale needs.
ParameterDescription<float> PluckFloat(const char* name, const char* displayName, float min, float max,
                                       float defaultValue, ParameterUnit unit, bool logarithmic = false)
{
    ParameterDescription<float> d(name, min, max, unit, 0,
                                  logarithmic ? std::make_shared<LogMapper>(min, max, 0.0f) : nullptr,
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    if (displayName != nullptr)
        d.SetDisplayName(displayName);
    return d;
}

ParameterDescription<float> PluckVolume(const char* name, const char* displayName, float defaultValue)
{
    ParameterDescription<float> d(name, 0.0f, 1.0f, ParameterUnit::LinearGain, 0,
                                  std::make_shared<CurveMapper>(0.0f, 1.0f, 0.8f, 0.50118723f),
                                  ParameterAccess::ReadWrite, ParameterScope::State, defaultValue);
    d.SetDisplayName(displayName);
    // Modulation of these gains is set to be multiplicative, so it acts in proportion to the value
    // set.
    d.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    return d;
}

ParameterDescription<int> PluckInt(const char* name, const char* displayName, int defaultValue, int min, int max,
                                   ParameterUnit unit = ParameterUnit::Generic, int textOffset = -1,
                                   ParameterScope scope = ParameterScope::State, std::int32_t hostAttribute = 0)
{
    ParameterDescription<int> d(name, defaultValue, min, max, unit, hostAttribute, ParameterAccess::ReadWrite, scope);
    if (displayName != nullptr)
        d.SetDisplayName(displayName);
    // A negative offset means the value has no texts. The nested choice gives the list length: 8
    // for the list at 7, 3 for the one at 4, otherwise 4.
    if (textOffset >= 0)
        d.SetValueToTextFunction(TextsFrom(textOffset, textOffset == 7 ? 8 : textOffset == 4 ? 3 : 4));
    return d;
}

ParameterDescription<bool> PluckBool(const char* name, const char* displayName, bool defaultValue,
                                     ParameterScope scope = ParameterScope::State)
{
    ParameterDescription<bool> d(name, defaultValue, ParameterAccess::ReadWrite, scope);
    if (displayName != nullptr)
        d.SetDisplayName(displayName);
    return d;
}

// Runs once, from the static in ParameterIds::Get. The ids it returns are the keys by which the
// constructor finds the descriptions again.
PluckOscillator::ParameterIds RegisterPluckParameters()
{
    ParameterRegistry& r = ParameterRegistry::GetInstance();
    using U = ParameterUnit;
    PluckOscillator::ParameterIds ids;
    ids.decay = r.RegisterFloat(PluckFloat("Decay", nullptr, 0.1f, 1000.0f, 60.0f, U::Seconds, true));
    ids.decayType = r.RegisterInt(PluckInt("DecayType", "Decay Type", 0, 0, 3, U::Generic, 0));
    ids.numStrings = r.RegisterInt(PluckInt("NumStrings", "Strings", 1, 1, 2));
    ids.excitationBrightness = r.RegisterFloat(
        PluckFloat("ExcitationBrightness", "Excitation Brightness", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.excitationCutoff =
        r.RegisterFloat(PluckFloat("ExcitationCutoff", "Excitation Cutoff", 20.0f, 20000.0f, 20000.0f, U::Hertz, true));
    ids.inharmonicity =
        r.RegisterFloat(PluckFloat("Inharmonicity", nullptr, 0.0f, 0.9999f, 0.0f, U::PercentNormalized));
    ids.release = r.RegisterFloat(PluckFloat("Release", nullptr, 0.1f, 100.0f, 0.1f, U::Seconds, true));
    ids.brightness = r.RegisterFloat(PluckFloat("Brightness", nullptr, 0.0f, 1.0f, 0.9f, U::PercentNormalized));
    ids.hfBridgeLoss = r.RegisterFloat(PluckFloat("HFBridgeLoss", "Bridge Loss", 0.0f, 1.0f, 0.1f, U::Decibels));
    ids.decayFreqHigh =
        r.RegisterFloat(PluckFloat("DecayFreqHigh", "Decay Cutoff", 20.0f, 20000.0f, 20000.0f, U::Hertz, true));
    ids.pickPosition = r.RegisterFloat(PluckFloat("PickPosition", "Pick Position", 0.02f, 0.5f, 0.15f, U::Generic));
    ids.pickDepth = r.RegisterFloat(PluckFloat("PickDepth", "Pick Depth", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.pickFilterEnabled = r.RegisterBool(PluckBool("PickFilterEnabled", "Pick Filter Enabled", true));
    ids.stretch = r.RegisterBool(PluckBool("Stretch", "Stretch Enabled", false));
    ids.stretchProb = r.RegisterFloat(PluckFloat("StretchProb", "Stretch", 0.0f, 1.0f, 0.5f, U::PercentNormalized));
    ids.detune = r.RegisterFloat(PluckFloat("Detune", "Fine Tune", 0.0f, 20.0f, 4.0f, U::Cents));
    ids.coupling = r.RegisterFloat(PluckFloat("Coupling", nullptr, 0.0f, 1.0f, 0.1f, U::PercentNormalized));
    ids.shape = r.RegisterFloat(PluckFloat("Shape", nullptr, -1.0f, 1.0f, 0.0f, U::Generic));
    ids.harmonicRatio = r.RegisterFloat(PluckFloat("HarmonicRatio", "Harmonic Ratio", 1.0f, 4.0f, 1.0f, U::Generic));
    ids.harmonicDamp =
        r.RegisterFloat(PluckFloat("HarmonicDamp", "Harmonic Damp", 0.0f, 1.0f, 1.0f, U::PercentNormalized));
    ids.dynamicRange = r.RegisterFloat(PluckFloat("DynamicRange", "Dynamic", 0.0f, 30.0f, 20.0f, U::Decibels));
    // Element scope: the mode belongs to the oscillator and is shared by its voices, unlike the
    // state-scoped values around it.
    ids.interpolationMode = r.RegisterInt(
        PluckInt("InterpolationMode", "Interpolation Mode", 1, 0, 2, U::Generic, 4, ParameterScope::Element, 4));
    // Values 4 to 7 index the coupling list that starts at table entry 7, so they show entries 11
    // to 14. The default 6 reads entry 13, "Beating".
    ids.couplingMode = r.RegisterInt(PluckInt("CouplingMode", "Coupling Mode", 6, 4, 7, U::Generic, 7));
    ids.stringCoarseTune = r.RegisterInt(PluckInt("StringCoarseTune", "Coarse Tune", 0, 0, 24, U::SemiTones));
    ids.noiseVolume = r.RegisterFloat(PluckVolume("NoiseVolume", "Noise Volume", 0.0f));
    ids.synthVolume = r.RegisterFloat(PluckVolume("SynthVolume", "Synth Volume", 1.0f));
    ids.sampleVolume = r.RegisterFloat(PluckVolume("SampleVolume", "Sample Volume", 1.0f));
    ids.sampleStart =
        r.RegisterFloat(PluckFloat("SampleStart", "Sample Start", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.sampleDetune = r.RegisterFloat(PluckFloat("SampleDetune", "Sample Detune", -48.0f, 48.0f, 0.0f, U::SemiTones));
    ids.sampleKeyFollow =
        r.RegisterFloat(PluckFloat("SampleKeyFollow", "Sample KeyFollow", 0.0f, 1.0f, 0.0f, U::PercentNormalized));
    ids.sustained = r.RegisterBool(PluckBool("Sustained", nullptr, false));
    ParameterDescription<bool> stereo = PluckBool("Stereo", nullptr, false, ParameterScope::Element);
    // The flag has to be set before registration, which is the last use of this description.
    stereo.SetFlag(ParameterFlags::Immediate, true);
    ids.stereo = r.RegisterBool(stereo);
    return ids;
}

// Initialising this reference registers the parameters during static initialisation, without
// waiting for the first oscillator to be built.
[[maybe_unused]] const PluckOscillator::ParameterIds& pluckRegisteredAtStart = PluckOscillator::ParameterIds::Get();

/** A record bound to a field of the voice state that access names. */
template <typename T, typename Access>
std::unique_ptr<ParameterInfo<T>> StateField(const ParameterDescription<T>* description, Access access)
{
    // Setter and getter share one accessor that returns a reference to the field. The cast to S
    // holds only for states of this oscillator. Without a state, a write is dropped and a read
    // gives T{}. The description is dereferenced at once, so its id must have been registered.
    typename ParameterInfo<T>::Setter setter = [access](ElementState* state, const ParameterInfoBase::IndexArguments&,
                                                        typename ParameterInfo<T>::Argument value)
    {
        if (state != nullptr)
            access(*static_cast<S*>(state)) = value;
    };
    // The const_cast is there because the accessor takes a mutable state; the getter only reads
    // through it.
    typename ParameterInfo<T>::Getter getter = [access](const ElementState* state,
                                                        const ParameterInfoBase::IndexArguments&) -> T
    { return state != nullptr ? access(*static_cast<S*>(const_cast<ElementState*>(state))) : T{}; };
    return std::make_unique<ParameterInfo<T>>(*description, std::move(setter), std::move(getter), std::uint8_t{0},
                                              ParameterInfoBase::IndexArguments{});
}

constexpr float quietLevel = 0.00001f; // -100 dB

} // namespace

//==================================================================================================

bool PluckVoiceMemory::Prepare(float sampleRate)
{
    // The slab size follows from the sample rate. When it is unchanged, the storage and the slabs
    // in use stay as they are, and false tells the caller so.
    const std::size_t floats = PluckStringModel::MemoryFloats(sampleRate);
    rate = sampleRate;
    if (floats == slabFloats && ! storage.empty())
        return false;
    // Assigning may move the storage and marks the slabs free again below, so no voice may hold a
    // slab at this point. DoInit stops them first.
    storage.assign(floats * numSlabs, 0.0f);
    slabFloats = floats;
    // One bit per slab, set while the slab is free.
    freeSlabs.store(~std::uint64_t{0}, std::memory_order_release);
    return true;
}

// Lock-free: picks the lowest set bit and tries to clear it. With free bits 1100, slab 2 is
// claimed, 1000 remains, and the pointer is storage plus 2 * slabFloats. Returns nullptr when no
// bit is set.
float* PluckVoiceMemory::Take() noexcept
{
    std::uint64_t free = freeSlabs.load(std::memory_order_acquire);
    while (free != 0)
    {
        const int slab = std::countr_zero(free);
        // On failure the exchange reloads free with the current mask, so the loop tries again with
        // what other threads left.
        if (freeSlabs.compare_exchange_weak(free, free & ~(std::uint64_t{1} << slab), std::memory_order_acq_rel))
            return storage.data() + static_cast<std::size_t>(slab) * slabFloats;
    }
    return nullptr;
}

void PluckVoiceMemory::Give(float* slab) noexcept
{
    // Null and pointers outside the storage are ignored, here and by the index check below, so no
    // bit is set for memory that is not a slab.
    if (slab == nullptr || storage.empty() || slab < storage.data())
        return;
    // The distance from the start divided by the slab size gives the bit: a slab 2 * slabFloats
    // floats in is number 2.
    const auto index = static_cast<std::size_t>(slab - storage.data()) / slabFloats;
    if (index >= static_cast<std::size_t>(numSlabs))
        return;
    freeSlabs.fetch_or(std::uint64_t{1} << index, std::memory_order_acq_rel);
}

//==================================================================================================

PluckOscillatorState::PluckOscillatorState(PluckOscillator& owner) noexcept : OscillatorState(owner) {}

// Copies the settings and the model, but not the cursor, the slab or the quiet count. Those belong
// to one voice and would otherwise be released twice; CloneInto and BeginVoice supply new ones.
PluckOscillatorState::PluckOscillatorState(const PluckOscillatorState& other) noexcept
    : OscillatorState(other),
      model(other.model),
      sampleVolume(other.sampleVolume),
      sampleKeyFollow(other.sampleKeyFollow),
      sampleDetune(other.sampleDetune),
      sampleStart(other.sampleStart),
      samplePosition(other.samplePosition),
      sampleIncrement(other.sampleIncrement)
{
    // The copied model still refers to the source's string memory. Detaching it keeps two voices
    // from writing to one slab, until CloneInto attaches the clone's own.
    model.AttachMemory(nullptr, other.model.sampleRate);
    model.decayTime.Init(0.0f);
    model.pickIndex[0] = model.pickIndex[1] = 0;
}

// The cursor is destroyed by hand because it was built in arena memory. A slab goes back only if
// it came from the pool; one from the arena is left to the arena. The owner's pool must still
// exist here.
PluckOscillatorState::~PluckOscillatorState()
{
    CloseCursor();
    if (memoryFromPool)
        static_cast<PluckOscillator&>(GetOscillator()).GetVoiceMemory().Give(memory);
}

// Makes the state of a new note. The result is nullptr only when the arena cannot hold the state
// itself; a clone without string memory is still returned, and RenderVoice then renders nothing
// for it.
ElementState* PluckOscillatorState::CloneInto(BlockArena& arena) const
{
    S* const clone = CloneStateInto(arena, *this);
    if (clone == nullptr)
        return nullptr;
    auto& owner = static_cast<PluckOscillator&>(GetOscillator());
    const float rate = owner.GetSampleRate();
    if (! (rate > 0.0f))
        return clone;
    PluckVoiceMemory& pool = owner.GetVoiceMemory();
    const std::size_t floats = PluckStringModel::MemoryFloats(rate);
    // A pool still sized for another rate is passed over, as its slabs would not match what the
    // model expects at this one.
    float* slab = pool.GetSlabFloats() == floats ? pool.Take() : nullptr;
    // Recorded before the fallback replaces the pointer, since the destructor relies on it to tell
    // pool memory from arena memory.
    clone->memoryFromPool = slab != nullptr;
    if (slab == nullptr)
    {
        // With the pool exhausted or of the wrong size, the memory comes from the voice's arena
        // instead, and the fallback is counted.
        slab = arena.AllocateArray<float>(floats);
        pool.CountArenaFallback();
    }
    clone->memory = slab;
    clone->model.AttachMemory(slab, rate);
    return clone;
}

void PluckOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    model.sampleRate = sampleRate;
}

// Calls the destructor without freeing memory, because the cursor was placed in the voice arena.
// Clearing the pointer makes a second call do nothing, and BeginVoice and the destructor both call
// it.
void PluckOscillatorState::CloseCursor() noexcept
{
    if (cursor != nullptr)
        std::destroy_at(cursor);
    cursor = nullptr;
}

void PluckOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<PluckOscillator&>(GetOscillator());
    // Seeded before Begin, so that whatever the model draws from here on follows from this voice's
    // seed.
    model.random.Seed(owner.GetVoiceSeeds().NextVoiceSeed());
    float level = 0.0f;
    if (const VoiceContext* voice = context.GetVoiceContext())
        level = -model.dynamicRange * (1.0f - static_cast<float>(voice->GetTriggerEvent().data2) / 127.0f);
    model.Begin(level);
    quietFrames = 0;

    CloseCursor();
    const SampleBasedOscillator::RenderScope scope(owner);
    const StreamedSamplePreload* const preload = owner.GetPreload();
    BlockArena* const arena = context.GetVoiceArena();
    // Leaving here, or when the arena is full below, keeps the cursor null: the note then sounds
    // from the strings' own excitation alone.
    if (! scope.IsValid() || preload == nullptr || arena == nullptr)
        return;
    const PlaybackOptions& options = owner.GetPlaybackOptions();
    const std::uint32_t frames = scope.GetSampleRef()->GetProperties().GetFrameCount();
    // A stop of zero or less counts back from the end and is held to at least 1. With 1000 frames,
    // a stop of -200 means 800; with start 100 and sampleStart 0.5, playback begins at frame 450.
    const double stop =
        options.stop > 0 ? options.stop : std::max<std::int64_t>(1, std::int64_t{frames} + options.stop);
    samplePosition = options.start + static_cast<double>(sampleStart) * (stop - options.start);

    const std::shared_ptr<StreamedSample>& sample = preload->GetSample();
    const std::size_t ringBytes = StreamedSampleCursor::GetRingBytes(*sample, preload);
    // Cursor and ring both live in the voice arena, so starting a note does not call new for them.
    // If one allocation fails, the cursor is not built.
    void* const cursorMemory = arena->Allocate(sizeof(StreamedSampleCursor));
    void* const ringMemory = arena->Allocate(ringBytes);
    if (cursorMemory == nullptr || ringMemory == nullptr)
        return;
    // The arena's alignment must be enough for the cursor, since it is constructed directly in
    // arena memory.
    static_assert(alignof(StreamedSampleCursor) <= BlockArena::alignment);
    cursor = new (cursorMemory)
        StreamedSampleCursor(ringMemory, ringBytes, sample, options, preload, true, context.GetWaitForData());
}

void PluckOscillatorState::Release(RenderContext&, const RenderEvent&) noexcept
{
    // Lets the strings ring out with the release setting. The voice itself ends later, when
    // CheckForEnd or CheckBlockForEnd finds the output quiet.
    model.Release();
}

//==================================================================================================

const PluckOscillator::ParameterIds& PluckOscillator::ParameterIds::Get()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together, so registration does not repeat.
    static const ParameterIds ids = RegisterPluckParameters();
    return ids;
}

PluckOscillator::PluckOscillator(const String& instanceName)
    : SampleBasedOscillator("PluckOscillator", instanceName), stereoPost(std::make_unique<AsyncSignal<>>())
{
    SetStates(std::make_unique<S>(*this), std::make_unique<S>(*this));
    SetDisplayName("Pluck");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    const auto f = [&](std::uint32_t id) { return registry.FindFloat(id); };
    const auto i = [&](std::uint32_t id) { return registry.FindInt(id); };
    const auto b = [&](std::uint32_t id) { return registry.FindBool(id); };

    ParameterInfoList<float> floats;
    {
        // Decay and Release go through the oscillator's setters rather than StateField, because a
        // change must also retarget the model's decay while a note sounds.
        const ParameterDescription<float>& decay = *f(ids.decay);
        floats.push_back(std::make_unique<ParameterInfo<float>>(
            decay,
            [this](ElementState* s, const ParameterInfoBase::IndexArguments&, float v)
            {
                if (s != nullptr)
                    SetDecay(*static_cast<S*>(s), v);
            },
            [](const ElementState* s, const ParameterInfoBase::IndexArguments&)
            { return s != nullptr ? static_cast<const S*>(s)->model.decay : 0.0f; }));
        const ParameterDescription<float>& release = *f(ids.release);
        floats.push_back(std::make_unique<ParameterInfo<float>>(
            release,
            [this](ElementState* s, const ParameterInfoBase::IndexArguments&, float v)
            {
                if (s != nullptr)
                    SetRelease(*static_cast<S*>(s), v);
            },
            [](const ElementState* s, const ParameterInfoBase::IndexArguments&)
            { return s != nullptr ? static_cast<const S*>(s)->model.release : 0.0f; }));
    }
    // The remaining per-voice values need no call after the write, so they are bound straight to
    // their fields.
    floats.push_back(StateField(f(ids.brightness), [](S& s) -> float& { return s.model.brightness; }));
    floats.push_back(StateField(f(ids.decayFreqHigh), [](S& s) -> float& { return s.model.decayFreqHigh; }));
    floats.push_back(StateField(f(ids.hfBridgeLoss), [](S& s) -> float& { return s.model.hfBridgeLoss; }));
    floats.push_back(
        StateField(f(ids.excitationBrightness), [](S& s) -> float& { return s.model.excitationBrightness; }));
    floats.push_back(StateField(f(ids.excitationCutoff), [](S& s) -> float& { return s.model.excitationCutoff; }));
    floats.push_back(StateField(f(ids.stretchProb), [](S& s) -> float& { return s.model.stretchProb; }));
    floats.push_back(StateField(f(ids.detune), [](S& s) -> float& { return s.model.detune; }));
    floats.push_back(StateField(f(ids.coupling), [](S& s) -> float& { return s.model.coupling; }));
    floats.push_back(StateField(f(ids.shape), [](S& s) -> float& { return s.model.shape; }));
    floats.push_back(StateField(f(ids.inharmonicity), [](S& s) -> float& { return s.model.inharmonicity; }));
    floats.push_back(StateField(f(ids.pickPosition), [](S& s) -> float& { return s.model.pickPosition; }));
    floats.push_back(StateField(f(ids.pickDepth), [](S& s) -> float& { return s.model.pickDepth; }));
    floats.push_back(StateField(f(ids.harmonicRatio), [](S& s) -> float& { return s.model.harmonicRatio; }));
    floats.push_back(StateField(f(ids.harmonicDamp), [](S& s) -> float& { return s.model.harmonicDamp; }));
    floats.push_back(StateField(f(ids.dynamicRange), [](S& s) -> float& { return s.model.dynamicRange; }));
    floats.push_back(StateField(f(ids.noiseVolume), [](S& s) -> float& { return s.model.noiseVolume; }));
    floats.push_back(StateField(f(ids.sampleVolume), [](S& s) -> float& { return s.sampleVolume; }));
    floats.push_back(StateField(f(ids.synthVolume), [](S& s) -> float& { return s.model.synthVolume; }));
    floats.push_back(StateField(f(ids.sampleKeyFollow), [](S& s) -> float& { return s.sampleKeyFollow; }));
    floats.push_back(StateField(f(ids.sampleStart), [](S& s) -> float& { return s.sampleStart; }));
    floats.push_back(StateField(f(ids.sampleDetune), [](S& s) -> float& { return s.sampleDetune; }));

    using M = PluckOscillator;
    ParameterInfoList<int> ints;
    ints.push_back(StateField(i(ids.decayType), [](S& s) -> int& { return s.model.decayType; }));
    ints.push_back(
        MakeParameterInfo(*i(ids.interpolationMode), *this, &M::SetInterpolationMode, &M::GetInterpolationMode));
    ints.push_back(StateField(i(ids.couplingMode), [](S& s) -> int& { return s.model.couplingMode; }));
    ints.push_back(StateField(i(ids.numStrings), [](S& s) -> int& { return s.model.numStrings; }));
    ints.push_back(StateField(i(ids.stringCoarseTune), [](S& s) -> int& { return s.model.stringCoarseTune; }));

    ParameterInfoList<bool> bools;
    bools.push_back(StateField(b(ids.stretch), [](S& s) -> bool& { return s.model.stretch; }));
    bools.push_back(StateField(b(ids.pickFilterEnabled), [](S& s) -> bool& { return s.model.pickFilterEnabled; }));
    bools.push_back(StateField(b(ids.sustained), [](S& s) -> bool& { return s.model.sustained; }));
    bools.push_back(MakeParameterInfo(*b(ids.stereo), *this, &M::SetStereo, &M::GetStereo));

    AddParameters("PluckOscillator", std::move(floats), std::move(bools), std::move(ints), {});
    // The handler captures this, so the signal must not outlive the oscillator; the destructor
    // drops it explicitly.
    stereoPost->Connect(this, [this] { ApplyStereo(); });
}

PluckOscillator::~PluckOscillator()
{
    // Voices hold string memory of this oscillator and may read its preload: they go first.
    StopKeygroupVoices();
    // Dropped after the voices have stopped and while the rest of the object still exists, since
    // its handler calls ApplyStereo on this oscillator.
    stereoPost.reset();
    ReleaseSample(false);
}

// Translates a position in the generic id range into a registered id. The order of the table is
// the numbering: base + 0 is the decay type, base + 1 the decay and base + 31 Stereo. Inserting or
// reordering entries would redirect existing ids.
std::uint32_t PluckOscillator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& d = ParameterIds::Get();
    const std::array<std::uint32_t, 32> generic{d.decayType,
                                                d.decay,
                                                d.brightness,
                                                d.decayFreqHigh,
                                                d.hfBridgeLoss,
                                                d.release,
                                                d.excitationBrightness,
                                                d.excitationCutoff,
                                                d.stretch,
                                                d.stretchProb,
                                                d.detune,
                                                d.coupling,
                                                d.couplingMode,
                                                d.numStrings,
                                                d.stringCoarseTune,
                                                d.shape,
                                                d.interpolationMode,
                                                d.inharmonicity,
                                                d.pickPosition,
                                                d.pickDepth,
                                                d.pickFilterEnabled,
                                                d.harmonicRatio,
                                                d.harmonicDamp,
                                                d.dynamicRange,
                                                d.noiseVolume,
                                                d.sampleVolume,
                                                d.synthVolume,
                                                d.sampleKeyFollow,
                                                d.sampleStart,
                                                d.sampleDetune,
                                                d.sustained,
                                                d.stereo};
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // Testing against base first keeps the unsigned subtraction from wrapping. Ids outside the
    // range, such as base + 32, come back unchanged.
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

bool PluckOscillator::CanPlay() const noexcept
{
    const SampleRef* const reference = GetSampleRef();
    // No sample is a playable case, because the strings can excite themselves. A reference whose
    // file failed to load is not.
    return reference == nullptr || reference->IsLoaded();
}

ChannelSetType PluckOscillator::GetOutputLayout() const noexcept
{
    return GetStereo() ? ChannelSetType::Stereo : ChannelSetType::Mono;
}

void PluckOscillator::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    SampleBasedOscillator::SaveToXml(parent, context);
    // Relies on the base class having appended this oscillator's element as the last child of
    // parent; the playback options are written into that element.
    tinyxml2::XMLNode* const last = parent.LastChild();
    if (tinyxml2::XMLElement* const own = last != nullptr ? last->ToElement() : nullptr)
    {
        const ScopedSpinLock hold(GetSampleLock());
        SavePlaybackOptions(*own, context.forcePlaybackOptions);
    }
}

bool PluckOscillator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    {
        // The options are read before the base class loads, so that a sample installed during that
        // load finds them to clamp or replace. The block ends the hold first, because
        // InstallSample takes the same spin lock.
        const ScopedSpinLock hold(GetSampleLock());
        LoadPlaybackOptions(xml);
    }
    return SampleBasedOscillator::LoadFromXml(xml, context, version);
}

void PluckOscillator::DoInit()
{
    SampleBasedOscillator::DoInit();
    // With an unchanged slab size the pool stays valid, and sounding voices need not be stopped.
    if (voiceMemory.GetSlabFloats() == PluckStringModel::MemoryFloats(GetSampleRate()))
        return;
    // Sounding voices hold slabs of the old size.
    const ScopedSpinLock hold(GetLock());
    // Must come before Prepare, which replaces the storage that the voices' slabs point into. The
    // lock is held across both.
    StopKeygroupVoices();
    voiceMemory.Prepare(GetSampleRate());
}

//==================================================================================================
// The sample

void PluckOscillator::ClampToSample(PlaybackOptions& options, std::uint32_t frames) noexcept
{
    // Brings start and stop into the sample and makes stop absolute. With 1000 frames, a start of
    // 1500 becomes 1000, a stop of -200 becomes 800 and a stop of 5000 becomes 1000.
    options.start = std::min(options.start, frames);
    if (options.stop <= 0)
    {
        const std::int64_t fromEnd = static_cast<std::int64_t>(frames) + options.stop;
        // A stop that counts back past the first frame falls back to the full length: with 1000
        // frames, -1500 gives 1000.
        options.stop = fromEnd < 1 ? static_cast<std::int32_t>(frames) : static_cast<std::int32_t>(fromEnd);
    }
    options.stop = static_cast<std::int32_t>(std::min<std::int64_t>(options.stop, static_cast<std::int64_t>(frames)));
}

bool PluckOscillator::LoadSample(const Path& path)
{
    // Releases without notifying, as listeners are told once below, when the outcome is known. The
    // path is stored before anything can fail, so it is kept for a purged or unloadable sample
    // too.
    ReleaseSample(false);
    StoreSamplePath(path);
    if (path.GetString().IsEmpty())
    {
        sampleChanged.Emit(this, nullptr);
        if (Keygroup* const keygroup = GetKeygroup())
            keygroup->UpdateOutputBus();
        return true;
    }
    // A purged oscillator keeps the path but opens no file; this counts as success.
    if (IsPurged())
        return true;

    SampleRef* const reference = SampleRef::Get(path, SampleRef::streamedMode);
    if (reference == nullptr)
        return false;
    // Everything a voice will read is built before anything is published.
    std::unique_ptr<StreamedSamplePreload> newPreload;
    // A reference that did not load is still installed, with a null preload. CanPlay then reports
    // false, and InstallSample reports the error.
    if (reference->IsLoaded())
        if (std::shared_ptr<StreamedSample> streamed = reference->GetStreamedSample())
        {
            newPreload = std::make_unique<StreamedSamplePreload>(std::move(streamed));
            StreamedSamplePreload::Range range;
            range.end = reference->GetProperties().GetFrameCount();
            newPreload->Prepare(range);
        }
    InstallSample(reference, std::move(newPreload));
    sampleChanged.Emit(this, GetSampleRef());
    if (Keygroup* const keygroup = GetKeygroup())
        keygroup->UpdateOutputBus();
    return reference->IsLoaded();
}

void PluckOscillator::InstallSample(SampleRef* reference, std::unique_ptr<StreamedSamplePreload> newPreload)
{
    const bool loaded = reference->IsLoaded();
    // Declared outside the locked block, so the old preload is destroyed after both locks are
    // released.
    std::unique_ptr<StreamedSamplePreload> old;
    {
        // Reference and preload together: a voice starting on the other side of the lock sees
        // both or neither.
        const ScopedSpinLock hold(GetLock());
        // GetLock() is taken before GetSampleLock(), as in ReleaseSample. Taking them in the
        // opposite order elsewhere could deadlock.
        const ScopedSpinLock sampleHold(GetSampleLock());
        SampleBasedOscillator::InstallSample(reference, SampleRef::streamedMode);
        if (loaded)
        {
            const SampleProperties& properties = reference->GetProperties();
            // Either the sample's own options replace the current ones, or the oscillator's are
            // kept and fitted to the new length.
            if (UsesSampleOptions())
                CopyOptionsFromSample(properties);
            else
                ClampToSample(GetPlaybackOptions(), properties.GetFrameCount());
            // Atomic because UpdatePitch reads it without taking a lock; 0 there means no sample
            // is installed.
            installedSampleRate.store(properties.GetSampleRate(), std::memory_order_relaxed);
        }
        old = std::move(preload);
        preload = std::move(newPreload);
    }
    // Reported after the locks are gone, so that the message does not hold up rendering.
    if (! loaded)
    {
        String message("Couldn't load the file '");
        message += GetSamplePath().GetString();
        message += "'";
        ReportErrorMessage("Sample Not Found", message);
    }
}

void PluckOscillator::ReleaseSample(bool notify)
{
    // Nothing is installed, so there is nothing to announce, even when notify is set.
    if (GetSampleRef() == nullptr)
        return;
    std::unique_ptr<StreamedSamplePreload> old;
    {
        const ScopedSpinLock hold(GetLock());
        // The voices' cursors read from the preload and the sample, so they are stopped before
        // either is taken away. Holding the lock from here on keeps the removal in one step for
        // code that starts voices under it.
        StopKeygroupVoices();
        const ScopedSpinLock sampleHold(GetSampleLock());
        old = std::move(preload);
        installedSampleRate.store(0.0f, std::memory_order_relaxed);
        DropSample();
    }
    old.reset(); // the blocks go back outside the locks
    if (notify)
        sampleChanged.Emit(this, nullptr);
}

//==================================================================================================
// Parameters

void PluckOscillator::SetStereo(bool value)
{
    SetStereoSwitch(stereo, value, stereoPost.get());
}

void PluckOscillator::SetDecay(PluckOscillatorState& state, float seconds) noexcept
{
    // The value is stored in either case; the model is retargeted only once the oscillator is
    // prepared. Release uses the same retargeting call.
    state.model.decay = seconds;
    if (IsPrepared())
        state.model.RetargetDecay();
}

void PluckOscillator::SetRelease(PluckOscillatorState& state, float seconds) noexcept
{
    state.model.release = seconds;
    if (IsPrepared())
        state.model.RetargetDecay();
}

//==================================================================================================
// Voices

void PluckOscillator::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    // Tuned with the offsets of this block, so the start needs no glide from a stale period.
    state.cachedPitchOffset = GetPitchOffset();
    // UpdatePitch reads both cached values, so they have to be refreshed before the call.
    state.cachedTuningReference = context.GetTuningReference();
    UpdatePitch(state, context, state.keyPitch + state.pitchValue);
    // The voice is now tuned for this block, so the pending pitch change is settled before the
    // base class goes on.
    state.pitchDirty = false;
    SampleBasedOscillator::PrepareVoiceBlock(state, context);
}

void PluckOscillator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<S&>(state);
    // The frequency is set first, since the delays are derived from the model's current settings.
    s.model.SetFrequency(ComputeVoiceFrequency(state, notePitch));
    s.model.UpdateDelays(false);
    const float sampleRate = installedSampleRate.load(std::memory_order_relaxed);
    // Without an installed sample the increment stays as it was; the strings are tuned regardless.
    if (sampleRate > 0.0f && GetSampleRate() > 0.0f)
    {
        const double semitones =
            static_cast<double>(s.sampleKeyFollow) * (notePitch - static_cast<float>(GetBaseNote())) +
            state.cachedPitchOffset + s.sampleDetune;
        // Sample frames advanced per output frame. A 44100 Hz sample at 48000 Hz output, with no
        // transposition and a 440 Hz reference, gives 0.91875. An octave above the base note gives
        // 1.8375 with full key follow and still 0.91875 with none.
        s.sampleIncrement = std::exp2(semitones / 12.0) *
                            (static_cast<double>(sampleRate) * state.cachedTuningReference / 440.0) /
                            static_cast<double>(GetSampleRate());
    }
}

std::uint32_t PluckOscillator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                           float* const* channels) noexcept
{
    auto& s = static_cast<S&>(state);
    const std::uint32_t renderChannels = GetRenderChannelCount();
    // A clone that got no string memory renders nothing, and the return value of 0 tells the
    // caller so.
    if (renderChannels == 0 || ! s.model.HasMemory())
        return 0;
    // Without a sample and with nothing gliding, the strings take the block in calls of up to
    // their longest chunk (the same values as sub-block calls: their per-chunk work is then
    // done once for the lot), and the end is checked sub-block by sub-block on the output.
    if (s.cursor == nullptr && s.model.IsSteady())
    {
        const std::uint32_t stringOutputs = std::min(GetStereo() ? 2u : 1u, renderChannels);
        // Only the most recently started voice reports its position, so that older notes do not
        // overwrite it.
        if (const VoiceContext* voice = context.GetVoiceContext();
            voice != nullptr && voice->GetId() == GetLastVoiceId())
            SetLastVoicePosition(s.samplePosition);
        std::array<float*, maxRenderChannels> chunk;
        for (std::uint32_t done = 0; done < numFrames; done += PluckStringModel::maxChunk)
        {
            const std::uint32_t frames = std::min(PluckStringModel::maxChunk, numFrames - done);
            // No sample: no excitation but the strings' own, and channels past the strings' are
            // silence.
            for (std::uint32_t c = 0; c < renderChannels; ++c)
            {
                chunk[c] = channels[c] + done;
                if (c >= stringOutputs)
                    VecClear(frames, chunk[c]);
            }
            s.model.RenderStrings(chunk.data(), frames, 0, stringOutputs);
        }
        // The end is judged on the first channel of the finished block.
        CheckBlockForEnd(context, s, channels[0], numFrames);
        return numFrames;
    }

    std::array<float*, maxRenderChannels> chunk;
    // With a cursor open or a value gliding, the block is cut into sub-blocks, so that excitation
    // and end check proceed in small steps. The last one may be shorter.
    for (std::uint32_t done = 0; done < numFrames; done += subBlockFrames)
    {
        const std::uint32_t frames = std::min(subBlockFrames, numFrames - done);
        for (std::uint32_t c = 0; c < renderChannels; ++c)
            chunk[c] = channels[c] + done;
        RenderSubBlock(context, s, frames, chunk.data(), renderChannels);
    }
    return numFrames;
}

void PluckOscillator::RenderSubBlock(RenderContext& context, PluckOscillatorState& s, std::uint32_t numFrames,
                                     float* const* channels, std::uint32_t renderChannels) noexcept
{
    // The excitation is written into the output buffers and the strings then work on it in place.
    // Clearing first makes frames that the sample does not fill silent.
    for (std::uint32_t c = 0; c < renderChannels; ++c)
        VecClear(numFrames, channels[c]);

    // The excitation sample.
    std::uint32_t excitationChannels = 1;
    // Without a cursor the sample counts as over from the start, so the quiet test alone decides
    // the end.
    bool sampleOver = true;
    if (s.cursor != nullptr)
    {
        const RenderScope scope(*this);
        if (! scope.IsValid())
        {
            // The sample cannot be reached in this sub-block. Its excitation is silence, but the
            // voice must not be ended for that, so the sample counts as still running.
            sampleOver = false;
        }
        else
        {
            const std::uint32_t sampleChannels = scope.GetSampleRef()->GetProperties().GetChannelCount();
            std::uint32_t read = 0;
            const bool wait = context.GetWaitForData();
            const int mode = GetInterpolationMode();
            if (sampleChannels < 2)
            {
                read = s.cursor->Read(channels, s.samplePosition, numFrames, wait, mode, s.sampleIncrement);
            }
            else if (sampleChannels <= maxRenderChannels)
            {
                // The sample can have more channels than the output, so it is read into scratch
                // buffers first. The arena position is restored at the end of the scope, so
                // scratch does not pile up over the sub-blocks.
                BlockArena& arena = context.GetBlockArena();
                const ScopedArenaPosition restore(arena);
                std::array<float*, maxRenderChannels> scratch{};
                bool haveScratch = true;
                for (std::uint32_t c = 0; c < sampleChannels && haveScratch; ++c)
                {
                    scratch[c] = arena.AllocateArray<float>(numFrames);
                    haveScratch = scratch[c] != nullptr;
                }
                if (haveScratch)
                {
                    read = s.cursor->Read(scratch.data(), s.samplePosition, numFrames, wait, mode, s.sampleIncrement);
                    // At most two channels excite the strings: a six-channel sample on a stereo
                    // output passes on its first two, on a mono output its first.
                    excitationChannels = std::min({sampleChannels, renderChannels, 2u});
                    for (std::uint32_t c = 0; c < excitationChannels; ++c)
                        VecCopy(read, scratch[c], channels[c]);
                }
            }
            // A short read means the end only when the data was not late. If streaming merely fell
            // behind, the voice carries on and the missing frames stay silent.
            sampleOver = s.cursor->IsFinished() || (read < numFrames && ! s.cursor->WasLate());
        }
    }
    if (s.sampleVolume != 1.0f)
        for (std::uint32_t c = 0; c < excitationChannels; ++c)
            VecScale(numFrames, channels[c], s.sampleVolume);

    if (const VoiceContext* voice = context.GetVoiceContext(); voice != nullptr && voice->GetId() == GetLastVoiceId())
        SetLastVoicePosition(s.samplePosition);

    // The strings write one or two channels, and never more than the output has.
    const std::uint32_t stringOutputs = std::min(GetStereo() ? 2u : 1u, renderChannels);
    s.model.RenderStrings(channels, numFrames, excitationChannels, stringOutputs);
    // Channels the strings do not write would keep the raw excitation.
    for (std::uint32_t c = stringOutputs; c < renderChannels; ++c)
        VecClear(numFrames, channels[c]);

    CheckForEnd(context, s, channels[0], numFrames, sampleOver);
}

namespace
{

/** The largest magnitude of x[0..n). */
float OutputPeak(const float* x, std::uint32_t n) noexcept
{
    // Sixteen running maxima in four chains: one chain would wait on every step. Magnitudes by
    // clearing the sign bits, not by a compare and blend.
    using Float4 = float __attribute__((vector_size(16)));
    using Bits4 = std::uint32_t __attribute__((vector_size(16)));
    // Copying through memcpy allows any alignment of x and avoids reading floats through a pointer
    // to integers. Clearing the top bit of an IEEE float gives its magnitude.
    const auto magnitude = [x](std::uint32_t at) noexcept
    {
        Bits4 v;
        std::memcpy(&v, x + at, sizeof v);
        v &= 0x7fffffffu;
        Float4 f;
        std::memcpy(&f, &v, sizeof f);
        return f;
    };
    Float4 lanes[4]{};
    std::uint32_t j = 0;
    // Three stages cover any length: for n = 39, two rounds of sixteen, one of four, then three
    // single values. With n = 0 the result is 0.
    for (; j + 16 <= n; j += 16)
        for (std::uint32_t k = 0; k < 4; ++k)
        {
            const Float4 v = magnitude(j + 4 * k);
            lanes[k] = lanes[k] < v ? v : lanes[k];
        }
    for (; j + 4 <= n; j += 4)
    {
        const Float4 v = magnitude(j);
        lanes[0] = lanes[0] < v ? v : lanes[0];
    }
    // Folds the four chains into the first, whose four values are then compared one by one.
    for (std::uint32_t k = 1; k < 4; ++k)
        lanes[0] = lanes[0] < lanes[k] ? lanes[k] : lanes[0];
    float peak = std::max({lanes[0][0], lanes[0][1], lanes[0][2], lanes[0][3]});
    for (; j < n; ++j)
        peak = std::max(peak, std::abs(x[j]));
    return peak;
}

} // namespace

void PluckOscillator::CheckForEnd(RenderContext& context, PluckOscillatorState& s, const float* x,
                                  std::uint32_t numFrames, bool sampleOver) noexcept
{
    // The voice ends once the sample is over and the string has stayed below -100 dB for 20 ms.
    if (sampleOver)
    {
        // One loud sub-block sets the count back to 0, so the 20 ms must be unbroken. At 48000 Hz
        // that is 960 frames.
        s.quietFrames = OutputPeak(x, numFrames) < quietLevel ? s.quietFrames + numFrames : 0;
        if (s.quietFrames >= static_cast<std::uint32_t>(0.02f * GetSampleRate()))
            FinishVoice(context, s);
    }
    else
    {
        // Silence within the sample does not count: the 20 ms begin once the sample is over.
        s.quietFrames = 0;
    }
}

void PluckOscillator::CheckBlockForEnd(RenderContext& context, PluckOscillatorState& s, const float* x,
                                       std::uint32_t numFrames) noexcept
{
    // Only the quiet sub-blocks after the last loud one count, so the scan runs back from the
    // end: while the string sounds, it stops after the last sub-block.
    std::uint32_t quiet = 0;
    std::uint32_t end = numFrames;
    bool loud = false;
    while (end > 0)
    {
        // Start of the sub-block that holds frame end - 1, on the same grid as the rendering. If
        // subBlockFrames were 32 and end 100, the scan would take 96 to 99 first, then 64 to 95.
        const std::uint32_t start = (end - 1) / subBlockFrames * subBlockFrames;
        if (! (OutputPeak(x + start, end - start) < quietLevel))
        {
            loud = true;
            break;
        }
        quiet += end - start;
        end = start;
    }
    // After a loud sub-block the count restarts with the quiet tail; a wholly quiet block adds to
    // it. At 48000 Hz, 900 quiet frames followed by a quiet block of 256 make 1156, past the 960
    // needed, and the voice finishes.
    s.quietFrames = loud ? quiet : s.quietFrames + quiet;
    if (s.quietFrames >= static_cast<std::uint32_t>(0.02f * GetSampleRate()))
        FinishVoice(context, s);
}

} // namespace qel

QEL_REGISTER_ELEMENT(PluckOscillator, &qel::ElementTypeRegistration::CreateNamed<qel::PluckOscillator>)
