/*
 * Renders a voice as a stack of band-limited generators that share one pitch and are mixed, each
 * with its own gain and pan, into a mono or stereo output. Parameter ids are registered once for
 * the whole process, and the constructor binds them, index by index, to setters and getters that
 * act on a voice's state. When a voice begins, BeginVoice fixes start phases and noise seeds;
 * UpdatePitch then sets the frequency target, and RenderVoice splits the block into spans for
 * RenderSpan. Within a span the generators run in ascending order, because the first one fills the
 * sync list that the later ones read. Documents in the older layout, generic ids and older
 * parameter names are translated to the same ids.
 */
#include "engine/oscillators/synth/MinBlepGeneratorStack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterMapper.h"
#include "engine/parameters/ParameterRegistry.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

namespace
{

using Ids = MinBlepGeneratorStack::ParameterIds;
constexpr int numGenerators = MinBlepGeneratorStack::numGenerators;

// Indexed by waveform value minus 1, as the values start at 1: the default 4 reads entry 3,
// "Sine".
const char* const waveformTexts[] = {"Saw", "Square", "Triangle", "Sine", "Noise", "Pulse"};

// The argument order is min, max, default, while StackInt takes the default first; a swap would
// still compile. A controlRate of 32 applies unless the caller passes another, as gain and pan do
// with 1.
ParameterDescription<float> StackFloat(const String& name, const String& displayName, float min, float max,
                                       float defaultValue, ParameterUnit unit,
                                       std::shared_ptr<ParameterMapper> mapper = nullptr, std::int32_t controlRate = 32)
{
    ParameterDescription<float> d(name, min, max, unit, 0, std::move(mapper), ParameterAccess::ReadWrite,
                                  ParameterScope::State, defaultValue, controlRate);
    d.SetDisplayName(displayName);
    return d;
}

// The default comes before the range here: the waveform call's 4, 1, 6 means default 4 within 1 to
// 6.
ParameterDescription<int> StackInt(const String& name, const String& displayName, int defaultValue, int min, int max)
{
    ParameterDescription<int> d(name, defaultValue, min, max, ParameterUnit::Generic);
    d.SetDisplayName(displayName);
    return d;
}

ParameterDescription<bool> StackBool(const String& name, const String& displayName, bool defaultValue)
{
    ParameterDescription<bool> d(name, defaultValue);
    d.SetDisplayName(displayName);
    return d;
}

// Registers one full set of parameters per generator. The names count from 1 while the id arrays
// count from 0, so "Pwm1" is stored in ids.pwm[0]. Called only through ParameterIds::Get(), whose
// static keeps the registration to a single run.
Ids RegisterStackParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Ids ids;
    for (int k = 0; k < numGenerators; ++k)
    {
        const int number = k + 1;
        const auto named = [number](const char* pattern) { return String(pattern).Arg(number); };

        ParameterDescription<int> waveform = StackInt(named("Waveform%1"), named("Waveform %1"), 4, 1, 6);
        // The range check guards the array access: a value outside 1 to 6 gives an empty text
        // instead of reading past the table.
        waveform.SetValueToTextFunction(
            [](const Element*, int value)
            { return value >= 1 && value <= 6 ? String(waveformTexts[value - 1]) : String(); });
        ids.waveform[k] = registry.RegisterInt(waveform);
        // The width stops short of 0 and 1, where a pulse would no longer change level within its
        // cycle.
        ids.pwm[k] = registry.RegisterFloat(
            StackFloat(named("Pwm%1"), named("Pwm %1"), 0.01f, 0.99f, 0.5f, ParameterUnit::PercentNormalized));
        ids.invPhase[k] = registry.RegisterBool(StackBool(named("InvPhase%1"), named("Inverse Phase %1"), false));
        ids.freeRunning[k] = registry.RegisterBool(StackBool(named("FreeRunning%1"), named("Free Running %1"), false));
        ids.startPhase[k] = registry.RegisterFloat(
            StackFloat(named("StartPhase%1"), named("Start Phase %1"), 0.0f, 1.0f, 0.0f, ParameterUnit::Generic));
        // Per index, as a new stack starts: generator 1 plays, the others are bypassed. A reset to
        // default must not silence the stack.
        ids.bypass[k] = registry.RegisterBool(StackBool(named("Bypass%1"), named("Bypass %1"), k != 0));
        ids.octave[k] = registry.RegisterInt(StackInt(named("Octave%1"), named("Octave %1"), 0, -2, 2));
        ids.coarseTune[k] = registry.RegisterInt(StackInt(named("CoarseTune%1"), named("Coarse Tune %1"), 0, -12, 12));
        // In hundredths of a semitone, as the import of older documents shows: it multiplies
        // semitones by 100.
        ids.fineTune[k] = registry.RegisterInt(StackInt(named("FineTune%1"), named("Fine Tune %1"), 0, -100, 100));
        ids.syncMode[k] = registry.RegisterBool(StackBool(named("SyncMode%1"), named("Sync Mode %1"), false));

        // Gain and pan are modulated frame by frame and applied by the mixer.
        ParameterDescription<float> gain =
            StackFloat(named("Gain%1"), named("Gain %1"), 0.0f, 1.0f, 1.0f, ParameterUnit::LinearGain,
                       std::make_shared<DummyMapper>(0.0f, 1.0f), 1);
        gain.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        gain.SetFlag(ParameterFlags::Bounded, false);
        ids.gain[k] = registry.RegisterFloat(gain);

        ParameterDescription<float> pan = StackFloat(named("Pan%1"), named("Pan %1"), -1.0f, 1.0f, 0.0f,
                                                     ParameterUnit::Pan, std::make_shared<DummyMapper>(-1.0f, 1.0f), 1);
        pan.SetControlMapper(std::make_shared<LinearParameterMapper>(-1.0f, 1.0f));
        pan.SetFlag(ParameterFlags::Bounded, false);
        ids.pan[k] = registry.RegisterFloat(pan);

        // No range: neither clamped nor mapped.
        ParameterDescription<float> pitch =
            StackFloat(named("Pitch%1"), named("Pitch %1"), 1.0f, 0.0f, 0.0f, ParameterUnit::Generic,
                       std::make_shared<DummyMapper>(1.0f, 0.0f));
        pitch.SetFlag(ParameterFlags::Bounded, false);
        ids.pitch[k] = registry.RegisterFloat(pitch);
    }
    return ids;
}

