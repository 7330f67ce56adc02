/*
 * Runs an oscillator whose voice is a stack of up to eight detuned copies, each an audible
 * BlepGenerator with a sync partner that can restart it. Parameters are registered once at static
 * initialisation, and the constructor binds them to the setters. Per-state setters write only the
 * copies in use, so copy 0 is the reference: when the copy count changes, a voice notices through
 * a change counter and AdoptFirstCopy brings the other copies into line. RenderVoice then renders
 * the copies one by one and sums them, into one channel or panned across two.
 */
#include "engine/oscillators/synth/MinBlepGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

namespace
{

using ParameterFlags::Bounded;
using ParameterFlags::Immediate;

// The lambda owns a vector copy of the texts, because the array behind an initializer_list does
// not outlive the call that made it. The first text belongs to the value first: with Waveform's
// first of 1, value 4 gives index 3, "Sine". Values outside the list give an empty String.
std::function<String(const Element*, int)> TextsFrom(std::initializer_list<const char*> texts, int first)
{
    std::vector<String> list(texts.begin(), texts.end());
    return [list, first](const Element*, int value) {
        const int index = value - first;
        return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)] : String();
    };
}

// The texts are numbered from min, so their order must follow the parameter's values and a change
// of min shifts them all. A null displayName leaves the description's display name alone, and an
// empty list installs no text function.
ParameterDescription<int> IntDescription(const char* name, const char* displayName, int defaultValue, int min, int max,
                                         std::initializer_list<const char*> texts)
{
    ParameterDescription<int> d(name, defaultValue, min, max, ParameterUnit::Generic);
    if (displayName != nullptr)
        d.SetDisplayName(displayName);
    if (texts.size() != 0)
        d.SetValueToTextFunction(TextsFrom(texts, min));
    return d;
}

ParameterDescription<float> FloatDescription(const char* name, const char* displayName, float min, float max,
                                             float defaultValue, ParameterUnit unit = ParameterUnit::Generic)
{
    ParameterDescription<float> d(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite, ParameterScope::State,
                                  defaultValue);
    if (displayName != nullptr)
        d.SetDisplayName(displayName);
    return d;
}

// Reached through ParameterIds::Get(), whose static keeps the resulting ids, so the registrations
// run once per process.
MinBlepGenerator::ParameterIds RegisterMinBlepParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    MinBlepGenerator::ParameterIds ids;

    // The texts count from 1 here, so the default 4 is "Sine"; the later lists count from 0.
    ids.waveform = registry.RegisterInt(
        IntDescription("Waveform", nullptr, 4, 1, 6, { "Saw", "Square", "Triangle", "Sine", "Noise", "Pulse" }));
    ids.pwm = registry.RegisterFloat(FloatDescription("Pwm", nullptr, 0.01f, 0.99f, 0.5f, ParameterUnit::PercentNormalized));
    ids.startPhase = registry.RegisterFloat(FloatDescription("StartPhase", "Start Phase", 0.0f, 1.0f, 0.0f));
    ids.polarity = registry.RegisterBool(ParameterDescription<bool>("Polarity", false));
    ids.hardSync = registry.RegisterBool(ParameterDescription<bool>("HardSync", false));

    // Built directly rather than with FloatDescription, because it needs its own mapper. With the
    // Bounded flag off, HardSyncShiftMapper is what clamps the value.
    ParameterDescription<float> shift("HardSyncShift", 0.0f, 36.0f, ParameterUnit::Generic, 0,
                                      std::make_shared<HardSyncShiftMapper>(), ParameterAccess::ReadWrite,
                                      ParameterScope::State, 0.0f);
    shift.SetFlag(Bounded, false);
    ids.hardSyncShift = registry.RegisterFloat(shift);

    // Element scope: one count serves all voices, which is why SetNumOscillators takes no state,
    // unlike the per-state setters.
    ids.numOscillators = registry.RegisterInt(ParameterDescription<int>(
        "NumOscillators", 1, 1, 8, ParameterUnit::Generic, 0, ParameterAccess::ReadWrite, ParameterScope::Element));
    ids.multiOscSpread = registry.RegisterFloat(FloatDescription("MultiOscSpread", nullptr, 0.0f, 1.0f, 0.1f));

    ParameterDescription<bool> stereo("Stereo", false, ParameterAccess::ReadWrite, ParameterScope::Element);
    stereo.SetFlag(Immediate, true);
    ids.stereo = registry.RegisterBool(stereo);

    ids.phaseSpread = registry.RegisterInt(
        IntDescription("PhaseSpread", "Phase Spread", 1, 0, 2, { "Uniform", "Exponential", "Random" }));
    ids.detuneMode = registry.RegisterInt(IntDescription("DetuneMode", "Detune Mode", 0, 0, 1, { "Standard", "Large" }));
    ids.stereoSpread = registry.RegisterFloat(FloatDescription("StereoSpread", "Stereo Spread", 0.0f, 1.0f, 0.1f));
    ids.stereoSpreadMode = registry.RegisterInt(
        IntDescription("StereoSpreadMode", "Stereo Spread Mode", 1, 0, 1, { "Uniform", "Hard" }));
    return ids;
}

