/*
 * Renders an additive organ voice: nine sines, one per drawbar, plus a decaying percussion sine
 * whose envelope belongs to the organ and is shared by its voices. PrepareVoiceBlock resets a new
 * voice, may restart the shared decay, counts the voice as held and sets its pitch through
 * UpdatePitch. RenderVoice then mixes the sines into the output and advances their phases. The
 * held count ties voices to the organ: OrganState gives its count back through UncountVoice on
 * release or destruction, so voices must end before the organ does. DoInit has to size the
 * envelope buffer before percussion can sound.
 */
#include "engine/oscillators/synth/Organ.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include <tinyxml2.h>

#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/oscillators/synth/OscillatorKeygroupLink.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"
#include "plugin/bus/BusMixer.h"

namespace qel
{

namespace
{

constexpr int numDrawbars = Organ::numDrawbars;
// Indexed by drawbar like pitchOffsets and the parameter ids, so the three must keep the same
// order. PercussionHarmonic shows these texts: its default 3 reads 4'.
const char* const footageTexts[numDrawbars] = {"16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'"};
/** s / 12 - 5.75 for each drawbar's interval s: added to note / 12 gives log2(f / ref). */
constexpr float pitchOffsets[numDrawbars] = {-6.75f, -5.1666665f, -5.75f,      -4.75f, -4.1666665f,
                                             -3.75f, -3.4166665f, -3.1666665f, -2.75f};
// Decay lengths in seconds, turned into frames by TriggerPercussion: at 48000 Hz the fast one
// lasts about 14400 frames.
constexpr double fastSeconds = 0.3;
constexpr double slowSeconds = 0.63;

Organ::ParameterIds RegisterOrganParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    Organ::ParameterIds ids;
    for (int j = 0; j < numDrawbars; ++j)
    {
        // The 8' drawbar is out in a new organ.
        ParameterDescription<float> gain(String("DrawbarGain%1").Arg(j), 0.0f, 8.0f, ParameterUnit::Generic, 0, nullptr,
                                         ParameterAccess::ReadWrite, ParameterScope::State, j == 2 ? 8.0f : 0.0f);
        // Because modulation multiplies, a drawbar set to 0 stays silent however strongly it is
        // modulated.
        gain.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
        gain.SetVoiceCombination(VoiceCombination::Multiply);
        ids.drawbarGain[j] = registry.RegisterFloat(gain);
        ids.drawbarPan[j] = registry.RegisterFloat(
            ParameterDescription<float>(String("DrawbarPan%1").Arg(j), -1.0f, 1.0f, ParameterUnit::Pan, 0, nullptr,
                                        ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));
    }
    ids.percussion = registry.RegisterBool(ParameterDescription<bool>("Percussion", false));
    ids.fastPercussion = registry.RegisterBool(ParameterDescription<bool>("FastPercussion", false));
    ParameterDescription<int> harmonic("PercussionHarmonic", 3, 0, numDrawbars - 1, ParameterUnit::Generic);
    // An index outside the nine drawbars gives an empty text instead of reading past the end of
    // footageTexts.
    harmonic.SetValueToTextFunction(
        [](const Element*, int value)
        { return value >= 0 && value < numDrawbars ? String(footageTexts[value]) : String(); });
    ids.percussionHarmonic = registry.RegisterInt(harmonic);
    return ids;
}

[[maybe_unused]] const Organ::ParameterIds& organRegisteredAtStart = Organ::ParameterIds::Get();

/** A decay from 1 to 0 over length frames, one value a frame. */
void StartDecay(ValueRamp& ramp, std::uint32_t length) noexcept
{
    // Resets the whole ramp first, so nothing of a decay still in progress survives a retrigger.
    // With length 0 the ramp starts at its end value 0 and has no frames left.
    ramp = ValueRamp{};
    ramp.startValue = length > 0 ? 1.0 : 0.0;
    ramp.endValue = 0.0;
    ramp.currentValue = ramp.startValue;
    ramp.curve = length > 0 ? 0.85 : 0.5;
    ramp.length = length;
    ramp.step = 1;
    ramp.remaining = static_cast<std::int32_t>(length);
    ramp.Start();
}

/** sin(phase + k x increment) for k below n, in double precision. */
void FillSine(float* out, std::uint32_t n, double phase, double increment) noexcept
{
    // Needs one sine and cosine pair per call, then turns the pair (s, c) by the increment for
    // each frame. Rounding errors build up only within a call, as the next one starts from the
    // caller's phase. The caller must advance that phase by n x increment itself.
    double s = std::sin(phase);
    double c = std::cos(phase);
    const double sd = std::sin(increment);
    const double cd = std::cos(increment);
    for (std::uint32_t k = 0; k < n; ++k)
    {
        out[k] = static_cast<float>(s);
        // Held apart until c is updated, because the cosine's step needs the old s too.
        const double next = s * cd + c * sd;
        c = c * cd - s * sd;
        s = next;
    }
}

} // namespace