// Binding this reference runs the registration during static initialisation, so the ids exist
// before the first stack is constructed. If another static initialiser calls Get() earlier, the
// registration simply happens then.
[[maybe_unused]] const Ids& stackRegisteredAtStart = Ids::Get();

/** The parameter's values for these frames of the voice when its holder varies within the block,
    else nullptr: the one value is then in the state. Audio thread. */
const float* PerFrameValues(RenderContext& context, ParameterInfo<float>* info, std::uint32_t offset,
                            std::uint32_t numFrames) noexcept
{
    ElementParamEnvelope* const holder = info != nullptr ? info->GetEnvelope() : nullptr;
    if (holder == nullptr)
        return nullptr;
    const auto* const holderState = static_cast<const ElementParamEnvelopeState*>(holder->GetStateFor(context));
    // The buffer must cover the whole requested range, else the caller falls back to the single
    // value. With offset 96 and 32 frames, blockFrames has to be at least 128. The returned
    // pointer is already advanced, so its element 0 belongs to the first frame of the span.
    const bool perFrame = holderState != nullptr && ! holderState->constant && holderState->valueBuffer != nullptr &&
                          holderState->blockFrames >= offset + numFrames;
    return perFrame ? holderState->valueBuffer + offset : nullptr;
}

} // namespace

//==================================================================================================

MinBlepGeneratorStackState::MinBlepGeneratorStackState(MinBlepGeneratorStack& owner) noexcept : OscillatorState(owner)
{
    // These values match the registered defaults: generator 1 plays at full gain in the centre and
    // the others are bypassed. Init gets true for generator 1 alone, the one whose restarts the
    // others can follow. Change a default here and in RegisterStackParameters together.
    for (int k = 0; k < numGenerators; ++k)
    {
        generators[k].Init(k == 0);
        gains[k] = 1.0f;
        startPhases[k] = 0.0f;
        pans[k] = 0.0f;
        bypass[k] = k != 0;
        freeRunning[k] = false;
    }
}