// Binding this reference forces the registration during static initialisation, before an instance
// asks for it. If other code calls Get() earlier, the static inside Get() still registers only
// once.
[[maybe_unused]] const MinBlepGenerator::ParameterIds& minBlepRegisteredAtStart = MinBlepGenerator::ParameterIds::Get();

} // namespace

//==================================================================================================

void HardSyncShiftMapper::Map(const Element*, float& value) const noexcept
{
    value = std::clamp(value, 0.0f, maxShift);
}

// Must give the same result per value as Map, so that a block of varying values and a single value
// sound alike.
void HardSyncShiftMapper::MapBlock(const Element*, float* values, std::uint32_t count) const noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        values[i] = std::clamp(values[i], 0.0f, maxShift);
}

// The same clamp as Map, since the mapping is the identity inside the range. A value clamped by
// Map is not recovered: -2 maps to 0 and unmaps to 0.
void HardSyncShiftMapper::Unmap(const Element*, float& value) const noexcept
{
    value = std::clamp(value, 0.0f, maxShift);
}

//==================================================================================================

MinBlepGeneratorState::MinBlepGeneratorState(MinBlepGenerator& owner) noexcept : OscillatorState(owner)
{
    // All maxCopies slots are set up, not just those in use, because the copy count can rise while
    // a voice is sounding. The flag passed to Init is what distinguishes a sync partner from an
    // audible generator.
    for (int n = 0; n < analog_unison::maxCopies; ++n)
    {
        audible[n].Init(false);
        sync[n].Init(true);
    }
}

// Every slot gets the sample rate, including unused ones, so a later rise of the copy count needs
// no new Prepare.
void MinBlepGeneratorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    for (int n = 0; n < analog_unison::maxCopies; ++n)
    {
        audible[n].SetSampleRate(sampleRate);
        sync[n].SetSampleRate(sampleRate);
    }
}

// AdoptFirstCopy comes before the resets, so that start phases and detuning are settled for the
// current count when the generators restart.
void MinBlepGeneratorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<MinBlepGenerator&>(GetOscillator());
    const int count = owner.GetNumOscillators();
    owner.AdoptFirstCopy(*this, count);
    // One seed is drawn per voice, and every slot takes its four numbers from it whether in use or
    // not. Copy 2 therefore gets the ninth to twelfth number for any copy count, and changing the
    // count does not alter the random values of the other copies.
    VoiceRandom random(owner.GetVoiceSeeds().NextVoiceSeed());
    for (int n = 0; n < analog_unison::maxCopies; ++n)
    {
        audible[n].Reset(random.NextU32(), random.NextU32());
        sync[n].Reset(random.NextU32(), random.NextU32());
    }
}

//==================================================================================================

const MinBlepGenerator::ParameterIds& MinBlepGenerator::ParameterIds::Get()
{
    static const ParameterIds ids = RegisterMinBlepParameters();
    return ids;
}