//==================================================================================================

OrganState::OrganState(Organ& owner) noexcept : OscillatorState(owner)
{
    // Matches the registered default of the 8' drawbar: 8.0 x 0.125 = 1.0. The two must change
    // together.
    level[2] = 1.0f;
}

OrganState::~OrganState()
{
    // A voice that was never counted, such as a template state or one already released, must not
    // lower the held count.
    if (counted)
        static_cast<Organ&>(GetOscillator()).UncountVoice(*this);
}

void OrganState::BeginVoice(RenderContext& context) noexcept
{
    // Reached from Oscillator::PrepareVoiceBlock, so the phases are back at zero before the
    // voice's first frame is rendered.
    OscillatorState::BeginVoice(context);
    std::fill(std::begin(phase), std::end(phase), 0.0);
    percussionPhase = 0.0;
    released = false;
}

void OrganState::Release(RenderContext& context, const RenderEvent& noteOff) noexcept
{
    OscillatorState::Release(context, noteOff);
    // UncountVoice clears the flag, so the destructor that follows later does not give the count
    // back a second time.
    if (counted)
        static_cast<Organ&>(GetOscillator()).UncountVoice(*this);
    released = true;
}

//==================================================================================================

const Organ::ParameterIds& Organ::ParameterIds::Get()
{
    // The first call registers the parameters and later calls return the same ids. The constructor
    // depends on this: it dereferences the registry's lookups without a null check.
    static const ParameterIds ids = RegisterOrganParameters();
    return ids;
}

Organ::Organ(const String& instanceName) : Oscillator("Organ", instanceName)
{
    // Replaces the plain states that the base constructor installed. The voice methods cast to
    // OrganState without a check, so both states must be of that type.
    SetStates(std::make_unique<OrganState>(*this), std::make_unique<OrganState>(*this));
    SetDisplayName("Organ");
    StartDecay(slowRamp, 0);
    StartDecay(fastRamp, 0);

    const ParameterIds& ids = ParameterIds::Get();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    using O = Organ;

    ParameterInfoList<float> floats;
    for (int j = 0; j < numDrawbars; ++j)
    {
        // The trailing j binds the accessors to one drawbar, which lets a single setter and getter
        // pair serve all nine parameters.
        floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.drawbarGain[j]), *this, &O::SetDrawbarGain,
                                           &O::GetDrawbarGain, j));
        floats.push_back(
            MakeParameterInfo(*registry.FindFloat(ids.drawbarPan[j]), *this, &O::SetDrawbarPan, &O::GetDrawbarPan, j));
    }
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.percussion), *this, &O::SetPercussion, &O::GetPercussion));
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.fastPercussion), *this, &O::SetFastPercussion, &O::GetFastPercussion));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.percussionHarmonic), *this, &O::SetPercussionHarmonic,
                                     &O::GetPercussionHarmonic));
    AddParameters("Organ", std::move(floats), std::move(bools), std::move(ints), {});
}

// The base destructor releases voices too, but by then the Organ part is already destroyed and
// UncountVoice would write to a dead heldVoices.
Organ::~Organ()
{
    // The voices' states give their count back to this organ as they go: before it is gone.
    if (Keygroup* keygroup = GetKeygroup())
        oscillator_keygroup::ReleaseVoices(*keygroup);
}

void Organ::DoInit()
{
    Oscillator::DoInit();
    // Sized here so that the audio thread never has to allocate. UpdateEnvelope refuses any
    // stretch beyond this size.
    envelope.resize(GetBlockSize(), 0.0f);
}