// Bypassed generators get the rate too, since a later change of bypass does not come through here.
void MinBlepGeneratorStackState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    for (BlepGenerator& g : generators)
        g.SetSampleRate(sampleRate);
}

// Start phases are stored before Reset, which restarts the generator. The loop covers bypassed
// generators as well, so one that is switched on during the voice has a seed and a phase.
void MinBlepGeneratorStackState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<MinBlepGeneratorStack&>(GetOscillator());
    VoiceRandom random(owner.GetVoiceSeeds().NextVoiceSeed());
    for (int k = 0; k < numGenerators; ++k)
    {
        BlepGenerator& g = generators[k];
        // The sum of offset and start phase is folded back below 1: 0.75 + 0.5 = 1.25 becomes
        // 0.25. Only free-running generators draw an offset, so the others do not advance the
        // sequence that all voices of this element share.
        g.startPhase =
            freeRunning[k] ? std::fmod(owner.NextFreeRunningOffset() + startPhases[k], 1.0f) : startPhases[k];
        // The first draw goes into a local because C++ leaves the evaluation order of function
        // arguments open; two draws inside the call could swap the seeds between compilers. Two
        // numbers are drawn whatever the settings, so a generator's noise does not depend on how
        // the others are set.
        const std::uint32_t a = random.NextU32();
        g.Reset(a, random.NextU32());
    }
}

//==================================================================================================

const MinBlepGeneratorStack::ParameterIds& MinBlepGeneratorStack::ParameterIds::Get()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // later calls return the same ids.
    static const ParameterIds ids = RegisterStackParameters();
    return ids;
}

MinBlepGeneratorStack::MinBlepGeneratorStack(const String& instanceName)
    : Oscillator("MinBlepGeneratorStack", instanceName)
{
    // Both states are of the derived type, which the static_casts in UpdatePitch and RenderVoice
    // rely on.
    SetStates(std::make_unique<MinBlepGeneratorStackState>(*this), std::make_unique<MinBlepGeneratorStackState>(*this));
    SetDisplayName("Analog Stack");

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using M = MinBlepGeneratorStack;

    ParameterInfoList<float> floats;
    ParameterInfoList<bool> bools;
    ParameterInfoList<int> ints;
    // The index k is passed with each pair of accessors, so one setter and getter serve the whole
    // stack. The order of the pushes is not the generic parameter order; MapParameterId defines
    // that one.
    for (int k = 0; k < numGenerators; ++k)
    {
        ints.push_back(
            MakeParameterInfo(*registry.FindInt(ids.waveform[k]), *this, &M::SetWaveform, &M::GetWaveform, k));
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.pwm[k]), *this, &M::SetPwm, &M::GetPwm, k));
        bools.push_back(
            MakeParameterInfo(*registry.FindBool(ids.invPhase[k]), *this, &M::SetInvPhase, &M::GetInvPhase, k));
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.freeRunning[k]), *this, &M::SetFreeRunning,
                                          &M::GetFreeRunning, k));
        floats.push_back(
            MakeParameterInfo(*registry.FindFloat(ids.startPhase[k]), *this, &M::SetStartPhase, &M::GetStartPhase, k));
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bypass[k]), *this, &M::SetBypass, &M::GetBypass, k));
        ints.push_back(MakeParameterInfo(*registry.FindInt(ids.octave[k]), *this, &M::SetOctave, &M::GetOctave, k));
        ints.push_back(
            MakeParameterInfo(*registry.FindInt(ids.coarseTune[k]), *this, &M::SetCoarseTune, &M::GetCoarseTune, k));
        ints.push_back(
            MakeParameterInfo(*registry.FindInt(ids.fineTune[k]), *this, &M::SetFineTune, &M::GetFineTune, k));
        bools.push_back(
            MakeParameterInfo(*registry.FindBool(ids.syncMode[k]), *this, &M::SetSyncMode, &M::GetSyncMode, k));
        floats.push_back(
            MakeParameterInfo(*registry.FindFloat(ids.gain[k]), *this, &M::SetGeneratorGain, &M::GetGeneratorGain, k));
        // Must directly follow the push of the gain, as back() is whatever was added last. The raw
        // pointer outlives the move of the list below, because the list holds its infos by
        // pointer. RenderSpan uses it to look for values that vary within the block.
        gainParameters[static_cast<std::size_t>(k)] = floats.back().get();
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.pan[k]), *this, &M::SetPan, &M::GetPan, k));
        panParameters[static_cast<std::size_t>(k)] = floats.back().get();
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.pitch[k]), *this, &M::SetGeneratorPitch,
                                           &M::GetGeneratorPitch, k));
    }
    AddParameters("MinBlepGeneratorStack", std::move(floats), std::move(bools), std::move(ints), {});
}