MinBlepGenerator::MinBlepGenerator(const String& instanceName)
    : Oscillator("MinBlepGenerator", instanceName), stereoPost(std::make_unique<AsyncSignal<>>())
{
    SetStates(std::make_unique<MinBlepGeneratorState>(*this), std::make_unique<MinBlepGeneratorState>(*this));
    SetDisplayName("Analog");

    // Fetching the ids first guarantees the registration has run; the Find results below are
    // dereferenced without a check and rely on it.
    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using M = MinBlepGenerator;

    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.pwm), *this, &M::SetPwm, &M::GetPwm));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.startPhase), *this, &M::SetStartPhase, &M::GetStartPhase));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.hardSyncShift), *this, &M::SetHardSyncShift, &M::GetHardSyncShift));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.multiOscSpread), *this, &M::SetMultiOscSpread, &M::GetMultiOscSpread));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.stereoSpread), *this, &M::SetStereoSpread, &M::GetStereoSpread));

    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.polarity), *this, &M::SetPolarity, &M::GetPolarity));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.hardSync), *this, &M::SetHardSync, &M::GetHardSync));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.stereo), *this, &M::SetStereo, &M::GetStereo));

    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.waveform), *this, &M::SetWaveform, &M::GetWaveform));
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.numOscillators), *this, &M::SetNumOscillators, &M::GetNumOscillators));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.phaseSpread), *this, &M::SetPhaseSpread, &M::GetPhaseSpread));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.detuneMode), *this, &M::SetDetuneMode, &M::GetDetuneMode));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.stereoSpreadMode), *this, &M::SetStereoSpreadMode,
                                     &M::GetStereoSpreadMode));

    AddParameters("MinBlepGenerator", std::move(floats), std::move(bools), std::move(ints), {});

    // SetStereo hands this signal to SetStereoSwitch. The callback holds a bare this, so the
    // signal must not outlive the element.
    stereoPost->Connect(this, [this] { ApplyStereo(); });
}

MinBlepGenerator::~MinBlepGenerator()
{
    // The post goes first: a rebuild still queued is skipped once its signal is gone.
    stereoPost.reset();
}

// After the base has loaded, the three listed attributes are checked again. If one is absent or
// not an integer, its parameter becomes 0 instead of the registered default: a document without
// PhaseSpread loads as "Uniform", although a new element starts at 1, "Exponential". The value
// read here serves only as a presence test.
bool MinBlepGenerator::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    if (! Oscillator::LoadFromXml(xml, context, version))
        return false;
    const ParameterIds& ids = ParameterIds::Get();
    for (const auto& [attribute, id] : { std::pair { "PhaseSpread", ids.phaseSpread },
                                         std::pair { "DetuneMode", ids.detuneMode },
                                         std::pair { "StereoSpreadMode", ids.stereoSpreadMode } })
    {
        int value = 0;
        if (xml.QueryIntAttribute(attribute, &value) != tinyxml2::XML_SUCCESS)
            SetIntParameter(id, 0);
    }
    return true;
}

// Translates a generic id into this element's own by its position in the list: base + 3 becomes
// hardSyncShift. The order is therefore a contract with whatever stores generic ids, and an entry
// inserted in the middle would redirect those after it. Ids outside the 13 positions come back
// unchanged.
std::uint32_t MinBlepGenerator::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& ids = ParameterIds::Get();
    const std::array<std::uint32_t, 13> generic { ids.waveform,     ids.pwm,          ids.hardSync,       ids.hardSyncShift,
                                                  ids.polarity,     ids.startPhase,   ids.numOscillators, ids.multiOscSpread,
                                                  ids.stereoSpread, ids.phaseSpread,  ids.detuneMode,     ids.stereo,
                                                  ids.stereoSpreadMode };
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The first test keeps the unsigned subtraction from wrapping for ids below base.
    if (parameterId >= base && parameterId - base < generic.size())
        return generic[parameterId - base];
    return parameterId;
}

ChannelSetType MinBlepGenerator::GetOutputLayout() const noexcept
{
    return GetStereo() ? ChannelSetType::Stereo : ChannelSetType::Mono;
}

//==================================================================================================
// Parameters

void MinBlepGenerator::SetWaveform(MinBlepGeneratorState& s, int value) noexcept
{
    for (int n = 0; n < GetNumOscillators(); ++n)
        s.audible[n].waveform = value;
}

void MinBlepGenerator::SetPwm(MinBlepGeneratorState& s, float value) noexcept
{
    for (int n = 0; n < GetNumOscillators(); ++n)
        s.audible[n].widthTarget = value;
}

void MinBlepGenerator::SetPolarity(MinBlepGeneratorState& s, bool value) noexcept
{
    for (int n = 0; n < GetNumOscillators(); ++n)
        s.audible[n].invert = value;
}

void MinBlepGenerator::SetHardSync(MinBlepGeneratorState& s, bool value) noexcept
{
    for (int n = 0; n < GetNumOscillators(); ++n)
        s.audible[n].hardSync = value;
}