std::uint32_t Organ::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    if (parameterId < base)
        return parameterId;
    const ParameterIds& ids = ParameterIds::Get();
    const std::uint32_t index = parameterId - base;
    // Gain and pan alternate: index 0 is the gain of drawbar 0, index 5 the pan of drawbar 2 and
    // index 17 the pan of drawbar 8. Indices 18 to 20 go to the switch, and anything higher comes
    // back unchanged.
    if (index < 2 * numDrawbars)
        return index % 2 == 0 ? ids.drawbarGain[index / 2] : ids.drawbarPan[index / 2];
    switch (index - 2 * numDrawbars)
    {
        case 0:
            return ids.percussion;
        case 1:
            return ids.fastPercussion;
        case 2:
            return ids.percussionHarmonic;
        default:
            return parameterId;
    }
}

bool Organ::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    Oscillator::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;

    const ParameterIds& ids = ParameterIds::Get();
    for (int j = 0; j < numDrawbars; ++j)
    {
        float value = 0.0f;
        // A missing or malformed attribute is skipped, so the parameter keeps its present value.
        if (xml.QueryFloatAttribute(("OrgDrawbarVolume" + std::to_string(j)).c_str(), &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(ids.drawbarGain[j], value);
        if (xml.QueryFloatAttribute(("OrgPan" + std::to_string(j)).c_str(), &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(ids.drawbarPan[j], value);
    }
    int value = 0;
    if (xml.QueryIntAttribute("OrgPercussion", &value) == tinyxml2::XML_SUCCESS)
        SetBoolParameter(ids.percussion, value > 0);
    if (xml.QueryIntAttribute("OrgPercFast", &value) == tinyxml2::XML_SUCCESS)
        SetBoolParameter(ids.fastPercussion, value > 0);
    if (xml.QueryIntAttribute("OrgPercHarmonic", &value) == tinyxml2::XML_SUCCESS)
        SetIntParameter(ids.percussionHarmonic, value);
    return true;
}

//==================================================================================================
// Voices

void Organ::UncountVoice(OrganState& state) noexcept
{
    state.counted = false;
    heldVoices = std::max(heldVoices - 1, 0);
}

void Organ::TriggerPercussion() noexcept
{
    // Clearing the block and position makes the next UpdateEnvelope compute afresh, even if an
    // earlier voice already filled that stretch from the old decay. Both ramps restart because
    // each voice selects one by its own FastPercussion.
    percussionDone = false;
    envelopeBlock = 0;
    envelopePosition = 0;
    const double rate = GetSampleRate();
    StartDecay(fastRamp, static_cast<std::uint32_t>(rate * fastSeconds));
    StartDecay(slowRamp, static_cast<std::uint32_t>(rate * slowSeconds));
}

void Organ::PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept
{
    Oscillator::PrepareVoiceBlock(state, context);
    auto& s = static_cast<OrganState&>(state);
    // Tested before this voice is counted, or no note could ever trigger. Of two notes starting
    // together the first triggers and the second finds a count of 1. Voices without percussion
    // count as held too and so also block a trigger.
    if (heldVoices == 0 && s.percussion)
        TriggerPercussion();
    // A note released before its first sub-block still triggers, but is not held.
    if (! s.released && ! s.counted)
    {
        ++heldVoices;
        s.counted = true;
    }
    // Sets the increments before the first RenderVoice call, which relies on them.
    UpdatePitch(state, context, state.keyPitch + state.pitchValue);
}

void Organ::UpdatePitch(OscillatorState& state, RenderContext&, float notePitch) noexcept
{
    auto& s = static_cast<OrganState&>(state);
    // Works in octaves: note 69 gives 5.75, which the 8' offset of -5.75 cancels, leaving the
    // tuning reference itself. The 16' offset is one lower and halves the frequency.
    const float note = ComputeVoiceNote(state, notePitch) * 0.083333336f;
    const float reference = s.cachedTuningReference * 0.99999994f;
    const float rate = GetSampleRate();
    const auto incrementFor = [&](int j)
    {
        // The period in samples in single precision, the increment in double.
        const float period = rate / (reference * std::exp2(note + pitchOffsets[j]));
        return 2.0 * std::numbers::pi / static_cast<double>(period);
    };
    for (int j = 0; j < numDrawbars; ++j)
        s.increment[j] = incrementFor(j);
    // The clamp keeps an out-of-range harmonic, for instance one read from a document, from
    // indexing outside pitchOffsets.
    s.percussionIncrement = incrementFor(std::clamp(s.percussionHarmonic, 0, numDrawbars - 1));
}

bool Organ::UpdateEnvelope(RenderContext& context, const OrganState& s, std::uint32_t offset, std::uint32_t n) noexcept
{
    if (offset + n > envelope.size())
        return false;
    const std::uint64_t position = context.GetSamplePosition() + offset + n;
    const std::uint64_t block = context.GetBlockCounter();
    // The ramp may advance only once per stretch, however many voices use it. With a block at
    // sample 1000, offset 32 and 32 frames, the first voice stores 1064; the next one finds 1064
    // and reuses the buffer.
    if (block == envelopeBlock && envelopePosition >= position)
        return true; // an earlier voice computed this stretch
    envelopeBlock = block;
    envelopePosition = position;

    // The voice that computes the stretch chooses the ramp, and the others in that stretch share
    // its result.
    ValueRamp& ramp = s.fastPercussion ? fastRamp : slowRamp;
    const std::uint32_t m = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(std::max(ramp.remaining, 0)));
    if (m > 0)
        percussionDone = ramp.Render(envelope.data() + offset, m);
    else
        percussionDone = true;
    // Zeroes what lies beyond the decay's end: with 10 frames remaining out of 32, the ramp writes
    // 10 and this clears 22.
    std::fill(envelope.data() + offset + m, envelope.data() + offset + n, 0.0f);
    return true;
}

std::uint32_t Organ::RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                 float* const* channels) noexcept
{
    auto& s = static_cast<OrganState&>(state);
    const std::uint32_t numChannels = GetRenderChannelCount();
    if (numChannels == 0)
        return 0;
    BlockArena& arena = context.GetBlockArena();
    const auto saved = arena.GetPosition();
    float* const scratch = arena.AllocateArray<float>(numFrames);
    if (scratch == nullptr)
        return 0;

    float* source[1] = {scratch};
    Bus from(ChannelSetType::Mono, numFrames, source, true);
    from.SetSilent(false);
    // Silent until the first partial is mixed, which writes instead of adding.
    Bus to(numChannels >= 2 ? ChannelSetType::Stereo : ChannelSetType::Mono, numFrames, channels, true);
    to.SetSilent(true);
    bool mixed = false;

    for (int j = 0; j < numDrawbars; ++j)
    {
        if (s.level[j] != 0.0f)
        {
            FillSine(scratch, numFrames, s.phase[j], s.increment[j]);
            BusMixer mixer;
            mixer.pan = s.pan[j];
            mixer.gain = s.level[j] * drawbarGain;
            mixer.Process(from, to, numFrames, arena);
            mixed = true;
        }
        // The phase advances even for a closed drawbar, so one opened during a note comes in where
        // its sine would have been.
        s.phase[j] += s.increment[j] * numFrames;
    }

    // In-block frame of this sub-block: layers may split a block, voices render in sub-blocks.
    const auto offset = static_cast<std::uint32_t>(context.GetSubBlockOffset()) + s.subBlockPosition;
    // UpdateEnvelope stands last because it advances the shared ramp, which a voice without
    // percussion must not do.
    if (s.percussion && ! percussionDone && UpdateEnvelope(context, s, offset, numFrames))
    {
        FillSine(scratch, numFrames, s.percussionPhase, s.percussionIncrement);
        s.percussionPhase += s.percussionIncrement * numFrames;
        // Indexed by the in-block offset, as the envelope covers the whole block while scratch
        // holds only this call's frames.
        VecMul(numFrames, envelope.data() + offset, scratch);
        BusMixer mixer;
        mixer.Process(from, to, numFrames, arena);
        mixed = true;
    }

    // With no partial mixed nothing has written the channels, so they are cleared here rather than
    // left with old contents.
    if (! mixed)
        for (std::uint32_t c = 0; c < std::min(numChannels, 2u); ++c)
            VecClear(numFrames, channels[c]);
    arena.SetPosition(saved);
    return numFrames;
}

} // namespace qel

QEL_REGISTER_ELEMENT(Organ, &qel::ElementTypeRegistration::CreateNamed<qel::Organ>)