MinBlepGeneratorStack::~MinBlepGeneratorStack() = default;

// The import runs after the base class has loaded, so its values replace what was set there. The
// result is the base class's alone; the import reports none.
bool MinBlepGeneratorStack::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool loaded = Oscillator::LoadFromXml(xml, context, version);
    if (version == ElementLoadContext::legacyLayout)
        ImportOlderGenerators(xml);
    return loaded;
}

// Pairs the GenOscillator children with the generators in document order and ignores children
// beyond numGenerators. Fine tune is rounded, not truncated: 0.29 semitones times 100 is 28.999…
// in double, which a plain cast would turn into 28, while adding 0.5 and taking the floor gives
// 29. Free running and pitch are not written here.
void MinBlepGeneratorStack::ImportOlderGenerators(const tinyxml2::XMLElement& xml)
{
    const ParameterIds& ids = ParameterIds::Get();
    const tinyxml2::XMLElement* child = xml.FirstChildElement("GenOscillator");
    for (int k = 0; k < numGenerators; ++k)
    {
        if (child == nullptr)
        {
            // With no child left, the remaining generators are only bypassed; their other
            // parameters keep what the base class loaded. Child stays null, so each later pass
            // ends here too.
            SetBoolParameter(ids.bypass[k], true);
            continue;
        }
        // A missing attribute reads as 0.
        const auto intAt = [child](const char* name) { return child->IntAttribute(name, 0); };
        const auto floatAt = [child](const char* name) { return child->FloatAttribute(name, 0.0f); };
        SetIntParameter(ids.waveform[k], intAt("GenWaveForm"));
        SetFloatParameter(ids.pwm[k], floatAt("GenPwm"));
        SetFloatParameter(ids.gain[k], floatAt("GenGain"));
        SetFloatParameter(ids.pan[k], floatAt("GenPan"));
        SetIntParameter(ids.octave[k], intAt("GenOctave"));
        SetIntParameter(ids.coarseTune[k], intAt("GenCoarse"));
        // Fine tune was kept in semitones.
        SetIntParameter(ids.fineTune[k],
                        static_cast<int>(std::floor(child->DoubleAttribute("GenFine", 0.0) * 100.0 + 0.5)));
        // The switches are stored as integers, and only values above 0 turn them on; a missing
        // attribute means off.
        SetBoolParameter(ids.syncMode[k], intAt("GenSyncMode") > 0);
        SetFloatParameter(ids.startPhase[k], 0.0f);
        SetBoolParameter(ids.invPhase[k], intAt("GenInvPhase") > 0);
        // Set explicitly because generators after the first are bypassed by default: a child in
        // the document means that its generator plays.
        SetBoolParameter(ids.bypass[k], false);
        child = child->NextSiblingElement("GenOscillator");
    }
}