// Stores the spread and recomputes the detuning at once, so a sounding voice follows it without
// waiting for a new note.
void MinBlepGenerator::SetMultiOscSpread(MinBlepGeneratorState& s, float value) noexcept
{
    s.spread = value;
    UpdateDetune(s, GetNumOscillators());
}

void MinBlepGenerator::SetPhaseSpread(MinBlepGeneratorState& s, int value) noexcept
{
    s.phaseSpreadMode = value;
    UpdateStartPhases(s, GetNumOscillators());
}

void MinBlepGenerator::SetDetuneMode(MinBlepGeneratorState& s, int value) noexcept
{
    s.detuneMode = value;
    UpdateDetune(s, GetNumOscillators());
}

// The clamp guarantees that copy 0 exists and that loops over the count stay inside the per-voice
// arrays. Moving the counter is what makes sounding voices call AdoptFirstCopy on their next
// render, so newly used slots do not play with stale settings.
void MinBlepGenerator::SetNumOscillators(int count) noexcept
{
    oscillatorCount.store(std::clamp(count, 1, analog_unison::maxCopies), std::memory_order_relaxed);
    changeCounter.fetch_add(1, std::memory_order_release);
}

void MinBlepGenerator::SetStereo(bool value)
{
    SetStereoSwitch(stereo, value, stereoPost.get());
}

// Both random sources are reseeded: one feeds the spread of start phases, the other the per-voice
// seeds drawn in BeginVoice. A repeatable render needs both.
void MinBlepGenerator::SetRandomSeed(std::uint64_t seed) noexcept
{
    phaseSeed.store(seed, std::memory_order_relaxed);
    voiceSeeds.SetSeed(seed);
}

//==================================================================================================
// Voices

void MinBlepGenerator::UpdateDetune(MinBlepGeneratorState& s, int count) const noexcept
{
    float cents[analog_unison::maxCopies];
    for (int n = 0; n < analog_unison::maxCopies; ++n)
        cents[n] = s.audible[n].fine;
    analog_unison::ComputeDetune(count, s.spread, s.detuneMode, cents);
    for (int n = 0; n < count; ++n)
    {
        s.audible[n].fine = cents[n];
        s.sync[n].fine = cents[n];
    }
}

// Works like UpdateDetune: present phases in, the first count results out, with the same phase for
// a copy and its partner so that the pair starts aligned. s.startPhase is the voice's parameter
// value, while each generator's startPhase is the result derived from it.
void MinBlepGenerator::UpdateStartPhases(MinBlepGeneratorState& s, int count) noexcept
{
    float phases[analog_unison::maxCopies];
    for (int n = 0; n < analog_unison::maxCopies; ++n)
        phases[n] = s.audible[n].startPhase;
    // Voices of one oscillator start on the audio thread only; the seed is an atomic so that a
    // test or a document may reseed it from elsewhere.
    std::uint64_t seed = phaseSeed.load(std::memory_order_relaxed);
    analog_unison::ComputeStartPhases(count, s.startPhase, s.phaseSpreadMode, seed, phases);
    phaseSeed.store(seed, std::memory_order_relaxed);
    for (int n = 0; n < count; ++n)
    {
        s.audible[n].startPhase = phases[n];
        s.sync[n].startPhase = phases[n];
    }
}

void MinBlepGenerator::AdoptFirstCopy(MinBlepGeneratorState& s, int count) noexcept
{
    // The counter is noted before the copying. If the count changes in the meantime, the numbers
    // differ again and the next RenderVoice repeats the adoption.
    s.seenChangeCounter = changeCounter.load(std::memory_order_acquire);
    // Copy 0 can serve as the source because the count is at least 1, so each setter's loop has
    // written it.
    const BlepGenerator& first = s.audible[0];
    for (int n = 1; n < count; ++n)
    {
        BlepGenerator& copy = s.audible[n];
        copy.waveform = first.waveform;
        copy.widthTarget = first.widthTarget;
        copy.invert = first.invert;
        copy.hardSync = first.hardSync;
        // UpdatePitch writes only the slots in use, so a slot that has just come into use would
        // otherwise keep an old note's pitch.
        copy.frequencyTarget = first.frequencyTarget;
        s.sync[n].frequencyTarget = s.sync[0].frequencyTarget;
    }
    UpdateStartPhases(s, count);
    UpdateDetune(s, count);
}

// All copies and partners receive the same frequency; the differences between copies come from
// their fine values, and the hard sync shift is applied at render time.
void MinBlepGenerator::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<MinBlepGeneratorState&>(state);
    const float frequency = ComputeVoiceFrequency(state, notePitch);
    const int count = GetNumOscillators();
    for (int n = 0; n < count; ++n)
    {
        s.audible[n].frequencyTarget = frequency;
        s.sync[n].frequencyTarget = frequency;
    }
}

// Returns the frames rendered, or 0 with nothing rendered if the arena cannot supply the scratch
// buffer. In mono, copy 0 renders straight into channel 0, and each further copy goes through
// scratch and is added.
std::uint32_t MinBlepGenerator::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                            float* const* channels) noexcept
{
    auto& s = static_cast<MinBlepGeneratorState&>(state);
    const int count = GetNumOscillators();
    if (s.seenChangeCounter != changeCounter.load(std::memory_order_acquire))
        AdoptFirstCopy(s, count);

    BlockArena& arena = context.GetBlockArena();
    // The position is restored at the end, which gives back the scratch buffer and whatever the
    // mixer took from the arena.
    const auto saved = arena.GetPosition();
    float* const scratch = arena.AllocateArray<float>(numFrames);
    if (scratch == nullptr)
        return 0;

    const int frames = static_cast<int>(numFrames);
    // The switch alone does not decide: channels[1] is touched only if the render really has two
    // channels, otherwise the voice falls back to the mono sum.
    const bool stereoOut = GetStereo() && GetRenderChannelCount() >= 2;
    const float gain = analog_unison::CopyGain(count);
    if (stereoOut)
    {
        // The copies accumulate here through the mixer, so both channels must start at zero. The
        // mono path needs no clearing, as copy 0 writes channel 0 directly.
        std::fill(channels[0], channels[0] + numFrames, 0.0f);
        std::fill(channels[1], channels[1] + numFrames, 0.0f);
    }
    // A copy following its sync partner renders sub-block by sub-block: the partner's restarts of
    // one sub-block fill its list at most. Either way the floats are those of sub-block calls.
    const auto renderCopy = [&s, frames](int n, float* out) noexcept
    {
        BlepGenerator& copy = s.audible[n];
        if (! copy.hardSync)
        {
            // Removes a shift left over from a time when hard sync was on.
            copy.pitchOffset = 0.0f;
            copy.Render(out, frames, s.syncList);
            return;
        }
        // The shift goes to the audible copy only. Its partner keeps the unshifted pitch, so the
        // restarts stay at the note's rate while the copy's own pitch moves.
        copy.pitchOffset = s.hardSyncShift;
        float partnerOut[subBlockFrames];
        // The last stretch takes the remainder, which also keeps partnerOut within its fixed size.
        for (int start = 0; start < frames; start += static_cast<int>(subBlockFrames))
        {
            const int length = std::min(static_cast<int>(subBlockFrames), frames - start);
            // The partner must go first: it fills syncList with the restarts that the copy then
            // follows over the same stretch. Its samples in partnerOut are discarded. All copies
            // of the voice share the one list, so each pair has to finish a stretch before another
            // partner renders.
            s.sync[n].Render(partnerOut, length, s.syncList);
            copy.Render(out + start, length, s.syncList);
        }
    };
    for (int n = 0; n < count; ++n)
    {
        if (stereoOut)
        {
            renderCopy(n, scratch);
            float* source[1] = { scratch };
            Bus from(ChannelSetType::Mono, numFrames, source, true);
            from.SetSilent(false);
            Bus to(ChannelSetType::Stereo, numFrames, channels, true);
            to.SetSilent(false);
            BusMixer mixer;
            mixer.pan = analog_unison::PanPosition(count, n, s.stereoSpread, s.stereoSpreadMode);
            // The gain is applied per copy here, as part of the mix; the mono path scales the
            // finished sum once instead.
            mixer.gain = gain;
            mixer.Process(from, to, numFrames, arena);
        }
        else if (n == 0)
        {
            renderCopy(n, channels[0]);
        }
        else
        {
            renderCopy(n, scratch);
            VecAdd(numFrames, scratch, channels[0]);
        }
    }
    // Must follow the whole loop, so that every copy is scaled exactly once. A single copy in mono
    // is left unscaled.
    if (! stereoOut && count > 1)
        VecScale(numFrames, channels[0], gain);

    arena.SetPosition(saved);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(MinBlepGenerator, &qel::ElementTypeRegistration::CreateNamed<qel::MinBlepGenerator>)