std::uint32_t MinBlepGeneratorStack::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The first test must come first: the ids are unsigned, so subtracting base from a smaller id
    // would wrap to a huge number. Ids outside the generic range are returned unchanged.
    if (parameterId < base || parameterId - base >= std::uint32_t{numGenerators * parametersPerGenerator})
        return parameterId;
    const ParameterIds& ids = ParameterIds::Get();
    // Generic ids run through all parameters of one generator before the next. With 13 per
    // generator, index 15 gives k = 1 and slot 2, the gain of generator 2.
    const std::uint32_t index = parameterId - base;
    const std::size_t k = index / parametersPerGenerator;
    // The sequence of this table gives the generic ids their meaning. Swapping or inserting
    // entries would point existing generic ids at other parameters.
    const ParameterIds::PerGenerator* const order[parametersPerGenerator] = {
        &ids.waveform, &ids.pwm,      &ids.gain,        &ids.pan,        &ids.pitch,    &ids.octave, &ids.coarseTune,
        &ids.fineTune, &ids.syncMode, &ids.freeRunning, &ids.startPhase, &ids.invPhase, &ids.bypass,
    };
    return (*order[index % parametersPerGenerator])[k];
}

// Current names win; only when the base class finds none are the older ones tried. The result 0
// means that no parameter matches.
std::uint32_t MinBlepGeneratorStack::GetParameterIdByName(const char* name) const
{
    if (const std::uint32_t id = Oscillator::GetParameterIdByName(name))
        return id;
    if (name == nullptr)
        return 0;

    const ParameterIds& ids = ParameterIds::Get();
    // Older names count generators from 0, current ones from 1: "GenPwm0" is the parameter now
    // called "Pwm1".
    const std::pair<const char*, const ParameterIds::PerGenerator*> olderNames[] = {
        {"GenPwm", &ids.pwm},        {"GenGain", &ids.gain},     {"GenPan", &ids.pan},
        {"GenPitchMod", &ids.pitch}, {"GenOctave", &ids.octave}, {"GenCoarse", &ids.coarseTune},
        {"GenFine", &ids.fineTune},
    };
    const String text(name);
    for (const auto& [prefix, family] : olderNames)
    {
        if (! text.StartsWith(prefix, true))
            continue;
        bool ok = false;
        const int index = text.Mid(std::strlen(prefix)).ToInt(&ok, 10);
        // The first matching prefix decides, which is enough because no prefix in the table begins
        // another. A suffix that is not a number or lies outside the stack gives 0.
        return ok && index >= 0 && index < numGenerators ? (*family)[static_cast<std::size_t>(index)] : 0;
    }
    return 0;
}

// Reseeds both sequences, the free-running offsets and the voices' noise seeds; with only one of
// them set, a repeated run could still differ.
void MinBlepGeneratorStack::SetRandomSeed(std::uint64_t seed) noexcept
{
    freeRunningSeed.store(seed, std::memory_order_relaxed);
    voiceSeeds.SetSeed(seed);
}

float MinBlepGeneratorStack::NextFreeRunningOffset() noexcept
{
    // Voices start on the audio thread only; the atomic lets a test or a document reseed it.
    const std::uint64_t seed = freeRunningSeed.load(std::memory_order_relaxed) * 1664525ull + 1013904223ull;
    freeRunningSeed.store(seed, std::memory_order_relaxed);
    // Scales the 64-bit seed to 0..1, so 2^63 gives 0.5. The conversion to float can round the
    // largest seeds up to exactly 1.0, which the fmod in BeginVoice folds to 0.
    return static_cast<float>(seed) * 0x1.0p-64f;
}

//==================================================================================================
// Voices

void MinBlepGeneratorStack::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<MinBlepGeneratorStackState&>(state);
    // All generators get the same target, bypassed ones included. Octave, coarse and fine tune are
    // not part of this value.
    const float frequency = ComputeVoiceFrequency(state, notePitch);
    for (BlepGenerator& g : s.generators)
        g.frequencyTarget = frequency;
}

std::uint32_t MinBlepGeneratorStack::RenderVoice(RenderContext& context, OscillatorState& state,
                                                 std::uint32_t numFrames, float* const* channels) noexcept
{
    auto& s = static_cast<MinBlepGeneratorStackState&>(state);
    const std::uint32_t channelCount = GetRenderChannelCount();
    if (channelCount == 0)
        return 0;
    BlockArena& arena = context.GetBlockArena();
    // Remembers the arena position so that the scratch buffer, and whatever is taken from the
    // arena while mixing, is released in one step at the end.
    const auto saved = arena.GetPosition();
    // One mono buffer, long enough for the whole block, serves every span and generator. If the
    // arena cannot provide it, the method returns 0 frames and leaves the channels unwritten.
    float* const scratch = arena.AllocateArray<float>(numFrames);
    if (scratch == nullptr)
        return 0;

    // Generator 1's restarts of one sub-block fill its followers' list at most: a block with a
    // follower renders sub-block by sub-block, any other in one pass. The floats are the same.
    bool followed = false;
    // Generator 1 is left out, as it cannot follow itself. If it is bypassed it produces no
    // restarts, so hard sync on the others does not call for short spans.
    for (int k = 1; k < numGenerators; ++k)
        followed = followed || (! s.bypass[0] && ! s.bypass[k] && s.generators[k].hardSync);
    // With a span of 32, for instance, 100 frames would be rendered as 32, 32, 32 and 4; the
    // std::min below shortens the last one. For zero frames the loop does not run, so a span of 0
    // does no harm.
    const std::uint32_t span = followed ? subBlockFrames : numFrames;
    for (std::uint32_t start = 0; start < numFrames; start += span)
    {
        // The second channel is read only when there is one; in mono its pointer stays null.
        float* spanChannels[2] = {channels[0] + start, channelCount >= 2 ? channels[1] + start : nullptr};
        RenderSpan(context, s, start, std::min(span, numFrames - start), scratch, spanChannels);
    }

    arena.SetPosition(saved);
    return numFrames;
}

void MinBlepGeneratorStack::RenderSpan(RenderContext& context, MinBlepGeneratorStackState& s, std::uint32_t offset,
                                       std::uint32_t numFrames, float* scratch, float* const* channels) noexcept
{
    BlockArena& arena = context.GetBlockArena();
    const bool stereoOut = GetRenderChannelCount() >= 2;
    // All generators render into this same buffer, so each has to be mixed before the next one
    // overwrites it.
    float* source[1] = {scratch};
    Bus from(ChannelSetType::Mono, numFrames, source, true);
    from.SetSilent(false);
    // Silent until the first generator is mixed, which writes instead of adding.
    Bus to(stereoOut ? ChannelSetType::Stereo : ChannelSetType::Mono, numFrames, channels, true);
    to.SetSilent(true);

    // Emptied by generator 1 when it plays; with generator 1 bypassed nothing is synced.
    BlepSyncList syncList;
    bool mixed = false;
    // Ascending order is required: generator 1 writes the restarts that the followers read from
    // syncList in the same span.
    for (int k = 0; k < numGenerators; ++k)
    {
        // A bypassed generator is not rendered at all, so its phase does not advance; when
        // switched on again it carries on from where it stopped.
        if (s.bypass[k])
            continue;
        s.generators[k].Render(scratch, static_cast<int>(numFrames), syncList);

        BusMixer mixer;
        const auto index = static_cast<std::size_t>(k);
        // Varying values are indexed from the start of the block, not of this call. With
        // subBlockPosition 64 and offset 32, the span reads from frame 96.
        const std::uint32_t position = s.subBlockPosition + offset;
        mixer.gainValues = PerFrameValues(context, gainParameters[index], position, numFrames);
        // Without per-frame values the mixer takes the single gain from the state; the pan below
        // works the same way.
        mixer.gainIsConstant = mixer.gainValues == nullptr;
        mixer.gain = s.gains[k];
        mixer.panValues = PerFrameValues(context, panParameters[index], position, numFrames);
        mixer.panIsConstant = mixer.panValues == nullptr;
        mixer.pan = s.pans[k];
        mixer.Process(from, to, numFrames, arena);
        mixed = true;
    }
    // The output is otherwise first written by the mixer, so with every generator bypassed the
    // buffers would keep their earlier contents. Zeros are written to the channels in use only, as
    // the second pointer is null in mono.
    if (! mixed)
        for (std::uint32_t c = 0; c < (stereoOut ? 2u : 1u); ++c)
            std::fill(channels[c], channels[c] + numFrames, 0.0f);
}

} // namespace qel

// Stands outside namespace qel, so the factory and its type are named in full.
QEL_REGISTER_ELEMENT(MinBlepGeneratorStack, &qel::ElementTypeRegistration::CreateNamed<qel::MinBlepGeneratorStack>)
